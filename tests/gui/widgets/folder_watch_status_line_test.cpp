// The folder watcher's status line drawn headless: the bar's width rule, the bar only where
// there is room for it, and the warning colour for a retry, for failed files and for the
// drives away.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/widgets/folder_watch_status_line.h"
#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::widgets {
namespace {

using quillmar::testing::FrameHarness;

// Each test fills a LineState, has the FrameHarness run line_view for one headless frame, and
// reads the texts and rectangles of the Drawing it gets back. The fixture holds a single state and
// harness, so a status or width set for one draw stays in force for the next draws of the same
// test. GoogleTest builds a new fixture for each test, so nothing carries over between tests.
struct LineState {
  app::FolderWatchTransportStatus status;
  float width = 600.0f;
  style::StyleCtx ctx;
  style::ResolvedStyle label;
};
using quillmar::testing::NoRequests;

// The child window's width is the room the line gets, so a test varies s.width alone to make the
// strip narrow. ImGui needs EndChild after BeginChild whatever BeginChild returned, hence no early
// exit here.
void line_view(const LineState& s, NoRequests&) {
  ImGui::BeginChild("strip", ImVec2(s.width, 40.0f));
  draw_folder_watch_status_line(s.ctx, s.label, theme::Color32{10, 20, 30, 255}, s.status);
  ImGui::EndChild();
}

class FolderWatchStatusLineTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so this one outlives the state and
  // the harness. line() and the expected texts match English words.
  quillmar::testing::EnglishInterface english_;
  LineState state{{},
                  600.0f,
                  style::StyleCtx{std::make_shared<style::SharedRegistry>(
                                      style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist"))),
                                  std::make_shared<style::HitList>(), style::Page::Main, false},
                  {}};
  FrameHarness harness;

  // Returns the first text holding one of four case-sensitive fragments, or null when none was
  // drawn. The pointer leads into frame.texts, so the Drawing must stay in a named variable while
  // the result is used.
  const quillmar::testing::DrawnText* line(const quillmar::testing::Drawing& frame) {
    for (const auto& text : frame.texts) {
      if (text.text.find("Folder sync") != std::string::npos || text.text.find("Syncing") != std::string::npos ||
          text.text.find("retry") != std::string::npos || text.text.find("offline") != std::string::npos) {
        return &text;
      }
    }
    return nullptr;
  }
};

TEST_F(FolderWatchStatusLineTest, BarWidthRule) {
  EXPECT_EQ(folder_watch_bar_width(1000.0f), 190.0f);
  // 400 gives 140, which is 35 %. The same share would be 350 of 1000 and 70 of 200, where the
  // rule holds the bar at 190 and 110 instead.
  EXPECT_EQ(folder_watch_bar_width(400.0f), 140.0f);
  EXPECT_EQ(folder_watch_bar_width(200.0f), 110.0f);
  EXPECT_EQ(folder_watch_bar_width(90.0f), 90.0f) << "a strip narrower than 110 gives the bar all of it";
  // NaN never equals itself, so EXPECT_EQ could not check this; a clamp that turned NaN into 110
  // or 190 would fail here.
  EXPECT_TRUE(std::isnan(folder_watch_bar_width(std::numeric_limits<float>::quiet_NaN())));
}

TEST_F(FolderWatchStatusLineTest, SyncingShowsItsBarOnlyWhereItFits) {
  state.status = app::FolderWatchSyncing{3, 10, 0.3f, 1.5f};
  auto wide = harness.draw(line_view, state);
  const auto* text = line(wide);
  ASSERT_NE(text, nullptr) << wide.all_text();
  EXPECT_NE(text->text.find("3 / 10"), std::string::npos) << text->text;
  EXPECT_NE(text->text.find("1.5"), std::string::npos) << text->text;
  EXPECT_GT(text->pos.x, 150.0f) << "the bar stands before the text";

  state.width = 20.0f;
  auto narrow = harness.draw(line_view, state);
  // The half pixel above 10 allows for rounding. A frame without rectangles passes too.
  for (const auto& rect : narrow.rects) EXPECT_GT(rect.rect.height(), 10.5f) << "no 10 px bar in a 20 px strip";
}

TEST_F(FolderWatchStatusLineTest, RetriesAndFailuresInTheWarningColour) {
  const ImU32 warning = to_imgui(theme::premultiply(theme::Color32{192, 67, 46, 255}));
  state.status = app::FolderWatchRetryWaiting{4};
  auto retry = harness.draw(line_view, state);
  ASSERT_NE(line(retry), nullptr) << retry.all_text();
  EXPECT_EQ(line(retry)->colour, warning);

  // This finish and the one below differ in their third and fourth values: 4 and 1 give the
  // warning colour, 5 and 0 the label's colour that line_view passes in.
  state.status = app::FolderWatchFinished{0, 5, 4, 1, 0};
  auto failed = harness.draw(line_view, state);
  ASSERT_NE(line(failed), nullptr) << failed.all_text();
  EXPECT_EQ(line(failed)->colour, warning);

  state.status = app::FolderWatchFinished{0, 5, 5, 0, 0};
  auto clean = harness.draw(line_view, state);
  ASSERT_NE(line(clean), nullptr);
  EXPECT_EQ(line(clean)->colour, to_imgui(theme::Color32{10, 20, 30, 255}));
  EXPECT_EQ(line(clean)->text.find("waiting"), std::string::npos) << "nothing pending: the summary alone";

  // At 1 px even the text is left out, so line() finds nothing.
  state.width = 1.0f;
  auto none = harness.draw(line_view, state);
  EXPECT_EQ(line(none), nullptr);
}

TEST_F(FolderWatchStatusLineTest, DrivesAwayInTheWarningColourWithTheirSounds) {
  const ImU32 warning = to_imgui(theme::premultiply(theme::Color32{192, 67, 46, 255}));
  // The harness's font has no curly quotes: they read back as "?".
  state.status = app::FolderWatchDrivesOffline{"/media/ann/SFX", 1, 12};
  auto one = harness.draw(line_view, state);
  ASSERT_NE(line(one), nullptr) << one.all_text();
  EXPECT_EQ(line(one)->text, "Drive ?/media/ann/SFX? is offline: 12 sounds cannot be played for now");
  EXPECT_EQ(line(one)->colour, warning);

  // The path is still passed, but with a count of 3 the line gives the number of drives in its
  // place.
  state.status = app::FolderWatchDrivesOffline{"/media/ann/SFX", 3, 40};
  auto three = harness.draw(line_view, state);
  ASSERT_NE(line(three), nullptr) << three.all_text();
  EXPECT_EQ(line(three)->text, "3 drives are offline: 40 sounds cannot be played for now");

  // No sound of the library on them: the drives alone.
  state.status = app::FolderWatchDrivesOffline{"/media/ann/SFX", 1, 0};
  auto empty = harness.draw(line_view, state);
  ASSERT_NE(line(empty), nullptr) << empty.all_text();
  EXPECT_EQ(line(empty)->text, "Drive ?/media/ann/SFX? is offline");
}

}  // namespace
}  // namespace quillmar::widgets
