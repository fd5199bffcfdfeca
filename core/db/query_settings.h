#pragma once
// Settings of the asset query engine read from the environment, the diagnostics record
// of an answered page, the visible-asset checks, and the path functions that define an
// asset's folder throughout the library.
//
// Visible asset: a row of `assets` whose `deleted_at` is NULL and whose `parse_status` is
// not 'placeholder'. Every setting is read again on every call, never cached; a malformed
// value silently gives the default.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/path_ranges.h"
#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {

// Which engine answers list and search queries: `Sql` answers with SQL only, `Memory`
// from the in-memory index, `Auto` lets the engine choose.
enum class AssetQueryBackendMode { Auto, Memory, Sql };

// Reads QUILLMAR_ASSET_QUERY_BACKEND on every call: "auto" gives Auto, "memory" and
// "ram" give Memory (trimmed, ASCII case ignored); anything else, blank, unset or
// invalid UTF-8 gives Sql.
AssetQueryBackendMode asset_query_backend_mode();

// The memory-map policy for library files under the current backend: `Off` unless the
// backend is `Sql`, since the in-memory index answers queries itself and a mapping of
// the file would only cost memory.
MmapPolicy asset_query_mmap_policy();

// ---------------------------------------------------------------------------------------
// Query time-outs, in milliseconds; 0 means no time limit.

inline constexpr uint64_t DEFAULT_ASSET_QUERY_TIMEOUT_MS = 8000;
inline constexpr uint64_t DEFAULT_ASSET_MEMORY_INDEX_TIMEOUT_MS = 120000;
inline constexpr uint64_t DEFAULT_ASSET_SORT_QUERY_TIMEOUT_MS = 15000;
inline constexpr uint64_t DEFAULT_ASSET_FTS_QUERY_TIMEOUT_MS = 15000;
inline constexpr uint64_t DEFAULT_ASSET_INDEX_WARMING_SQL_TIMEOUT_MS = 4000;

// The variable `name` read as milliseconds: trimmed of white space, an optional leading
// '+', then one or more ASCII digits and nothing else. Unset, invalid UTF-8, empty, a
// sign alone, any '-', another character or a value beyond 64 bits give `fallback`.
// The value is used unchanged: no bounds, and 0 stays 0.
uint64_t timeout_ms_from_env(const char* name, uint64_t fallback);

// QUILLMAR_ASSET_QUERY_TIMEOUT_MS (8000): one list or search query without a time-out
// of its own.
uint64_t asset_query_timeout_ms();
// QUILLMAR_ASSET_MEMORY_INDEX_TIMEOUT_MS (120000): each query that loads the in-memory index.
uint64_t asset_memory_index_timeout_ms();
// QUILLMAR_ASSET_SORT_QUERY_TIMEOUT_MS (15000): list pages in an order other than the default.
uint64_t asset_sort_query_timeout_ms();
// QUILLMAR_ASSET_FTS_QUERY_TIMEOUT_MS (15000): full-text search queries.
uint64_t asset_fts_query_timeout_ms();
// QUILLMAR_ASSET_INDEX_WARMING_SQL_TIMEOUT_MS (4000): SQL pages answered while the
// in-memory index warms.
uint64_t asset_index_warming_sql_timeout_ms();

// ---------------------------------------------------------------------------------------
// Diagnostics of an answered page

struct AssetQueryDiagnosticsDto {
  // Version of the in-memory index that answered; absent for SQL answers.
  std::optional<uint64_t> index_version{};
  // Strategy name ("sql", "memory_index", "index_warming", the search strategies, ...).
  std::string backend{};
  // Why a faster strategy was not used.
  std::optional<std::string> fallback_reason{};
  // Whole milliseconds from the start of the request, saturating.
  uint64_t elapsed_ms = 0;
  // Whether a full-text expression was used; absent for the in-memory index.
  std::optional<bool> used_fts{};
  bool operator==(const AssetQueryDiagnosticsDto&) const = default;
};

// The diagnostics record of a page whose request started at `started`.
AssetQueryDiagnosticsDto asset_query_diagnostics(std::string backend, std::chrono::steady_clock::time_point started,
                                                 std::optional<uint64_t> index_version, std::optional<bool> used_fts,
                                                 std::optional<std::string> fallback_reason);
// The same with the current instant given.
AssetQueryDiagnosticsDto asset_query_diagnostics_at(std::string backend, std::chrono::steady_clock::time_point started,
                                                    std::chrono::steady_clock::time_point now,
                                                    std::optional<uint64_t> index_version,
                                                    std::optional<bool> used_fts,
                                                    std::optional<std::string> fallback_reason);

// ---------------------------------------------------------------------------------------
// Visible-asset checks

// The number of visible assets; error "failed to count visible assets: {}".
Result<int64_t> count_visible_assets(const Connection& conn);
// Whether any visible asset exists; error "failed to check visible assets: {}".
Result<bool> visible_assets_exist(const Connection& conn);

// ---------------------------------------------------------------------------------------
// Path functions (never fail); parent_directory_path is in path_ranges.h

// The name of the folder that holds a stored path: the last component of its parent,
// trimmed; nothing when that is empty or a drive ("C:").
std::optional<std::string> artwork_folder_name_from_path(std::string_view path);

}  // namespace quillmar::db
