// The import overlay drawn headless from an import record: its title, percentage, button
// and countdown per state, the card's size at the window's limits, and which clicks close
// it or ask for the failure report.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/views/dialogs/import_overlay.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::dialogs {
namespace {

using namespace std::chrono_literals;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;
using Button = requests::ImportOverlayButton;
using Instant = std::chrono::steady_clock::time_point;

// Checks the overlay by drawing it from a hand-made import state and reading back the text, items
// and requests of the frame. A typical click test draws once to find a button by its label, then
// draws the same state again with a scripted click at that button's centre, and pushed_buttons
// picks the overlay's requests out of the queue. The closing test calls the size, status and title
// functions directly, with no window. Time is this fixed instant throughout, so the countdown
// doesn't depend on how long a test takes.
const Instant kOverlayNow{std::chrono::seconds(1000)};

struct OverlayState {
  app::ImportState import;
  style::StyleCtx styles;
};

// Fits the overlay to the harness, which passes a state and a request queue; the clock is filled
// in here.
void overlay_view(const OverlayState& state, requests::RequestQueue& queue) {
  draw_import_overlay({state.import, state.styles, kOverlayNow, false}, queue);
}

// Requests of other types are skipped, so an empty result means that no overlay button was
// pressed, not that the queue held nothing.
std::vector<Button::Kind> pushed_buttons(requests::RequestQueue& queue) {
  std::vector<Button::Kind> kinds;
  for (const auto& request : queue.take_all()) {
    if (const auto* button = std::get_if<Button>(&request)) kinds.push_back(button->kind);
  }
  return kinds;
}

class ImportOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The harness's font has Latin glyphs only: the English table is drawn.
    i18n::set_language("en");
    // A default state made active stands for a running import; tests of an ended one set
    // terminal_handled themselves.
    state.import = app::default_import_state();
    state.import.active = true;
  }
  // The language outlives the fixture. ImportOverlayRulesTest expects Chinese texts without
  // setting a language, so it has to be put back here.
  void TearDown() override { i18n::set_language("zh"); }

  // The hit list is attached for the test that records clicks. SetUp replaces the empty import
  // state before a test body runs.
  OverlayState state{app::ImportState{},
                     style::StyleCtx{std::make_shared<style::SharedRegistry>(
                                         style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist"))),
                                     std::make_shared<style::HitList>(), style::Page::Import, false}};
  FrameHarness harness;
};

TEST_F(ImportOverlayTest, RunningShowsTheCappedPercentageAndCancel) {
  // 199 of 200 files is 99.5%, which would round to 100% while a file is still open. The record
  // carries 0.99, and 99% is what has to be shown.
  state.import.fraction = 0.99f;
  state.import.discovered = 200;
  state.import.processed = 199;
  state.import.current_file_name = "Door Slam 03.wav";
  const auto frame = harness.draw(overlay_view, state);
  const std::string text = frame.all_text();
  EXPECT_NE(text.find("Importing"), std::string::npos) << text;
  EXPECT_NE(text.find("99%"), std::string::npos) << text;
  EXPECT_NE(text.find("199 / 200 files"), std::string::npos) << text;
  EXPECT_NE(text.find("Door Slam 03.wav"), std::string::npos) << text;
  EXPECT_NE(frame.item("Cancel"), nullptr) << text;
  // Without failures there is no report to open, so the button must be absent.
  EXPECT_EQ(frame.item("Open Error Report"), nullptr);
}

TEST_F(ImportOverlayTest, FinishedWithFailuresShowsTheCloseCrossAndTheReportButton) {
  state.import.terminal_handled = true;
  state.import.fraction = 1.0f;
  state.import.had_failures = true;
  // With an error notice on the card as well, the report button still has to be drawn and take a
  // click.
  state.import.notice = "✕ Could not open the error report: no report";
  state.import.notice_is_error = true;
  const auto frame = harness.draw(overlay_view, state);
  const std::string text = frame.all_text();
  EXPECT_NE(text.find("Import Complete"), std::string::npos) << text;
  EXPECT_NE(text.find("100%"), std::string::npos) << text;
  // An assertion, not an expectation: the next statement dereferences the item.
  ASSERT_NE(frame.item("Open Error Report"), nullptr) << text;
  auto click = harness.draw(overlay_view, state, Script().click(frame.item("Open Error Report")->rect.centre()));
  EXPECT_EQ(pushed_buttons(click.requests), std::vector<Button::Kind>{Button::Kind::open_failure_report});
}

TEST_F(ImportOverlayTest, ClicksThatCloseAndClicksThatDoNot) {
  const ImVec2 backdrop{20, 20};
  const ImVec2 on_card{640, 400};
  struct Case {
    const char* what;
    bool finished;
    ImVec2 at;
    std::vector<Button::Kind> pushed;
  };
  const std::vector<Case> cases = {
      {"the backdrop of a finished import", true, backdrop, {Button::Kind::close}},
      {"the backdrop while it runs", false, backdrop, {}},
      {"the card itself", true, on_card, {}},
  };
  for (const Case& c : cases) {
    // The clicks differ in their point and in this flag alone. The same backdrop point closes an
    // ended import and does nothing to a running one.
    state.import.terminal_handled = c.finished;
    auto frame = harness.draw(overlay_view, state, Script().click(c.at));
    EXPECT_EQ(pushed_buttons(frame.requests), c.pushed) << c.what;
  }
  // The last case left the import ended, and Cancel belongs to a running one.
  state.import.terminal_handled = false;
  const auto drawn = harness.draw(overlay_view, state);
  ASSERT_NE(drawn.item("Cancel"), nullptr);
  auto cancel = harness.draw(overlay_view, state, Script().click(drawn.item("Cancel")->rect.centre()));
  EXPECT_EQ(pushed_buttons(cancel.requests), std::vector<Button::Kind>{Button::Kind::cancel});
}

TEST_F(ImportOverlayTest, ButtonsOnlyPickWhileTheThemeEditorPicks) {
  // While recording, a click on a button has to land in the hit list and push no request.
  state.styles.recording = true;
  const auto running = harness.draw(overlay_view, state);
  const auto* cancel = running.item("Cancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->rect.width(), 64.0f);
  EXPECT_EQ(cancel->rect.height(), 30.0f);
  // Drops what the first draw may have recorded, so an entry found below comes from the draw with
  // the click.
  state.styles.hits->clear();
  auto picked = harness.draw(overlay_view, state, Script().click(cancel->rect.centre()));
  EXPECT_TRUE(pushed_buttons(picked.requests).empty()) << "the import is not cancelled";
  bool recorded = false;
  // One matching entry is enough. Cancel is recorded under the same component class as the close
  // button.
  for (const auto& hit : state.styles.hits->entries()) recorded |= hit.component == style::ComponentClass::ImportCloseBtn;
  EXPECT_TRUE(recorded) << "the button's rectangle is picked instead";

  state.import.terminal_handled = true;
  state.import.had_failures = true;
  const auto finished = harness.draw(overlay_view, state);
  const auto* close = finished.item("\xC3\x97");
  const auto* report = finished.item("Open Error Report");
  ASSERT_NE(close, nullptr);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(close->rect.width(), 30.0f);
  // Neither button may act while recording: the overlay stays open and no report is asked for.
  for (const auto* button : {close, report}) {
    auto clicked = harness.draw(overlay_view, state, Script().click(button->rect.centre()));
    EXPECT_TRUE(pushed_buttons(clicked.requests).empty()) << button->label;
  }
}

// The card is 560 x 400 at most and otherwise 48 px smaller than the window each way: 600 x 440
// gives 552 x 392. At 608 x 448 the two limits meet, as 608 - 48 = 560.
TEST(ImportOverlayRulesTest, CardSizeCountdownAndTitle) {
  EXPECT_EQ(import_card_size(1400, 860).width, 560.0f);
  EXPECT_EQ(import_card_size(1400, 860).height, 400.0f);
  EXPECT_EQ(import_card_size(600, 440).width, 552.0f);
  EXPECT_EQ(import_card_size(600, 440).height, 392.0f);
  EXPECT_EQ(import_card_size(608, 448).width, 560.0f);

  app::ImportState s;
  // Seconds left are rounded up, so 9.5 s reads 10 and 0.3 s reads 1. A moment already past still
  // reads 1, never 0 or less.
  s.close_at = kOverlayNow + 9500ms;
  EXPECT_EQ(import_status_line(s, kOverlayNow), "10 秒后自动关闭");
  s.close_at = kOverlayNow + 300ms;
  EXPECT_EQ(import_status_line(s, kOverlayNow), "1 秒后自动关闭");
  s.close_at = kOverlayNow - 2s;
  EXPECT_EQ(import_status_line(s, kOverlayNow), "1 秒后自动关闭");
  s.close_at.reset();
  // A name of blanks counts as no name, so with no countdown either, the line falls back to the
  // general batch text.
  s.current_file_name = "   ";
  EXPECT_EQ(import_status_line(s, kOverlayNow), "正在处理当前批次…");

  EXPECT_EQ(import_overlay_title(s), "正在导入");
  s.terminal_handled = true;
  EXPECT_EQ(import_overlay_title(s), "导入完成");
  EXPECT_EQ(import_status_line(s, kOverlayNow), "") << "an ended run processes no batch";
  // terminal_handled is still set from above, so it is the phase that turns the title from
  // complete to canceled or failed.
  for (const auto& [phase, title] : {std::pair{"canceled", "导入已取消"}, std::pair{"failed", "导入失败"}}) {
    s.terminal_phase = phase;
    EXPECT_EQ(import_overlay_title(s), title) << phase;
  }
  s.terminal_phase = "finished";
  // Indexing outranks a finished phase: the title goes on showing work although the import itself
  // has ended.
  s.indexing = true;
  EXPECT_EQ(import_overlay_title(s), "正在建立搜索索引");
}

}  // namespace
}  // namespace quillmar::views::dialogs
