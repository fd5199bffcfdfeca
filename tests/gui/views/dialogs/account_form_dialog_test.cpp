// The account forms drawn headless: the sign-in page's fields (the password masked), its
// choices and links; what each click and key answers; the busy form; and every outcome the
// account code gives, drawn in English in its colour; a refusal by a service code the window
// knows, led by the window's own sentence in English and Japanese.
#include "gui/views/dialogs/account_form_dialog.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "gui/style/theme.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::dialogs {
namespace {

namespace af = quillmar::account_form;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;

// The fixture behind the form tests. Each test gets its own theme and harness, and the frames
// drawn within one test share that harness, so Dear ImGui's state lasts from one draw() to the
// next inside a test but not between tests.
class AccountFormDialogTest : public ::testing::Test {
 protected:
  quillmar::testing::EnglishInterface english_;

  // Draws the form twice: first with no input, so that its items are laid out and no longer new,
  // then with the script. The second frame alone is returned, so answers from the first are
  // dropped. The form is const and no answer is applied to it, so each script meets the same form
  // however many came before.
  quillmar::testing::Frame<af::Answers> draw(const af::FormState& form, const Script& script = {}) {
    auto view = [&](int, af::Answers& a) { draw_account_form(AccountFormView{DialogContext{&theme_, {}}, &form}, a); };
    harness_.draw<af::Answers>(view, 0);
    return harness_.draw<af::Answers>(view, 0, script);
  }

  theme::Theme theme_ = theme::Theme::load();
  FrameHarness harness_{HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}}};
};

TEST_F(AccountFormDialogTest, SignInPageFieldsChoicesLinksAndTheirAnswers) {
  af::FormState form;
  form.email = "user@example.com";
  form.password = "secret-word";
  const auto shown = draw(form);
  for (const char* text : {"Sign In", "E-mail", "Password", "Remember me", "Sign in automatically"})
    EXPECT_TRUE(shown.text(text)) << text << "\n" << shown.all_text();
  EXPECT_TRUE(shown.text("user@example.com")) << shown.all_text();
  // Part of the password is sought, not the whole of it, so a field that shows only some of the
  // letters fails too.
  EXPECT_FALSE(shown.text_containing("secret")) << "the password is masked";
  const auto* create = shown.item("Create an Account");
  const auto* forgot = shown.item("Forgot your password?");
  const auto* submit = shown.item("Sign In");
  const auto* cancel = shown.item("Cancel");
  // The pointers are dereferenced while the table below is built, so a missing item has to end the
  // test here.
  ASSERT_TRUE(create && forgot && submit && cancel) << shown.all_text();

  struct Case {
    const char* name;
    Script script;
    af::Answer answer;
  };
  // Click points come from the unscripted frame above. They hold for the later draws because each
  // of those draws the same form. The two choices are clicked on their words, and their answers
  // carry the value wanted (true), not a bare toggle.
  const Case cases[] = {
      {"sign in", Script().click(submit->rect.centre()), af::answer::Submit{}},
      {"register link", Script().click(create->rect.centre()), af::answer::ShowPage{af::Page::Register}},
      {"recover link", Script().click(forgot->rect.centre()), af::answer::ShowPage{af::Page::Recover}},
      {"remember me", Script().click(shown.text("Remember me")->bounds.centre()), af::answer::SetRememberMe{true}},
      {"auto sign-in", Script().click(shown.text("Sign in automatically")->bounds.centre()),
       af::answer::SetAutoLogin{true}},
      {"cancel", Script().click(cancel->rect.centre()), af::answer::Close{}},
      {"escape", Script().key(ImGuiKey_Escape), af::answer::Close{}},
      {"enter", Script().key(ImGuiKey_Enter), af::answer::Submit{}},
  };
  for (const Case& c : cases) {
    const auto frame = draw(form, c.script);
    // The whole list is compared, so a click or key that gives its answer twice, or a second
    // answer beside it, fails as well.
    EXPECT_EQ(frame.requests.all(), std::vector<af::Answer>{c.answer}) << c.name;
  }
  // A click beside the form lets it go only while nothing is typed into it.
  EXPECT_TRUE(draw(form, Script().click(ImVec2(8, 8))).requests.all().empty()) << "typed text is kept";
  af::FormState typed_email;
  typed_email.email = "u";
  EXPECT_TRUE(draw(typed_email, Script().click(ImVec2(8, 8))).requests.all().empty()) << "an e-mail alone is kept";
  // The empty form does close on this click, which shows that (8, 8) lies beside the form and that
  // the two empty results above come from the typed text.
  EXPECT_EQ(draw(af::FormState{}, Script().click(ImVec2(8, 8))).requests.all(),
            std::vector<af::Answer>{af::answer::Close{}});

  // The click gives the field the keyboard, End puts the caret after the last letter, and then "x"
  // is typed.
  const auto typed = draw(form, Script().click(shown.text("user@example.com")->bounds.centre()).key(ImGuiKey_End).type("x"));
  // back() on an empty vector is undefined, so this has to be an ASSERT.
  ASSERT_FALSE(typed.requests.all().empty());
  EXPECT_EQ(typed.requests.all().back(), (af::Answer{af::answer::Edit{af::Field::Email, "user@example.comx"}}));
}

TEST_F(AccountFormDialogTest, ABusyFormSaysSoAndTakesNoSecondSubmit) {
  af::FormState form;
  form.busy = true;
  const auto shown = draw(form);
  EXPECT_TRUE(shown.text_containing("Contacting the account service")) << shown.all_text();
  // The button is still drawn while the form is busy. The click and the Enter below would each
  // give a Submit on an idle form, as the first test shows, so the empty answers come from the
  // busy flag.
  const auto* submit = shown.item("Sign In");
  ASSERT_TRUE(submit);
  EXPECT_TRUE(draw(form, Script().click(submit->rect.centre())).requests.all().empty());
  EXPECT_TRUE(draw(form, Script().key(ImGuiKey_Enter)).requests.all().empty());
}

TEST_F(AccountFormDialogTest, EveryPageAndOutcomeIsDrawnInEnglish) {
  struct Case {
    af::Page page;
    const char* message;
    bool error;
    std::vector<const char*> texts;
  };
  // The messages are given as the account code words them, in Chinese and with their variable part
  // already filled in. That part must survive translation: the host error in the first row
  // reappears after the English words.
  const Case cases[] = {
      {af::Page::SignIn, "无法连接授权服务器：Could not resolve host", true,
       {"Sign In", "Cannot reach the account service: Could not resolve host"}},
      {af::Page::SignIn, "注册成功，请登录", false, {"Account created. Please sign in"}},
      {af::Page::SignIn, "密码已重置，请重新登录", false, {"The password has been reset. Please sign in again"}},
      {af::Page::Register, "密码至少需要 10 位", true, {"Create an Account", "Nickname", "E-mail code", "Send Code"}},
      {af::Page::Register, "验证码已发送", false, {"The code has been sent"}},
      {af::Page::Recover, "验证码发送过于频繁，请 45 秒后再试", true, {"Recover Password", "I have a code", "Back to sign-in"}},
      {af::Page::Reset, "验证码已发送", false, {"Reset Password", "New password", "The code has been sent"}},
  };
  for (const Case& c : cases) {
    af::FormState form;
    form.page = c.page;
    form.message = c.message;
    form.message_is_error = c.error;
    const auto shown = draw(form);
    for (const char* text : c.texts) EXPECT_TRUE(shown.text_containing(text)) << text << "\n" << shown.all_text();
    // A message or label left without a translation would still hold Chinese characters, so this
    // catches one that the row's own texts don't name.
    EXPECT_FALSE(quillmar::testing::has_cjk(shown.all_text())) << shown.all_text();
    // The line is found by the first 12 bytes of its translation, for example "Cannot reach" in
    // the first row, so the search does not depend on the rest of the message sharing one drawn
    // line.
    const auto* line = shown.text_containing(quillmar::i18n::translate_filled(c.message).substr(0, 12));
    ASSERT_TRUE(line) << c.message << "\n" << shown.all_text();
    // An error must have exactly this red. For other messages the test rules out the red and
    // leaves their real colour open.
    if (c.error) EXPECT_EQ(line->colour, IM_COL32(0xD8, 0x68, 0x70, 255)) << c.message;
    else EXPECT_NE(line->colour, IM_COL32(0xD8, 0x68, 0x70, 255)) << c.message;
  }
}

// The text as the harness's font draws it and reads it back: each character past Latin-1 as "?".
std::string as_drawn(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // Plain char may be signed, which would make a byte from 0x80 up negative and so pass as ASCII
    // in the comparisons below.
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte of a UTF-8 sequence tells its length. The text must be valid UTF-8 and i must
    // stand on a lead byte, which the step of `length` keeps true.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // U+00FF is encoded as C3 BF, and C4 begins U+0100. So "é" (C3 A9) is copied whole, while "邮"
    // (E9 82 AE) is skipped as three bytes and leaves one "?".
    if (lead < 0xC4) out += text.substr(i, length);  // up to U+00FF
    else out += '?';
    i += length;
  }
  return out;
}

TEST_F(AccountFormDialogTest, AKnownRefusalLeadsWithTheWindowsOwnSentenceInTheUsersLanguage) {
  struct Case {
    const char* language;
    const char* message;
    const char* sentence;  // none: the service's text alone, as for any other refusal
  };
  // The last two rows are the near misses: a code the window has no sentence for, and one that
  // starts with a known code but goes on with an "X", so a match on the beginning alone is not
  // enough.
  const Case cases[] = {
      {"en", "INVALID_CREDENTIALS: 邮箱或密码错误", "The e-mail address or the password is not right."},
      {"ja", "INVALID_CREDENTIALS: 邮箱或密码错误", "メールアドレスまたはパスワードが正しくありません。"},
      {"en", "DEVICE_KEY_NOT_REGISTERED: 设备未注册", "The account service does not know this computer's key."},
      {"ja", "TOKEN_REPLACED: replaced", "このアカウントは別の場所でサインインされました。もう一度サインインしてください。"},
      {"en", "EMAIL_TAKEN: 邮箱已注册", nullptr},
      {"ja", "INVALID_CREDENTIALSX: 邮箱或密码错误", nullptr},
  };
  for (const Case& c : cases) {
    i18n::set_language(c.language);
    af::FormState form;
    form.message = c.message;
    form.message_is_error = true;
    const auto shown = draw(form);
    // The service's text is expected unchanged in both languages, its code included. Its seven
    // Chinese characters are read back as seven "?".
    const auto* service = shown.text(as_drawn(c.message));
    ASSERT_TRUE(service) << c.language << " " << c.message << "\n" << shown.all_text();
    const char* known = af::known_refusal(c.message);
    if (c.sentence == nullptr) {
      EXPECT_EQ(known, nullptr) << c.message;
      EXPECT_EQ(service->colour, IM_COL32(0xD8, 0x68, 0x70, 255)) << c.message;
      continue;
    }
    ASSERT_NE(known, nullptr) << c.message;
    // The Japanese sentence is compared here as real text. On the drawn frame it is nothing but
    // "?", so the search below can prove only its length.
    EXPECT_EQ(i18n::translate(known), c.sentence);
    const auto* own = shown.text(as_drawn(c.sentence));
    ASSERT_TRUE(own) << c.language << " " << c.message << "\n" << shown.all_text();
    EXPECT_EQ(own->colour, IM_COL32(0xD8, 0x68, 0x70, 255)) << c.message;
    // y grows downwards, and the extra pixel lets the two lines touch.
    EXPECT_LT(own->bounds.max.y, service->bounds.min.y + 1.0f) << "the window's sentence comes first: " << c.message;
    EXPECT_NE(service->colour, own->colour) << "the service's text is the quieter line";
  }
  // The language is set through a free function and outlasts the loop, whose last row leaves it on
  // Japanese.
  i18n::set_language("en");
}

}  // namespace
}  // namespace quillmar::views::dialogs
