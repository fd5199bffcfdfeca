// The player panel drawn headless from a PlayerPanelState: a click seeks, a drag of more
// than 2 points selects (or drags the sound out from the lower third), the handles, region
// bars, pills, zoom handles, channel buttons and the radar push their requests, and the
// meter fills in its colours.
#include "gui/views/player/player_view.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/widgets/control_test_support.h"

namespace quillmar::views::player::panel_checks {
namespace {

namespace rq = requests;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;

// Plays clicks and drags into the player panel and checks which requests come out, or looks at the
// fills and texts of a drawn frame. Panel sets up a 60 s sound with two channels, and tests adjust
// its fields before drawing. Its layout() asks the panel's own layout function for the places of
// the box, lanes, radar and meter, so pointer targets follow the layout. Requests are taken from
// the queue and sorted by type with of_kind; nothing applies them, so a later draw sees the state
// the test has set.
struct Panel {
  style::StyleCtx ctx = quillmar::testing::widget_kit::distinct_context(style::ComponentClass::PlayerWaveformBox);
  app::PlayerPanelState state{};
  waveform::WaveformPeaks peaks{};
  std::vector<identify_regions::Region> regions{};
  std::vector<app::WaveformMarker> markers{};

  Panel() {
    peaks.duration = 60.0;
    peaks.peaks.assign(2, std::vector<float>(4096, 0.5f));
    state.duration = 60.0;
    state.playhead = 30.0;
    // This pointer and those to the regions and markers lead to the Panel's own members. A copy
    // would still point into the Panel it was copied from, so the tests build one in place and
    // pass it by reference.
    state.waveform = &peaks;
    state.displayed_channels = {0, 1};
    state.message = app::WaveMessage::None;
    state.regions = &regions;
    state.markers = &markers;
    state.show_regions = true;
    state.show_radar = true;
    state.drag_out_allowed = true;
  }
  // Where the harness's window puts the panel: its padding, the display less the padding.
  app::PlayerPanelLayout layout() const { return app::player_panel_layout(8, 8, 1264, 784, state.show_radar, 36); }
};

void panel_view(const Panel& p, rq::RequestQueue& queue) { draw_player_panel({p.ctx, {}, &p.state}, queue); }

std::vector<rq::PlayerRequest> pushed(rq::RequestQueue& queue) {
  return quillmar::testing::taken_requests<rq::PlayerRequest>(queue);
}

template <typename T>
std::vector<T> of_kind(const std::vector<rq::PlayerRequest>& requests) {
  std::vector<T> out;
  for (const auto& r : requests) {
    // The order pushed is kept, so front() and back() give the earliest and the latest request of
    // a kind.
    if (const T* t = std::get_if<T>(&r)) out.push_back(*t);
  }
  return out;
}

// Maps a window x to seconds in a straight line across the waveform box: a quarter of its width is
// 15 s of the 60. It does not hold once the view is zoomed in.
double time_at(const app::PlayerPanelLayout& l, float x) {
  return (x - l.box.x0) / l.box.width() * 60.0;  // level 0: the whole file
}

TEST(PlayerPanelView, AClickSeeksAndAPressWithoutMovementIsAClick) {
  FrameHarness harness;
  Panel p;
  const auto l = p.layout();
  const ImVec2 at(l.box.x0 + l.box.width() * 0.25f, l.lanes.y0 + 40);
  // The second script moves by 1 point, which is within the 2 points allowed before a press turns
  // into a drag, so both must give one seek and no selection.
  for (const Script& script : {Script().click(at), Script().press(at).move_to({at.x + 1, at.y}).release({at.x + 1, at.y})}) {
    auto frame = harness.draw(panel_view, p, script);
    const auto requests = pushed(frame.requests);
    const auto seeks = of_kind<rq::SeekWaveform>(requests);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(seeks[0].seconds, time_at(l, seeks.size() == 1 ? at.x : at.x), 0.1);
    EXPECT_TRUE(of_kind<rq::BeginSelectionDrag>(requests).empty());
  }
}

TEST(PlayerPanelView, ADragSelectsFromItsAnchor) {
  FrameHarness harness;
  Panel p;
  const auto l = p.layout();
  // Both points lie near the top of the lanes, as the same drag in the lower third would take the
  // sound out instead of selecting.
  const ImVec2 from(l.box.x0 + 200, l.lanes.y0 + 30), to(l.box.x0 + 400, l.lanes.y0 + 30);
  auto frame = harness.draw(panel_view, p, Script().press(from).move_to(to).move_to({to.x + 20, to.y}).release(to));
  const auto requests = pushed(frame.requests);
  const auto begins = of_kind<rq::BeginSelectionDrag>(requests);
  ASSERT_EQ(begins.size(), 1u);
  // The anchor is where the button went down, not where the pointer was when the drag was
  // recognised.
  EXPECT_FLOAT_EQ(begins[0].anchor_x, from.x);
  const auto selections = of_kind<rq::SetDragSelection>(requests);
  ASSERT_FALSE(selections.empty());
  // The first selection is checked, made when the pointer had reached the second point; the later
  // move 20 points further on pushes its own.
  EXPECT_NEAR(selections.front().start, time_at(l, from.x), 0.05);
  EXPECT_NEAR(selections.front().end, time_at(l, to.x), 0.05);
  EXPECT_EQ(of_kind<rq::EndSelectionDrag>(requests).size(), 1u);
  // The release that ends a drag must not count as a click as well.
  EXPECT_TRUE(of_kind<rq::SeekWaveform>(requests).empty());
}

TEST(PlayerPanelView, TheLowerThirdDragsTheSoundOutUnlessShiftIsHeld) {
  FrameHarness harness;
  Panel p;
  const auto l = p.layout();
  const ImVec2 from(l.box.x0 + 300, l.box.y1 - 20), to(l.box.x0 + 360, l.box.y1 - 20);
  auto out = harness.draw(panel_view, p, Script().press(from).move_to(to).release(to));
  auto requests = pushed(out.requests);
  EXPECT_EQ(of_kind<rq::StartWaveformDragOut>(requests).size(), 1u);
  EXPECT_TRUE(of_kind<rq::BeginSelectionDrag>(requests).empty());
  // The same path as before with Shift on the press and the release turns the drag into a
  // selection.
  auto shifted = harness.draw(panel_view, p,
                              Script().press(from, ImGuiMouseButton_Left, ImGuiKeyModFlags_Shift)
                                  .move_to(to)
                                  .release(to, ImGuiMouseButton_Left, ImGuiKeyModFlags_Shift));
  requests = pushed(shifted.requests);
  EXPECT_TRUE(of_kind<rq::StartWaveformDragOut>(requests).empty());
  EXPECT_EQ(of_kind<rq::BeginSelectionDrag>(requests).size(), 1u);
}

// The dual-mono badge is sized to its word and shows it whole ("Dual Mo…" it was, cut by a
// hair when the badge's own width came back a rounding short of the word's). It says "Dual
// Mono" only while the dual-mono output plays; on a file that is not, it offers the conversion.
TEST(PlayerPanelView, TheDualMonoBadgeShowsItsWordWhole) {
  // Kept until the end of the test, because the words looked up are the English ones.
  const quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  Panel p;
  p.state.badge = true;
  for (const auto& [dual_mono, word, not_word] : {std::tuple{true, "Dual Mono", "Make Dual Mono"},
                                                  std::tuple{false, "Make Dual Mono", "Dual Mono"}}) {
    p.state.dual_mono = dual_mono;
    // The rounding of a word's width differs from one font size to the next, so a badge that fits
    // at one size may be too narrow at another.
    for (float font_size : {8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f}) {
      SCOPED_TRACE(std::string(word) + " at " + std::to_string(font_size));
      // A new context is made before the override is set, so one size does not build on the one
      // before.
      p.ctx = quillmar::testing::widget_kit::distinct_context(style::ComponentClass::PlayerWaveformBox);
      style::StyleOverride ruler;
      ruler.font_size = font_size;
      // The size is set on the ruler's class, not on the waveform box the context was made for.
      p.ctx.registry->lock()->set_page_class(style::Page::Main, style::ComponentClass::PlayerRuler, ruler);
      auto frame = harness.draw(panel_view, p);
      EXPECT_NE(frame.text(word), nullptr) << frame.all_text();
      // This needs a lookup by whole text: "Dual Mono" is part of "Make Dual Mono", and a search
      // within texts would find it there. It also means that a word cut short fails the check
      // above.
      EXPECT_EQ(frame.text(not_word), nullptr) << frame.all_text();
    }
  }
}

TEST(PlayerPanelView, MarkersRegionsAndTheMenuTakeTheirClicks) {
  FrameHarness harness;
  Panel p;
  p.markers = {{7, 15.0, "Hit"}};
  p.regions = {{40.0, 45.0}, {50.0, 52.0}};
  const auto l = p.layout();
  // The marker is at 15 s of 60, a quarter of the box's width.
  const float marker_x = l.box.x0 + l.box.width() * 0.25f;
  // Two points right of the marker's line and 8 above the box's bottom edge, which is on the
  // marker's handle.
  const ImVec2 marker(marker_x + 2, l.box.y1 - 8);
  auto clicked = harness.draw(panel_view, p, Script().click(marker));
  auto requests = pushed(clicked.requests);
  ASSERT_EQ(of_kind<rq::SelectMarker>(requests).size(), 1u);
  ASSERT_EQ(of_kind<rq::JumpToEditPoint>(requests).size(), 1u);
  EXPECT_EQ(of_kind<rq::JumpToEditPoint>(requests)[0].seconds, 15.0);
  EXPECT_TRUE(of_kind<rq::SeekWaveform>(requests).empty()) << "the handle takes the click";

  auto menu = harness.draw(panel_view, p, Script().click(marker, ImGuiMouseButton_Right));
  auto menus = of_kind<rq::OpenWaveformMenu>(pushed(menu.requests));
  ASSERT_EQ(menus.size(), 1u);
  // The menu request carries the marker's id, 7, and not its index in the list, which is 0.
  EXPECT_EQ(menus[0].marker, 7u);
  // The same button away from any marker still opens the menu, this time without a marker.
  auto wave_menu = harness.draw(panel_view, p, Script().click({l.box.x0 + 500, l.lanes.y0 + 50}, ImGuiMouseButton_Right));
  menus = of_kind<rq::OpenWaveformMenu>(pushed(wave_menu.requests));
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_FALSE(menus[0].marker.has_value());

  // 51 s is the middle of the second region, 50 to 52 s, which is why index 1 is expected below.
  const float bar_x = l.box.x0 + l.box.width() * (51.0f / 60.0f);
  auto bar = harness.draw(panel_view, p, Script().click({bar_x, l.box.y1 - 3}));
  requests = pushed(bar.requests);
  ASSERT_EQ(of_kind<rq::ChooseIdentifiedRegion>(requests).size(), 1u);
  EXPECT_EQ(of_kind<rq::ChooseIdentifiedRegion>(requests)[0].index, 1u);
  EXPECT_TRUE(of_kind<rq::SeekWaveform>(requests).empty()) << "the region strip is an overlay";
}

TEST(PlayerPanelView, PillsActOnTheSelection) {
  FrameHarness harness;
  Panel p;
  p.regions = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
  auto bare = harness.draw(panel_view, p);
  EXPECT_EQ(bare.item("Loop"), nullptr) << "no selection: only the identify pill";
  // The pill's word reads back as one question mark for each character the harness's font lacks,
  // followed by the number of regions.
  ASSERT_NE(bare.text("?? 5"), nullptr) << bare.all_text();
  p.state.selection = app::SecondsRange{10.0, 12.5};
  const auto first = harness.draw(panel_view, p);
  // The length shown is 12.5 - 10 = 2.5 s, with two decimals.
  ASSERT_NE(first.text("?? 2.50s"), nullptr) << first.all_text();
  // The expected request is given by its index in the PlayerRequest variant, so one loop can check
  // pills whose requests are of different types.
  const struct {
    const char* label;
    std::size_t kind;
  } pills[] = {{"Loop", rq::PlayerRequest(rq::ToggleLoop{}).index()},
               {"Clear", rq::PlayerRequest(rq::ClearSelection{}).index()},
               {"Similar", rq::PlayerRequest(rq::FindSimilar{}).index()},
               {"?? 5", rq::PlayerRequest(rq::CaptureIdentifiedRegions{}).index()}};
  for (const auto& pill : pills) {
    const auto* item = first.item(pill.label);
    ASSERT_NE(item, nullptr) << pill.label << ": " << first.all_text();
    auto clicked = harness.draw(panel_view, p, Script().click(item->rect.centre()));
    const auto requests = pushed(clicked.requests);
    // Exactly one request may come out: a pill lies over the waveform, and its click must not seek
    // or change the selection as well.
    ASSERT_EQ(requests.size(), 1u) << pill.label;
    EXPECT_EQ(requests[0].index(), pill.kind) << pill.label;
  }
  // The loop above has already made sure that this pill was drawn, so its rectangle can be read
  // without another check.
  auto settings = harness.draw(panel_view, p, Script().click(first.item("?? 5")->rect.centre(), ImGuiMouseButton_Right));
  EXPECT_EQ(of_kind<rq::OpenIdentifySettings>(pushed(settings.requests)).size(), 1u);
}

TEST(PlayerPanelView, ZoomHandlesChannelButtonsAndTheRadar) {
  FrameHarness harness;
  Panel p;
  const auto l = p.layout();
  // A click 2 points under the box's top edge, at its left border, is at the upper end of the
  // vertical zoom handle's way and asks for 4.
  auto vertical = harness.draw(panel_view, p, Script().click({l.box.x0, l.box.y0 + 2}));
  auto zooms = of_kind<rq::SetVerticalZoom>(pushed(vertical.requests));
  ASSERT_FALSE(zooms.empty());
  EXPECT_FLOAT_EQ(zooms.back().zoom, 4.0f);
  // The handle's way is 82 points long and has 6 steps. The click is 82 * 2.6 / 6 = 35.5 points
  // along, or 2.6 steps, which must round to level 3 and not be cut down to 2.
  auto horizontal = harness.draw(panel_view, p, Script().click({l.box.x0 + 20 + 3 + 82.0f * 2.6f / 6.0f, l.box.y1 - 4}));
  auto levels = of_kind<rq::SetHorizontalZoomLevel>(pushed(horizontal.requests));
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.back().level, 3);

  const auto frame = harness.draw(panel_view, p);
  const auto* two = frame.item("2");
  ASSERT_NE(two, nullptr) << frame.all_text();
  auto channel = harness.draw(panel_view, p, Script().click(two->rect.centre()));
  auto clicks = of_kind<rq::ClickChannelButton>(pushed(channel.requests));
  ASSERT_EQ(clicks.size(), 1u);
  // The buttons are labelled from 1 and the index counts from 0, so button "2" gives 1.
  EXPECT_EQ(clicks[0].index, 1u);
  // No modifier key is held here, and a plain click does not ask for a toggle.
  EXPECT_FALSE(clicks[0].toggle);

  const ImVec2 centre((l.radar.x0 + l.radar.x1) / 2, (l.radar.y0 + l.radar.y1) / 2);
  // Right of the centre is a quarter turn clockwise from the top, and a full turn is the whole
  // file: 60 / 4 = 15 s.
  auto radar = harness.draw(panel_view, p, Script().click({centre.x + 40, centre.y}));
  auto seeks = of_kind<rq::SeekRadar>(pushed(radar.requests));
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_NEAR(seeks[0].seconds, 15.0, 1e-6) << "3 o'clock of a 60 s file";
  // The pointer goes from 3 o'clock to 6 o'clock with the button down, so the press becomes a
  // scratch with one begin and one end and no seek.
  auto scratch = harness.draw(panel_view, p,
                              Script().press({centre.x + 40, centre.y}).move_to({centre.x, centre.y + 40}).release({centre.x, centre.y + 40}));
  const auto scratched = pushed(scratch.requests);
  ASSERT_EQ(of_kind<rq::BeginRadarScratch>(scratched).size(), 1u);
  EXPECT_EQ(of_kind<rq::EndRadarScratch>(scratched).size(), 1u);
  EXPECT_TRUE(of_kind<rq::SeekRadar>(scratched).empty());
}

TEST(PlayerPanelView, TheMeterFillsItsBarsFromTheBottomColour) {
  FrameHarness harness;
  Panel p;
  p.state.meter_levels = {0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  const auto l = p.layout();
  const auto frame = harness.draw(panel_view, p);
  // The height of a full bar: the meter's height less 9 points. The bar stands 3 points above the
  // meter's bottom edge, so the checks below start from there.
  const float h = l.meter.height() - 9.0f;
  // One point above the foot of the first bar, where a level of 0.25 is sure to be filled.
  const auto bottom = frame.fill_at({l.meter.x0 + 12, l.meter.y1 - 3 - 1});
  ASSERT_TRUE(bottom.has_value());
  const auto c = widgets::straight_of(*bottom);
  EXPECT_EQ(c.r, 255);
  // The green part is allowed to be off by 2, as the colour is converted before it is compared.
  EXPECT_NEAR(c.g, 80, 2);
  // Four points above the end of the filled quarter, so that the bar's edge cannot blur the
  // result.
  const auto above = frame.fill_at({l.meter.x0 + 12, l.meter.y1 - 3 - h * 0.25f - 4});
  ASSERT_TRUE(above.has_value());
  EXPECT_NE(*above, *bottom) << "above the quarter: the track";
  // The second bar is empty: only its track.
  EXPECT_EQ(frame.fill_at({l.meter.x0 + 24, l.meter.y1 - 5}), frame.fill_at({l.meter.x0 + 24, l.meter.y0 + 10}));
}

TEST(PlayerPanelView, MessagesReplaceTheLanes) {
  FrameHarness harness;
  Panel p;
  // There are no peaks to draw, so the message has the lanes to itself.
  p.state.waveform = nullptr;
  p.state.message = app::WaveMessage::SelectSound;
  const auto frame = harness.draw(panel_view, p);
  // The message's text is Chinese: the default font reads it back as question marks.
  bool found = false;
  // Texts above the lanes may read back as question marks too, so a match must also lie below the
  // lanes' top edge.
  for (const auto& t : frame.texts) found = found || (t.text.find("???") != std::string::npos && t.pos.y > p.layout().lanes.y0);
  EXPECT_TRUE(found) << frame.all_text();
  EXPECT_TRUE(frame.requests.empty());
}

TEST(PlayerPanelView, AFileOnADriveAwaySaysWhichDriveAndWhatToDo) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  Panel p;
  p.state.waveform = nullptr;
  p.state.message = app::WaveMessage::DriveOffline;
  // The path has to appear in the message as it is given here, so the user can tell which drive to
  // connect.
  p.state.offline_drive = "/Volumes/SFX";
  const auto frame = harness.draw(panel_view, p);
  // The harness's font has no curly quotes: they read back as "?".
  const auto* text =
      frame.text("The drive this sound is on, ?/Volumes/SFX?, is offline. Reconnect the drive and try again.");
  ASSERT_NE(text, nullptr) << frame.all_text();
  // The sentence belongs where the waveform would be, below the top of the lanes.
  EXPECT_GT(text->pos.y, p.layout().lanes.y0);
}

}  // namespace
}  // namespace quillmar::views::player::panel_checks
