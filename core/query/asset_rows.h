#pragma once
// Asset rows as list and search pages return them, the rows of the in-memory index, and
// the small sidebar records of tags and folders.
//
// A statement whose rows go through `map_asset_row` selects exactly the 32 columns of
// ASSET_ROW_SELECT_COLUMNS at positions 0 to 31, with `assets` joined by ASSET_ROW_JOINS.
// The in-memory index's statements add "duration_ms" (32) and "assets.local_id" (33).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/asset_fields.h"  // AssetMetadataFieldDto
#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {

// One asset; fields in the order of the result columns that fill them (position 0 first).
struct AssetRowDto {
  std::string id{};                              // 0  assets.id
  std::string path{};                            // 1
  std::string filename{};                        // 2
  std::optional<std::string> audio_filetype{};   // 3
  std::optional<std::string> duration{};         // 4  the stored duration text
  std::optional<int64_t> sample_rate{};          // 5
  std::optional<int64_t> bit_depth{};            // 6
  std::optional<int64_t> channels{};             // 7
  std::optional<std::string> library{};          // 8
  std::optional<std::string> category{};         // 9
  std::optional<std::string> subcategory{};      // 10
  std::optional<std::string> description{};      // 11
  std::optional<std::string> keywords{};         // 12
  std::optional<std::string> super_tag{};        // 13
  std::optional<std::string> mark_color{};       // 14
  int64_t artwork_len = 0;                       // 15
  int64_t rating = 0;                            // 16
  int64_t play_count = 0;                        // 17
  std::optional<std::string> last_played_at{};   // 18
  bool is_favorite = false;                      // 19
  std::string parse_status{};                    // 20
  std::optional<std::string> artwork_data{};     // 21 a data URL; lists select NULL here
  std::string imported_at{};                     // 22
  std::optional<std::string> artwork_hash{};     // 23 artwork_cache.hash
  std::optional<std::string> fx_name{};          // 24
  std::optional<std::string> description_tr{};   // 25
  std::optional<std::string> filename_tr{};      // 26
  std::optional<std::string> keywords_tr{};      // 27
  std::optional<std::string> fx_name_tr{};       // 28
  std::optional<std::string> publisher{};        // 29
  std::optional<std::string> artist{};           // 30
  std::optional<std::string> url{};              // 31
  // Filled only by the in-memory index for a page that asks for metadata.
  std::vector<AssetMetadataFieldDto> metadata_fields{};
  bool operator==(const AssetRowDto&) const = default;
};

// One row of the in-memory index.
struct AssetMemoryRow {
  AssetRowDto row{};
  std::optional<int64_t> duration_ms{};          // position 32
  std::vector<std::string> tags{};               // filled by the index build
  std::vector<AssetMetadataFieldDto> metadata_fields{};  // filled by the index build
  int64_t local_id = 0;                          // position 33
  bool operator==(const AssetMemoryRow&) const = default;
};

// One row of the in-memory index by reference: texts point into the statement row or the
// records it was taken from, valid only while they are. The build reads rows this way
// so that only the compact copy owns their texts.
struct AssetMemoryRowRef {
  std::string_view id{}, path{}, filename{}, imported_at{}, parse_status{};
  std::optional<std::string_view> audio_filetype{}, duration{}, library{}, category{}, subcategory{}, description{},
      keywords{}, super_tag{}, mark_color{}, last_played_at{}, artwork_hash{}, fx_name{}, description_tr{},
      filename_tr{}, keywords_tr{}, fx_name_tr{}, publisher{}, artist{}, url{};
  std::optional<std::string> artwork_data{};  // owned: made from the artwork bytes
  std::optional<int64_t> sample_rate{}, bit_depth{}, channels{}, duration_ms{};
  int64_t artwork_len = 0, rating = 0, play_count = 0, local_id = 0;
  bool is_favorite = false;
  std::vector<std::string_view> tags{};
  const std::vector<AssetMetadataFieldDto>* metadata_fields = nullptr;  // none when null
};

// The reference form of a whole row, and a row owning copies of what a reference shows.
AssetMemoryRowRef asset_memory_row_ref(const AssetMemoryRow& row);
AssetMemoryRow to_asset_memory_row(const AssetMemoryRowRef& ref);

// The 32 result columns of list and search statements, in position order. The artwork
// bytes are never loaded there ("NULL AS artwork_data").
inline constexpr std::string_view ASSET_ROW_SELECT_COLUMNS =
    "assets.id, path, filename, audio_filetype, duration, sample_rate, bit_depth, channels, library, category, "
    "subcategory, description, keywords, super_tag, mark_color, artwork_len, rating, "
    "COALESCE(asset_playback_stats.play_count, assets.play_count, 0) AS play_count, "
    "COALESCE(asset_playback_stats.last_played_at, assets.last_played_at) AS last_played_at, "
    "is_favorite != 0, parse_status, NULL AS artwork_data, imported_at, artwork_cache.hash, assets.fx_name, "
    "assets.description_tr, assets.filename_tr, assets.keywords_tr, assets.fx_name_tr, assets.publisher, "
    "assets.artist, assets.url";
// The two joins those columns need.
inline constexpr std::string_view ASSET_ROW_JOINS =
    "LEFT JOIN asset_playback_stats ON asset_playback_stats.asset_id = assets.local_id "
    "LEFT JOIN artwork_cache ON assets.artwork_id = artwork_cache.id";

inline constexpr int ASSET_ROW_COLUMN_COUNT = 32;

// Maps positions 0 to 31 of the current row. Positions 21 (artwork bytes, turned into a
// data URL) and 23 (artwork hash) are read leniently: any failure there leaves the field
// absent. Every other position must hold its exact storage class (NULL only where the
// field is optional, valid UTF-8 for text); the first column that does not fails the row
// with "invalid column type {Type} at index {i}, name: {name}", "invalid UTF-8 text at
// index {i}, name: {name}" or "invalid column index: {i}". Columns are read in the order
// 0, 1, 2, 22, 3-20, 24-31. `metadata_fields` starts empty.
Result<AssetRowDto> map_asset_row(const Statement& row);

// Maps a row of the in-memory index: position 33 (`local_id`, required integer) first,
// then positions 0 to 31 as `map_asset_row`, then 32 (`duration_ms`, optional integer).
// `tags` and `metadata_fields` start empty.
Result<AssetMemoryRow> map_asset_memory_row(const Statement& row);
// The same read in place: the texts point into the statement's current row, valid until
// it steps. The checks and their error texts are those of `map_asset_memory_row`.
Result<AssetMemoryRowRef> map_asset_memory_row_ref(const Statement& row);

// JSON with the field names as keys in field order; absent values are null. For logs and
// tests: the row is handed to the GUI as a plain record.
void to_json(nlohmann::ordered_json& out, const AssetMetadataFieldDto& dto);
void to_json(nlohmann::ordered_json& out, const AssetRowDto& dto);

// ---------------------------------------------------------------------------------------
// Sidebar record of folders

// A folder and the number of assets under it.
struct AssetDirectoryDto {
  std::string path{};
  int64_t asset_count = 0;
  bool operator==(const AssetDirectoryDto&) const = default;
};

// An object with exactly the keys "path" and "asset_count", in that order. (The tag
// record, AssetTagDto, lives with the tag store in asset_tags.h.)
void to_json(nlohmann::ordered_json& out, const AssetDirectoryDto& dto);
// Read back from an object under the same keys (other keys are ignored); a missing key
// or a value of the wrong type fails with a text naming the key.
Result<AssetDirectoryDto> asset_directory_from_json(const nlohmann::json& value);

}  // namespace quillmar::db
