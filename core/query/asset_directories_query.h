#pragma once
// The sidebar's folder tree: the stored per-folder counts, the folders that count as the
// library's own territory, the folders of the assets matching a search, the size
// estimate of a folder scope, and the snapshot rows in which the GUI keeps the last
// computed sidebar data together with the catalogue version it was computed at.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/query/asset_rows.h"  // AssetDirectoryDto
#include "core/db/connection.h"
#include "core/query/filter_clauses.h"
#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// One stored row of `directory_tree_snapshot`.
struct DirectoryTreeSnapshot {
  std::string scope_hash{};  // the snapshot key
  std::string payload_json{};
  int64_t assets_version = 0;
  int64_t generated_at = 0;  // Unix seconds
  bool operator==(const DirectoryTreeSnapshot&) const = default;
};

// Snapshot keys the GUI backend writes.
inline constexpr std::string_view DIRECTORY_TREE_SNAPSHOT_KEY = "library-directory-tree:v1";
inline constexpr std::string_view ASSET_TAGS_SNAPSHOT_KEY = "library-asset-tags:v1";
inline constexpr std::string_view UCS_GROUPS_SNAPSHOT_KEY = "library-ucs-groups:v1";

// Folders with a stored count above 0, ordered by path ignoring ASCII case. Reads the
// cached read connection (an in-memory library: the write connection).
Result<std::vector<AssetDirectoryDto>> list_asset_directories(const AppDb& db);

// The stored folders in the same order; when none is stored, the distinct parent folders
// of the visible assets in byte order.
Result<std::vector<std::string>> list_asset_protocol_directories(const AppDb& db);

// The folders of the visible assets matching the text and filters, each with the number
// of matching assets directly in it, in byte order of the path. A text too weak for a
// safe LIKE scan gives an empty list. Without text and without any filter condition the
// stored counts are returned; filters that need no value (favourites only, marked only)
// still restrict the counts. Runs on a read-only connection of its own, under
// QUILLMAR_ASSET_QUERY_TIMEOUT_MS, and gives up with the cancellation text as soon as
// ASSET_QUERY_CANCEL_GENERATION moves away from `generation`. `now` is the clock of the
// time-out.
Result<std::vector<AssetDirectoryDto>> search_asset_directories_at_generation(
    const AppDb& db, std::string_view text, AssetFilterDto filter, AdvancedAssetFilterDto advanced,
    AssetQueryScopeDto scope, uint64_t generation, detail::SteadyNow now = std::chrono::steady_clock::now);

// The stored asset count of each folder and every folder below it (either separator),
// summed over the given normalised folders with saturation; 0 for an empty list. Runs on
// the caller's connection.
Result<int64_t> directory_scope_asset_count(const Connection& conn, const std::vector<std::string>& directory_paths);

// The snapshot stored under `key`, or nothing. On the write connection, so it never sees
// half of a catalogue write.
Result<std::optional<DirectoryTreeSnapshot>> read_directory_tree_snapshot(const AppDb& db, std::string_view key);
// Stores or replaces the snapshot of `key`, stamped with the current Unix time.
Result<void> write_directory_tree_snapshot(const AppDb& db, std::string_view key, std::string_view payload_json,
                                           int64_t assets_version);

}  // namespace quillmar::db
