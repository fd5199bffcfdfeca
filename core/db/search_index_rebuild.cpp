// The full-text index rebuilt from the catalogue, the orphan clean-ups, and the two
// AppDb entry points that rebuild the index (on request and after an import).
#include "core/db/search_index_rebuild.h"

#include <fmt/format.h>

#include <chrono>

#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/db/backfills.h"
#include "core/db/files.h"
#include "core/db/maintenance.h"
#include "core/db/query_settings.h"
#include "core/db/schema.h"
#include "core/db/schema_inspection.h"
#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::db {

namespace {

Result<bool> both_tables_exist(const Connection& conn, std::string_view first, std::string_view second) {
  auto a = sqlite_object_exists(conn, "table", first);
  if (!a) return err(a.error());
  auto b = sqlite_object_exists(conn, "table", second);
  if (!b) return err(b.error());
  return *a && *b;
}

// `table` is spliced into the SQL unquoted, so it must be a constant name, as in the two callers
// below. `context` is a format string with one {} for the cause.
Result<int64_t> cleanup_orphans(const Connection& conn, std::string_view table, std::string_view context) {
  auto present = both_tables_exist(conn, table, "assets");
  if (!present) return err(present.error());
  if (!*present) return int64_t{0};
  // An asset row that is merely marked deleted still matches, so its rows are kept. A row whose
  // asset_id is NULL equals no local_id and is deleted.
  auto deleted = run_changes(
      conn, fmt::format("DELETE FROM {} WHERE NOT EXISTS (SELECT 1 FROM assets a WHERE a.local_id = {}.asset_id)",
                        table, table));
  if (!deleted) return err(fmt::format(fmt::runtime(context), deleted.error()));
  return *deleted;
}

// "INSERT INTO assets_fts (rowid, <columns>) " and the values: `rowid` and segment_cjk of
// each column as `value(column, n)` names it (n from 1).
// With `command`, "INSERT INTO assets_fts (assets_fts, rowid, <columns>) ", for the
// index's commands ('delete').
template <typename Value>
std::string fts_insert_sql(std::string_view rowid, std::string_view rest, Value value, bool command = false) {
  std::string columns;
  std::string values;
  int n = 0;
  for (auto column : ASSETS_FTS_COLUMNS) {
    columns += fmt::format(", {}", column);
    values += fmt::format(", segment_cjk({})", value(column, ++n));
  }
  return fmt::format("INSERT INTO assets_fts ({}rowid{}) {}{}{}", command ? "assets_fts, " : "", columns, rowid,
                     values, rest);
}

// The rows ?1 lists that the index holds, in row order: FTS5 keeps writes of rising
// rowids in memory and writes them out as one segment.
std::string listed_visible_rows() {
  // IN ignores duplicates in the JSON array, and rowids that are unknown or not visible are
  // skipped without an error.
  return fmt::format(" FROM assets WHERE rowid IN (SELECT value FROM json_each(?1)) AND {} ORDER BY rowid",
                     VISIBLE_ASSET_FTS_CONDITION);
}

std::string_view column_itself(std::string_view column, int) { return column; }

}  // namespace

Result<void> drop_fts_triggers(const Connection& conn) {
  return exec_or(conn,
                 "DROP TRIGGER IF EXISTS assets_fts_ai; DROP TRIGGER IF EXISTS assets_fts_ad; "
                 "DROP TRIGGER IF EXISTS assets_fts_au;",
                 "failed to drop FTS triggers before rebuild: {}");
}

std::string fts_repopulate_sql() {
  return fts_insert_sql("SELECT rowid", fmt::format(" FROM assets WHERE {}", VISIBLE_ASSET_FTS_CONDITION),
                        column_itself);
}

std::string fts_insert_listed_rows_sql() {
  return fts_insert_sql("SELECT rowid", listed_visible_rows(), column_itself);
}

// FTS5 needs the values that were indexed in order to remove an entry, and this statement reads
// them from `assets`. It therefore has to run before the rows are changed or hidden; afterwards it
// would pass the new text or skip the row.
std::string fts_delete_listed_rows_sql() {
  return fts_insert_sql("SELECT 'delete', rowid", listed_visible_rows(), column_itself, true);
}

std::string fts_insert_row_sql() {
  // Parameter 1 is the rowid, so column n binds at n + 1: "filename" is ?2 and "fx_name_tr", the
  // sixteenth, is ?17.
  return fts_insert_sql("VALUES (?1", ")", [](std::string_view, int n) { return fmt::format("?{}", n + 1); });
}

Result<int64_t> count_fts_index_entries(const Connection& conn) {
  auto counted = conn.query_i64("SELECT COUNT(*) FROM assets_fts_docsize");
  if (!counted) return err(fmt::format("failed to count fts rows: {}", counted.error()));
  return counted->value_or(0);
}

Result<void> rebuild_fts_search_index(const Connection& conn) {
  // One transaction for the whole rebuild: other readers see the old index until the
  // commit, and an error or a crash part-way leaves the old index rather than an empty
  // or half-filled one.
  auto transaction = Transaction::begin(conn, conn.in_transaction() ? "SAVEPOINT fts_rebuild" : "BEGIN IMMEDIATE");
  // The returns below that come before commit() abandon the whole rebuild, including the
  // backfilled columns.
  if (!transaction) return err(fmt::format("failed to begin search index rebuild: {}", transaction.error()));

  auto fts_exists = sqlite_object_exists(conn, "table", "assets_fts");
  if (!fts_exists) return err(fts_exists.error());
  // The refill reads the columns these backfills write, so they come first. They also precede
  // 'delete-all', so index entries that their updates cause are wiped and not added twice. Without
  // `assets_fts` they are skipped and the clearing statement reports the error.
  if (*fts_exists) {
    if (auto done = backfill_asset_search_text(conn); !done) return done;
    if (auto done = backfill_asset_fx_name(conn); !done) return done;
  }
  // 'delete-all' is an FTS5 command written as an insert into the column named after the table; it
  // empties the index and leaves the `assets` rows alone.
  if (auto done = exec_or(conn, "INSERT INTO assets_fts(assets_fts) VALUES('delete-all')",
                          "failed to clear search index: {}");
      !done) {
    return done;
  }
  if (auto done = exec_or(conn, fts_repopulate_sql(), "failed to rebuild search index: {}"); !done) return done;
  // Raised in the same transaction, so a reader that sees the new number also sees the new index.
  // Without the meta row this updates nothing and the rebuild still succeeds.
  if (auto done = exec_or(conn, "UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'assets_version'",
                          "failed to bump assets version after search index rebuild: {}");
      !done) {
    return done;
  }
  if (auto done = transaction->commit(); !done) {
    return err(fmt::format("failed to commit search index rebuild: {}", done.error()));
  }
  return ok();
}

Result<void> rebuild_fts_search_index_marking_task(const Connection& conn, int64_t total) {
  auto rebuilt = rebuild_fts_search_index(conn);
  if (rebuilt) return rebuilt;
  // The rebuild's own transaction has ended by now, so this mark is not undone along with it. If
  // marking fails too, both causes are returned, joined by "; "; otherwise the caller gets the
  // rebuild's error unchanged.
  if (auto marked =
          mark_database_maintenance_task_failed(conn, FTS_REBUILD_TASK, total, "搜索索引重建失败。", rebuilt.error());
      !marked) {
    return err(fmt::format("{}; {}", rebuilt.error(), marked.error()));
  }
  return rebuilt;
}

Result<int64_t> cleanup_orphan_asset_metadata_fields(const Connection& conn) {
  return cleanup_orphans(conn, "asset_metadata_values", "failed to clean orphan metadata fields: {}");
}

Result<int64_t> cleanup_orphan_asset_tags(const Connection& conn) {
  return cleanup_orphans(conn, "asset_tags", "failed to clean orphan asset tags: {}");
}

Result<DatabaseMaintenanceDto> rebuild_search_index(const AppDb& db) {
  // Taken before the path is read and before with_connection, and held until the function returns.
  DatabaseLifecycleGuard lifecycle("rebuild_search_index");
  const auto started = std::chrono::steady_clock::now();
  const auto path = db.current_path();
  return db.with_connection([&](const Connection& conn) -> Result<DatabaseMaintenanceDto> {
    // Counts all asset rows, hidden and placeholder ones included, so the total shown in the task
    // row and the log can exceed the number of entries indexed.
    auto counted = conn.query_i64("SELECT COUNT(*) FROM assets");
    if (!counted) return err(fmt::format("failed to count assets: {}", counted.error()));
    const auto total = std::optional<int64_t>(counted->value_or(0));
    if (auto marked = mark_database_maintenance_task(conn, FTS_REBUILD_TASK, "running", 0, *total,
                                                     "正在重建搜索索引...");
        !marked) {
      return err(marked.error());
    }
    // On failure the task row has already been marked failed, so the error is just passed on and
    // the "done" mark is not reached.
    if (auto done = rebuild_fts_search_index_marking_task(conn, *total); !done) return err(done.error());
    if (auto marked =
            mark_database_maintenance_task(conn, FTS_REBUILD_TASK, "done", *total, *total, "搜索索引重建完成。");
        !marked) {
      return err(marked.error());
    }
    diagnostic_log_commands::write_stderr("[Quillmar][db] fts rebuild path={} assets={} elapsed_ms={}", database_path_text(path), *total,
                 clock::elapsed_ms(started));
    return DatabaseMaintenanceDto{"搜索索引已重建。", database_path_text(path)};
  });
}

Result<bool> verify_and_repair_fts_index(const AppDb& db, std::string_view reason) {
  if (is_in_memory_path(db.current_path())) return false;
  return db.with_connection([&](const Connection& conn) -> Result<bool> {
    auto fts_exists = sqlite_object_exists(conn, "table", "assets_fts");
    if (!fts_exists) return err(fts_exists.error());
    if (!*fts_exists) return false;
    // Uses the visible count because hidden rows have no index entry; the full row count would
    // report a mismatch as soon as one asset was deleted.
    auto assets = count_visible_assets(conn);
    if (!assets) return err(assets.error());
    auto fts = count_fts_index_entries(conn);
    if (!fts) return err(fts.error());
    // Compares counts, not contents: 1000 visible assets against 998 entries trigger a rebuild,
    // while equal numbers end here without reading any indexed text.
    if (*fts == *assets) return false;
    const auto started = std::chrono::steady_clock::now();
    diagnostic_log_commands::write_stderr("[Quillmar][db] fts index mismatch reason={} assets={} fts={}; rebuilding", reason, *assets,
                 *fts);
    // The plain rebuild, so a repair after an import writes no task row; its failure reaches the
    // caller as the returned error.
    if (auto done = rebuild_fts_search_index(conn); !done) return err(done.error());
    diagnostic_log_commands::write_stderr("[Quillmar][db] fts index repaired reason={} assets={} elapsed_ms={}", reason, *assets,
                 clock::elapsed_ms(started));
    return true;
  });
}

}  // namespace quillmar::db
