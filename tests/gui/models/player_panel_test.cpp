// The player panel's rules without the toolkit: the bands, the zoom window that centres the
// playhead and stops at the file's ends, the 25-fps ruler, the meter's colours, the
// radar's sectors and pointer time, the zoom handles' values, the channel clicks and the
// tag filter's search text.
#include "gui/models/player_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quillmar::app {
namespace {

TEST(PlayerPanelRules, LayoutKeepsTheWaveformZoneBetween40And400AndSqueezesTheBoxFirst) {
  // A panel 40 high has no room left after the bands above and below the waveform, so the lower
  // limit applies. At 1000 high the remainder is well over 400 and the upper limit applies.
  EXPECT_FLOAT_EQ(player_panel_layout(0, 0, 1000, 40, true).waveform_height, 40.0f);
  EXPECT_FLOAT_EQ(player_panel_layout(0, 0, 1000, 1000, true).waveform_height, 400.0f);
  // The panel runs from y 20 to 320. The zone starts 30 below the top and the status band takes
  // the last 28, which leaves 300 - 30 - 28 = 242.
  const PlayerPanelLayout l = player_panel_layout(10, 20, 1000, 300, true);
  EXPECT_FLOAT_EQ(l.waveform_height, 242.0f);
  // The rectangles are given as left, top, right, bottom. Meter and box reach 10 past the panel on
  // their outer sides, to 0 and 1020, while the status band keeps to 10 and 1010.
  EXPECT_EQ(l.meter, (PanelRect{0, 50, 100, 292}));
  EXPECT_EQ(l.radar, (PanelRect{100, 50, 248, 292}));
  EXPECT_EQ(l.box, (PanelRect{248, 50, 1020, 292}));
  EXPECT_EQ(l.ruler, (PanelRect{248, 50, 1020, 64}));
  EXPECT_EQ(l.status, (PanelRect{10, 292, 1010, 320}));
  // 228 wide with the radar, 80 without: the box has no width left.
  EXPECT_LE(player_panel_layout(0, 0, 228, 300, true).box.width(), 0.0f);
  EXPECT_GT(player_panel_layout(0, 0, 229, 300, true).box.width(), 0.0f);
  EXPECT_LE(player_panel_layout(0, 0, 80, 300, false).box.width(), 0.0f);
}

TEST(PlayerPanelRules, ZoomWindowCentresThePlayheadAndStopsAtBothEnds) {
  struct Case {
    double duration, playhead;
    int level;
    bool reverse;
    double start, end;
  };
  // The window is duration / factor long, so 64 s at level 6 shows 1 s. Near an end it is shifted
  // and not shortened: a playhead at 63.9 gives 63 to 64. In reverse the playhead is mirrored
  // before centring, so 10 becomes 54 and the window 53.5 to 54.5.
  const Case cases[] = {
      {60, 30, 0, false, 0, 60},      // level 0: the whole file
      {64, 32, 6, false, 31.5, 32.5},  // 1/64 centred
      {64, 0.1, 6, false, 0, 1},       // pinned at the start
      {64, 63.9, 6, false, 63, 64},    // pinned at the end
      {64, 10, 6, true, 53.5, 54.5},   // reverse: the mirrored position
      {0, 10, 3, false, 0, 0},         // no duration: nothing
  };
  for (const auto& c : cases) {
    const ViewWindow w = waveform_view_window(c.duration, zoom_table_factor(c.level), c.playhead, c.reverse);
    EXPECT_DOUBLE_EQ(w.start, c.start) << c.duration << " " << c.playhead;
    EXPECT_DOUBLE_EQ(w.end, c.end) << c.duration << " " << c.playhead;
  }
  EXPECT_EQ(zoom_table_factor(6), 64.0f);
  // The slider value is rounded to the nearest level and held to the highest one, 6. NaN is turned
  // into level 0, so no invalid number is used as a level.
  EXPECT_EQ(zoom_level_from_slider(2.5f), 3);
  EXPECT_EQ(zoom_level_from_slider(9.0f), 6);
  EXPECT_EQ(zoom_level_from_slider(NAN), 0);
}

TEST(PlayerPanelRules, TimesUnderThePointerAreMirroredInReverse) {
  const ViewWindow w{0, 10};
  // The last two arguments are the left edge and the width of the box. x 150 is halfway through
  // it, which is 5 s of the 10 s view.
  EXPECT_DOUBLE_EQ(time_under_pointer(150, w, 10, false, 100, 100), 5.0);
  // x 125 is a quarter of the way, 2.5 s, and reverse turns that into 10 - 2.5 = 7.5.
  EXPECT_DOUBLE_EQ(time_under_pointer(125, w, 10, true, 100, 100), 7.5);
  // A pointer left of the box is held to the start of the view instead of giving a negative time.
  EXPECT_DOUBLE_EQ(time_under_pointer(0, w, 10, false, 100, 100), 0.0);
  // The inverse of the reverse case above. The two functions have to agree, or the playhead would
  // be drawn away from where the pointer put it.
  EXPECT_FLOAT_EQ(time_to_x(7.5, w, 10, true, 100, 100), 125.0f);
}

TEST(PlayerPanelRules, RulerRunsOnA25FpsGrid) {
  // A 0.5 s view in a 600 px box: 8 labels wanted, a tick every 2 frames, majors every 4.
  const ViewWindow w{0, 0.5};
  // The view holds 12.5 frames. Shared among 8 labels that is about 1.6 frames each, and the next
  // step of the ruler is 2.
  EXPECT_EQ(ruler_step_frames(0.5, 600), 2);
  const auto ticks = ruler_ticks(w, 600);
  ASSERT_GE(ticks.size(), 3u);
  EXPECT_EQ(ticks[0].frame, 0);
  EXPECT_TRUE(ticks[0].major);
  EXPECT_EQ(ticks[1].frame, 2);
  EXPECT_FALSE(ticks[1].major);
  EXPECT_EQ(ticks[2].frame, 4);
  // The second argument is the tick step. With a step below one second the label ends in the frame
  // number, so that neighbouring ticks can be told apart.
  EXPECT_EQ(ruler_label(0, 2), "00:00:00");
  EXPECT_EQ(ruler_label(4, 2), "00:00:04");
  // With a step of a whole second the frames are left out. 112675 frames are 4507 s, or 75 minutes
  // and 7 seconds, and the minutes run on past 59 without turning into hours.
  EXPECT_EQ(ruler_label(1500 * 75 + 25 * 7, 25), "75:07");
  // A long view steps in 15000-frame multiples beyond the table.
  EXPECT_EQ(ruler_step_frames(100000.0, 288), 630000);  // ceil(625000 / 15000) × 15000
  // Ticks start at the first multiple of the step at or after the view's start.
  const auto later = ruler_ticks({10.01, 20}, 1000);
  ASSERT_FALSE(later.empty());
  // The step is asked for with 9.99 s, the length of the view, and not with its end. The start
  // lies at 10.01 × 25 = 250.25 frames, so no tick may come before frame 251.
  EXPECT_EQ(later.front().frame % ruler_step_frames(9.99, 1000), 0);
  EXPECT_GE(later.front().frame, 251);
}

TEST(PlayerPanelRules, PeakColumnsCoverTheView) {
  // The range is the share of the duration that the view covers, applied to the column count: 2.5
  // to 5 of 10 s picks columns 250 to 500 of 1000.
  EXPECT_EQ(peak_column_range(1000, {0, 10}, 10), (std::pair<std::size_t, std::size_t>{0, 1000}));
  EXPECT_EQ(peak_column_range(1000, {2.5, 5}, 10), (std::pair<std::size_t, std::size_t>{250, 500}));
  // Without a duration no share can be worked out, so the whole range is returned instead of
  // dividing by zero.
  EXPECT_EQ(peak_column_range(1000, {0, 0}, 0), (std::pair<std::size_t, std::size_t>{0, 1000}));
  // A value as low as 0.008 is flattened to zero and full scale stays 1. NaN is drawn as silence.
  EXPECT_FLOAT_EQ(shape_xray_value(0.008f), 0.0f);
  EXPECT_FLOAT_EQ(shape_xray_value(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(shape_xray_value(NAN), 0.0f);
}

TEST(PlayerPanelRules, MeterColourStopsAndFill) {
  EXPECT_EQ(meter_stop_colour(0.0f), (theme::Color32{255, 79, 100, 255}));
  EXPECT_EQ(meter_stop_colour(0.48f), (theme::Color32{217, 217, 75, 255}));
  EXPECT_EQ(meter_stop_colour(1.0f), (theme::Color32{54, 210, 141, 255}));
  // Positions past the last stop keep its colour.
  EXPECT_EQ(meter_stop_colour(2.0f), (theme::Color32{54, 210, 141, 255}));
  // Halfway between 0.0 and 0.18.
  EXPECT_EQ(meter_stop_colour(0.09f), (theme::Color32{255, 89, 94, 255}));
  EXPECT_FLOAT_EQ(meter_fill_height(0.25f, 100), 25.0f);
  // The fill cannot grow taller than the meter, whatever the level.
  EXPECT_FLOAT_EQ(meter_fill_height(1.7f, 100), 100.0f);
  // 0.001 of 100 px would be a tenth of a pixel. A level above zero is raised to one pixel so that
  // it still shows, while zero and negative levels draw nothing.
  EXPECT_FLOAT_EQ(meter_fill_height(0.001f, 100), 1.0f);
  EXPECT_FLOAT_EQ(meter_fill_height(0.0f, 100), 0.0f);
  EXPECT_FLOAT_EQ(meter_fill_height(-1.0f, 100), 0.0f);
}

TEST(PlayerPanelRules, RadarPointerTimeRunsClockwiseFromTwelve) {
  // The offsets are measured from the centre with y growing downwards, as on screen, so (0, 10) is
  // 6 o'clock. A quarter turn of a 60 s file is 15 s.
  EXPECT_NEAR(radar_pointer_time(10, 0, 60), 15.0, 1e-9);   // 3 o'clock
  EXPECT_NEAR(radar_pointer_time(-10, 0, 60), 45.0, 1e-9);  // 9 o'clock
  EXPECT_NEAR(radar_pointer_time(0, 10, 60), 30.0, 1e-9);   // 6 o'clock
  EXPECT_NEAR(radar_pointer_time(0, -10, 60), 0.0, 1e-9);   // 12 o'clock
  // The centre itself has no direction, so it gives the start of the file, as does an offset that
  // is not a number.
  EXPECT_EQ(radar_pointer_time(0, 0, 60), 0.0);
  EXPECT_EQ(radar_pointer_time(NAN, 1, 60), 0.0);
  // The needle's angle is measured from 3 o'clock, so a quarter of the file is angle 0 and the
  // start is -π/2. Without a duration the needle rests at the start.
  EXPECT_FLOAT_EQ(radar_needle_angle(15, 60), 0.0f);
  EXPECT_FLOAT_EQ(radar_needle_angle(5, 0), -std::numbers::pi_v<float> / 2);
}

TEST(PlayerPanelRules, RadarSectorsAreAtMost96AndTakeTheLoudestBand) {
  xray::XRayWaveform strip;
  strip.channels.resize(2);
  strip.channels[0].columns.assign(1000, {0.0f, 0.0f, 0.0f, 0.0f});
  strip.channels[1].columns.assign(500, {0.0f, 0.0f, 0.0f, 0.0f});
  // 1000 columns over 96 sectors are a little more than 10 each, so columns 5 and 6 both fall into
  // sector 0. Each band keeps its maximum over both channels, and the sector's level is the
  // loudest of its bands.
  strip.channels[0].columns[5] = {0.2f, 0.0f, 0.0f, 0.0f};
  strip.channels[1].columns[6] = {0.0f, 0.9f, 0.0f, 0.0f};  // the shorter channel counts where it has columns
  const auto sectors = radar_sectors(strip);
  ASSERT_EQ(sectors.size(), 96u);
  EXPECT_FALSE(sectors[0].empty);
  EXPECT_FLOAT_EQ(sectors[0].level, 0.9f);
  EXPECT_FLOAT_EQ(sectors[0].bands[0], 0.2f);
  EXPECT_FLOAT_EQ(sectors[0].bands[1], 0.9f);
  EXPECT_TRUE(sectors[1].empty);
  // With level 0.9 this is 0.942 × 238, rounded to 224. The 0.42 keeps even a quiet sector that is
  // not empty visible.
  EXPECT_EQ(sectors[0].alpha, static_cast<std::uint8_t>(std::lround((0.58f * 0.9f + 0.42f) * 238.0f)));
  // The first channel now has 10 columns and the second still 500. The result is 10 sectors, so
  // the longer second channel does not raise the count.
  strip.channels[0].columns.resize(10);
  EXPECT_EQ(radar_sectors(strip).size(), 10u);
  EXPECT_TRUE(radar_sectors(xray::XRayWaveform{}).empty());
}

TEST(PlayerPanelRules, ZoomHandleValues) {
  // The track is inset by 3 at both ends, so the handle travels from y 103 to 197. The top is the
  // largest value. Pointers beyond the track are held to its ends, and the middle, 150, gives (0.5
  // + 4) / 2 = 2.25.
  const PanelRect vertical{0, 100, 24, 200};
  struct Case {
    float y, value;
  };
  for (const Case c : {Case{103, 4.0f}, Case{90, 4.0f}, Case{197, 0.5f}, Case{250, 0.5f}, Case{150, 2.25f}}) {
    EXPECT_FLOAT_EQ(zoom_handle_value(true, vertical, 0, c.y, 0.5f, 4.0f), c.value) << c.y;
  }
  // A rectangle 6 high is used up by the two insets. With no travel left the minimum is returned
  // rather than dividing by zero.
  EXPECT_FLOAT_EQ(zoom_handle_value(true, {0, 100, 24, 106}, 0, 100, 0.5f, 4.0f), 0.5f);
  EXPECT_FLOAT_EQ(zoom_handle_value(false, {20, 0, 108, 24}, 64, 0, 0.0f, 6.0f), 3.0f);
  // An empty range has just one possible value, wherever the pointer is.
  EXPECT_FLOAT_EQ(zoom_handle_value(false, {20, 0, 108, 24}, 64, 0, 2.0f, 2.0f), 2.0f);
  EXPECT_FLOAT_EQ(zoom_handle_position(true, vertical, 4.0f, 0.5f, 4.0f), 103.0f);
  // A zoom that is not a number puts the handle at the minimum, which is the bottom of a vertical
  // track.
  EXPECT_FLOAT_EQ(zoom_handle_position(true, vertical, NAN, 0.5f, 4.0f), 197.0f);
}

TEST(PlayerPanelRules, WheelZoomStepsBy1Point25WithinItsRange) {
  EXPECT_FLOAT_EQ(vertical_zoom_after_wheel(1.0f, -1.0f), 1.25f);
  // Only the sign of the wheel counts. A delta of 2 is still one step, 1 / 1.25 = 0.8. The next
  // two lines would reach 4.375 and 0.44 and are held to 4 and 0.5.
  EXPECT_FLOAT_EQ(vertical_zoom_after_wheel(1.0f, 2.0f), 0.8f);
  EXPECT_FLOAT_EQ(vertical_zoom_after_wheel(3.5f, -1.0f), 4.0f);
  EXPECT_FLOAT_EQ(vertical_zoom_after_wheel(0.55f, 1.0f), 0.5f);
  EXPECT_FLOAT_EQ(vertical_zoom_after_wheel(2.0f, 0.0f), 2.0f);
}

TEST(PlayerPanelRules, ChannelButtonClicks) {
  using V = std::vector<std::uint32_t>;
  // The arguments are the current selection, the clicked channel, the channel count and whether
  // the click adds to the selection. A plain click selects one channel, and a second click on it
  // clears the selection.
  EXPECT_EQ(channel_selection_after_click({}, 1, 2, false), (V{1}));
  EXPECT_EQ(channel_selection_after_click({1}, 1, 2, false), (V{}));
  // The channels come back in ascending order, not in the order of the clicks: 2 and then 0 gives
  // {0, 2}.
  EXPECT_EQ(channel_selection_after_click(channel_selection_after_click({}, 2, 4, true), 0, 4, true), (V{0, 2}));
  EXPECT_EQ(channel_selection_after_click({0, 2}, 2, 4, true), (V{0}));
  // Channel 5 does not exist in a file with 4, so it is dropped on the next click, as happens with
  // a selection left from a file with more channels.
  EXPECT_EQ(channel_selection_after_click({0, 5}, 1, 4, true), (V{0, 1}));
  // The clicked channel itself is out of range. The click changes nothing else, but the stale 5 is
  // still removed.
  EXPECT_EQ(channel_selection_after_click({0, 5}, 6, 4, false), (V{0}));
}

TEST(PlayerPanelRules, TagFilterRewritesTheSearchTokens) {
  // The flag tells whether the filter is on before the click, so false adds the token and true
  // takes it out.
  EXPECT_EQ(tag_filter_search_text("rain · wind", false), "rain · wind · check tag");
  EXPECT_EQ(tag_filter_search_text("rain · wind · check tag", true), "rain · wind");
  EXPECT_EQ(tag_filter_search_text("check tag", true), "");
  EXPECT_EQ(tag_filter_search_text("", false), "check tag");
  // The token is already in the text although the filter counts as off. It is not added twice, and
  // blank tokens and outer spaces are tidied away.
  EXPECT_EQ(tag_filter_search_text(" rain ·  · check tag", false), "rain · check tag");
}

TEST(PlayerPanelRules, TagFilterSetsAndClearsTheScopeCondition) {
  db::AssetQueryScopeDto tagged;
  tagged.tagged_only = true;
  EXPECT_FALSE(tag_filter_active(std::nullopt));
  // As with the search text, the flag is the state before the click. Switching on without a scope
  // creates one that holds just this condition.
  EXPECT_EQ(tag_filter_scope(std::nullopt, false), tagged);
  EXPECT_TRUE(tag_filter_active(tag_filter_scope(std::nullopt, false)));
  // Nothing else left: the scope goes.
  EXPECT_EQ(tag_filter_scope(tagged, true), std::nullopt);
  EXPECT_EQ(tag_filter_scope(std::nullopt, true), std::nullopt);
  // Other conditions stay through both directions.
  db::AssetQueryScopeDto marked;
  marked.mark_color = "#FF0000";
  const auto on = tag_filter_scope(marked, false);
  // An assertion that ends the test is needed here, because the next line dereferences the
  // optional.
  ASSERT_TRUE(on);
  EXPECT_EQ(on->mark_color, marked.mark_color);
  EXPECT_TRUE(tag_filter_active(on));
  // Switching on and off again must give back exactly the scope it started from, or other filters
  // would change behind the user's back.
  EXPECT_EQ(tag_filter_scope(on, true), marked);
  db::AssetQueryScopeDto off = marked;
  // A condition that is present but false does not count as the filter being on.
  off.tagged_only = false;
  EXPECT_FALSE(tag_filter_active(off));
}

}  // namespace
}  // namespace quillmar::app
