// Signing in from the window, in English and Japanese, against the fake account service in
// this process: the account menu's "Sign In…" opens the form; a wrong password is refused in
// the form; the right one with auto sign-in closes it and the menu names the account; the
// next start checks the kept session and keeps it; "Sign Out" signs out; with the service
// stopped, a sign-in ends in the network failure in the form: journey-sign-in-*.png. Signed
// in from the form, a feedback with a screenshot is posted: journey-sign-in-feedback-*.png.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/fake_forum_routes.h"

namespace quillmar::testing::journey {
namespace {

constexpr const char* kEmail = "mo.li@example.com";
constexpr const char* kPassword = "Correct-Horse-9";
constexpr const char* kForm = "account-form-overlay";
const Target kAccountButton = Target::icon("user-circle").in_window("toolbar");

struct FormLanguage {
  std::string name;  // the setting: "English" or "日本語"
  std::string code;
};
void PrintTo(const FormLanguage& language, std::ostream* out) { *out << language.code; }

class SignInJourney : public ::testing::TestWithParam<FormLanguage> {
 protected:
  std::string t(std::string_view source) const { return in_language(GetParam().name, source); }

  // Clicks into the field under its label and types.
  void fill(Journey& journey, std::string_view label, std::string_view text) {
    const FrameDump& f = journey.wait_for(Target(t(label)).in_window(kForm));
    const DrawnText* shown = nullptr;
    for (const DrawnText& line : f.texts) {
      if (line.window.starts_with(kForm) && line.text == t(label)) shown = &line;
    }
    ASSERT_NE(shown, nullptr) << f.all_text();
    journey.click(ImVec2(shown->bounds.min.x + 60, shown->bounds.max.y + 20));
    journey.type(text);
  }

  void open_menu_entry(Journey& journey, std::string_view source) {
    journey.wait_for(kAccountButton);
    journey.click(kAccountButton);
    click_reading(journey, "", t(source));
  }

  void submit(Journey& journey) { click_reading(journey, kForm, t("登录")); }
};

TEST_P(SignInJourney, SignInKeepTheSessionSignOutAndTheServiceDown) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  auto service = std::make_unique<FakeAccountService>();
  service->add_account(kEmail, kPassword);
  Journey journey({.name = "sign-in-" + GetParam().code,
                   .library_assets = 20,
                   .language = GetParam().name,
                   .env = {{"QUILLMAR_TEST_ACCOUNT_SERVER_URL", service->base_url()},
                           {"QUILLMAR_TEST_ACCOUNT_CA_FILE", service->ca_file()}}});
  journey.start();
  open_menu_entry(journey, "登录…");
  journey.wait_for_text(t("记住我"));
  fill(journey, "邮箱", kEmail);
  fill(journey, "密码", "not-the-password");
  // Remember me and auto sign-in come ticked: an unset choice counts as on.
  submit(journey);
  const FrameDump& refused = journey.wait_until("the refusal in the form", [](const FrameDump& f) {
    return f.text_containing("INVALID_CREDENTIALS") != nullptr;
  });
  EXPECT_NE(refused.text(t("记住我")), nullptr) << "the form stays open";
  journey.screenshot("1-wrong-password");

  fill(journey, "密码", kPassword);
  submit(journey);
  journey.wait_for_text_gone(t("记住我"));
  journey.click(kAccountButton);
  journey.wait_for_text(kEmail);
  EXPECT_NE(item_reading(journey.frame(), "", t("退出登录")), nullptr) << journey.frame().all_text();
  journey.screenshot("2-signed-in");
  journey.click(kAccountButton);
  EXPECT_EQ(journey.quit().exit_code, 0);

  // The next start: the kept session is checked online and the menu names the account.
  const auto checks_made = [&] { return service->count("/api/me") + service->count("/api/token/renew"); };
  const int checks = checks_made();
  journey.start();
  journey.poll_until("the session check", [&] { return checks_made() > checks; });
  journey.wait_for(kAccountButton);
  journey.click(kAccountButton);
  journey.wait_for_text(kEmail);
  journey.screenshot("3-kept-after-restart");

  click_reading(journey, "", t("退出登录"));
  journey.poll_until("the sign-out", [&] { return service->count("/api/logout") == 1; });
  // The sign-out's answer asks for no frame of its own: the menu is opened again until a
  // frame has taken it. Each time the menu shows one account or the other.
  bool signed_out = false;
  for (int attempt = 0; attempt < 10 && !signed_out; ++attempt) {
    journey.click(kAccountButton);
    const FrameDump& menu = journey.wait_until("the account menu", [&](const FrameDump& f) {
      return f.text(t("未登录")) != nullptr || item_reading(f, "", t("退出登录")) != nullptr;
    }, 10s);
    signed_out = menu.text(t("未登录")) != nullptr;
    if (!signed_out) journey.click(kAccountButton);
  }
  ASSERT_TRUE(signed_out) << journey.frame().all_text();
  journey.screenshot("4-signed-out");
  journey.click(kAccountButton);

  // The service stopped: the sign-in ends in the network failure, shown in the form.
  service.reset();
  open_menu_entry(journey, "登录…");
  fill(journey, "密码", kPassword);
  submit(journey);
  std::string failure = t("无法连接授权服务器：{}");
  failure = failure.substr(0, failure.find("{}"));
  const FrameDump& down = journey.wait_until("the network failure in the form", [&](const FrameDump& f) {
    return f.text_containing(failure) != nullptr;
  });
  EXPECT_NE(down.text(kEmail), nullptr) << "the last e-mail is filled in";
  journey.screenshot("5-service-down");
  EXPECT_EQ(journey.quit().exit_code, 0);
}

TEST(SignInFeedbackJourney, SignedInFromTheFormAFeedbackWithAnImageIsPosted) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  FakeAccountService service;
  service.add_account(kEmail, kPassword);
  FakeForumRoutes forum(service);
  const auto prepare = [](const fs::path& home) {
    std::ofstream(home / "shot.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
  };
  Journey journey({.name = "sign-in-feedback",
                   .library_assets = 20,
                   .prepare = prepare,
                   .env = {{"QUILLMAR_TEST_ACCOUNT_SERVER_URL", service.base_url()},
                           {"QUILLMAR_TEST_ACCOUNT_CA_FILE", service.ca_file()}}});
  journey.start();
  journey.wait_for(kAccountButton);
  journey.click(kAccountButton);
  click_reading(journey, "", english("登录…"));
  const auto below = [&](const std::string& text) {
    const FrameDump& f = journey.wait_for_text(text);
    const DrawnText* shown = f.text(text);
    ASSERT_NE(shown, nullptr) << text;
    journey.click(ImVec2(shown->bounds.min.x + 60, shown->bounds.max.y + 20));
  };
  below(english("邮箱"));
  journey.type(kEmail);
  below(english("密码"));
  journey.type(kPassword);
  click_reading(journey, kForm, english("登录"));
  journey.wait_for_text_gone(english("记住我"));

  const Target settings_button = Target::icon("gear-fill").in_window("toolbar");
  journey.click(settings_button);
  journey.wait_for_text("Restore defaults");
  journey.click(Target("Feedback").in_window("Settings - Quillmar"));
  journey.wait_for_text(english("社区通知"));
  // The form lies below the support contacts: scrolled into view.
  journey.wheel(Target(english("社区通知")).in_window("Settings - Quillmar"), -6);
  journey.click(Target(english("Bug 反馈")).in_window("Settings - Quillmar"));
  below(english("必填，4-120 字"));
  journey.type("Search feels slow");
  below(english("必填，请尽量写清复现步骤或期望效果"));
  journey.type("Typing a word takes a second to list the sounds.");
  journey.click(Target(english("选择图片")).in_window("Settings - Quillmar"));
  journey.wait_for(Target("shot.png").in_window("file-dialog"));
  journey.click(Target("shot.png").in_window("file-dialog"));
  journey.click(Target("Open").in_window("file-dialog"));
  journey.wait_for_text_gone("Open");
  journey.wheel(Target(english("简单描述")).in_window("Settings - Quillmar"), -10);
  journey.click(Target(english("提交反馈")).in_window("Settings - Quillmar"));
  journey.wait_until("the post and its image", [&](const FrameDump&) {
    const auto posts = forum.posts();
    return posts.size() == 1 && posts[0].attachments.size() == 1;
  });
  journey.wait_until("the notice", [](const FrameDump& f) { return f.text_containing("Feedback sent") != nullptr; });
  journey.screenshot("1-posted");
  const auto posts = forum.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].attachments[0].filename, "shot.png");
  EXPECT_EQ(posts[0].attachments[0].kind, "image");
  EXPECT_EQ(journey.quit().exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, SignInJourney,
                         ::testing::Values(FormLanguage{"English", "en"}, FormLanguage{"日本語", "ja"}),
                         [](const auto& info) { return info.param.code; });

}  // namespace
}  // namespace quillmar::testing::journey
