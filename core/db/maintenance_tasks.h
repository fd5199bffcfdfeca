#pragma once
// The tasks of the background maintenance pass and the pass itself. Each task checks a
// cheap condition first and records its progress in its row of
// `database_maintenance_tasks`; the pass runs them in order on a write connection of its
// own, ends at the first failure after recording it (or, unrecorded, when asked to
// stop), and takes no lock of the application. A library whose derived data is current gets no write from a pass.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"
#include "core/db/connection.h"
#include "core/db/search_index_rebuild.h"  // FTS_REBUILD_TASK and the rebuild the pass runs

namespace quillmar::db {

inline constexpr std::string_view LARGE_SORT_INDEXES_TASK = "asset_large_sort_indexes";
inline constexpr std::string_view LYRICS_SEARCH_BACKFILL_TASK = "lyrics_search_backfill";
inline constexpr std::string_view HIDDEN_METADATA_CLEANUP_TASK = "hidden_metadata_cleanup";
inline constexpr std::string_view PATH_HASH_BACKFILL_TASK = "path_hash_backfill";
inline constexpr std::string_view DATABASE_OPTIMIZE_TASK = "database_optimize";

// Path hashes are written in transactions of at most this many rows.
inline constexpr int64_t PATH_HASH_BACKFILL_BATCH = 2000;

// ---------------------------------------------------------------------------------------
// Sort indexes, search index, statistics

// Creates the partial sort indexes on filename and path when missing (task
// "asset_large_sort_indexes") and makes sure both have statistics.
Result<void> run_large_asset_sort_index_maintenance(const Connection& conn,
                                                    const std::filesystem::path& database_path);
// ANALYZE of both sort indexes unless `sqlite_stat1` holds rows for both.
Result<void> analyze_large_asset_sort_indexes_if_needed(const Connection& conn);

// Whether the `meta` flag "fts_resegment_pending" asks for a re-segmentation: no `meta`
// table or no row is false; a NULL value is an error.
Result<bool> fts_resegment_pending(const Connection& conn);
// Re-segments the full-text index (task "fts_rebuild", through rebuild_fts_search_index_
// marking_task of search_index_rebuild.h) and clears the flag after it.
Result<void> run_fts_resegment_maintenance(const Connection& conn, const std::filesystem::path& database_path);
Result<void> clear_fts_resegment_pending(const Connection& conn);

// Refreshes the search text of every asset with lyrics (task "lyrics_search_backfill"),
// recording progress every 500 assets, then clears the flag.
Result<void> run_lyrics_search_backfill_maintenance(const Connection& conn,
                                                    const std::filesystem::path& database_path);

// Task "database_optimize": at most once per 30 minutes, ANALYZE when statistics are
// missing, else SQLite's own optimize when it finds work.
Result<void> run_database_optimize_maintenance(const std::filesystem::path& database_path, const Connection& conn);
// ANALYZE when visible assets exist without statistics; then "PRAGMA analysis_limit=1000;
// PRAGMA optimize;".
Result<void> optimize_database_statistics(const Connection& conn);

// ---------------------------------------------------------------------------------------
// Directory counts, hidden import metadata, path hashes

// Task "asset_directories_rebuild" around the rebuild; the caller holds the claim.
Result<void> run_asset_directory_rebuild_maintenance(const std::filesystem::path& database_path,
                                                     const Connection& conn);
// Recounts the visible assets per parent directory and replaces `asset_directories` in
// one transaction (a savepoint inside the caller's).
Result<void> rebuild_asset_directory_counts_with_progress(const Connection& conn,
                                                          const std::filesystem::path& database_path);

// Metadata values under the keys imports keep but the program never shows.
Result<int64_t> count_hidden_import_metadata_fields(const Connection& conn);
// Deletes them (task "hidden_metadata_cleanup"); the key rows stay.
Result<void> run_hidden_metadata_cleanup_maintenance(const std::filesystem::path& database_path,
                                                     const Connection& conn);

// Task "path_hash_backfill" around the backfill.
Result<void> run_path_hash_backfill_maintenance(const std::filesystem::path& database_path, const Connection& conn);
// Fills empty `path_hash` values with the SHA-256 of the path, PATH_HASH_BACKFILL_BATCH
// rows per transaction; the number of rows written.
Result<int64_t> backfill_empty_path_hashes_with_progress(const Connection& conn,
                                                         const std::filesystem::path& database_path);

// ---------------------------------------------------------------------------------------
// The pass

class BackgroundMaintenanceStop;  // maintenance.h

// Adjustments for tests; the defaults are the program's.
struct BackgroundMaintenanceOptions {
  uint64_t large_database_bytes = LARGE_DATABASE_BYTES;  // connection.h
  // Replaces the connection's 30-second busy wait.
  std::optional<int> busy_timeout_ms;
  // The pass's stop request (a pass started by start_background_database_maintenance);
  // none: the pass runs to its end.
  const BackgroundMaintenanceStop* stop = nullptr;
};

// One pass over the database file, which must exist (it is never created): sort indexes (large files only), a pending
// re-segmentation, a pending lyrics backfill, the directory-count claim and rebuild,
// hidden metadata, path hashes and statistics. The first failing step ends the pass with
// its error after marking its row failed; a claim that cannot start its transaction
// fails with "启动素材目录维护失败：…" and touches no row.
Result<void> run_background_database_maintenance(const std::filesystem::path& database_path,
                                                 const BackgroundMaintenanceOptions& options = {});

namespace detail {
// Test seam: called by the pass before it opens its connection and once the connection
// is open, with the database file and the pass's stop request (may be null). Empty: none.
enum class BackgroundMaintenanceSeamPoint { before_open, opened };
using BackgroundMaintenanceSeam = std::function<void(BackgroundMaintenanceSeamPoint point,
                                                     const std::filesystem::path& database_path,
                                                     const BackgroundMaintenanceStop* stop)>;
void set_background_maintenance_seam(BackgroundMaintenanceSeam seam);
}  // namespace detail

}  // namespace quillmar::db
