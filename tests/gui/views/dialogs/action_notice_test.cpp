// The action notice drawn headless: its lines and choices, its buttons laid out right to
// left and their answers, the keys (Escape's button, a fresh Enter on the first primary
// one, never on the frame it appears), a click outside that does nothing, buttons that
// wait while its question is open, and a body too tall for the window that scrolls
// inside a card that still fits.
#include "gui/views/dialogs/action_notice.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "gui/style/theme.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::dialogs {
namespace {

namespace qd = quillmar::dialogs;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;

// The notice the view tests start from. The order of its buttons and choices matters, because the
// answers name them by index: Retry is button 0, Elsewhere 1 and Close 2, and Foley is choice 0
// and Rain 1.
qd::ActionNotice library_notice() {
  qd::ActionNotice notice;
  notice.title = "No library is open";
  notice.lines = {{"The library could not be opened.", qd::NoticeLineKind::sentence},
                  {"/data/Databases/library.db", qd::NoticeLineKind::path},
                  {"disk I/O error", qd::NoticeLineKind::detail}};
  // Both choices have the same button label, so a test has to tell them apart by position.
  notice.choices = {{"Foley", "2026-12-01 10:00", "Open", qd::notice_action::OpenLibrary{"/data/Databases/Foley.db"}},
                    {"Rain", "2026-12-02 11:00", "Open", qd::notice_action::OpenLibrary{"/data/Databases/Rain.db"}}};
  // The last value of each button is its primary flag. Retry alone has it, which makes it the one
  // Enter presses.
  notice.buttons = {{"Retry", qd::notice_action::OpenLibrary{}, true},
                    {"Elsewhere", qd::notice_action::CreateLibraryElsewhere{}, false},
                    {"Close", qd::notice_action::Close{}, false}};
  // An index into the buttons above, here Close. It is optional: with no value, Escape has nothing
  // to press.
  notice.escape_button = 2;
  return notice;
}

// Holds one theme and one harness for each test. The notice is passed to the view by pointer and
// is never changed by the drawing here, so one notice can serve many scripts.
class ActionNoticeViewTest : public ::testing::Test {
 protected:
  // Draws the notice once to let it appear, then runs the script.
  quillmar::testing::Frame<qd::DialogAnswers> draw(const qd::ActionNotice& notice, const Script& script = {},
                                                  bool waiting = false) {
    auto view = [&](int, qd::DialogAnswers& a) {
      draw_action_notice(ActionNoticeView{DialogContext{&theme_, {}}, &notice, waiting}, a);
    };
    // The answers of this frame are dropped. Without it the notice would be new on the scripted
    // frame, where it ignores Enter.
    harness_.draw<qd::DialogAnswers>(view, 0);
    return harness_.draw<qd::DialogAnswers>(view, 0, script);
  }

  theme::Theme theme_ = theme::Theme::load();
  FrameHarness harness_{HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}}};
};

TEST_F(ActionNoticeViewTest, ItsButtonsAndChoicesAnswerByIndex) {
  const qd::ActionNotice notice = library_notice();
  const auto shown = draw(notice);
  for (const char* text : {"No library is open", "The library could not be opened.", "/data/Databases/library.db",
                           "disk I/O error", "Foley", "Rain", "2026-12-02 11:00"}) {
    EXPECT_NE(shown.text(text), nullptr) << text << " in\n" << shown.all_text();
  }
  const auto* retry = shown.item("Retry");
  const auto* elsewhere = shown.item("Elsewhere");
  const auto* close = shown.item("Close");
  ASSERT_TRUE(retry && elsewhere && close) << shown.all_text();
  // Read from left to right the buttons stand as Close, Elsewhere, Retry, the reverse of their
  // order in the notice.
  EXPECT_LT(close->rect.max.x, elsewhere->rect.min.x);
  EXPECT_LT(elsewhere->rect.max.x, retry->rect.min.x) << "the first button is rightmost";
  // These point into shown.items, so `shown` has to stay alive and unchanged while they are used.
  std::vector<const quillmar::testing::DrawnItem*> opens;
  for (const auto& item : shown.items) {
    if (item.label == "Open") opens.push_back(&item);
  }
  // opens[1] is read below, so any other count has to stop the test.
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_LT(opens[0]->rect.max.y, opens[1]->rect.min.y + 1.0f) << "the choices one under the other";

  struct Case {
    const char* name;
    Script script;
    std::vector<qd::DialogAnswer> answers;
  };
  // The keys are answered through the buttons: Escape gives index 2 because escape_button says so,
  // and Enter gives 0 because Retry is the first primary one. The answer is the same as for a
  // click on that button.
  const Case cases[] = {
      {"the first button", Script().click(retry->rect.centre()), {qd::PressNoticeButton{0}}},
      {"the third button", Script().click(close->rect.centre()), {qd::PressNoticeButton{2}}},
      {"the second choice", Script().click(opens[1]->rect.centre()), {qd::PickNoticeChoice{1}}},
      {"Escape presses its button", Script().key(ImGuiKey_Escape), {qd::PressNoticeButton{2}}},
      {"a fresh Enter presses the first primary", Script().key(ImGuiKey_Enter), {qd::PressNoticeButton{0}}},
      {"a click outside does nothing", Script().click(ImVec2(10, 10)), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(draw(notice, c.script).requests.all(), c.answers) << c.name;
}

TEST_F(ActionNoticeViewTest, KeysDoNothingItDoesNotOfferAndNothingWhileItsQuestionIsOpen) {
  qd::ActionNotice notice = library_notice();
  // Takes away what each key relies on. The buttons are still there to click, but neither key has
  // one to press.
  notice.escape_button.reset();
  for (auto& button : notice.buttons) button.primary = false;
  EXPECT_TRUE(draw(notice, Script().key(ImGuiKey_Escape)).requests.empty()) << "no Escape button";
  EXPECT_TRUE(draw(notice, Script().key(ImGuiKey_Enter)).requests.empty()) << "no primary button";

  // A notice with its Escape button and primary button back in place. The click and the Escape
  // below would answer as in the test before, so their silence comes from the waiting flag.
  const qd::ActionNotice asked = library_notice();
  const auto shown = draw(asked, {}, true);
  const auto* retry = shown.item("Retry");
  ASSERT_NE(retry, nullptr);
  EXPECT_TRUE(draw(asked, Script().click(retry->rect.centre()), true).requests.empty());
  EXPECT_TRUE(draw(asked, Script().key(ImGuiKey_Escape), true).requests.empty());
}

TEST_F(ActionNoticeViewTest, EnterOnTheFrameItAppearsPressesNothing) {
  const qd::ActionNotice notice = library_notice();
  int calls = 0;
  // Calls the harness directly, because the fixture's draw() would show the notice a frame too
  // early for this test.
  const auto frame = harness_.draw<qd::DialogAnswers>(
      [&](int, qd::DialogAnswers& a) {
        // The first call is the settling frame and draws nothing. On the second, which carries the
        // Enter, the notice is drawn for the first time.
        if (++calls > 1) draw_action_notice(ActionNoticeView{DialogContext{&theme_, {}}, &notice}, a);
      },
      0, Script().key(ImGuiKey_Enter));
  EXPECT_TRUE(frame.requests.empty());
}

// Many lines: the card stays inside the window, the buttons stay reachable.
TEST_F(ActionNoticeViewTest, ABodyTallerThanTheWindowScrollsInsideTheCard) {
  qd::ActionNotice notice = library_notice();
  // With the three lines already there the body holds 83, far more than 860 pixels can show.
  for (int i = 0; i < 80; ++i) notice.lines.push_back({"/Sounds/Folder " + std::to_string(i), qd::NoticeLineKind::path});
  const auto shown = draw(notice);
  const auto* retry = shown.item("Retry");
  ASSERT_NE(retry, nullptr) << shown.all_text();
  // 860 is the harness's window height, so the button ends above the window's lower edge.
  EXPECT_LT(retry->rect.max.y, 860.0f);
  EXPECT_EQ(shown.text("/Sounds/Folder 79"), nullptr) << "the last lines are scrolled away";
  // Being drawn is not enough: the click has to reach the button and not the scrolled body.
  EXPECT_EQ(draw(notice, Script().click(retry->rect.centre())).requests.all(),
            std::vector<qd::DialogAnswer>{qd::PressNoticeButton{0}});
}

// The bounds are 360 and 620. A window of 1400 gets the upper one, and 600 falls between them with
// 552. At 300 the lower bound wins, although the card is then wider than the window.
TEST(ActionNoticeCard, WidthFollowsTheWindowWithinItsBounds) {
  EXPECT_EQ(action_notice_card_width(300), 360);
  EXPECT_EQ(action_notice_card_width(600), 552);
  EXPECT_EQ(action_notice_card_width(1400), 620);
}

}  // namespace
}  // namespace quillmar::views::dialogs
