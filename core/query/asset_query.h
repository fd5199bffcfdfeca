#pragma once
// The answer record of every list and search page, the predicates that tell whether a
// scope or filter restricts anything, the process-wide query generation that lets a
// newer request make older ones give up, the catalogue change counter, and the pieces
// every list and search driver shares: the asset statement runner with time-out and
// cancellation. The in-memory index route lives in memory_index_seam.h.
//
// The request records live with their builders: AssetQueryScopeDto, AssetFilterDto and
// AdvancedAssetFilterDto in filter_clauses.h; AssetQueryPageDto, AssetQueryCursorDto and
// AssetQuerySortDto in asset_order.h; AssetQueryDiagnosticsDto in query_settings.h;
// AssetRowDto in asset_rows.h. All are plain values, passed by value and never
// serialised here.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/query/asset_order.h"
#include "core/query/asset_rows.h"
#include "core/db/connection.h"
#include "core/query/filter_clauses.h"
#include "core/db/query_settings.h"
#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// One answered page.
struct AssetQueryResultDto {
  // Number of matching assets; list pages never count it and leave it absent.
  std::optional<uint64_t> total{};
  std::optional<AssetQueryDiagnosticsDto> diagnostics{};
  std::vector<AssetRowDto> rows{};
  // Present only when more rows follow and the default order is in force.
  std::optional<AssetQueryCursorDto> next_cursor{};
  bool has_more = false;
  bool operator==(const AssetQueryResultDto&) const = default;
};

// ---------------------------------------------------------------------------------------
// Query generation (ASSET_QUERY_CANCEL_GENERATION, connection.h)
//
// A request is stamped with the generation current when it is created. Before it does
// any work, and inside long statements, it compares its stamp with the counter; any
// difference means a newer request (or a view reset) superseded it, and it stops with
// the cancellation text. Only inequality matters.

// The current generation (AppDb::asset_query_generation).
uint64_t asset_query_generation();
uint64_t asset_query_generation(const AppDb& db);
// Advances the counter for the GUI (view reset, cancel-older requests, exit) and returns
// the new value. No query function calls it.
uint64_t advance_asset_query_generation();
// Whether `generation` is still the current one.
bool asset_query_generation_is_current(uint64_t generation);
// Ok while `generation` is current, else the cancellation text naming `label`.
Result<void> check_asset_query_generation(uint64_t generation, std::string_view label);

// "已取消旧查询，正在加载“{label}”。"
std::string asset_query_cancelled_text(std::string_view label);
// "数据库查询超过 {seconds} 秒，已停止。请缩小搜索范围或减少筛选条件。" with the time-out
// in seconds as a decimal without trailing zeros (8000 gives 8, 2500 gives 2.5).
std::string asset_query_timeout_text(uint64_t timeout_ms);

// ---------------------------------------------------------------------------------------
// Catalogue change counter

// The `meta` value "assets_version", read on the write connection under the database
// lock: "missing meta key assets_version" when the row is missing, "failed to read meta
// key assets_version: {}" otherwise.
Result<int64_t> assets_version(const AppDb& db);

// ---------------------------------------------------------------------------------------
// Predicates

// True when any holds, in this order: a non-blank entry in `directory_paths`,
// `group_directory_paths` or `project_ids`; `history_paths` present at all (even
// empty); a non-blank entry in `super_tags`; a non-blank `mark_color`; `marked_only`
// true; `rating_min` or `rating_max` present; `favorite_only` true; a non-blank
// `artwork_hash`; `tagged_only` true.
bool asset_query_scope_has_active_values(const AssetQueryScopeDto& scope);
// Whether any scope field other than `project_ids` is active (by the rules above).
bool asset_query_scope_has_active_values_besides_projects(const AssetQueryScopeDto& scope);
// Whether `project_ids` holds an entry that is non-blank after trimming.
bool asset_query_scope_has_project_ids(const AssetQueryScopeDto& scope);
// Whether `directory_paths` or `group_directory_paths` holds a non-blank entry.
bool asset_query_scope_has_directories(const AssetQueryScopeDto& scope);
// True when `filetype` is non-blank; else when any numeric bound or the channel count is
// present, whatever its value; else when `exclude_keywords` yields at least one word.
bool advanced_filter_has_active_values(const AdvancedAssetFilterDto& filter);

// ---------------------------------------------------------------------------------------
// Database file facts the drivers decide by

// LARGE_DATABASE_BYTES and is_large_database_file: core/db/connection.h.

// A folder scope covering more assets than this is broad: on a large database its
// default-order list pages walk the default-order index instead of the path index.
inline constexpr int64_t BROAD_DIRECTORY_SCOPE_ASSETS = 100000;

// What the drivers decide by that tests replace: the size from which a database file is
// large, the broad-scope threshold, the folder count of a scope (empty: the maintained
// folder counts) and the clock of statement deadlines.
struct AssetQueryTuning {
  uint64_t large_database_bytes = LARGE_DATABASE_BYTES;
  int64_t broad_directory_scope_assets = BROAD_DIRECTORY_SCOPE_ASSETS;
  std::function<Result<int64_t>(const Connection&, const std::vector<std::string>&)> directory_scope_asset_count{};
  detail::SteadyNow now = std::chrono::steady_clock::now;
};

// ---------------------------------------------------------------------------------------
// The asset statement runner

// Runs a statement whose columns are those of ASSET_ROW_SELECT_COLUMNS and maps every row
// with `map_asset_row`; with `include_metadata_fields` each row's editable metadata
// fields are then loaded on the same connection (their error replaces the rows).
//
// The time-out is `timeout_ms`, or asset_query_timeout_ms() when absent; 0 runs without
// a progress handler. A generation that is no longer current gives the cancellation
// text without touching the connection. Otherwise a progress handler (every 10,000
// virtual-machine steps) interrupts the statement when the generation moves (the
// cancellation text) or the deadline passes (the time-out text); the handler is removed
// before returning and the connection stays usable. Statement failures: "failed to
// prepare {label}: {}", "failed to query {label}: {}" (binding), "failed to read {label}:
// {}" (a step or a row that does not map). Every parameter is bound as text, in order.
// `now` is the clock of the deadline (tests pass their own).
Result<std::vector<AssetRowDto>> query_assets_with_optional_timeout(
    const Connection& conn, std::string_view sql, std::vector<std::string> params, std::string_view label,
    bool include_metadata_fields, std::optional<uint64_t> timeout_ms, uint64_t generation,
    const detail::SteadyNow& now = std::chrono::steady_clock::now);

// "?1,?2,...,?n" without spaces; empty for 0.
std::string numbered_placeholders(uint64_t n);

// Column 0 of the one row of a parameterless statement; any failure (no row included)
// gives "failed to count database health metric: {}".
Result<int64_t> count_sql(const Connection& conn, std::string_view sql);

}  // namespace quillmar::db
