// The player's requests reach the operation that serves each, on the state alone (no
// backend): the closed type's kinds in one table.
#include "gui/app/player_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "gui/app/player_markers.h"
#include "tests/gui/app/player_test_support.h"

namespace quillmar::app {
namespace {

namespace rq = requests;

// A loaded 10-second "/a.wav" at 3.5 s with one marker, regions [1,2] and [5,6] detected.
std::unique_ptr<QuillmarApp> player() {
  auto app = std::make_unique<QuillmarApp>();
  // With "/a.wav" loaded, "/b.wav" is the only other row, so the shuffle has just one possible
  // result.
  app->list.rows = testing::rows_of({"/a.wav", "/b.wav"});
  auto& t = app->player.transport;
  t.loaded_path = "/a.wav";
  t.duration_seconds = 10.0;
  // 3.5 s lies in neither loud stretch, so a capture under the playhead finds no region. It also
  // differs from the seek targets in the tables, so a seek that did nothing would fail its row.
  t.playhead_seconds = 3.5;
  // The label "1" is what makes the next numbered marker "2".
  app->player.markers.waveform_markers["/a.wav"] = {{7, 3.0, "1"}};
  // Past the 7 already in use, so that an added marker cannot take the id of the existing one.
  app->player.markers.next_marker_id = 8;
  // Has to follow the filling of the map: it makes the markers stored under this path the active
  // ones, which the add, delete and rename rows read.
  activate_markers_for_path(*app, std::string("/a.wav"));
  // Runs the detection on the calling thread, so that the capture rows can read their notice as
  // soon as the request returns.
  app->player.regions.run_job = [](std::function<void()> job) { job(); };
  waveform::WaveformPeaks peaks;
  peaks.duration = 10.0;
  peaks.peak_max = 1.0f;
  // One lane makes this a mono file, which the row for the dual-mono badge relies on. The columns
  // start silent, so only the two stretches raised below can be detected.
  peaks.peaks.assign(1, std::vector<float>(100, 0.0f));
  // 100 columns over 10 s are 0.1 s each, so columns 10 to 19 cover 1.0 to 2.0 s.
  for (std::size_t c = 10; c < 20; ++c) peaks.peaks[0][c] = 0.9f;
  // Columns 50 to 59 cover 5.0 to 6.0 s. The 3 s of silence before them keep the two stretches
  // apart, so a capture counts 2 regions.
  for (std::size_t c = 50; c < 60; ++c) peaks.peaks[0][c] = 0.9f;
  app->player.player_waveform = std::pair{std::string("/a.wav"), peaks};
  // So far the regions exist only in the peaks: identified_regions stays empty until a request
  // runs the detection, so choosing a region bar finds none to make current.
  return app;
}

// One row of a table: a request sent to a fresh player() and a check of the state it leaves. The
// name is printed when the check fails.
struct RequestCase {
  const char* what;
  rq::PlayerRequest request;
  // Takes a const application, so a check cannot alter what it looks at. In a row that expects the
  // state to stay as it was, this is true before the request too, so the row shows only that
  // nothing moved.
  std::function<bool(const QuillmarApp&)> done;
};

const PlayerTransportState& transport_of(const QuillmarApp& a) { return a.player.transport; }

// Sends the requests through the same entry point, carry_out_player_request, so a kind passed on
// to the wrong operation shows up as a failed check.
void expect_each_reaches_its_operation(std::span<const RequestCase> cases) {
  for (const auto& c : cases) {
    // A new player for each row keeps the rows independent of their order: after the row that
    // deletes marker 7, for example, the rename of marker 7 would have nothing to work on.
    auto app = player();
    carry_out_player_request(*app, c.request);
    // A failed check does not stop the loop, so one run names all the rows that fail.
    EXPECT_TRUE(c.done(*app)) << c.what;
  }
}

// With no backend, operations that need the engine stop early and leave a notice or status text.
// That text is then the sign that the request arrived.
TEST(PlayerRequestsTest, EachTransportKindReachesItsOperation) {
  // The rows' lambdas capture this by reference, so it has to outlive the table; both are locals
  // of the test and are used only within it.
  const auto& t = transport_of;
  // Some rows also check how a value is adjusted. Edit points 4.0 and 1.0 give the region 1.0 to
  // 4.0, ordered whichever comes first; a volume of 42.4 is kept as 42; the name " x " loses its
  // spaces and becomes "x".
  const RequestCase cases[] = {
      {"play a row (no backend: selects, loads nothing)", rq::PlayRow{1},
       [&](const QuillmarApp& a) { return a.list.selected_index == 1u && t(a).requested_path == "/b.wav"; }},
      {"play a row at", rq::PlayRowAt{0, 4.5}, [&](const QuillmarApp& a) { return t(a).playhead_seconds == 4.5; }},
      {"toggle play (no backend: stays)", rq::TogglePlay{}, [&](const QuillmarApp& a) { return !t(a).is_playing; }},
      {"replay", rq::ReplayFromStartOrRegion{}, [&](const QuillmarApp& a) { return t(a).playhead_seconds == 0.0; }},
      {"jump", rq::JumpToEditPoint{6.0}, [&](const QuillmarApp& a) { return t(a).playhead_seconds == 6.0; }},
      {"pause hover", rq::PauseHoverPlayback{}, [&](const QuillmarApp& a) { return !t(a).play_when_loaded; }},
      {"edit points", rq::SetEditPoints{4.0, 1.0},
       [&](const QuillmarApp& a) { return t(a).playback_region == SecondsRange{1.0, 4.0}; }},
      {"add a marker", rq::AddNumberedMarker{},
       [](const QuillmarApp& a) { return a.player.markers.active_markers.back().label == "2"; }},
      {"delete a marker", rq::DeleteMarker{7}, [](const QuillmarApp& a) { return a.player.markers.active_markers.empty(); }},
      {"prompt a rename", rq::PromptRenameMarker{7}, [](const QuillmarApp& a) { return a.text_prompt.has_value(); }},
      {"rename", rq::RenameMarker{7, " x "},
       [](const QuillmarApp& a) { return a.player.markers.active_markers[0].label == "x"; }},
      {"next region", rq::StepIdentifiedRegion{1}, [&](const QuillmarApp& a) { return t(a).in_point.has_value(); }},
      {"capture", rq::CaptureIdentifiedRegions{},
       [](const QuillmarApp& a) { return a.transport_notice == "已捕捉 2 个识别区域"; }},
      {"capture under the playhead", rq::CaptureCurrentIdentifiedRegion{},
       [](const QuillmarApp& a) { return a.transport_notice == "播放头不在识别区域内"; }},
      {"scratch", rq::ScratchRadar{8.0},
       [&](const QuillmarApp& a) { return a.player.radar_scratch.last_instant && t(a).playhead_seconds == 8.0; }},
      {"volume", rq::SetVolumePercent{42.4f}, [](const QuillmarApp& a) { return a.player.volume_percent == 42.0f; }},
      {"reset the volume", rq::ResetVolume{},
       [](const QuillmarApp& a) { return a.player.volume_percent == a.settings.settings.default_volume; }},
      {"speed", rq::SetPlaybackSpeed{1.5f}, [&](const QuillmarApp& a) { return t(a).playback_speed == 1.5f; }},
      {"reverse", rq::ToggleReverse{},
       [&](const QuillmarApp& a) { return t(a).reverse_playback && t(a).playhead_seconds == 3.5; }},
      {"loop", rq::ToggleLoop{}, [&](const QuillmarApp& a) { return t(a).loop_enabled; }},
      {"shuffle past the loaded row", rq::ShufflePlay{},
       [](const QuillmarApp& a) { return a.list.selected_index == 1u; }},
      {"record (no backend)", rq::ToggleOutputRecording{},
       [](const QuillmarApp& a) { return a.transport_notice == "播放后端不可用，无法内录"; }},
      {"render (no backend)", rq::RenderPlayback{},
       [](const QuillmarApp& a) { return a.transport_notice == "音频后端不可用。"; }},
      {"mono downmix (no backend)", rq::ToggleChannelDownmix{0},
       [&](const QuillmarApp& a) { return t(a).player_status_text == "音频后端不可用。"; }},
      {"mid/side (no backend)", rq::PlayMsDecode{"/a.wav"},
       [&](const QuillmarApp& a) { return t(a).player_status_text == "音频后端不可用。"; }},
      {"merge one file", rq::MergeSelectedAsMultichannel{"/a.wav"},
       [](const QuillmarApp& a) { return a.transport_notice == "请先选择至少两个单声道文件。"; }},
      {"fast effects (no backend)", rq::ApplyFastFxAction{fast_fx_action::SetActive{"s", true}},
       [](const QuillmarApp& a) { return a.player.fast_fx.error_text == "内置效果器后端不可用"; }},
      {"fast-effects drags", rq::SetFastFxDrags{FastFxDragState{"s", 2, 1, 3, true}, std::nullopt},
       [](const QuillmarApp& a) { return a.player.fast_fx.card_drag && a.player.fast_fx.card_drag->target_index == 2; }},
      {"the play button (no backend: stays)", rq::PressPlayButton{}, [&](const QuillmarApp& a) { return !t(a).is_playing; }},
  };
  expect_each_reaches_its_operation(cases);
}

// The player panel's kinds (gui/app/player_panel; their rules in player_panel_test.cpp).
TEST(PlayerRequestsTest, EachPanelKindReachesItsOperation) {
  // Each row sends its request with none before it, so SetDragSelection is carried out with no
  // BeginSelectionDrag and EndSelectionDrag with no drag under way.
  const auto& t = transport_of;
  // Several rows pass a value beyond its range: a vertical zoom of 9 is held to 4, and an OUT
  // point at 12 s to the duration of 10 s. For the horizontal zoom the level is 3 at once, and
  // only the drawn factor is still gliding.
  const RequestCase cases[] = {
      {"seek on the waveform", rq::SeekWaveform{4.0}, [&](const QuillmarApp& a) { return t(a).playhead_seconds == 4.0; }},
      {"a selection drag begins", rq::BeginSelectionDrag{120.0f},
       [&](const QuillmarApp& a) { return a.player.panel_ui.region_drag_anchor_x == 120.0f && !t(a).playback_region; }},
      {"the drag's selection", rq::SetDragSelection{2.0, 5.0},
       [&](const QuillmarApp& a) { return t(a).playback_region == SecondsRange{2.0, 5.0} && a.player.panel_ui.region_drag_active; }},
      {"the drag ends", rq::EndSelectionDrag{},
       [](const QuillmarApp& a) { return !a.player.panel_ui.region_drag_anchor_x && !a.player.panel_ui.region_drag_active; }},
      {"a drag-out stays in the window", rq::StartWaveformDragOut{},
       [&](const QuillmarApp& a) { return t(a).playhead_seconds == 3.5; }},
      {"vertical zoom (held to 4)", rq::SetVerticalZoom{9.0f}, [](const QuillmarApp& a) { return a.keyboard.vertical_zoom == 4.0f; }},
      {"horizontal zoom glides", rq::SetHorizontalZoomLevel{3},
       [](const QuillmarApp& a) { return a.keyboard.horizontal_zoom_level == 3 && a.keyboard.zoom_animation; }},
      {"a region bar (none detected yet)", rq::ChooseIdentifiedRegion{5},
       [](const QuillmarApp& a) { return !a.player.regions.current_region; }},
      {"an OUT handle dragged", rq::MoveEditPoint{true, 12.0},
       [&](const QuillmarApp& a) { return t(a).out_point == 10.0; }},
      {"a marker selected", rq::SelectMarker{7}, [](const QuillmarApp& a) { return a.player.markers.selected_marker == 7u; }},
      {"a marker moved", rq::MoveMarker{7, 6.25},
       [](const QuillmarApp& a) { return a.player.markers.waveform_markers.at("/a.wav")[0].position == 6.25; }},
      {"the waveform menu", rq::OpenWaveformMenu{5.0f, 6.0f, std::nullopt},
       [](const QuillmarApp& a) { return a.player.panel_ui.waveform_menu && !a.player.panel_ui.waveform_menu->marker; }},
      {"the Clear pill", rq::ClearSelection{}, [&](const QuillmarApp& a) { return !t(a).playback_region && !t(a).in_point; }},
      {"the identify settings", rq::OpenIdentifySettings{},
       [](const QuillmarApp& a) { return a.player.panel_ui.identify_settings_open; }},
      {"channel button 2", rq::ClickChannelButton{1, false},
       [&](const QuillmarApp& a) { return t(a).selected_channels == std::vector<std::uint32_t>{1}; }},
      {"the tag filter", rq::ToggleTagFilter{},
       [](const QuillmarApp& a) {
         // The scope is tested before it is read, because it may be unset. The row wants the
         // filter, its label and an empty search text together.
         return a.list.scope && a.list.scope->tagged_only == true && a.list.scope_label == "check tag" &&
                a.list.search_text.empty();
       }},
      {"reveal (no backend)", rq::RevealPlayerPath{"/a.wav"}, [&](const QuillmarApp& a) { return t(a).loaded_path == "/a.wav"; }},
      {"the dual-mono badge on a mono file (no backend)", rq::ClickDualMonoBadge{},
       [&](const QuillmarApp& a) { return t(a).player_status_text == "音频后端不可用。"; }},
      {"seek on the radar", rq::SeekRadar{7.0}, [&](const QuillmarApp& a) { return t(a).playhead_seconds == 7.0; }},
      {"a scratch begins", rq::BeginRadarScratch{2.0},
       [](const QuillmarApp& a) { return a.player.radar_scratch.last_instant.has_value(); }},
      // The send strip (no backend: nothing can be sent or installed, and no target is ready).
      {"the send button", rq::SendToDaw{}, [](const QuillmarApp& a) { return a.status_message == "DAW 导入后端不可用"; }},
      {"the popup's arrow", rq::ToggleDawMenu{}, [](const QuillmarApp& a) { return a.polls.transfers.menu_open; }},
      {"a click outside the popup", rq::CloseDawMenu{}, [](const QuillmarApp& a) { return !a.polls.transfers.menu_open; }},
      {"a track chip", rq::ChooseDawTrack{4}, [](const QuillmarApp& a) { return a.polls.transfers.track_number == 4u; }},
      {"a greyed target", rq::ChooseDawTarget{"logic", "Logic Pro"},
       [](const QuillmarApp& a) {
         // The target is not ready, so the choice is refused: "reaper", selected from the start,
         // stays selected and the message gives the reason.
         return a.settings.selected_daw.id == "reaper" && a.status_message == "✕ DAW 传输尚未就绪";
       }},
      {"an export setting", rq::EditDawExportSettings{{48000, std::nullopt, std::nullopt}},
       [](const QuillmarApp& a) {
         // Settings are stored per target, here under "reaper", the one selected in a fresh state.
         // If nothing was stored, at() throws and the test fails instead of reading a default.
         return a.polls.transfers.export_settings.at("reaper").sample_rate == 48000u &&
                a.ui_state.dirty_ui_keys.contains("daw-export-settings");
       }},
      {"an install", rq::InstallDawIntegration{"reaper"},
       [](const QuillmarApp& a) { return a.status_message == "DAW 集成安装后端不可用"; }},
      {"an Adobe install asks first", rq::InstallDawIntegration{"audition"},
       [](const QuillmarApp& a) {
         // Unlike the "reaper" install above, this one must not reach the missing backend yet,
         // hence the check for no status message. The pending confirmation carries the install as
         // its action, with the same id.
         return a.modals.confirmation && !a.status_message &&
                a.modals.confirmation->action ==
                    dialogs::ConfirmationAction(dialogs::confirmation_action::InstallDawIntegration{"audition"});
       }},
      {"the transfer folder (no backend)", rq::PickDawTransferFolder{},
       [](const QuillmarApp& a) { return !a.polls.transfers.transfer_folder_question; }},
      {"the Similar pill on the displayed file (no backend)", rq::FindSimilar{},
       [](const QuillmarApp& a) { return !a.similarity.search_rx && a.similarity.status == "无后端"; }},
  };
  // The first table covers 29 kinds and this one 29 more, with InstallDawIntegration in two rows;
  // EndRadarScratch, tested below, makes 59. The count is that of the variant's kinds, not of the
  // rows, so a new kind stops the build here until the number is raised.
  static_assert(std::variant_size_v<rq::PlayerRequest> == 59, "a new kind needs its row");
  expect_each_reaches_its_operation(cases);
  // Ending a scratch needs one under way, which takes two requests on the same application, while
  // the tables send one. On a fresh player last_instant is already empty, so a table row would
  // pass even if the request did nothing.
  auto app = player();
  // Sets last_instant, as the scratch row of the first table checks, so the request after it has
  // something to clear.
  carry_out_player_request(*app, rq::ScratchRadar{1.0});
  carry_out_player_request(*app, rq::EndRadarScratch{});
  EXPECT_FALSE(app->player.radar_scratch.last_instant) << "end the scratch";
}

}  // namespace
}  // namespace quillmar::app
