#pragma once
// The full-text index of the catalogue rebuilt from the asset rows: on request, after an
// import whose index disagrees with the catalogue, and by the repair of health issues;
// plus the clean-up of metadata and tag rows whose asset is gone.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::db {

class AppDb;
class Connection;
struct DatabaseMaintenanceDto;

inline constexpr std::string_view FTS_REBUILD_TASK = "fts_rebuild";

// Drops the three triggers that keep `assets_fts` in step with `assets` (the full-text
// script creates them again).
Result<void> drop_fts_triggers(const Connection& conn);

// The statement that refills `assets_fts` from every visible asset row (segment_cjk of
// each indexed column).
std::string fts_repopulate_sql();

// The statement that adds one entry to `assets_fts`: the rowid as ?1, then the indexed
// columns in index order as ?2 to ?17 (each passed through segment_cjk). One transaction
// of these, in row order, builds the same index as the refill statement.
std::string fts_insert_row_sql();

// The statements that add, and remove with their current values, the entries of the
// visible rows whose rowids ?1 lists as a JSON array, in row order.
std::string fts_insert_listed_rows_sql();
std::string fts_delete_listed_rows_sql();

// The number of entries in the full-text index. `assets_fts` reads its rows from
// `assets`, so "SELECT COUNT(*) FROM assets_fts" counts catalogue rows, deleted ones
// included; the index's own per-entry table tells how many rows are really indexed.
Result<int64_t> count_fts_index_entries(const Connection& conn);

// Brings the search source columns up to date, empties the full-text index, refills it
// and raises "assets_version", all in one transaction (a savepoint when the connection
// is already inside one): readers keep the old index until the commit, and a failure or
// a crash leaves the old index. Fails with "failed to clear search index: {}" when
// `assets_fts` does not exist.
Result<void> rebuild_fts_search_index(const Connection& conn);

// The rebuild; on failure the "fts_rebuild" task row is marked failed with `total`.
Result<void> rebuild_fts_search_index_marking_task(const Connection& conn, int64_t total);

// Deletes the `asset_metadata_values` / `asset_tags` rows whose asset is gone; the rows
// deleted, 0 without touching anything when one of the two tables is missing.
Result<int64_t> cleanup_orphan_asset_metadata_fields(const Connection& conn);
Result<int64_t> cleanup_orphan_asset_tags(const Connection& conn);

// The user's explicit rebuild of the open library's full-text index, under the lifecycle
// lock and the database lock, with its task rows.
Result<DatabaseMaintenanceDto> rebuild_search_index(const AppDb& db);

// After an import: rebuilds the index when its row count differs from the number of
// visible assets. True when it rebuilt; false for the in-memory database, a library
// without `assets_fts` or an index that agrees. Holds only the database lock.
Result<bool> verify_and_repair_fts_index(const AppDb& db, std::string_view reason);

}  // namespace quillmar::db
