#pragma once
// The rack commands that need the plug-in catalogue or the library: adding a catalogued
// plug-in as a slot, and saving, loading and listing rack presets. A loaded preset never
// decides what runs: each slot's bundle path and class come from the catalogue row of its
// plug-in id, and a slot whose plug-in is not catalogued as "ok" is kept switched off with
// no path.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/dsp_rack_presets.h"
#include "core/base/result.h"
#include "core/db/global_db.h"
#include "core/dsp_rack/dsp_rack_manager.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::dsp_rack_commands {

inline constexpr std::string_view DSP_RACK_PRESET_NOT_FOUND = "DSP Rack preset not found";
inline constexpr std::string_view VST_CATALOGUE_UNAVAILABLE = "VST 插件缓存库不可用";

// A new slot (fresh id, on, not bypassed, nothing stored) from a catalogue row.
DspRackSlotDto slot_from_catalogue(const VstPluginDto& plugin);

// The catalogue's error text, "VST plugin not found: <id>", the slot limit, or the new state.
Result<DspRackStateDto> dsp_rack_add_slot(std::string_view plugin_id, std::optional<std::uint32_t> position,
                                          const SharedRack& rack, const std::shared_ptr<GlobalDb>& global_db);
// At the end of the rack.
Result<DspRackStateDto> dsp_rack_add_slot(std::string_view plugin_id, const SharedRack& rack,
                                          const std::shared_ptr<GlobalDb>& global_db);

// Stores the current state's JSON under the name as a new preset.
Result<db::DspRackPresetDto> dsp_rack_save_preset(std::string_view name, const SharedRack& rack, const db::AppDb& app_db);

// The state a preset load put in place and the display names of the slots it switched off
// because their plug-in is not catalogued (the rack panel shows them).
struct DspRackPresetLoad {
  DspRackStateDto state;
  std::vector<std::string> switched_off;
};

// Reads, normalises and checks the preset against the catalogue (absent: every slot is
// switched off), then replaces the whole rack state. A body that cannot be read gives
// "failed to parse DSP Rack preset: <reader's message>" and keeps the rack.
Result<DspRackPresetLoad> dsp_rack_load_preset(std::string_view preset_id, const SharedRack& rack,
                                               const db::AppDb& app_db, const std::shared_ptr<GlobalDb>& global_db);
// The preset body checked against the catalogue: the slots' paths and classes from their
// rows, repeated slot ids renewed (the first keeps its own).
Result<DspRackPresetLoad> checked_against_catalogue(DspRackStateDto state, GlobalDb* global_db);

Result<std::vector<db::DspRackPresetDto>> dsp_rack_list_presets(const db::AppDb& app_db);

}  // namespace quillmar::dsp_rack_commands
