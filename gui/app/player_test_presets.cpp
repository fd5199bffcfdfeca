#include "gui/app/player_test_presets.h"

#include <cstdlib>
#include <string_view>

#include "gui/app/daw_transfers.h"
#include "gui/app/drag_out.h"
#include "gui/app/fast_fx_panel_actions.h"
#include "gui/app/player_transport.h"
#include "gui/app/transport_actions.h"
#include "gui/app/waveform_menu.h"

namespace quillmar::app {

#ifdef QUILLMAR_TEST_HOOKS
namespace {

// The player panel's screenshots: a taller panel with the file loaded at 10 s; "waveform"
// with a selection, IN/OUT, three markers and the regions, "xray" in the spectral form,
// "meter" playing with the radar.
void apply_waveform_test_preset(QuillmarApp& app, std::string_view name) {
  const char* file = std::getenv("QUILLMAR_TEST_PLAYER_FILE");
  if (file == nullptr || *file == 0) return;
  app.player.player_height = 330.0f;
  app.settings.settings.show_player_radar = true;
  app.settings.settings.view_identified_regions = true;
  app.settings.settings.waveform_display_mode = name == "xray" ? "xray" : "original";
  queue_audio_path_load_at(app, file, std::nullopt, name == "meter", false, 10.0, true);
}

// Once the "waveform" preset's file is in the player: its selection, edit points and markers.
void mark_waveform_test_preset(QuillmarApp& app) {
  static bool marked = false;
  const char* preset = std::getenv("QUILLMAR_TEST_PLAYER_PRESET");
  const char* file = std::getenv("QUILLMAR_TEST_PLAYER_FILE");
  if (marked || preset == nullptr || file == nullptr) return;
  const std::string_view name(preset);
  if (name != "waveform" && name != "waveform-menu") return;
  auto& t = app.player.transport;
  if (!t.loaded_path || *t.loaded_path != file) return;
  marked = true;
  t.in_point = 12.0;
  t.out_point = 17.5;
  t.playback_region = SecondsRange{12.0, 17.5};
  auto& markers = app.player.markers;
  markers.waveform_markers[file] = {{1, 4.0, "1"}, {2, 21.0, "Impact"}, {3, 26.5, "3"}};
  markers.next_marker_id = 4;
  markers.active_markers_path.reset();
  // The waveform's menu over the box's right half, as a secondary click opens it.
  if (name == "waveform-menu") open_waveform_menu(app, 980.0f, 600.0f, std::nullopt);
}

}  // namespace
#endif

void apply_player_test_presets([[maybe_unused]] QuillmarApp& app) {
#ifdef QUILLMAR_TEST_HOOKS
  static bool applied = false;
  if (applied) mark_waveform_test_preset(app);
  if (applied || !app.backend) return;
  const char* preset = std::getenv("QUILLMAR_TEST_PLAYER_PRESET");
  if (preset == nullptr) return;
  applied = true;
  const std::string_view name(preset);
  if (name == "transport") {
    set_playback_speed(app, 1.5f);
    if (const char* file = std::getenv("QUILLMAR_TEST_PLAYER_FILE"); file && *file) {
      queue_audio_path_load_at(app, file, std::nullopt, true, false, 0.0, false);
    }
    return;
  }
  if (name == "waveform" || name == "waveform-menu" || name == "xray" || name == "meter") {
    apply_waveform_test_preset(app, name);
    return;
  }
  if (name == "daw-send") {
    // The send button pressed with the player's file: the target cannot take it yet.
    if (const char* file = std::getenv("QUILLMAR_TEST_PLAYER_FILE"); file && *file) {
      queue_audio_path_load_at(app, file, std::nullopt, false, false, 0.0, false);
    }
    start_daw_import(app);
    return;
  }
  if (name == "daw-popup") {
    // The target popup open over the strip, with export settings chosen for the target.
    app.polls.transfers.menu_open = true;
    app.polls.transfers.export_settings[app.settings.selected_daw.id] = {48000, 24, "/Sessions/Audio"};
    return;
  }
  if (name == "daw-install-prompt") {
    app.modals.confirmation = daw_integration_install_prompt(app.settings.selected_daw.id);
    return;
  }
  if (name == "drag-refused") {
    // A drag of a sound whose file is gone: the transport line says why nothing went out.
    if (const char* file = std::getenv("QUILLMAR_TEST_PLAYER_FILE"); file && *file) start_file_drag(app, {file});
    return;
  }
  if (name != "fast-fx") return;
  app.player.fast_fx_page_shown = true;
  load_fast_fx_page(app);
  if (!app.player.fast_fx.rack_state) return;
  // Four kinds with curve displays, switched on and moved to the top in this order.
  const NativeFxKind shown[] = {NativeFxKind::Vibrato, NativeFxKind::Chopper, NativeFxKind::Limiter,
                                NativeFxKind::Delay};
  std::size_t place = 0;
  for (const NativeFxKind kind : shown) {
    for (const auto& slot : app.player.fast_fx.rack_state->slots) {
      if (slot.kind != kind) continue;
      const std::string id = slot.id;
      apply_fast_fx_action(app, fast_fx_action::MoveSlot{id, place++});
      apply_fast_fx_action(app, fast_fx_action::SetActive{id, true});
      break;
    }
  }
#endif
}

}  // namespace quillmar::app
