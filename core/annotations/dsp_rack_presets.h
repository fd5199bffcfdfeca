#pragma once
// Two small record stores beside the catalogue: the plug-in rack's saved presets (the
// rack state JSON kept as opaque text) and the derived audio files that offline renders
// make from library assets (asset mods).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// One saved preset. Presets never change after they are saved, so `updated_at` equals
// `created_at` (SQLite datetime('now') texts, UTC).
struct DspRackPresetDto {
  std::string id;            // random version-4 UUID, lower case, hyphenated
  std::string name;          // trimmed, never empty; several presets may share it
  std::string payload_json;  // the rack state exactly as saved
  std::string created_at;
  std::string updated_at;

  bool operator==(const DspRackPresetDto&) const = default;
};

// What a render reports about the file it has just written.
struct AssetModInput {
  std::string original_path;  // the source asset as the caller knows it
  std::string source_path;    // the audio file actually read for the render
  std::string mod_path;       // the rendered file
  std::string operation;      // "dsp_rack_render" or "vst_audiosuite_render"
  std::string params_json;    // stored as given
};

struct AssetModDto {
  std::string id;
  std::string original_path;
  std::string mod_path;
  std::string operation;
  std::string params_json;

  bool operator==(const AssetModDto&) const = default;
};

// "mod-" + stable_parts_hash(original_path, operation, params_json): the same render of
// the same source always maps to the same record, wherever its output went.
std::string asset_mod_id(std::string_view original_path, std::string_view operation, std::string_view params_json);

// Maps a row of (id, name, payload_json, created_at, updated_at).
DspRackPresetDto row_to_dsp_rack_preset(const Statement& row);
// The preset with exactly this id; nothing when there is none.
Result<std::optional<DspRackPresetDto>> read_dsp_rack_preset(const Connection& conn, std::string_view id);

// The preset with the trimmed id, read on the cached read connection; a blank id gives
// nothing without touching the database.
Result<std::optional<DspRackPresetDto>> get_dsp_rack_preset(const AppDb& db, std::string_view id);
// Adds a preset under the trimmed name ("DSP Rack preset name is empty" when blank) and
// returns it as stored. Every save adds a new preset.
Result<DspRackPresetDto> save_dsp_rack_preset(const AppDb& db, std::string_view name, std::string_view payload_json);
// Every preset, newest first; presets of the same second by name, ASCII case ignored.
Result<std::vector<DspRackPresetDto>> list_dsp_rack_presets(const AppDb& db);

// Records a render; rendering the same source with the same operation and parameters
// again updates the record (output path, both file signatures, `updated_at`) and keeps
// its `created_at`. A file that cannot be examined is stored with size 0 and time 0. A
// record of other parameters for the same output file is removed: the file it described
// has been replaced.
Result<AssetModDto> upsert_asset_mod(const AppDb& db, const AssetModInput& input);

}  // namespace quillmar::db
