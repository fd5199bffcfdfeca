#include "core/dsp_rack_library/rack_library_commands.h"

#include <fmt/format.h>

#include <set>

#include "core/base/uuid.h"
#include "core/db/app_db.h"

namespace quillmar::dsp_rack_commands {

inline constexpr std::string_view SCAN_STATUS_OK = "ok";

DspRackSlotDto slot_from_catalogue(const VstPluginDto& plugin) {
  DspRackSlotDto slot;
  slot.id = uuid::random_v4();
  slot.enabled = true;
  slot.bypassed = false;
  slot.format = plugin.format;
  slot.plugin_id = plugin.id;
  slot.plugin_path = plugin.path;
  slot.class_id = plugin.class_id;
  slot.display_name = plugin.name;
  return slot;
}

Result<DspRackStateDto> dsp_rack_add_slot(std::string_view plugin_id, std::optional<std::uint32_t> position,
                                          const SharedRack& rack, const std::shared_ptr<GlobalDb>& global_db) {
  if (!global_db) return err(std::string(VST_CATALOGUE_UNAVAILABLE));
  auto found = global_db->get_vst_plugin(plugin_id);
  if (!found) return err(found.error());
  if (!*found) return err(fmt::format("VST plugin not found: {}", plugin_id));
  return dsp_rack_insert_slot(slot_from_catalogue(**found), position, rack);
}

Result<DspRackStateDto> dsp_rack_add_slot(std::string_view plugin_id, const SharedRack& rack,
                                          const std::shared_ptr<GlobalDb>& global_db) {
  return dsp_rack_add_slot(plugin_id, std::nullopt, rack, global_db);
}

Result<db::DspRackPresetDto> dsp_rack_save_preset(std::string_view name, const SharedRack& rack, const db::AppDb& app_db) {
  auto state = rack->copy_state();
  if (!state) return err(state.error());
  std::string body;
  try {
    body = write_rack_state_json(*state);
  } catch (const std::exception& e) {
    return err(fmt::format("failed to serialize DSP Rack preset: {}", e.what()));
  }
  return db::save_dsp_rack_preset(app_db, name, body);
}

Result<DspRackPresetLoad> checked_against_catalogue(DspRackStateDto state, GlobalDb* global_db) {
  DspRackPresetLoad load;
  std::set<std::string, std::less<>> ids;
  for (auto& slot : state.slots) {
    if (!ids.insert(slot.id).second) {
      slot.id = uuid::random_v4();
      ids.insert(slot.id);
    }
    std::optional<VstPluginDto> row;
    if (global_db != nullptr) {
      auto found = global_db->get_vst_plugin(slot.plugin_id);
      if (!found) return err(found.error());
      row = std::move(*found);
    }
    if (row && row->scan_status == SCAN_STATUS_OK) {
      slot.plugin_path = row->path;
      slot.class_id = row->class_id;
      continue;
    }
    // Nothing the preset names may be started: the slot stays, off and without a bundle.
    slot.enabled = false;
    slot.plugin_path.clear();
    slot.class_id.reset();
    load.switched_off.push_back(slot.display_name);
  }
  load.state = std::move(state);
  return load;
}

Result<DspRackPresetLoad> dsp_rack_load_preset(std::string_view preset_id, const SharedRack& rack,
                                               const db::AppDb& app_db, const std::shared_ptr<GlobalDb>& global_db) {
  auto preset = db::get_dsp_rack_preset(app_db, preset_id);
  if (!preset) return err(preset.error());
  if (!*preset) return err(std::string(DSP_RACK_PRESET_NOT_FOUND));
  auto read = read_rack_state_json((*preset)->payload_json);
  if (!read) return err(fmt::format("failed to parse DSP Rack preset: {}", read.error()));
  auto checked = checked_against_catalogue(read->normalized(), global_db.get());
  if (!checked) return err(checked.error());
  auto replaced = dsp_rack_replace_state(std::move(checked->state), rack);
  if (!replaced) return err(replaced.error());
  checked->state = std::move(*replaced);
  return checked;
}

Result<std::vector<db::DspRackPresetDto>> dsp_rack_list_presets(const db::AppDb& app_db) {
  return db::list_dsp_rack_presets(app_db);
}

}  // namespace quillmar::dsp_rack_commands
