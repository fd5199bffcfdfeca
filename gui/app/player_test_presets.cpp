#include "gui/app/player_test_presets.h"

#include <cstdlib>
#include <string_view>

#include "gui/app/fast_fx_panel_actions.h"
#include "gui/app/player_transport.h"
#include "gui/app/transport_actions.h"

namespace quillmar::app {

void apply_player_test_presets([[maybe_unused]] QuillmarApp& app) {
#ifdef QUILLMAR_TEST_HOOKS
  static bool applied = false;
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
