#include "core/db/maintenance_tasks.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/hash.h"
#include "core/base/log.h"
#include "core/db/backfills.h"
#include "core/db/connection.h"
#include "core/db/files.h"
#include "core/db/library_check.h"
#include "core/db/maintenance.h"
#include "core/db/path_ranges.h"
#include "core/db/query_settings.h"
#include "core/db/schema.h"
#include "core/db/schema_inspection.h"
#include "core/db/search_index_rebuild.h"

namespace quillmar::db {
namespace fs = std::filesystem;
using log::write_stderr;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kFilenameSortIndex = "idx_assets_visible_filename_sort";
constexpr std::string_view kPathSortIndex = "idx_assets_visible_path_nocase_sort";

// The keys' names are constants of the program, passed as ?1..?5.
constexpr std::string_view kHiddenKeysCondition =
    "key_id IN (SELECT id FROM metadata_keys WHERE name IN (?1, ?2, ?3, ?4, ?5))";
constexpr std::string_view kHiddenKeys[] = {"[iXML] Raw", "[BWF] UMID", "(EXML) Raw", "(BWF) UMID", "_UMID"};

// A write transaction of its own, or a savepoint when the caller already holds one. The
// write lock is taken up front so the work never fails half-way on a lock upgrade.
Result<Transaction> begin_write(const Connection& conn, std::string_view savepoint) {
  if (conn.in_transaction()) return Transaction::begin(conn, fmt::format("SAVEPOINT {}", savepoint));
  return Transaction::begin(conn, "BEGIN IMMEDIATE");
}

// A "nothing to do" mark that leaves a row alone when it already records the task as
// done without error, so a library whose derived data is current gets no write from the
// pass (the row keeps the figures of the run that did the work).
Result<void> mark_done_unless_recorded(const Connection& conn, std::string_view task, int64_t processed,
                                       std::optional<int64_t> total, std::string_view message) {
  auto table = sqlite_object_exists(conn, "table", "database_maintenance_tasks");
  if (table && *table) {
    auto stmt = conn.prepare(
        "SELECT 1 FROM database_maintenance_tasks WHERE task = ?1 AND status = 'done' AND error IS NULL");
    if (stmt && stmt->bind(1, task)) {
      if (auto row = stmt->step(); row && *row) return ok();
    }
  }
  return mark_database_maintenance_task(conn, task, "done", processed, total, message);
}

Result<int64_t> count_empty_path_hashes(const Connection& conn) {
  // Two seeks in the hash index whatever the statistics say: statistics taken while the
  // hashes were still empty make the planner read the whole index for the OR instead.
  auto indexed = sqlite_object_exists(conn, "index", "idx_assets_path_hash");
  if (!indexed) return err(fmt::format("failed to count database health metric: {}", indexed.error()));
  auto count = conn.query_i64(
      *indexed ? "SELECT (SELECT COUNT(*) FROM assets INDEXED BY idx_assets_path_hash WHERE path_hash IS NULL)"
                 " + (SELECT COUNT(*) FROM assets INDEXED BY idx_assets_path_hash WHERE path_hash = '')"
               : "SELECT COUNT(*) FROM assets WHERE path_hash IS NULL OR path_hash = ''");
  if (!count) return err(fmt::format("failed to count database health metric: {}", count.error()));
  return count->value_or(0);
}

// Runs one step of the pass; a failure is recorded in the step's row before it ends the
// pass. When the record itself fails, that error replaces the step's.
Result<void> run_pass_step(const Connection& conn, std::string_view task, std::optional<int64_t> failed_total,
                      std::string_view failed_message, const std::function<Result<void>()>& body) {
  auto done = body();
  if (done) return done;
  if (auto marked = mark_database_maintenance_task_failed(conn, task, failed_total, failed_message, done.error());
      !marked) {
    return marked;
  }
  return done;
}

// The current status of the directory-count row, or nothing.
Result<std::optional<std::string>> directory_task_status(const Connection& conn) {
  auto stmt = conn.prepare("SELECT status FROM database_maintenance_tasks WHERE task = ?1");
  if (!stmt) return err(fmt::format("failed to read asset directory maintenance task: {}", stmt.error()));
  if (auto bound = stmt->bind(1, ASSET_DIRECTORIES_REBUILD_TASK); !bound) {
    return err(fmt::format("failed to read asset directory maintenance task: {}", bound.error()));
  }
  auto row = stmt->step();
  if (!row) return err(fmt::format("failed to read asset directory maintenance task: {}", row.error()));
  if (!*row) return std::optional<std::string>{};
  return stmt->column_optional_text(0);
}

// True when the directory-count check finds the counts current and the row already says
// "done": the claim can be left out without a write transaction. Any doubt
// (a read error) answers false and the claim decides.
bool directory_counts_recorded_current(const Connection& conn) {
  auto tasks = sqlite_table_exists(conn, "database_maintenance_tasks");
  if (!tasks || !*tasks) return false;
  auto state = assess_asset_directory_counts(conn, true);
  if (!state || state->status != "done") return false;
  auto stmt = conn.prepare(
      "SELECT 1 FROM database_maintenance_tasks WHERE task = ?1 AND status = 'done' AND error IS NULL");
  if (!stmt || !stmt->bind(1, ASSET_DIRECTORIES_REBUILD_TASK)) return false;
  auto row = stmt->step();
  return row && *row;
}

// Where the fingerprint of the last directory-count check that found the counts current is kept.
constexpr std::string_view kDirectoryCountsCheckedKey = "asset_directories_checked";

// The catalogue's change counter with a digest of the stored directory counts. The
// counter moves with every insert and delete of an asset and every change of its path,
// parse status or deletion mark, so while the fingerprint stays as it was when a check
// found the counts current, they still are. Nothing when the counter's triggers are gone
// (it would not move) or something cannot be read.
std::optional<std::string> directory_counts_fingerprint(const Connection& conn) {
  for (std::string_view trigger :
       {"assets_version_after_insert", "assets_version_after_delete", "assets_version_after_update"}) {
    auto exists = sqlite_object_exists(conn, "trigger", trigger);
    if (!exists || !*exists) return std::nullopt;
  }
  auto version = conn.query_text("SELECT value FROM meta WHERE key = 'assets_version'");
  if (!version || !*version) return std::nullopt;
  auto rows = conn.prepare(
      "SELECT typeof(path), path, typeof(asset_count), asset_count FROM asset_directories ORDER BY path");
  if (!rows) return std::nullopt;
  std::vector<std::string> parts{**version};
  while (true) {
    auto row = rows->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    for (int column = 0; column < 4; ++column) parts.push_back(rows->column_text(column));
  }
  const std::vector<std::string_view> views(parts.begin(), parts.end());
  return hash::parts_sha256_hex("asset-directories-1", views);
}

// Whether the counts were found current at this fingerprint and the row still says so.
bool directory_counts_unchanged(const Connection& conn, const std::string& fingerprint) {
  auto stmt = conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM meta WHERE key = ?1 AND value = ?2) AND EXISTS(SELECT 1 FROM"
      " database_maintenance_tasks WHERE task = ?3 AND status = 'done' AND error IS NULL)");
  if (!stmt || !stmt->bind_all(kDirectoryCountsCheckedKey, fingerprint, ASSET_DIRECTORIES_REBUILD_TASK)) return false;
  auto row = stmt->step();
  return row && *row && stmt->column_i64(0) != 0;
}

// Inside the claim, once the counts are current: the fingerprint the next pass compares.
// A failure only costs that pass the full check.
void record_directory_counts_checked(const Connection& conn) {
  auto fingerprint = directory_counts_fingerprint(conn);
  if (!fingerprint) return;
  auto stmt = conn.prepare(
      "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (stmt && stmt->bind_all(kDirectoryCountsCheckedKey, *fingerprint)) (void)stmt->run();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Sort indexes

Result<void> analyze_large_asset_sort_indexes_if_needed(const Connection& conn) {
  auto stat = sqlite_table_exists(conn, "sqlite_stat1");
  if (!stat) return err(stat.error());
  if (*stat) {
    auto stmt = conn.prepare("SELECT COUNT(*) FROM sqlite_stat1 WHERE idx IN (?1, ?2)");
    if (!stmt) return err(fmt::format("failed to inspect large sort index statistics: {}", stmt.error()));
    if (auto bound = stmt->bind_all(kFilenameSortIndex, kPathSortIndex); !bound) {
      return err(fmt::format("failed to inspect large sort index statistics: {}", bound.error()));
    }
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to inspect large sort index statistics: {}", row.error()));
    if (*row && stmt->column_i64(0) > 1) return ok();
  }
  return exec_or(conn, "ANALYZE idx_assets_visible_filename_sort; ANALYZE idx_assets_visible_path_nocase_sort;",
                 "failed to analyze large sort indexes: {}");
}

Result<void> run_large_asset_sort_index_maintenance(const Connection& conn, const fs::path& database_path) {
  auto has_filename = sqlite_object_exists(conn, "index", kFilenameSortIndex);
  if (!has_filename) return err(has_filename.error());
  auto has_path = sqlite_object_exists(conn, "index", kPathSortIndex);
  if (!has_path) return err(has_path.error());
  if (*has_filename && *has_path) return analyze_large_asset_sort_indexes_if_needed(conn);

  const int64_t total = *has_filename ? 1 : 2;
  const auto started = Clock::now();
  if (auto marked = mark_database_maintenance_task(conn, LARGE_SORT_INDEXES_TASK, "running", 0, total,
                                                   "正在后台构建大库排序索引...");
      !marked) {
    return marked;
  }
  if (!*has_filename) {
    if (auto created = exec_or(conn,
                               fmt::format("CREATE INDEX IF NOT EXISTS {} ON assets(filename COLLATE NOCASE ASC, "
                                           "path COLLATE NOCASE ASC) WHERE {}",
                                           kFilenameSortIndex, VISIBLE_ASSET_CONDITION),
                               "failed to create large filename sort index: {}");
        !created) {
      return created;
    }
    if (auto marked = mark_database_maintenance_task(conn, LARGE_SORT_INDEXES_TASK, "running", 1, int64_t{2},
                                                     "大库文件名排序索引已完成，正在构建路径排序索引...");
        !marked) {
      return marked;
    }
  }
  if (!*has_path) {
    if (auto created = exec_or(conn,
                               fmt::format("CREATE INDEX IF NOT EXISTS {} ON assets(path COLLATE NOCASE ASC, "
                                           "filename COLLATE NOCASE ASC) WHERE {}",
                                           kPathSortIndex, VISIBLE_ASSET_CONDITION),
                               "failed to create large path sort index: {}");
        !created) {
      return created;
    }
  }
  if (auto analyzed = analyze_large_asset_sort_indexes_if_needed(conn); !analyzed) return analyzed;
  if (auto marked = mark_database_maintenance_task(conn, LARGE_SORT_INDEXES_TASK, "done", total, total,
                                                   "大库排序索引已就绪。");
      !marked) {
    return marked;
  }
  write_stderr(fmt::format("[Quillmar][db][maintenance] large asset sort indexes finished path={} elapsed_ms={}",
                           database_path_text(database_path), clock::elapsed_ms(started)));
  return ok();
}

// ---------------------------------------------------------------------------------------
// Search index

Result<bool> fts_resegment_pending(const Connection& conn) {
  auto meta = sqlite_table_exists(conn, "meta");
  if (!meta) return err(fmt::format("failed to read fts_resegment_pending flag: {}", meta.error()));
  if (!*meta) return false;
  auto stmt = conn.prepare("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'fts_resegment_pending'");
  if (!stmt) return err(fmt::format("failed to read fts_resegment_pending flag: {}", stmt.error()));
  auto row = stmt->step();
  if (!row) return err(fmt::format("failed to read fts_resegment_pending flag: {}", row.error()));
  if (!*row) return false;
  if (stmt->is_null(0)) return err("failed to read fts_resegment_pending flag: the stored value is NULL");
  return stmt->column_i64(0) != 0;
}

Result<void> clear_fts_resegment_pending(const Connection& conn) {
  return exec_or(conn, "DELETE FROM meta WHERE key = 'fts_resegment_pending'",
                 "failed to clear fts_resegment_pending flag: {}");
}

Result<void> run_fts_resegment_maintenance(const Connection& conn, const fs::path& database_path) {
  auto fts = sqlite_table_exists(conn, "assets_fts");
  if (!fts) return err(fts.error());
  if (!*fts) return clear_fts_resegment_pending(conn);

  auto total = count_visible_assets(conn);
  if (!total) return err(total.error());
  const auto started = Clock::now();
  if (auto marked = mark_database_maintenance_task(conn, FTS_REBUILD_TASK, "running", 0, *total,
                                                   "正在重建中文搜索索引...");
      !marked) {
    return marked;
  }
  write_stderr(fmt::format("[Quillmar][db][maintenance] fts resegment started path={} total={}",
                           database_path_text(database_path), *total));
  if (auto rebuilt = rebuild_fts_search_index_marking_task(conn, *total); !rebuilt) return rebuilt;
  if (auto cleared = clear_fts_resegment_pending(conn); !cleared) return cleared;
  if (auto marked = mark_database_maintenance_task(conn, FTS_REBUILD_TASK, "done", *total, *total,
                                                   "中文搜索索引重建完成。");
      !marked) {
    return marked;
  }
  write_stderr(fmt::format("[Quillmar][db][maintenance] fts resegment finished path={} total={} elapsed_ms={}",
                           database_path_text(database_path), *total, clock::elapsed_ms(started)));
  return ok();
}

Result<void> run_lyrics_search_backfill_maintenance(const Connection& conn, const fs::path& database_path) {
  const auto started = Clock::now();
  auto first_ids = lyrics_search_asset_ids(conn);
  if (!first_ids) return err(first_ids.error());
  const auto first = static_cast<int64_t>(first_ids->size());
  constexpr std::string_view kRunning = "正在回填字幕搜索索引...";
  constexpr std::string_view kDone = "字幕搜索索引回填完成。";
  if (auto marked = mark_database_maintenance_task(conn, LYRICS_SEARCH_BACKFILL_TASK, "running", 0, first, kRunning);
      !marked) {
    return marked;
  }
  auto log_finished = [&](int64_t total) {
    write_stderr(fmt::format(
        "[Quillmar][db][maintenance] lyrics search backfill finished path={} total={} elapsed_ms={}",
        database_path_text(database_path), total, clock::elapsed_ms(started)));
  };

  auto pending = lyrics_search_backfill_pending(conn);
  if (!pending) return err(pending.error());
  if (!*pending) {
    if (auto marked = mark_database_maintenance_task(conn, LYRICS_SEARCH_BACKFILL_TASK, "done", 0, first, kDone);
        !marked) {
      return marked;
    }
    log_finished(0);
    return ok();
  }

  auto ids = lyrics_search_asset_ids(conn);
  if (!ids) return err(ids.error());
  const auto count = static_cast<int64_t>(ids->size());
  for (int64_t i = 1; i <= count; ++i) {
    if (auto refreshed = refresh_asset_search_text(conn, (*ids)[static_cast<size_t>(i - 1)]); !refreshed) {
      return refreshed;
    }
    if (i == 1 || i == count || i % 500 == 0) {
      if (auto marked = mark_database_maintenance_task(conn, LYRICS_SEARCH_BACKFILL_TASK, "running", i, count,
                                                       kRunning);
          !marked) {
        return marked;
      }
    }
  }
  if (auto cleared = exec_or(conn, "DELETE FROM meta WHERE key = 'lyrics_search_backfill_pending'",
                             "failed to clear lyrics search backfill flag: {}");
      !cleared) {
    return cleared;
  }
  if (auto marked = mark_database_maintenance_task(conn, LYRICS_SEARCH_BACKFILL_TASK, "done", count, first, kDone);
      !marked) {
    return marked;
  }
  log_finished(count);
  return ok();
}

// ---------------------------------------------------------------------------------------
// Statistics

namespace {

// Whether `sqlite_stat1` is missing or empty.
Result<bool> statistics_missing(const Connection& conn) {
  auto stat = sqlite_table_exists(conn, "sqlite_stat1");
  if (!stat) return err(stat.error());
  if (!*stat) return true;
  auto rows = conn.query_i64("SELECT COUNT(*) FROM sqlite_stat1");
  if (!rows) return err(rows.error());
  return rows->value_or(0) == 0;
}

// Whether ANALYZE would tell the planner anything new about `table`, which SQLite's
// optimize listed: an index of it without statistics holds entries, or the table has
// reached 25 times the rows its statistics record (optimize's own threshold). An index
// without entries never gets statistics, as ANALYZE writes none for it (an empty table,
// or a partial index no row meets), so optimize lists its table on every call; such a
// listing alone is no work. Any doubt answers yes.
// `table` is a plain identifier (optimize_has_work checks it).
bool analyze_would_change(const Connection& conn, const std::string& table) {
  auto unanalyzed = conn.prepare(
      "SELECT i.name FROM pragma_index_list(?1) i"
      " WHERE NOT EXISTS (SELECT 1 FROM sqlite_stat1 s WHERE s.tbl = ?1 AND s.idx = i.name)");
  if (!unanalyzed || !unanalyzed->bind(1, table)) return true;
  // The cells on the root page, which comes first; none on it means an empty b-tree. The
  // primary key of a WITHOUT ROWID table is the table's own b-tree, listed by its name.
  auto root_cells = conn.prepare("SELECT ncell FROM dbstat WHERE name = ?1 LIMIT 1");
  if (!root_cells) return true;
  auto empty = [&](const std::string& btree) -> std::optional<bool> {
    root_cells->reset();
    if (!root_cells->bind(1, btree)) return false;
    auto cells = root_cells->step();
    if (!cells) return false;
    if (!*cells) return std::nullopt;
    return root_cells->column_i64(0) == 0;
  };
  while (true) {
    auto row = unanalyzed->step();
    if (!row) return true;
    if (!*row) break;
    auto index_empty = empty(unanalyzed->column_text(0));
    if (!index_empty) index_empty = empty(table);
    if (!index_empty.value_or(false)) return true;
  }

  auto recorded = conn.prepare("SELECT MAX(CAST(stat AS INTEGER)) FROM sqlite_stat1 WHERE tbl = ?1");
  if (!recorded || !recorded->bind(1, table)) return true;
  auto row = recorded->step();
  if (!row || !*row) return true;
  if (recorded->is_null(0) || recorded->column_i64(0) <= 0) {
    // No statistics at all: worth analyzing once the table has rows.
    auto any = conn.query_i64(fmt::format("SELECT EXISTS(SELECT 1 FROM {})", table));
    return !any || any->value_or(1) != 0;
  }
  const int64_t threshold = recorded->column_i64(0) * 25;
  // The rowid span bounds the row count from two index look-ups; only a span that large
  // needs the count itself.
  auto high = conn.query_i64(fmt::format("SELECT MAX(rowid) FROM {}", table));
  auto low = conn.query_i64(fmt::format("SELECT MIN(rowid) FROM {}", table));
  if (high && low && *high && *low && **high - **low + 1 < threshold) return false;
  auto rows = conn.query_i64(fmt::format("SELECT COUNT(*) FROM {}", table));
  return !rows || rows->value_or(threshold) >= threshold;
}

// Whether SQLite's optimize, asked in its report-only form (mask bit 1), lists a table
// whose analysis would change something (see analyze_would_change).
bool optimize_has_work(const Connection& conn) {
  (void)conn.exec("PRAGMA analysis_limit=1000");
  auto report = conn.prepare("PRAGMA optimize(0xffff)");
  if (!report) return true;
  constexpr std::string_view kPrefix = "ANALYZE \"main\".\"";
  std::vector<std::string> tables;
  while (true) {
    auto row = report->step();
    if (!row) return true;
    if (!*row) break;
    const std::string line = report->column_text(0);
    if (!line.starts_with(kPrefix) || !line.ends_with('"')) return true;
    std::string table = line.substr(kPrefix.size(), line.size() - kPrefix.size() - 1);
    if (!is_sql_identifier(table)) return true;
    tables.push_back(std::move(table));
  }
  report->reset();
  for (const auto& table : tables) {
    if (analyze_would_change(conn, table)) return true;
  }
  return false;
}

}  // namespace

Result<void> optimize_database_statistics(const Connection& conn) {
  auto visible = visible_assets_exist(conn);
  if (!visible) return err(visible.error());
  if (*visible) {
    auto missing = statistics_missing(conn);
    if (!missing) return err(fmt::format("failed to analyze database statistics: {}", missing.error()));
    if (*missing) {
      if (auto done = exec_or(conn, "ANALYZE;", "failed to analyze database statistics: {}"); !done) return done;
    }
  }
  return exec_or(conn, "PRAGMA analysis_limit=1000; PRAGMA optimize;", "failed to optimize database statistics: {}");
}

Result<void> run_database_optimize_maintenance(const fs::path& database_path, const Connection& conn) {
  auto tasks = sqlite_table_exists(conn, "database_maintenance_tasks");
  if (!tasks) return err(fmt::format("failed to check optimize debounce state: {}", tasks.error()));
  if (*tasks) {
    auto stmt = conn.prepare(
        "SELECT EXISTS(SELECT 1 FROM database_maintenance_tasks WHERE task = ?1 AND status = 'done'"
        " AND updated_at >= datetime('now', '-30 minutes'))");
    if (!stmt) return err(fmt::format("failed to check optimize debounce state: {}", stmt.error()));
    if (auto bound = stmt->bind(1, DATABASE_OPTIMIZE_TASK); !bound) {
      return err(fmt::format("failed to check optimize debounce state: {}", bound.error()));
    }
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to check optimize debounce state: {}", row.error()));
    if (*row && stmt->column_i64(0) != 0) return ok();
  }

  auto visible = visible_assets_exist(conn);
  if (!visible) return err(visible.error());
  auto missing = statistics_missing(conn);
  if (!missing) return err(fmt::format("failed to analyze database statistics: {}", missing.error()));
  if (*visible && *missing) {
    const auto started = Clock::now();
    if (auto marked = mark_database_maintenance_task(conn, DATABASE_OPTIMIZE_TASK, "running", 0, int64_t{1},
                                                     "正在优化数据库统计信息...");
        !marked) {
      return marked;
    }
    if (auto done = optimize_database_statistics(conn); !done) return done;
    if (auto marked = mark_database_maintenance_task(conn, DATABASE_OPTIMIZE_TASK, "done", 1, int64_t{1},
                                                     "数据库统计信息已优化。");
        !marked) {
      return marked;
    }
    write_stderr(fmt::format("[Quillmar][db][maintenance] database optimize finished path={} elapsed_ms={}",
                             database_path_text(database_path), clock::elapsed_ms(started)));
    return ok();
  }
  // Statistics that an optimize would leave as they are: no call and no write.
  if (!optimize_has_work(conn)) {
    return mark_done_unless_recorded(conn, DATABASE_OPTIMIZE_TASK, 1, int64_t{1}, "数据库统计信息已就绪。");
  }
  if (auto done = optimize_database_statistics(conn); !done) return done;
  return mark_database_maintenance_task(conn, DATABASE_OPTIMIZE_TASK, "done", 1, int64_t{1}, "数据库统计信息已就绪。");
}

// ---------------------------------------------------------------------------------------
// Directory counts

Result<void> rebuild_asset_directory_counts_with_progress(const Connection& conn, const fs::path& database_path) {
  (void)database_path;
  std::map<std::string, int64_t> counts;  // byte order of the directory text
  {
    auto stmt = conn.prepare(fmt::format("SELECT path FROM assets WHERE {}", VISIBLE_ASSET_CONDITION));
    if (!stmt) return err(fmt::format("failed to prepare asset directory rebuild: {}", stmt.error()));
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) {
        return err(fmt::format(fmt::runtime(first ? "failed to query asset directory rebuild: {}"
                                                  : "failed to read asset directory rebuild: {}"),
                               row.error()));
      }
      if (!*row) break;
      if (stmt->is_null(0)) continue;
      ++counts[parent_directory_path(stmt->column_text(0))];
    }
  }
  // One transaction: readers see the old counts until the new ones are complete, and an
  // interruption leaves the old table.
  auto tx = begin_write(conn, "asset_directory_rebuild");
  if (!tx) return err(fmt::format("failed to begin asset directory rebuild: {}", tx.error()));
  if (auto cleared = exec_or(conn, "DELETE FROM asset_directories", "failed to clear asset directory rebuild: {}");
      !cleared) {
    return cleared;
  }
  auto insert = conn.prepare(
      "INSERT INTO asset_directories(path, asset_count, updated_at) VALUES (?1, ?2, datetime('now'))");
  if (!insert) return err(fmt::format("failed to prepare asset directory insert: {}", insert.error()));
  for (const auto& [directory, count] : counts) {
    if (auto done = insert->run_with(directory, count); !done) {
      return err(fmt::format("failed to insert asset directory count: {}", done.error()));
    }
  }
  if (auto committed = tx->commit(); !committed) {
    return err(fmt::format("failed to commit asset directory rebuild: {}", committed.error()));
  }
  return ok();
}

Result<void> run_asset_directory_rebuild_maintenance(const fs::path& database_path, const Connection& conn) {
  auto total = count_visible_assets(conn);
  if (!total) return err(total.error());
  const auto started = Clock::now();
  if (auto marked = mark_database_maintenance_task(conn, ASSET_DIRECTORIES_REBUILD_TASK, "running", 0, *total,
                                                   "正在重建目录索引...");
      !marked) {
    return marked;
  }
  write_stderr(fmt::format("[Quillmar][db][maintenance] asset directory rebuild started path={} total={}",
                           database_path_text(database_path), *total));
  if (auto rebuilt = rebuild_asset_directory_counts_with_progress(conn, database_path); !rebuilt) return rebuilt;
  if (auto marked = mark_database_maintenance_task(conn, ASSET_DIRECTORIES_REBUILD_TASK, "done", *total, *total,
                                                   "目录索引重建完成。");
      !marked) {
    return marked;
  }
  write_stderr(fmt::format("[Quillmar][db][maintenance] asset directory rebuild finished path={} total={} elapsed_ms={}",
                           database_path_text(database_path), *total, clock::elapsed_ms(started)));
  return ok();
}

// ---------------------------------------------------------------------------------------
// Hidden import metadata

namespace {

Result<bool> metadata_tables_exist(const Connection& conn) {
  auto values = sqlite_table_exists(conn, "asset_metadata_values");
  if (!values) return err(values.error());
  auto keys = sqlite_table_exists(conn, "metadata_keys");
  if (!keys) return err(keys.error());
  return *values && *keys;
}

}  // namespace

Result<int64_t> count_hidden_import_metadata_fields(const Connection& conn) {
  auto tables = metadata_tables_exist(conn);
  if (!tables) return err(tables.error());
  if (!*tables) return int64_t{0};
  auto stmt = conn.prepare(fmt::format("SELECT COUNT(*) FROM asset_metadata_values WHERE {}", kHiddenKeysCondition));
  if (!stmt) return err(fmt::format("failed to count hidden metadata fields: {}", stmt.error()));
  if (auto bound = stmt->bind_all(kHiddenKeys[0], kHiddenKeys[1], kHiddenKeys[2], kHiddenKeys[3], kHiddenKeys[4]);
      !bound) {
    return err(fmt::format("failed to count hidden metadata fields: {}", bound.error()));
  }
  auto row = stmt->step();
  if (!row) return err(fmt::format("failed to count hidden metadata fields: {}", row.error()));
  return *row ? stmt->column_i64(0) : int64_t{0};
}

Result<void> run_hidden_metadata_cleanup_maintenance(const fs::path& database_path, const Connection& conn) {
  const auto started = Clock::now();
  auto total = count_hidden_import_metadata_fields(conn);
  if (!total) return err(total.error());
  constexpr std::string_view kDone = "隐藏元数据已清理。";
  if (*total <= 0) return mark_done_unless_recorded(conn, HIDDEN_METADATA_CLEANUP_TASK, 0, int64_t{0}, kDone);
  if (auto marked = mark_database_maintenance_task(conn, HIDDEN_METADATA_CLEANUP_TASK, "running", 0, *total,
                                                   "正在清理隐藏元数据...");
      !marked) {
    return marked;
  }
  int64_t deleted = 0;
  auto tables = metadata_tables_exist(conn);
  if (!tables) return err(tables.error());
  if (*tables) {
    auto removed = run_changes(conn, fmt::format("DELETE FROM asset_metadata_values WHERE {}", kHiddenKeysCondition),
                               kHiddenKeys[0], kHiddenKeys[1], kHiddenKeys[2], kHiddenKeys[3], kHiddenKeys[4]);
    if (!removed) return err(fmt::format("failed to clean hidden metadata fields: {}", removed.error()));
    deleted = *removed;
  }
  if (auto marked = mark_database_maintenance_task(conn, HIDDEN_METADATA_CLEANUP_TASK, "done", deleted, *total, kDone);
      !marked) {
    return marked;
  }
  write_stderr(fmt::format(
      "[Quillmar][db][maintenance] hidden metadata cleanup finished path={} deleted={} total={} elapsed_ms={}",
      database_path_text(database_path), deleted, *total, clock::elapsed_ms(started)));
  return ok();
}

// ---------------------------------------------------------------------------------------
// Path hashes

Result<int64_t> backfill_empty_path_hashes_with_progress(const Connection& conn, const fs::path& database_path) {
  (void)database_path;
  auto has_column = table_column_exists(conn, "assets", "path_hash");
  if (!has_column) return err(has_column.error());
  if (!*has_column) return int64_t{0};
  auto remaining = count_empty_path_hashes(conn);
  if (!remaining) return err(remaining.error());

  int64_t done = 0;
  while (done < *remaining) {
    std::vector<std::pair<int64_t, std::string>> batch;
    {
      auto select = conn.prepare(
          "SELECT rowid, path FROM assets WHERE (path_hash IS NULL OR path_hash = '') AND path IS NOT NULL"
          " ORDER BY rowid LIMIT ?1");
      if (!select) return err(fmt::format("准备路径索引补全查询失败：{}", select.error()));
      if (auto bound = select->bind(1, PATH_HASH_BACKFILL_BATCH); !bound) {
        return err(fmt::format("查询待补全路径索引失败：{}", bound.error()));
      }
      for (bool first = true;; first = false) {
        auto row = select->step();
        if (!row) {
          return err(fmt::format(fmt::runtime(first ? "查询待补全路径索引失败：{}" : "读取待补全路径索引失败：{}"),
                                 row.error()));
        }
        if (!*row) break;
        batch.emplace_back(select->column_i64(0), select->column_text(1));
      }
    }
    if (batch.empty()) break;

    auto tx = begin_write(conn, "path_hash_backfill");
    if (!tx) return err(fmt::format("启动路径索引补全事务失败：{}", tx.error()));
    auto update = conn.prepare("UPDATE assets SET path_hash = ?2, updated_at = datetime('now') WHERE rowid = ?1");
    if (!update) return err(fmt::format("准备路径索引更新失败：{}", update.error()));
    for (const auto& [rowid, path] : batch) {
      if (auto written = update->run_with(rowid, hash::sha256_hex(path)); !written) {
        return err(fmt::format("更新路径索引失败：{}", written.error()));
      }
    }
    if (auto committed = tx->commit(); !committed) return err(fmt::format("提交路径索引补全失败：{}", committed.error()));
    done += static_cast<int64_t>(batch.size());
  }
  return done;
}

Result<void> run_path_hash_backfill_maintenance(const fs::path& database_path, const Connection& conn) {
  constexpr std::string_view kReady = "路径索引已就绪。";
  auto has_column = table_column_exists(conn, "assets", "path_hash");
  if (!has_column) return err(has_column.error());
  if (!*has_column) return mark_done_unless_recorded(conn, PATH_HASH_BACKFILL_TASK, 0, int64_t{0}, kReady);
  auto total = count_empty_path_hashes(conn);
  if (!total) return err(total.error());
  if (*total <= 0) return mark_done_unless_recorded(conn, PATH_HASH_BACKFILL_TASK, 0, int64_t{0}, kReady);

  const auto started = Clock::now();
  if (auto marked = mark_database_maintenance_task(conn, PATH_HASH_BACKFILL_TASK, "running", 0, *total,
                                                   "正在补全路径索引...");
      !marked) {
    return marked;
  }
  auto updated = backfill_empty_path_hashes_with_progress(conn, database_path);
  if (!updated) return err(updated.error());
  if (auto marked = mark_database_maintenance_task(conn, PATH_HASH_BACKFILL_TASK, "done", *updated, *total,
                                                   "路径索引补全完成。");
      !marked) {
    return marked;
  }
  write_stderr(fmt::format(
      "[Quillmar][db][maintenance] path_hash backfill finished path={} processed={} total={} elapsed_ms={}",
      database_path_text(database_path), *updated, *total, clock::elapsed_ms(started)));
  return ok();
}

// ---------------------------------------------------------------------------------------
// The pass

namespace {

std::mutex& pass_seam_mutex() {
  static std::mutex mutex;
  return mutex;
}
detail::BackgroundMaintenanceSeam& pass_seam() {
  static detail::BackgroundMaintenanceSeam seam;
  return seam;
}
void at_pass_seam(detail::BackgroundMaintenanceSeamPoint point, const fs::path& database_path,
                  const BackgroundMaintenanceStop* stop) {
  detail::BackgroundMaintenanceSeam seam;
  {
    std::lock_guard lock(pass_seam_mutex());
    seam = pass_seam();
  }
  if (seam) seam(point, database_path, stop);
}

// How many virtual machine steps a statement of the pass runs between two looks at the
// stop request.
constexpr int kStopCheckInstructions = 4096;

int interrupt_when_stopped(void* stop) {
  return static_cast<const BackgroundMaintenanceStop*>(stop)->requested() ? 1 : 0;
}

// The pass's own connection: the caller's busy time-out, and a stop request interrupts
// the statement running (what it was writing rolls back).
Result<Connection> open_pass_connection(const fs::path& database_path, const BackgroundMaintenanceOptions& options) {
  // A pass writes: a library that does not read soundly as it stands is left untouched.
  if (auto readable = require_openable_library(database_path); !readable) return err(readable.error());
  auto opened = open_configured_existing_connection(database_path, "database maintenance", MmapPolicy::FromEnvironment);
  if (!opened) return err(opened.error());
  if (options.busy_timeout_ms) sqlite3_busy_timeout(opened->get(), *options.busy_timeout_ms);
  if (options.stop) {
    sqlite3_progress_handler(opened->get(), kStopCheckInstructions, &interrupt_when_stopped,
                             const_cast<BackgroundMaintenanceStop*>(options.stop));
  }
  return opened;
}

// The steps of one pass on its connection, and how a stop request ends them.
class PassSteps {
 public:
  PassSteps(const Connection& conn, const BackgroundMaintenanceStop* stop) : conn_(conn), stop_(stop) {}

  bool stopped() const { return stop_ && stop_->requested(); }

  // An error that a stop request caused counts as the stop.
  Result<void> or_stopped(Result<void> outcome) const {
    if (!outcome && stopped()) return err(std::string(BACKGROUND_MAINTENANCE_STOPPED));
    return outcome;
  }

  // One step; a stopped pass ends before the next step, and a step that failed because
  // the pass was stopped leaves its row as it was.
  Result<void> step(std::string_view task, std::optional<int64_t> failed_total, std::string_view failed_message,
                    const std::function<Result<void>()>& body) const {
    if (stopped()) return err(std::string(BACKGROUND_MAINTENANCE_STOPPED));
    auto done = body();
    if (!done && stopped()) return err(std::string(BACKGROUND_MAINTENANCE_STOPPED));
    if (done) return done;
    return run_pass_step(conn_, task, failed_total, failed_message, [&] { return done; });
  }

 private:
  const Connection& conn_;
  const BackgroundMaintenanceStop* stop_;
};

Result<void> resegment_fts_if_pending(const Connection& conn, const fs::path& database_path) {
  auto pending = fts_resegment_pending(conn);
  if (!pending) return err(pending.error());
  if (!*pending) return ok();
  return run_fts_resegment_maintenance(conn, database_path);
}

Result<void> backfill_lyrics_search_if_pending(const Connection& conn, const fs::path& database_path) {
  auto pending = lyrics_search_backfill_pending(conn);
  if (!pending) return err(pending.error());
  if (!*pending) return ok();
  return run_lyrics_search_backfill_maintenance(conn, database_path);
}

// The directory-count claim. Counts found current at a fingerprint that has not moved
// since are left without reading the catalogue; without a fingerprint, counts the check
// finds current under a "done" row are left without a write transaction. Otherwise the
// check, the claim and the rebuild run in one write transaction: a second pass waits
// for it and then finds the counts current, so exactly one pass rebuilds, and an
// interrupted rebuild leaves the old counts and the queued row.
Result<void> claim_directory_count_rebuild(const PassSteps& pass, const Connection& conn,
                                           const fs::path& database_path) {
  const auto fingerprint = directory_counts_fingerprint(conn);
  if (fingerprint ? directory_counts_unchanged(conn, *fingerprint) : directory_counts_recorded_current(conn)) {
    return ok();
  }
  auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
  if (!tx) return pass.or_stopped(err(fmt::format("启动素材目录维护失败：{}", tx.error())));
  if (auto prepared = prepare_asset_directory_counts(conn, true); !prepared) return pass.or_stopped(prepared);
  auto status = directory_task_status(conn);
  if (!status) return pass.or_stopped(err(status.error()));
  if (*status == std::optional<std::string>("pending")) {
    if (auto marked = mark_database_maintenance_task(conn, ASSET_DIRECTORIES_REBUILD_TASK, "running", 0,
                                                     std::nullopt, "正在重建目录索引...");
        !marked) {
      return pass.or_stopped(marked);
    }
    if (auto rebuilt = run_asset_directory_rebuild_maintenance(database_path, conn); !rebuilt) {
      tx->rollback();
      if (pass.stopped()) return err(std::string(BACKGROUND_MAINTENANCE_STOPPED));
      if (auto marked = mark_database_maintenance_task_failed(conn, ASSET_DIRECTORIES_REBUILD_TASK, std::nullopt,
                                                              "目录索引重建失败。", rebuilt.error());
          !marked) {
        return marked;
      }
      return rebuilt;
    }
  }
  if (auto now = directory_task_status(conn); now && *now == std::optional<std::string>("done")) {
    record_directory_counts_checked(conn);
  }
  if (auto committed = tx->commit(); !committed) {
    return pass.or_stopped(
        err(fmt::format("failed to commit asset directory maintenance claim: {}", committed.error())));
  }
  return ok();
}

}  // namespace

Result<void> run_background_database_maintenance(const fs::path& database_path,
                                                 const BackgroundMaintenanceOptions& options) {
  const BackgroundMaintenanceStop* stop = options.stop;
  at_pass_seam(detail::BackgroundMaintenanceSeamPoint::before_open, database_path, stop);
  if (stop && stop->requested()) return err(std::string(BACKGROUND_MAINTENANCE_STOPPED));
  auto opened = open_pass_connection(database_path, options);
  if (!opened) return err(opened.error());
  const Connection& conn = *opened;
  const PassSteps pass(conn, stop);
  at_pass_seam(detail::BackgroundMaintenanceSeamPoint::opened, database_path, stop);
  if (pass.stopped()) return err(std::string(BACKGROUND_MAINTENANCE_STOPPED));

  if (is_large_database_file(database_path, options.large_database_bytes)) {
    if (auto done = pass.step(LARGE_SORT_INDEXES_TASK, int64_t{2}, "大库排序索引构建失败。",
                              [&] { return run_large_asset_sort_index_maintenance(conn, database_path); });
        !done) {
      return done;
    }
  }
  if (auto done = pass.step(FTS_REBUILD_TASK, std::nullopt, "中文搜索索引重建失败。",
                            [&] { return resegment_fts_if_pending(conn, database_path); });
      !done) {
    return done;
  }
  if (auto done = pass.step(LYRICS_SEARCH_BACKFILL_TASK, std::nullopt, "字幕搜索索引回填失败。",
                            [&] { return backfill_lyrics_search_if_pending(conn, database_path); });
      !done) {
    return done;
  }
  if (pass.stopped()) return err(std::string(BACKGROUND_MAINTENANCE_STOPPED));
  if (auto done = claim_directory_count_rebuild(pass, conn, database_path); !done) return done;
  if (auto done = pass.step(HIDDEN_METADATA_CLEANUP_TASK, std::nullopt, "隐藏元数据清理失败。",
                            [&] { return run_hidden_metadata_cleanup_maintenance(database_path, conn); });
      !done) {
    return done;
  }
  if (auto done = pass.step(PATH_HASH_BACKFILL_TASK, std::nullopt, "路径索引补全失败。",
                            [&] { return run_path_hash_backfill_maintenance(database_path, conn); });
      !done) {
    return done;
  }
  return pass.step(DATABASE_OPTIMIZE_TASK, std::nullopt, "数据库统计信息优化失败。",
                   [&] { return run_database_optimize_maintenance(database_path, conn); });
}

namespace detail {
void set_background_maintenance_seam(BackgroundMaintenanceSeam seam) {
  std::lock_guard lock(pass_seam_mutex());
  pass_seam() = std::move(seam);
}
}  // namespace detail

}  // namespace quillmar::db
