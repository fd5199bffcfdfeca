/*
 * Takes the request a view left behind and runs it: std::visit selects a PlayerDispatch overload
 * by the type the variant holds, and that overload calls into the transport, marker, region,
 * radar, preview or transfer code. The panel's own kinds share one constrained template that
 * forwards them to the panel's carrier. Most overloads pass the payload straight through. A few
 * write transport or drag fields themselves, check which file is displayed, or put a confirmation
 * in front of the work. Results land in the QuillmarApp that the dispatcher refers to.
 */
#include "gui/app/player_requests.h"

#include <utility>

#include "gui/app/channel_previews.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/fast_fx_panel_actions.h"
#include "gui/app/identified_regions.h"
#include "gui/app/output_recording.h"
#include "gui/app/player_markers.h"
#include "gui/app/player_panel.h"
#include "gui/app/similarity_driver.h"
#include "gui/app/player_transport.h"
#include "gui/app/radar_scratch.h"
#include "gui/app/transport_actions.h"

namespace quillmar::app {
namespace {

namespace rq = requests;

// One overload per request kind; a kind added to the type without one does not compile.
struct PlayerDispatch {
  // A reference, so the const overloads can still change the application state; the dispatcher
  // lives just for one visit.
  QuillmarApp& app;

  void operator()(const rq::PlayRow& r) const { play(app, r.row); }
  void operator()(const rq::PlayRowAt& r) const { play_at_seconds(app, r.row, r.seconds); }
  void operator()(rq::TogglePlay) const { toggle_play(app); }
  void operator()(rq::ReplayFromStartOrRegion) const { replay_from_start_or_region(app); }
  void operator()(const rq::JumpToEditPoint& r) const { jump_to_edit_point(app, r.seconds); }
  void operator()(rq::PauseHoverPlayback) const { pause_hover_playback(app); }
  // Both points are replaced together, so an absent one in the request clears the stored one. The
  // sync comes last because it derives the region from the two stored fields.
  void operator()(const rq::SetEditPoints& r) const {
    app.player.transport.in_point = r.in_point;
    app.player.transport.out_point = r.out_point;
    sync_region_from_edit_points(app);
  }
  void operator()(rq::AddNumberedMarker) const { add_numbered_marker(app); }
  void operator()(const rq::DeleteMarker& r) const { delete_marker(app, r.id); }
  void operator()(const rq::PromptRenameMarker& r) const { prompt_rename_marker(app, r.id); }
  void operator()(const rq::RenameMarker& r) const { rename_marker(app, r.id, r.label); }
  void operator()(const rq::StepIdentifiedRegion& r) const { step_identified_region_or_nudge(app, r.delta); }
  void operator()(rq::CaptureIdentifiedRegions) const { capture_identified_regions(app); }
  void operator()(rq::CaptureCurrentIdentifiedRegion) const { capture_current_identified_region(app); }
  void operator()(const rq::ScratchRadar& r) const { update_radar_scratch(app, r.seconds); }
  void operator()(rq::EndRadarScratch) const { end_radar_scratch(app); }
  void operator()(const rq::SetVolumePercent& r) const { apply_playback_volume_percent(app, r.percent); }
  // Uses the same call as a typed volume, with the default read from the settings at the time of
  // the click.
  void operator()(rq::ResetVolume) const {
    apply_playback_volume_percent(app, app.settings.settings.default_volume);
  }
  void operator()(const rq::SetPlaybackSpeed& r) const { set_playback_speed(app, r.speed); }
  void operator()(rq::ToggleReverse) const { toggle_reverse(app); }
  void operator()(rq::ToggleLoop) const { toggle_loop(app); }
  void operator()(rq::FindSimilar) const {
    // Only while the waveform shown is the displayed file's: the region belongs to it.
    const auto displayed = player_displayed_file(app);
    // While a load is in flight the displayed file is already the new one, though the waveform
    // held may still belong to the old one. The paths then differ and the click does nothing.
    if (displayed && app.player.player_waveform && app.player.player_waveform->first == *displayed) {
      start_similarity_search(app, *displayed);
    }
  }
  void operator()(rq::ShufflePlay) const { shuffle_play(app); }
  void operator()(rq::ToggleOutputRecording) const { toggle_output_recording(app); }
  void operator()(rq::RenderPlayback) const { render_playback(app); }
  void operator()(const rq::ToggleChannelDownmix& r) const { toggle_channel_downmix(app, r.mode); }
  void operator()(const rq::PlayMsDecode& r) const { play_ms_decode(app, r.path); }
  void operator()(const rq::MergeSelectedAsMultichannel& r) const { merge_selected_as_multichannel(app, r.anchor_path); }
  void operator()(const rq::ApplyFastFxAction& r) const { apply_fast_fx_action(app, r.action); }
  void operator()(rq::PressPlayButton) const { press_play_button(app); }
  void operator()(const rq::SetFastFxDrags& r) const {
    app.player.fast_fx.card_drag = r.card_drag;
    app.player.fast_fx.curve_drag = r.curve_drag;
  }
  void operator()(rq::SendToDaw) const { start_daw_import(app); }
  void operator()(rq::ToggleDawMenu) const { toggle_daw_menu(app); }
  void operator()(rq::CloseDawMenu) const { close_daw_menu(app); }
  void operator()(const rq::ChooseDawTrack& r) const { choose_daw_track(app, r.track); }
  void operator()(const rq::ChooseDawTarget& r) const { choose_daw_target(app, r.id, r.label); }
  void operator()(const rq::EditDawExportSettings& r) const { store_daw_export_settings(app, r.settings); }
  void operator()(const rq::InstallDawIntegration& r) const {
    // An integration that switches the debug mode gets a confirmation first, and returning here
    // keeps the install from starting before the answer. Others install at once.
    if (daw_integration_switches_cep_debug_mode(r.id)) {
      app.modals.confirmation = daw_integration_install_prompt(r.id);
      return;
    }
    start_daw_integration_install(app, r.id);
  }
  void operator()(rq::PickDawTransferFolder) const { ask_daw_transfer_folder(app); }
  // The player panel's own kinds (gui/app/player_panel).
  template <PlayerPanelRequestKind T>
  void operator()(const T& r) const {
    // The argument converts to a temporary PlayerRequest, since the panel's function takes the
    // whole variant. A kind matched by neither an overload above nor the concept fails to compile
    // here.
    carry_out_player_panel_request(app, r);
  }
};

}  // namespace

// Held by value, so the strings the handlers receive by reference stay alive for the whole call,
// even when a handler changes the state they came from.
void carry_out_player_request(QuillmarApp& app, requests::PlayerRequest request) {
  std::visit(PlayerDispatch{app}, request);
}

}  // namespace quillmar::app
