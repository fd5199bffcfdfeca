// The invisible strip that moves a window: a drag starts one move, a double click toggles
// maximisation without starting a move in the same frame; a press on a control over the
// strip, or on a window above it, is no move, and the regions the window system asks
// about leave those out.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include "gui/widgets/window_drag_strip.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::testing {
namespace {

// Each test draws strip_view through a FrameHarness, optionally with scripted mouse input, and
// passes this recorder to the strip as its window controls. Requests land in calls as text with
// the frame number, while reported areas go both to region, which keeps just the last strip, and
// to regions. The region tests must call publish with the harness's context after drawing and
// before asking draggable. A recorder keeps its state across several draws in one test.
struct RecordingWindow final : widgets::WindowControls {
  void toggle_maximised() override { calls.push_back("toggle " + std::to_string(frame)); }
  void start_move() override { calls.push_back("move " + std::to_string(frame)); }
  void note_drag_region(const widgets::DragStripArea& area) override {
    region = area.strip;
    regions.note(area);
  }
  std::vector<std::string> calls;
  ImRect region;
  widgets::DragRegions regions;
  int frame = 0;
};

struct StripState {
  // Not owned; the pointer lets strip_view change the recorder although the state itself arrives
  // const.
  RecordingWindow* window;
  std::vector<ImRect> controls{};
  bool popup = false;  // a window over the strip's right end
};
// Empty because the strip answers through RecordingWindow; it just fills the harness's request
// type.
struct StripRequests {};

// Ends 20 short of the strip's right edge at 400, so x = 390 is still bare strip.
const ImRect kPopup(300, 0, 380, 60);

void strip_view(const StripState& state, StripRequests&) {
  // Counted before the strip runs, so a call made in the first drawn frame is logged with 1.
  ++state.window->frame;
  widgets::window_drag_strip(ImRect(0, 0, 400, 30), 60, state.controls, *state.window);
  if (!state.popup) return;
  ImGui::SetNextWindowPos(kPopup.Min);
  ImGui::SetNextWindowSize(kPopup.GetSize());
  ImGui::Begin("over-the-strip", nullptr, ImGuiWindowFlags_NoDecoration);
  // ImGui needs End after Begin whatever Begin returned.
  ImGui::End();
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
  // Stops the test before calls[0] is read from an empty vector. The two moves with the button
  // held must not add a second entry.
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

TEST(WindowDragStripTest, APressOnAControlOverTheStripIsNoMove) {
  FrameHarness harness;
  RecordingWindow window;
  // The drag below leaves this control, from x = 120 to 160, so the place of the press decides,
  // not where the pointer ends up.
  const StripState state{&window, {ImRect(100, 5, 140, 25)}};
  harness.draw<StripRequests>(strip_view, state,
                              Script().press(ImVec2(120, 15)).move_to(ImVec2(160, 18)).release(ImVec2(160, 18)));
  harness.draw<StripRequests>(strip_view, state, Script().double_click(ImVec2(120, 15)));
  // Covers the drag and the double click together, since calls is not cleared between the draws.
  EXPECT_TRUE(window.calls.empty());
}

TEST(WindowDragStripTest, TheRegionsLeaveOutTheControlsAndTheWindowsAbove) {
  FrameHarness harness;
  RecordingWindow window;
  const StripState state{&window, {ImRect(100, 5, 140, 25)}, true};
  harness.draw<StripRequests>(strip_view, state);
  window.regions.publish(*harness.context());
  const struct {
    ImVec2 at;
    bool draggable;
    const char* where;
  } cases[] = {
      {{80, 15}, true, "an empty stretch"},
      {{200, 2}, true, "the strip's top edge"},
      {{30, 15}, false, "the inset"},
      {{120, 15}, false, "the control's centre"},
      {{120, 5}, false, "the control's top edge"},
      {{320, 15}, false, "the window above"},
      {{390, 15}, true, "right of the window above"},
      {{200, 40}, false, "below the strip"},
  };
  // The control's top edge, y = 5, counts as control, while y = 2 above it still drags.
  for (const auto& c : cases) EXPECT_EQ(window.regions.draggable(c.at), c.draggable) << c.where;
}

TEST(WindowDragStripTest, AFrameWithoutTheStripLeavesNoRegion) {
  FrameHarness harness;
  RecordingWindow window;
  harness.draw<StripRequests>(strip_view, StripState{&window});
  window.regions.publish(*harness.context());
  // Without a region here first, the final check would pass even if nothing had ever been
  // published.
  ASSERT_TRUE(window.regions.draggable(ImVec2(200, 15)));
  // This view never calls the strip, so no area is noted and publish must drop the earlier one.
  harness.draw<StripRequests>([](const StripState&, StripRequests&) {}, StripState{&window});
  window.regions.publish(*harness.context());
  EXPECT_FALSE(window.regions.draggable(ImVec2(200, 15)));
}

}  // namespace
}  // namespace quillmar::testing
