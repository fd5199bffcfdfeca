#pragma once
// The plug-in rack as the rack panel reaches it: the rack state, the commands that change
// it, its presets in the library, its live status, the editors' close, the instrument
// keyboard's note-offs, and the render of a library sound through the rack on a worker.
// Every call but the render runs on the caller's (the GUI) thread and answers as the core
// answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/dsp_rack_presets.h"
#include "core/audio_mods/dsp_rack_render.h"
#include "core/base/result.h"
#include "core/dsp_rack/rack_realtime_state.h"
#include "core/dsp_rack/rack_state.h"
#include "core/dsp_rack_library/rack_library_commands.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"

namespace quillmar::backend {

using dsp_rack_commands::DspRackPresetLoad;
using dsp_rack_commands::DspRackRealtimeStatus;
using dsp_rack_commands::DspRackStateDto;

class DspRackService {
 public:
  explicit DspRackService(CoreHandles core) : core_(std::move(core)) {}

  Result<DspRackStateDto> state() const;
  Result<void> set_enabled(bool on) const;
  Result<void> set_all_bypassed(bool bypassed) const;
  Result<void> set_slot_enabled(std::string_view slot_id, bool on) const;
  Result<void> set_slot_bypassed(std::string_view slot_id, bool bypassed) const;
  Result<DspRackStateDto> move_slot(std::string_view slot_id, std::uint32_t position) const;
  Result<DspRackStateDto> remove_slot(std::string_view slot_id) const;
  // The catalogue row's plug-in as a new last slot ("VST 插件缓存库不可用" without a catalogue).
  Result<DspRackStateDto> add_slot(std::string_view plugin_id) const;

  Result<db::DspRackPresetDto> save_preset(std::string_view name) const;
  Result<DspRackPresetLoad> load_preset(std::string_view preset_id) const;
  Result<std::vector<db::DspRackPresetDto>> list_presets() const;

  // On the newest live preview output; without one, what the rack state implies.
  Result<std::optional<DspRackRealtimeStatus>> realtime_status() const;
  // Every open plug-in editor is asked to close.
  void close_editors() const;
  // The slot's open editor comes to the front; whether the slot has one.
  bool raise_editor(std::string_view slot_id) const;
  // A sampler, then a synthesizer note-off (its error is of no use to a released key).
  void release_note(std::uint8_t note) const;

  // Renders the library sound at `asset_path` through `state` with the player's rate and
  // reverse switch into a new derived file on a worker; exactly one message: the new
  // file's record with the count of plug-in samples the clean-up changed, or an error text.
  Rx<Result<audio_mod_commands::DspRackRenderOutcome>> spawn_dsp_rack_render(std::string asset_path, bool reverse,
                                                                             DspRackStateDto state, double rate) const;

 private:
  CoreHandles core_;
};

}  // namespace quillmar::backend
