/*
 * Forwards the rack panel's calls to the core's rack commands, handing them the rack manager from
 * the shared core handles and, where presets or plug-ins are concerned, a database from the same
 * handles. The service keeps no copy of the rack, so every answer reflects what the core holds at
 * the time of the call. The render alone leaves the calling thread, and it works from a rack state
 * passed by value. The Backend member at the end goes through the same service and turns the
 * returned state into a slot index.
 */
#include "gui/backend/backend_dsp_rack.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/audio_mods/dsp_rack_render.h"
#include "core/db/app_db.h"
#include "core/db/global_db.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/vst_editor_bridge.h"
#include "core/roots/asset_paths.h"
#include "core/vst_editor/editor_sessions.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {
namespace {

namespace rack = dsp_rack_commands;

// The worker's half of spawn_dsp_rack_render. The slots come from `state`; the manager is asked
// only for its helper locator and its cancel signal, so rack edits made after the request are not
// read here.
Result<audio_mod_commands::DspRackRenderOutcome> render_through_rack(const CoreHandles& core, const std::string& asset_path, bool reverse,
                                            const DspRackStateDto& state, double rate) {
  // The catalogue handle can be null and is dereferenced for the render below, so this test has to
  // stay ahead of it.
  if (!core.global_db) return err(i18n::translate(messages::PLUGIN_CATALOGUE_UNAVAILABLE));
  auto resolved = portable_paths::resolve_asset_path(*core.db, *core.path_resolver, asset_path);
  if (!resolved) return err(resolved.error());
  // The state goes through its own JSON writer and is parsed back. The `false` turns parse
  // exceptions off, so bad text gives a discarded value, which becomes an error text below.
  nlohmann::json snapshot = nlohmann::json::parse(rack::write_rack_state_json(state), nullptr, false);
  if (snapshot.is_discarded()) return err(std::string("failed to write DSP Rack state"));
  const audio_mod_commands::VstChainOptions chain{.locate_helper = core.dsp_rack->helper_locator(),
                                                   .cancel = core.dsp_rack->renders_cancelled()};
  return audio_mod_commands::create_dsp_rack_mod(resolved->stored_path, resolved->absolute_path, reverse, std::nullopt,
                                                 std::move(snapshot), rate,
                                                 audio_mod_commands::DSP_RACK_RENDER_TAIL_SECONDS, *core.db,
                                                 *core.global_db, chain);
}

}  // namespace

Result<DspRackStateDto> DspRackService::state() const { return rack::dsp_rack_get_state(core_.dsp_rack); }

Result<void> DspRackService::set_enabled(bool on) const { return rack::dsp_rack_set_enabled(on, core_.dsp_rack); }

Result<void> DspRackService::set_all_bypassed(bool bypassed) const {
  return rack::dsp_rack_set_all_bypassed(bypassed, core_.dsp_rack);
}

Result<void> DspRackService::set_slot_enabled(std::string_view slot_id, bool on) const {
  return rack::dsp_rack_set_slot_enabled(slot_id, on, core_.dsp_rack);
}

Result<void> DspRackService::set_slot_bypassed(std::string_view slot_id, bool bypassed) const {
  return rack::dsp_rack_set_slot_bypass(slot_id, bypassed, core_.dsp_rack);
}

Result<DspRackStateDto> DspRackService::move_slot(std::string_view slot_id, std::uint32_t position) const {
  return rack::dsp_rack_move_slot(slot_id, position, core_.dsp_rack);
}

Result<DspRackStateDto> DspRackService::remove_slot(std::string_view slot_id) const {
  return rack::dsp_rack_remove_slot(slot_id, core_.dsp_rack);
}

Result<DspRackStateDto> DspRackService::add_slot(std::string_view plugin_id) const {
  // The same refusal as in the render, so both report a missing catalogue with one translated
  // text.
  if (!core_.global_db) return err(i18n::translate(messages::PLUGIN_CATALOGUE_UNAVAILABLE));
  return rack::dsp_rack_add_slot(plugin_id, core_.dsp_rack, core_.global_db);
}

Result<db::DspRackPresetDto> DspRackService::save_preset(std::string_view name) const {
  return rack::dsp_rack_save_preset(name, core_.dsp_rack, *core_.db);
}

Result<DspRackPresetLoad> DspRackService::load_preset(std::string_view preset_id) const {
  return rack::dsp_rack_load_preset(preset_id, core_.dsp_rack, *core_.db, core_.global_db);
}

Result<std::vector<db::DspRackPresetDto>> DspRackService::list_presets() const {
  return rack::dsp_rack_list_presets(*core_.db);
}

Result<std::optional<DspRackRealtimeStatus>> DspRackService::realtime_status() const {
  return core_.dsp_rack->realtime_status();
}

bool DspRackService::raise_editor(std::string_view slot_id) const {
  // The bridge is looked up on each call because it may not be registered. Its absence reads as
  // false, the same answer as for a slot without an open editor.
  auto bridge = core_.app.try_state<VstEditorBridgeState>();
  return bridge && bridge->raise_slot_editor(slot_id);
}

void DspRackService::close_editors() const {
  if (auto bridge = core_.app.try_state<VstEditorBridgeState>()) rack::dsp_rack_close_editors(*bridge);
}

void DspRackService::release_note(std::uint8_t note) const {
  // The argument names a note but not the instrument that sounded it, so both get the note-off,
  // and each is skipped on its own when absent.
  if (core_.sampler) core_.sampler->sampler_note_off(note);
  if (core_.synth_mixer) (void)core_.synth_mixer->synth_note_off(note);
}

Rx<Result<audio_mod_commands::DspRackRenderOutcome>> DspRackService::spawn_dsp_rack_render(std::string asset_path,
                                                                                           bool reverse,
                                                                                           DspRackStateDto state,
                                                                                           double rate) const {
  // The closure owns the handles, path and state, so the worker needs neither this service nor the
  // caller's arguments to outlive the call.
  return spawn_request<Result<audio_mod_commands::DspRackRenderOutcome>>(
      core_.repaint, RepaintAfter::Now,
      [core = core_, asset_path = std::move(asset_path), reverse, state = std::move(state), rate] {
        return render_through_rack(core, asset_path, reverse, state, rate);
      });
}

// ---- The Backend's own rack members -------------------------------------------------------

Result<std::size_t> Backend::dsp_rack_add_slot(const std::string& plugin_id) {
  auto added = dsp_rack_.add_slot(plugin_id);
  if (!added) return err(added.error());
  // On an empty list `size() - 1` would wrap round to the largest size_t, so that case answers
  // with an error.
  if (added->slots.empty()) return err(std::string(rack::DSP_RACK_SLOT_NOT_FOUND));
  // A new slot is the last one: a state that comes back with three slots gives index 2.
  return added->slots.size() - 1;
}

}  // namespace quillmar::backend
