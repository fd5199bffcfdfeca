// The transport bar drawn headless: each button and slider pushes its one player request,
// the read-outs show the state they are given, the speed slider's ends are exact, and the
// speed slider gives fine control: the travel near its middle stays near 1.00x, Shift drags in
// hundredths, a double click gives 1.00x back, and Ctrl+click opens no text field.
#include "gui/views/player/transport_bar.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <variant>

#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/widgets/control_test_support.h"

namespace quillmar::views::player::transport_bar_checks {
namespace {

namespace rq = requests;
using quillmar::testing::DrawnItem;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;

struct Bar {
  style::StyleCtx ctx = quillmar::testing::widget_kit::distinct_context(style::ComponentClass::PlayerButton);
  app::TransportBarView view{};
};

void bar_view(const Bar& bar, rq::RequestQueue& queue) { draw_transport_bar(bar.ctx, bar.view, queue); }

std::vector<rq::PlayerRequest> player_requests(rq::RequestQueue& queue) {
  return quillmar::testing::taken_requests<rq::PlayerRequest>(queue);
}

std::vector<DrawnItem> sliders(const quillmar::testing::Drawing& frame) {
  std::vector<DrawnItem> out;
  for (const auto& item : frame.items) {
    if (item.rect.width() == 88) out.push_back(item);
  }
  return out;
}

TEST(TransportBarView, ReadOutsShowTheState) {
  FrameHarness harness;
  Bar bar;
  bar.view.volume_percent = 70;
  bar.view.playback_speed = 1.5f;
  bar.view.playhead_seconds = 75.2;
  bar.view.duration_seconds = 4500;
  const auto frame = harness.draw(bar_view, bar);
  EXPECT_NE(frame.text("70%"), nullptr) << frame.all_text();
  EXPECT_NE(frame.text("1.50x"), nullptr);
  EXPECT_NE(frame.text("01:15 / 75:00"), nullptr);
  EXPECT_TRUE(frame.requests.empty());
}

// The folder watcher's line stands where the editing applications' send area will be: after
// the action buttons, beside the bar's notice when there is one.
TEST(TransportBarView, TheFolderWatchersLineShowsTheDrivesAway) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  Bar bar;
  const auto without = harness.draw(bar_view, bar);
  EXPECT_EQ(without.all_text().find("offline"), std::string::npos) << without.all_text();

  bar.view.folder_watch = app::FolderWatchDrivesOffline{"/media/ann/SFX", 1, 12};
  const auto alone = harness.draw(bar_view, bar);
  const auto* line = alone.text("Drive ?/media/ann/SFX? is offline: 12 sounds cannot be played for now");
  ASSERT_NE(line, nullptr) << alone.all_text();
  const auto buttons = alone.items_sized(25, 25);
  ASSERT_FALSE(buttons.empty());
  EXPECT_GT(line->pos.x, buttons.back().rect.max.x) << "after the action buttons";

  bar.view.status_line = "Rendered: take.wav";
  const auto both = harness.draw(bar_view, bar);
  const quillmar::testing::DrawnText* notice = nullptr;
  const quillmar::testing::DrawnText* beside = nullptr;
  for (const auto& text : both.texts) {
    if (text.text.starts_with("Rendered")) notice = &text;
    if (text.text.starts_with("Drive ?/media/ann/SFX? is offline")) beside = &text;
  }
  ASSERT_NE(notice, nullptr) << both.all_text();
  ASSERT_NE(beside, nullptr) << both.all_text();
  EXPECT_LT(notice->bounds.max.x, beside->pos.x) << "the notice first, then the watcher's line";
}

TEST(TransportBarView, EachActionButtonPushesItsRequest) {
  FrameHarness harness;
  Bar bar;
  const auto first = harness.draw(bar_view, bar);
  const auto buttons = first.items_sized(25, 25);
  ASSERT_EQ(buttons.size(), 6u);
  const std::vector<std::size_t> kinds{
      rq::PlayerRequest(rq::PressPlayButton{}).index(),   rq::PlayerRequest(rq::ToggleReverse{}).index(),
      rq::PlayerRequest(rq::ToggleOutputRecording{}).index(), rq::PlayerRequest(rq::ToggleLoop{}).index(),
      rq::PlayerRequest(rq::ShufflePlay{}).index(),  rq::PlayerRequest(rq::RenderPlayback{}).index()};
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    auto clicked = harness.draw(bar_view, bar, Script().click(buttons[i].rect.centre()));
    const auto pushed = player_requests(clicked.requests);
    ASSERT_EQ(pushed.size(), 1u) << i;
    EXPECT_EQ(pushed[0].index(), kinds[i]) << i;
  }
}

// The player's message line stands right of the action buttons: a success green, a failure
// red, anything else in the path text's colour; no line without a message.
TEST(TransportBarView, TheMessageLineStandsRightOfTheButtonsInTheColourOfItsOutcome) {
  FrameHarness harness;
  Bar bar;
  const auto plain = quillmar::testing::widget_kit::imgui(bar.ctx.resolve(style::ComponentClass::PlayerPathText).text_color);
  struct Case {
    const char* message;
    const char* drawn;
    ImU32 colour;
  };
  for (const Case c : {Case{"Output device switch failed: busy", "Output device switch failed: busy", plain},
                       Case{"✓ Rendered", "? Rendered", IM_COL32(0x2E, 0x9E, 0x5B, 0xFF)},
                       Case{"✕ Merge failed", "? Merge failed", IM_COL32(0xC0, 0x43, 0x2E, 0xFF)}}) {
    bar.view.status_line = c.message;
    const auto frame = harness.draw(bar_view, bar);
    const auto* line = frame.text(c.drawn);
    ASSERT_NE(line, nullptr) << c.message << "\n" << frame.all_text();
    EXPECT_EQ(line->colour, c.colour) << c.message;
    const auto buttons = frame.items_sized(25, 25);
    ASSERT_EQ(buttons.size(), 6u);
    EXPECT_GT(line->bounds.min.x, buttons.back().rect.max.x) << "right of the action buttons";
  }
  bar.view.status_line.reset();
  const auto frame = harness.draw(bar_view, bar);
  EXPECT_EQ(frame.text("? Merge failed"), nullptr);
}

// A message too long for its room is cut, and the pointer over it shows it whole in a
// tooltip with the toolkit's padding round it: a tooltip opened without any lost the glyphs
// below its one line (every "_" of a name read as a gap).
TEST(TransportBarView, ACutMessageShowsWholeInAPaddedTooltip) {
  FrameHarness harness;
  Bar bar;
  const std::string whole = "Rendered: /Renders/" + std::string(8, 'x') + "/Storm_Heavy_Rain_Long_Take_01_render_of_the_region.wav";
  bar.view.status_line = whole;
  const auto shown = harness.draw(bar_view, bar);
  const quillmar::testing::DrawnText* cut = nullptr;
  for (const auto& text : shown.texts) {
    if (text.text.starts_with("Rendered: ")) cut = &text;
  }
  ASSERT_NE(cut, nullptr) << shown.all_text();
  ASSERT_NE(cut->text, whole) << "the line is cut to its room";
  const ImVec2 over = cut->bounds.centre();
  const auto hovered = harness.draw(bar_view, bar, Script().move_to(over).move_to(over));
  const quillmar::testing::DrawnText* tip = nullptr;
  for (const auto& text : hovered.texts) {
    if (text.text == whole && text.window.starts_with("##Tooltip")) tip = &text;
  }
  ASSERT_NE(tip, nullptr) << hovered.all_text();
  ImGui::SetCurrentContext(harness.context());
  const ImGuiWindow* window = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(window, nullptr);
  EXPECT_GE(window->Rect().Max.y - tip->bounds.max.y, 4.0f) << "room below the line for what hangs under it";
  EXPECT_GE(tip->bounds.min.y - window->Rect().Min.y, 4.0f);
}

TEST(TransportBarView, SlidersAndIconDoubleClicks) {
  FrameHarness harness;
  Bar bar;
  const auto first = harness.draw(bar_view, bar);
  const auto both = sliders(first);
  ASSERT_EQ(both.size(), 2u);
  const auto icons = first.items_sized(22, 22);
  ASSERT_GE(icons.size(), 2u);

  // The speed slider's right end is exactly 4.0, its left end 0.1.
  const auto& speed = both[1].rect;
  const ImVec2 grab = speed.centre();
  auto right = harness.draw(bar_view, bar,
                            Script().press(grab).move_to({speed.max.x + 40, grab.y}).release({speed.max.x + 40, grab.y}));
  auto pushed = player_requests(right.requests);
  ASSERT_FALSE(pushed.empty());
  ASSERT_TRUE(std::holds_alternative<rq::SetPlaybackSpeed>(pushed.back()));
  EXPECT_EQ(std::get<rq::SetPlaybackSpeed>(pushed.back()).speed, 4.0f);
  // Pressed off the first press's point: two presses there in a row are a double click.
  const ImVec2 off_grab(grab.x - 10, grab.y);
  auto left = harness.draw(
      bar_view, bar, Script().press(off_grab).move_to({speed.min.x - 40, grab.y}).release({speed.min.x - 40, grab.y}));
  pushed = player_requests(left.requests);
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(std::get<rq::SetPlaybackSpeed>(pushed.back()).speed, 0.1f);

  const auto& volume = both[0].rect;
  auto loud = harness.draw(bar_view, bar,
                           Script().press(volume.centre()).move_to({volume.max.x + 40, grab.y}).release({volume.max.x + 40, grab.y}));
  pushed = player_requests(loud.requests);
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(std::get<rq::SetVolumePercent>(pushed.back()).percent, 100.0f);

  auto reset_volume = harness.draw(bar_view, bar, Script().double_click(icons[0].rect.centre()));
  pushed = player_requests(reset_volume.requests);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rq::ResetVolume>(pushed[0]));
  auto reset_speed = harness.draw(bar_view, bar, Script().double_click(icons[1].rect.centre()));
  pushed = player_requests(reset_speed.requests);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(std::get<rq::SetPlaybackSpeed>(pushed[0]).speed, 1.0f);
}

// The speed a drag on the speed slider asks for, from the bar at `from` (its last request).
struct SpeedDrag {
  const char* name;
  float from;
  float points;  // the pointer's travel from the handle, + right
  ImGuiKeyModFlags modifiers;
  float low, high;  // the speed asked for lies within
};

TEST(TransportBarView, TheSpeedSliderGivesFineControlAroundOne) {
  const SpeedDrag drags[] = {
      // Ten points either way from the middle stay within a tenth of 1.00x ...
      {"ten points right", 1.0f, 10, ImGuiKeyModFlags_None, 1.01f, 1.10f},
      {"ten points left", 1.0f, -10, ImGuiKeyModFlags_None, 0.90f, 0.99f},
      // ... and thirty points right (of the handle's 36 or so to the end) stay below 2.5x.
      {"thirty points right", 1.0f, 30, ImGuiKeyModFlags_None, 1.5f, 2.5f},
      // With Shift each point is a hundredth, from wherever the handle is.
      {"thirty points right with Shift", 1.0f, 30, ImGuiKeyModFlags_Shift, 1.30f, 1.30f},
      {"seven points left with Shift", 2.5f, -7, ImGuiKeyModFlags_Shift, 2.43f, 2.43f},
      {"far right with Shift", 3.95f, 40, ImGuiKeyModFlags_Shift, 4.0f, 4.0f},
  };
  for (const SpeedDrag& d : drags) {
    SCOPED_TRACE(d.name);
    FrameHarness harness;
    Bar bar;
    bar.view.playback_speed = d.from;
    const auto first = harness.draw(bar_view, bar);
    const auto both = sliders(first);
    ASSERT_EQ(both.size(), 2u);
    const auto& rail = both[1].rect;
    // The handle's centre: the rail less the handle's radius at each end.
    const float radius = std::max(rail.height() / 2.5f, 3.0f);
    const float t = (app::speed_slider_position(d.from) + 1.0f) / 2.0f;
    const ImVec2 handle(rail.min.x + radius + t * (rail.width() - 2 * radius), rail.centre().y);
    const ImVec2 to(handle.x + d.points / 2, handle.y);
    const ImVec2 end(handle.x + d.points, handle.y);
    auto frame = harness.draw(bar_view, bar,
                              Script().press(handle, ImGuiMouseButton_Left, d.modifiers).move_to(to, d.modifiers)
                                  .move_to(end, d.modifiers).release(end, ImGuiMouseButton_Left, d.modifiers));
    auto pushed = player_requests(frame.requests);
    ASSERT_FALSE(pushed.empty());
    ASSERT_TRUE(std::holds_alternative<rq::SetPlaybackSpeed>(pushed.back()));
    const float speed = std::get<rq::SetPlaybackSpeed>(pushed.back()).speed;
    EXPECT_GE(speed, d.low - 1e-4f);
    EXPECT_LE(speed, d.high + 1e-4f);
  }
}

// The speed slider's hint, while the pointer rests on the slider, stands off the slider's row:
// the speed read-out beside it stays in view as a drag changes it. Above the bar where the
// display has room (the bar sits at the window's foot), else below it.
TEST(TransportBarView, TheSpeedHintLeavesTheReadOutInView) {
  struct Place {
    const char* name;
    float bar_y;
  };
  for (const Place& place : {Place{"at the display's top", 0}, Place{"at the display's foot", 740}}) {
    SCOPED_TRACE(place.name);
    FrameHarness harness;
    Bar bar;
    bar.view.playback_speed = 1.0f;
    const auto placed_view = [&](const Bar& b, rq::RequestQueue& queue) {
      ImGui::SetCursorPosY(place.bar_y);
      bar_view(b, queue);
    };
    const auto first = harness.draw<rq::RequestQueue>(placed_view, bar);
    const auto both = sliders(first);
    ASSERT_EQ(both.size(), 2u);
    const quillmar::testing::Rect rail = both[1].rect;
    const ImVec2 over(rail.min.x + rail.width() * 0.3f, rail.centre().y);
    const auto hovered = harness.draw<rq::RequestQueue>(placed_view, bar, Script().move_to(over).move_to(over));
    const quillmar::testing::DrawnText* read_out = nullptr;
    bool hint_shown = false;
    for (const auto& text : hovered.texts) {
      if (text.text == "1.00x" && !text.window.starts_with("##Tooltip")) read_out = &text;
      hint_shown = hint_shown || text.window.starts_with("##Tooltip");
    }
    ASSERT_NE(read_out, nullptr) << hovered.all_text();
    ASSERT_TRUE(hint_shown) << hovered.all_text();
    ImGui::SetCurrentContext(harness.context());
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    const ImRect box = tip->Rect();
    const ImRect shown(read_out->bounds.min, read_out->bounds.max);
    EXPECT_FALSE(box.Overlaps(shown)) << "the hint lies over the speed read-out";
    EXPECT_FALSE(box.Overlaps(ImRect(rail.min, rail.max))) << "the hint lies over the slider";
    EXPECT_GE(box.Min.y, 0.0f);
    EXPECT_LE(box.Max.y, 800.0f);
  }
}

TEST(TransportBarView, ADoubleClickOnTheSpeedSliderGivesOneBackAndCtrlClickOpensNoField) {
  FrameHarness harness;
  Bar bar;
  bar.view.playback_speed = 2.5f;
  const auto first = harness.draw(bar_view, bar);
  const auto both = sliders(first);
  ASSERT_EQ(both.size(), 2u);
  const auto& rail = both[1].rect;
  const ImVec2 off_centre(rail.min.x + rail.width() * 0.8f, rail.centre().y);
  auto reset = harness.draw(bar_view, bar, Script().double_click(off_centre));
  auto pushed = player_requests(reset.requests);
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(std::get<rq::SetPlaybackSpeed>(pushed.back()).speed, 1.0f);

  // Ctrl+click keeps the slider a slider: no text field of its log-scale units shows.
  harness.draw(bar_view, bar, Script().click(off_centre, ImGuiMouseButton_Left, ImGuiKeyModFlags_Ctrl));
  const auto after = harness.draw(bar_view, bar);
  const auto shown = sliders(after);
  ASSERT_EQ(shown.size(), 2u) << after.all_text();
  EXPECT_EQ(shown[1].label, "") << "the slider holds no text";
}

}  // namespace
}  // namespace quillmar::views::player::transport_bar_checks
