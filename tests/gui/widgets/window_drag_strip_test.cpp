// The invisible strip that moves a window: a drag starts one move, a double click toggles
// maximisation without starting a move in the same frame.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "gui/widgets/window_drag_strip.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::testing {
namespace {

struct RecordingWindow final : widgets::WindowControls {
  void toggle_maximised() override { calls.push_back("toggle " + std::to_string(frame)); }
  void start_move() override { calls.push_back("move " + std::to_string(frame)); }
  void note_drag_region(const ImRect& rect) override { region = rect; }
  std::vector<std::string> calls;
  ImRect region;
  int frame = 0;
};

struct StripState {
  RecordingWindow* window;
};
struct StripRequests {};

void strip_view(const StripState& state, StripRequests&) {
  ++state.window->frame;
  widgets::window_drag_strip(ImRect(0, 0, 400, 30), 60, *state.window);
}

TEST(WindowDragStripTest, TheStripLeavesTheInsetFree) {
  FrameHarness harness;
  RecordingWindow window;
  harness.draw<StripRequests>(strip_view, StripState{&window}, Script().click(ImVec2(30, 15)));
  EXPECT_TRUE(window.calls.empty());
  EXPECT_EQ(window.region.Min.x, 60.0f);
  EXPECT_EQ(window.region.Max.x, 400.0f);
}

TEST(WindowDragStripTest, ADragStartsOneMove) {
  FrameHarness harness;
  RecordingWindow window;
  harness.draw<StripRequests>(strip_view, StripState{&window},
                           Script().press(ImVec2(100, 15)).move_to(ImVec2(140, 18)).move_to(ImVec2(180, 20))
                               .release(ImVec2(180, 20)));
  ASSERT_EQ(window.calls.size(), 1u);
  EXPECT_TRUE(window.calls[0].starts_with("move"));
}

TEST(WindowDragStripTest, ADoubleClickTogglesMaximisationAndStartsNoMove) {
  FrameHarness harness;
  RecordingWindow window;
  harness.draw<StripRequests>(strip_view, StripState{&window}, Script().double_click(ImVec2(100, 15)));
  ASSERT_EQ(window.calls.size(), 1u);
  EXPECT_TRUE(window.calls[0].starts_with("toggle"));
}

}  // namespace
}  // namespace quillmar::testing
