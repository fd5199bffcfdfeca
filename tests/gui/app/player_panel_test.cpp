// The player panel on the application's side, on the state alone (no backend): what the
// view is given (the displayed file, its lanes, the badge, the message, the zoom glide),
// the panel's requests carried out, and the waveform and marker menus' entries and actions.
#include "gui/app/player_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "gui/app/player_markers.h"
#include "gui/app/player_requests.h"
#include "gui/app/waveform_menu.h"
#include "tests/gui/app/player_test_support.h"

namespace quillmar::app {
namespace {

namespace rq = requests;
namespace cm = context_menu;
using std::chrono::milliseconds;

// These tests check the player panel by building an application state with no backend, changing it
// directly or through a request, and reading what results. They start from loaded(); state_of
// prepares one frame and returns what the view would draw, carry_out_player_request carries out
// the panel's requests, and perform_waveform_menu_entry runs a menu entry named by its label. The
// repaint handle only records what it is asked, so a test can see whether an animation wants
// another frame. The steps of a test mostly share one application, so later expectations build on
// what earlier steps left.
class CountingRepaint final : public backend::RepaintHandle {
 public:
  void request_repaint() override { ++now; }
  // No timer runs for the delay; a test moves time on by passing a later instant to the
  // preparation.
  void request_repaint_after(milliseconds d) override { after.push_back(d); }
  int now = 0;
  std::vector<milliseconds> after;
};

// "/a.wav" loaded, 10 s, a stereo waveform of 100 columns shown.
std::unique_ptr<QuillmarApp> loaded(std::size_t channels = 2) {
  auto app = std::make_unique<QuillmarApp>();
  app->list.rows = testing::rows_of({"/a.wav", "/b.wav"});
  // The row's channel count and the number of waveform lanes come from the same argument, so both
  // sources agree on the file.
  app->list.rows[0].channels = static_cast<std::int64_t>(channels);
  auto& t = app->player.transport;
  t.loaded_path = "/a.wav";
  t.duration_seconds = 10.0;
  t.playhead_seconds = 3.5;
  waveform::WaveformPeaks peaks;
  peaks.duration = 10.0;
  // Lower than the 0.5 in the columns, so that an amplitude scale of 0.1 can only come from this
  // field and not from a scan of the columns.
  peaks.peak_max = 0.1f;
  peaks.peaks.assign(channels, std::vector<float>(100, 0.5f));
  // The path stored beside the peaks has to match the displayed file, or the panel shows no
  // waveform.
  app->player.player_waveform = std::pair{std::string("/a.wav"), peaks};
  // Off, so that preparing a frame detects no regions by itself; the first test ends by checking
  // that the list is still empty.
  app->settings.settings.always_auto_identify = false;
  // The job runs on the calling thread, so its work is done before the call that started it
  // returns.
  app->player.regions.run_job = [](std::function<void()> job) { job(); };
  return app;
}

// Not a pure read: preparing the frame also writes to the application, such as the 640 stored as
// the waveform's view width.
PlayerPanelState state_of(QuillmarApp& app, CountingRepaint& repaint) {
  return prepare_player_panel(app, 640.0f, app.player.clock->now(), repaint);
}

TEST(PlayerPanelApp, TheStateFollowsTheDisplayedFile) {
  CountingRepaint repaint;
  auto app = loaded();
  app->player.transport.selected_channels = {5};  // a channel the file does not have
  app->settings.settings.waveform_amplitude_mode = "absolute";
  PlayerPanelState s = state_of(*app, repaint);
  EXPECT_EQ(s.message, WaveMessage::None);
  ASSERT_NE(s.waveform, nullptr);
  EXPECT_EQ(s.displayed_channels, (std::vector<std::uint32_t>{0, 1})) << "unknown channels: all shown";
  EXPECT_FLOAT_EQ(s.amplitude_scale, 0.1f);
  // The selection holds one entry, 5, but both lanes are displayed, so the size of the selection
  // alone does not raise the badge.
  EXPECT_FALSE(s.badge) << "a stereo file with no single channel chosen";
  EXPECT_EQ(app->player.pictures.waveform_view_width, 640u);
  EXPECT_EQ(s.channel_buttons, 2u);

  app->player.transport.selected_channels = {1};
  EXPECT_TRUE(state_of(*app, repaint).badge) << "one channel of a stereo file";
  auto mono = loaded(1);
  EXPECT_TRUE(state_of(*mono, repaint).badge) << "a mono file";
  EXPECT_FALSE(state_of(*mono, repaint).dual_mono) << "a mono file is offered dual mono, not said to be it";

  // A load in flight of another file: its waveform is not there yet.
  app->player.transport.pending_load_path = "/b.wav";
  // loaded_path still names "/a.wav" and its peaks are still stored, but the pending path decides
  // which file is displayed.
  s = state_of(*app, repaint);
  EXPECT_EQ(s.waveform, nullptr);
  EXPECT_EQ(s.message, WaveMessage::SelectSound);
  // From here each step sets one more field and clears none, so each new message has to outrank
  // the one before: loading over the plain prompt, a missing file over loading, an offline drive
  // over a missing file.
  app->player.pictures.waveform_in_flight = "/b.wav";
  EXPECT_EQ(state_of(*app, repaint).message, WaveMessage::WaveformLoading);
  app->player.pictures.missing_file_path = "/b.wav";
  EXPECT_EQ(state_of(*app, repaint).message, WaveMessage::MissingFile);
  app->player.pictures.missing_file_drive = "/Volumes/SFX";
  s = state_of(*app, repaint);
  EXPECT_EQ(s.message, WaveMessage::DriveOffline);
  EXPECT_EQ(s.offline_drive, "/Volumes/SFX");
  EXPECT_TRUE(app->player.regions.identified_regions.empty());
}

TEST(PlayerPanelApp, TheZoomGlidesFromTheFactorDrawnLast) {
  CountingRepaint repaint;
  auto app = loaded();
  const auto start = app->player.clock->now();
  // Level 2 ends at a factor of 4. The level changes at once, while the drawn factor starts from
  // 1, the one in use before.
  set_panel_zoom_level(*app, 2, start);
  EXPECT_FLOAT_EQ(prepare_player_panel(*app, 640, start, repaint).zoom_factor, 1.0f);
  EXPECT_EQ(repaint.now, 1) << "the glide asks for the next frame";
  // 90 ms falls inside the glide and 200 ms after its end. Only bounds are checked here, so the
  // curve between them is left open.
  const float middle = prepare_player_panel(*app, 640, start + milliseconds(90), repaint).zoom_factor;
  EXPECT_GT(middle, 1.0f);
  EXPECT_LT(middle, 4.0f);
  EXPECT_FLOAT_EQ(prepare_player_panel(*app, 640, start + milliseconds(200), repaint).zoom_factor, 4.0f);
  // Preparing the frame at 200 ms is what cleared the animation, so this check has to follow that
  // call.
  EXPECT_FALSE(app->keyboard.zoom_animation) << "ended by itself";
  set_panel_zoom_level(*app, 2, start);
  EXPECT_FALSE(app->keyboard.zoom_animation) << "the same level starts nothing";
}

TEST(PlayerPanelApp, ClickingWithOneEditPointKeepsItAndSwitchesLoopingOff) {
  auto app = loaded();
  auto& t = app->player.transport;
  t.in_point = 2.0;
  t.loop_enabled = true;
  carry_out_player_request(*app, rq::SeekWaveform{6.0});
  EXPECT_EQ(t.in_point, 2.0);
  EXPECT_FALSE(t.loop_enabled);
  EXPECT_EQ(t.playhead_seconds, 6.0);
  // With both points and a region set, a click drops the whole selection, where the click with a
  // lone IN point kept it.
  t.out_point = 4.0;
  t.playback_region = SecondsRange{2.0, 4.0};
  carry_out_player_request(*app, rq::SeekWaveform{1.0});
  EXPECT_FALSE(t.in_point);
  EXPECT_FALSE(t.out_point);
  EXPECT_FALSE(t.playback_region);
  // The playhead still stands at 1.0 from the click before, which is the value a refused seek has
  // to leave.
  t.duration_seconds = 0.0;
  carry_out_player_request(*app, rq::SeekWaveform{5.0});
  EXPECT_EQ(t.playhead_seconds, 1.0) << "no duration: no seek";
}

TEST(PlayerPanelApp, RegionBarsEditPointsAndMarkers) {
  auto app = loaded();
  app->player.regions.identified_regions = {{1.0, 2.0}, {1.0, 2.0}, {5.0, 6.0}};
  // Index 1 has the same bounds as index 0. The current region is matched by its bounds and the
  // first match wins, so 0 is expected.
  carry_out_player_request(*app, rq::ChooseIdentifiedRegion{1});
  EXPECT_EQ(app->player.regions.current_region, 0u) << "equal bounds: the first";
  EXPECT_EQ(app->player.transport.playback_region, (SecondsRange{1.0, 2.0}));
  EXPECT_EQ(app->player.transport.playhead_seconds, 1.0);

  // The flag false means the IN point, true the OUT point. A position of -3.0 is held to 0.
  carry_out_player_request(*app, rq::MoveEditPoint{false, -3.0});
  EXPECT_EQ(app->player.transport.in_point, 0.0);

  app->player.markers.waveform_markers["/a.wav"] = {{7, 3.0, "1"}, {8, 4.0, "2"}};
  activate_markers_for_path(*app, std::string("/a.wav"));
  carry_out_player_request(*app, rq::MoveMarker{8, 20.0});
  // The move has to reach the list stored under the path, not just the active markers, and flag
  // its key as changed.
  EXPECT_EQ(app->player.markers.waveform_markers.at("/a.wav")[1].position, 10.0) << "held to the duration";
  EXPECT_TRUE(app->ui_state.dirty_ui_keys.contains("waveform-markers"));
}

TEST(PlayerPanelApp, ChannelButtonsSelectAndToggle) {
  auto app = loaded(4);
  app->list.selected_index = 0;  // four buttons: the selected row's channels
  auto& selected = app->player.transport.selected_channels;
  // With the flag false a click selects that channel alone; with true it adds the channel to those
  // already selected.
  carry_out_player_request(*app, rq::ClickChannelButton{1, false});
  EXPECT_EQ(selected, (std::vector<std::uint32_t>{1}));
  carry_out_player_request(*app, rq::ClickChannelButton{1, false});
  EXPECT_TRUE(selected.empty()) << "the same button again: all channels";
  carry_out_player_request(*app, rq::ClickChannelButton{2, true});
  carry_out_player_request(*app, rq::ClickChannelButton{0, true});
  // Channel 2 was clicked before 0, yet the result is in ascending order.
  EXPECT_EQ(selected, (std::vector<std::uint32_t>{0, 2}));
}

// Keeps the menu's order, so comparing the result checks the order of the entries as well as which
// ones are there.
std::vector<std::string> labels(const std::vector<cm::Item>& items, cm::ItemKind kind) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (item.kind == kind) out.push_back(item.label);
  }
  return out;
}

TEST(PlayerPanelApp, TheWaveformMenuListsTwelveEntries) {
  auto app = loaded();
  auto items = waveform_menu_items(*app, {});
  std::size_t entries = 0;
  for (const auto& item : items) entries += item.kind != cm::ItemKind::Separator ? 1 : 0;
  EXPECT_EQ(entries, 12u);
  // The first two need a selected marker and the last three an identified region; this state has
  // neither.
  EXPECT_EQ(labels(items, cm::ItemKind::Disabled),
            (std::vector<std::string>{"重命名 Mark", "删除 Mark", "捕捉识别区域", "上一识别区域", "下一识别区域"}));
  EXPECT_EQ(labels(items, cm::ItemKind::ActiveAction), (std::vector<std::string>{"原始波形"}));

  app->settings.settings.waveform_display_mode = "laser";
  app->player.markers.selected_marker = 99;  // names no marker of the file
  // One region in the second argument enables the three region entries, while the marker entries
  // stay disabled because id 99 matches nothing.
  items = waveform_menu_items(*app, {{1.0, 2.0}});
  EXPECT_EQ(labels(items, cm::ItemKind::ActiveAction), (std::vector<std::string>{"光谱波形"}));
  EXPECT_EQ(labels(items, cm::ItemKind::Disabled), (std::vector<std::string>{"重命名 Mark", "删除 Mark"}));
  EXPECT_EQ(marker_menu_items().size(), 2u);
}

TEST(PlayerPanelApp, TheWaveformMenuActs) {
  auto app = loaded();
  app->player.markers.marker_number_input = "12";
  // Entries are told apart by their label text, so these strings have to equal the menu's labels
  // exactly.
  perform_waveform_menu_entry(*app, "添加 Mark");
  ASSERT_EQ(app->player.markers.active_markers.size(), 1u);
  EXPECT_EQ(app->player.markers.active_markers[0].label, "1") << "typed digits are dropped";
  EXPECT_TRUE(app->player.markers.marker_number_input.empty());

  // Starts from a mode other than "original", so that the entry has something to change and its
  // write can be seen.
  app->settings.settings.waveform_display_mode = "something else";
  perform_waveform_menu_entry(*app, "原始波形");
  EXPECT_EQ(app->settings.settings.waveform_display_mode, "original");
  EXPECT_TRUE(app->ui_state.dirty_ui_keys.contains("app-settings"));

  // The mode change above flagged "app-settings"; without this the next check would see that old
  // flag.
  app->ui_state.dirty_ui_keys.clear();
  app->settings.settings.view_identified_regions = true;
  // Silent columns give the detection nothing to find, which leads to the opened settings checked
  // below.
  for (auto& channel : app->player.player_waveform->second.peaks) std::fill(channel.begin(), channel.end(), 0.0f);
  perform_waveform_menu_entry(*app, "识别动态区域");
  EXPECT_FALSE(app->ui_state.dirty_ui_keys.contains("app-settings")) << "regions were shown already";
  EXPECT_TRUE(app->player.panel_ui.identify_settings_open) << "nothing found: the settings open";

  // The entry's label depends on whether the radar is shown, so it is picked from the present
  // setting and the test holds for either default.
  const bool radar = app->settings.settings.show_player_radar;
  perform_waveform_menu_entry(*app, radar ? "隐藏雷达窗口" : "显示雷达窗口");
  EXPECT_NE(app->settings.settings.show_player_radar, radar);

  // The marker menu deletes its own marker and clears the selection when it was that one.
  const std::uint64_t id = app->player.markers.active_markers[0].id;
  app->player.markers.selected_marker = id;
  // Opening with an id ties the menu to that marker. This has to come first, since the entry
  // itself is given no marker.
  open_waveform_menu(*app, 10, 10, id);
  perform_waveform_menu_entry(*app, "删除 Mark");
  EXPECT_TRUE(app->player.markers.active_markers.empty());
  EXPECT_FALSE(app->player.markers.selected_marker);
  EXPECT_FALSE(app->player.panel_ui.waveform_menu) << "every entry closes the menu";
}

}  // namespace
}  // namespace quillmar::app
