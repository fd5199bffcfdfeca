/*
 * Runs the upkeep of a library database in two parts. The first part works on a caller's
 * connection: it shrinks the file, keeps a retry cool-down in the meta table, writes task rows and
 * checks the stored directory counts against the catalogue, recording "pending" or "done" for a
 * later rebuild. The second part runs passes on detached threads and tracks them in one
 * process-wide registry under one mutex. Starting a pass adds an entry there, ending it removes
 * the entry and wakes waiters, and a hold on a file stops its passes and keeps later ones from
 * working.
 */
#include "core/db/maintenance.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <limits>
#include <list>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/db/connection.h"
#include "core/db/files.h"
#include "core/db/maintenance_tasks.h"
#include "core/db/path_ranges.h"
#include "core/db/query_settings.h"
#include "core/db/schema_inspection.h"

namespace quillmar::db {
namespace fs = std::filesystem;
using log::write_stderr;

std::mutex DATABASE_LIFECYCLE_LOCK;

// Blocks until the mutex is free, and the text behind `operation` must stay alive that long
// because it is copied only after the lock is taken. The mutex is not recursive, so a thread that
// already has a guard must not make a second one.
DatabaseLifecycleGuard::DatabaseLifecycleGuard(std::string_view operation)
    : lock_(DATABASE_LIFECYCLE_LOCK), operation_(operation) {}

namespace {

constexpr std::string_view kEnsureAssetDirectoriesSql =
    "CREATE TABLE IF NOT EXISTS asset_directories ("
    " path TEXT PRIMARY KEY,"
    " asset_count INTEGER NOT NULL DEFAULT 0,"
    " updated_at TEXT NOT NULL"
    ")";

// `task` as primary key gives one row per task, and the ON CONFLICT(task) clauses below depend on
// that uniqueness.
constexpr std::string_view kEnsureMaintenanceTasksSql =
    "CREATE TABLE IF NOT EXISTS database_maintenance_tasks ("
    " task TEXT PRIMARY KEY,"
    " status TEXT NOT NULL,"
    " processed INTEGER NOT NULL DEFAULT 0,"
    " total INTEGER,"
    " message TEXT NOT NULL DEFAULT '',"
    " started_at TEXT,"
    " finished_at TEXT,"
    " error TEXT,"
    " updated_at TEXT NOT NULL"
    ")";

// A first "running" mark starts the clock and later ones keep it; "pending" re-queues the
// task, so its next run starts the clock afresh.
constexpr std::string_view kMarkTaskSql =
    "INSERT INTO database_maintenance_tasks"
    " (task, status, processed, total, message, started_at, finished_at, error, updated_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5,"
    "  CASE WHEN ?2 = 'running' THEN datetime('now') ELSE NULL END,"
    "  CASE WHEN ?2 IN ('done', 'failed') THEN datetime('now') ELSE NULL END,"
    "  NULL, datetime('now'))"
    " ON CONFLICT(task) DO UPDATE SET"
    "  status = excluded.status,"
    "  processed = excluded.processed,"
    "  total = excluded.total,"
    "  message = excluded.message,"
    "  started_at = CASE"
    "   WHEN excluded.status = 'running' THEN COALESCE(database_maintenance_tasks.started_at, datetime('now'))"
    "   WHEN excluded.status = 'pending' THEN NULL"
    "   ELSE database_maintenance_tasks.started_at END,"
    "  finished_at = CASE WHEN excluded.status IN ('done', 'failed') THEN datetime('now') ELSE NULL END,"
    "  error = NULL,"
    "  updated_at = datetime('now')";

// A failure keeps the clock of the run that failed.
constexpr std::string_view kMarkTaskFailedSql =
    "INSERT INTO database_maintenance_tasks"
    " (task, status, processed, total, message, started_at, finished_at, error, updated_at)"
    " VALUES (?1, 'failed', 0, ?2, ?3, NULL, datetime('now'), ?4, datetime('now'))"
    " ON CONFLICT(task) DO UPDATE SET"
    "  status = 'failed', processed = 0, total = excluded.total, message = excluded.message,"
    "  finished_at = datetime('now'), error = excluded.error, updated_at = datetime('now')";

// Expected counts per parent directory of the visible assets, compared both ways with
// the stored rows; UNION ALL so each directory counts once, in one of the two sets.
constexpr std::string_view kDirectoryMismatchSql =
    "WITH expected AS ("
    " SELECT quillmar_parent_directory(path) AS path, COUNT(*) AS asset_count"
    " FROM assets"
    " WHERE deleted_at IS NULL AND parse_status != 'placeholder'"
    " GROUP BY quillmar_parent_directory(path)"
    ")"
    " SELECT COUNT(*) FROM ("
    " SELECT d.path FROM asset_directories d"
    "  LEFT JOIN expected e ON e.path = d.path"
    "  WHERE d.asset_count != COALESCE(e.asset_count, 0)"
    " UNION ALL"
    " SELECT e.path FROM expected e"
    "  LEFT JOIN asset_directories d ON d.path = e.path"
    "  WHERE d.path IS NULL"
    ")";

Result<int64_t> read_freelist_count(const Connection& conn) {
  auto value = conn.query_i64("PRAGMA freelist_count");
  if (!value) return err(value.error());
  return value->value_or(0);
}

// Whole seconds since the Unix epoch; nothing for a clock set before 1970.
std::optional<int64_t> unix_seconds(std::chrono::system_clock::time_point now) {
  // The cast below rounds toward zero, so without this test half a second before 1970 would pass
  // as second 0.
  if (now < std::chrono::system_clock::time_point{}) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// A decimal signed 64-bit integer: an optional sign, digits only, no spaces, no overflow.
std::optional<int64_t> parse_i64_exact(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so the plus is stripped by hand. The digit
  // test after it keeps "+-5" from being read as -5.
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow and empty text arrive through `ec`. Trailing characters do not, so "12x" is caught by
  // `end` stopping short of the text's end.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// A busy checkpoint is not an error at this level: it comes back as a normal row with `busy` set,
// and the caller has to look at that field.
Result<WalCheckpoint> checkpoint_wal_truncate(const Connection& conn) {
  auto stmt = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!stmt) return err(stmt.error());
  auto row = stmt->step();
  if (!row) return err(row.error());
  if (!*row) return err("wal_checkpoint returned no row");
  return WalCheckpoint{stmt->column_i64(0), stmt->column_i64(1), stmt->column_i64(2)};
}

Result<void> vacuum_in_place(const Connection& conn) {
  // VACUUM builds a full copy of the database in temporary storage; with the connection's
  // in-memory temp store that copy would need RAM the size of the library, so it goes to
  // a temporary file for this statement only.
  (void)conn.exec("PRAGMA temp_store = FILE;");
  // The result is kept rather than returned at once, so that the in-memory temp store is set again
  // after a failed VACUUM too. Changing temp_store drops the connection's temporary tables, so a
  // caller must not rely on any across this call.
  auto vacuum = conn.exec("VACUUM;");
  (void)conn.exec("PRAGMA temp_store = MEMORY;");
  return vacuum;
}

std::string database_size_mb_text(uint64_t size_bytes) {
  // The floor gives an empty or tiny file a readable size: 0 bytes and 4,096 bytes (about 0.0039)
  // both become 0.01.
  const double mebibytes = std::max(static_cast<double>(size_bytes) / 1048576.0, 0.01);
  // fmt's "{}" is the shortest text that reads back as the same double; it only turns to
  // an exponent below 1e-4 or from 1e16 on, which the floor of 0.01 and any real file
  // size keep out of reach.
  return fmt::format("{}", mebibytes);
}

Result<void> reclaim_database_space(const Connection& conn) {
  // SQLite refuses VACUUM inside a transaction; testing first gives a clear error before any
  // checkpoint is tried.
  if (conn.in_transaction()) return err("cannot reclaim database space from within a transaction");

  auto before = checkpoint_wal_truncate(conn);
  if (!before) return err(fmt::format("failed to checkpoint WAL before VACUUM: {}", before.error()));
  // Busy means another connection kept the checkpoint from finishing, so the work stops here,
  // before the costly copy.
  if (before->busy != 0) return err(fmt::format("WAL checkpoint before VACUUM is busy (busy={})", before->busy));

  auto free_pages = read_freelist_count(conn);
  if (!free_pages) return err(fmt::format("failed to read freelist_count before VACUUM: {}", free_pages.error()));
  // With nothing to reclaim this still counts as success, and the WAL has been truncated by the
  // checkpoint above.
  if (*free_pages <= 0) return ok();

  auto vacuum = vacuum_in_place(conn);
  if (!vacuum) {
    return err(fmt::format("failed to VACUUM database: {}", vacuum.error()));
  }
  auto left = read_freelist_count(conn);
  if (!left) return err(fmt::format("failed to read freelist_count after VACUUM: {}", left.error()));
  if (*left > 0) return err(fmt::format("VACUUM completed but left {} free pages", *left));

  // In WAL mode VACUUM writes the rebuilt database through the WAL, so the main file shrinks only
  // once this checkpoint has run. An error from here on therefore comes after the VACUUM itself
  // has succeeded.
  auto after = checkpoint_wal_truncate(conn);
  if (!after) return err(fmt::format("failed to checkpoint WAL after VACUUM: {}", after.error()));
  if (after->busy != 0) return err(fmt::format("WAL checkpoint after VACUUM is busy (busy={})", after->busy));
  return ok();
}

// Each failure answers false, so a broken or unreadable cool-down can delay no reclaim.
bool database_space_reclaim_retry_suppressed(const Connection& conn, const SystemNow& now) {
  auto stmt = conn.prepare("SELECT value FROM meta WHERE key = ?1");
  if (!stmt || !stmt->bind(1, DATABASE_SPACE_RECLAIM_RETRY_KEY)) return false;
  auto row = stmt->step();
  if (!row || !*row || stmt->is_null(0)) return false;
  const auto retry_after = parse_i64_exact(stmt->column_text(0));
  if (!retry_after) return false;
  const auto current = unix_seconds(now());
  if (!current) return false;
  // The comparison is strict: a cool-down recorded at second 1,000,000 stores 1,086,400, which
  // suppresses at 1,086,399 and no longer at 1,086,400.
  return *current < *retry_after;
}

void record_database_space_reclaim_retry(const Connection& conn, const SystemNow& now) {
  // The fallback for a clock before 1970 or a sum that would overflow. Once the clock reads a
  // normal time, this value suppresses retries until clear_database_space_reclaim_retry removes
  // it.
  int64_t retry_after = std::numeric_limits<int64_t>::max();
  // The limit is tested by subtraction, because adding first could itself overflow a signed
  // integer.
  if (const auto current = unix_seconds(now());
      current && *current <= std::numeric_limits<int64_t>::max() - DATABASE_SPACE_RECLAIM_RETRY_SECONDS) {
    retry_after = *current + DATABASE_SPACE_RECLAIM_RETRY_SECONDS;
  }
  // The lambda gathers the prepare, bind and run errors into one result, so a single log line
  // below covers all three.
  auto stored = [&]() -> Result<void> {
    auto stmt = conn.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)");
    if (!stmt) return err(stmt.error());
    // The number is stored as decimal text, the form parse_i64_exact reads back.
    if (auto bound = stmt->bind_all(DATABASE_SPACE_RECLAIM_RETRY_KEY, std::to_string(retry_after)); !bound) {
      return bound;
    }
    return stmt->run();
  }();
  if (!stored)
    write_stderr(fmt::format("[Quillmar][db][space-reclaim] failed to persist retry cooldown: {}", stored.error()));
}

// Deleting a key that is not there succeeds, so this may be called when no cool-down was recorded.
// If the delete fails, the old cool-down stays in force.
void clear_database_space_reclaim_retry(const Connection& conn) {
  auto cleared = [&]() -> Result<void> {
    auto stmt = conn.prepare("DELETE FROM meta WHERE key = ?1");
    if (!stmt) return err(stmt.error());
    if (auto bound = stmt->bind(1, DATABASE_SPACE_RECLAIM_RETRY_KEY); !bound) return bound;
    return stmt->run();
  }();
  if (!cleared)
    write_stderr(fmt::format("[Quillmar][db][space-reclaim] failed to clear retry cooldown: {}", cleared.error()));
}

Result<void> ensure_database_maintenance_tasks_table(const Connection& conn) {
  if (auto created = conn.exec(kEnsureMaintenanceTasksSql); !created) {
    return err(fmt::format("failed to ensure database maintenance tasks table: {}", created.error()));
  }
  return ok();
}

// As an example, "running" at 10:00 and again at 10:05, then "done" at 10:09, leaves started_at
// 10:00 and finished_at 10:09. Another "running" without a "pending" between keeps 10:00 and
// clears finished_at. `status` is not checked here, so a misspelt one is stored and sets neither
// time on a new row.
Result<void> mark_database_maintenance_task(const Connection& conn, std::string_view task, std::string_view status,
                                            int64_t processed, std::optional<int64_t> total,
                                            std::string_view message) {
  // The table has to exist before the upsert is prepared, since SQLite resolves table names at
  // prepare time.
  if (auto ensured = ensure_database_maintenance_tasks_table(conn); !ensured) return ensured;
  auto marked = [&]() -> Result<void> {
    auto stmt = conn.prepare(kMarkTaskSql);
    if (!stmt) return err(stmt.error());
    // The order of the arguments is the numbering ?1 to ?5 in kMarkTaskSql; ?2 is bound once
    // though the statement uses it several times.
    if (auto bound = stmt->bind_all(task, status, processed, total, message); !bound) return bound;
    return stmt->run();
  }();
  if (!marked) return err(fmt::format("failed to mark database maintenance task: {}", marked.error()));
  return ok();
}

// When the task has no row yet, the inserted one has a NULL started_at, as no start was ever
// recorded.
Result<void> mark_database_maintenance_task_failed(const Connection& conn, std::string_view task,
                                                   std::optional<int64_t> total, std::string_view message,
                                                   std::string_view error) {
  if (auto ensured = ensure_database_maintenance_tasks_table(conn); !ensured) return ensured;
  auto marked = [&]() -> Result<void> {
    auto stmt = conn.prepare(kMarkTaskFailedSql);
    if (!stmt) return err(stmt.error());
    // Here ?2 is the total, not the status as in kMarkTaskSql, because "failed" is written into
    // the statement itself.
    if (auto bound = stmt->bind_all(task, total, message, error); !bound) return bound;
    return stmt->run();
  }();
  if (!marked) return err(fmt::format("标记数据库维护任务失败：{}", marked.error()));
  return ok();
}

namespace {

// The visible paths as their own partial index holds them: a few bytes a row, where the
// table scan behind kDirectoryMismatchSql reads every whole catalogue row.
constexpr std::string_view kVisiblePathsByIndexSql =
    "SELECT path FROM assets INDEXED BY idx_assets_visible_path_prefix"
    " WHERE deleted_at IS NULL AND parse_status != 'placeholder'";
// Must stay the same name as in the INDEXED BY clause above, or the existence check would vouch
// for a different index than the query needs.
constexpr std::string_view kVisiblePathIndex = "idx_assets_visible_path_prefix";

// `stored` is set when a table row for the directory is met; entries still false at the end are
// the directories without a row.
struct ExpectedDirectory {
  int64_t asset_count = 0;
  bool stored = false;
};

// The expected side of kDirectoryMismatchSql, counted in memory from the path index.
// Nothing when that index is gone or a path is not valid text: the SQL then answers,
// with the error it gives for such a path.
Result<std::optional<std::unordered_map<std::string, ExpectedDirectory>>> expected_directory_counts(
    const Connection& conn) {
  using Counts = std::unordered_map<std::string, ExpectedDirectory>;
  auto indexed = sqlite_object_exists(conn, "index", kVisiblePathIndex);
  if (!indexed) return err(indexed.error());
  // An empty optional means "let the SQL answer", which differs from an empty map: that one is a
  // real result, a catalogue with no visible assets.
  if (!*indexed) return std::optional<Counts>{};
  auto paths = conn.prepare(kVisiblePathsByIndexSql);
  // INDEXED BY makes prepare fail when the named index cannot serve the query, and that too falls
  // back to the SQL instead of being an error.
  if (!paths) return std::optional<Counts>{};
  Counts counts;
  // Paths come in byte order, so the files of one folder mostly follow each other.
  std::string parent;
  int64_t run = 0;
  auto flush = [&] {
    // Adds rather than assigns, because subfolders can split a folder's run: "a/b/1", "a/c",
    // "a/x/2", "a/z" give "a" two runs of one, together 2. Without the `run > 0` test, a catalogue
    // with no visible paths would gain an entry for the initial `parent`, later counted as a
    // mismatch.
    if (run > 0) counts[parent].asset_count += run;
  };
  while (true) {
    auto stepped = paths->step();
    if (!stepped) return err(stepped.error());
    if (!*stepped) break;
    if (paths->column_type(0) != SQLITE_TEXT) return std::optional<Counts>{};
    // The text is fetched before its byte length, so the length belongs to the UTF-8 form. The
    // pointer is valid only until the next step, which is why `next` is a string of its own.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(paths->get(), 0));
    const std::string_view path(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(paths->get(), 0)));
    if (!utf8::is_valid(path)) return std::optional<Counts>{};
    std::string next = parent_directory_path(path);
    if (run > 0 && next == parent) {
      ++run;
      continue;
    }
    flush();
    parent = std::move(next);
    run = 1;
  }
  // The loop flushes only when the folder changes, so the last run is still uncounted here.
  flush();
  return std::optional<Counts>{std::move(counts)};
}

// kDirectoryMismatchSql's comparison against the counts above: a stored row differs
// when its count is not the expected one (NULL compares as nothing, text or blob as
// different), and every expected directory without a stored row differs.
Result<int64_t> compare_directory_counts(const Connection& conn,
                                         std::unordered_map<std::string, ExpectedDirectory>& expected) {
  // As an example, expected a=2 and b=1 against stored a=3 and c=1 gives 3: "a" has the wrong
  // count, "c" should have 0, and "b" has no row.
  auto stored = conn.prepare("SELECT path, asset_count FROM asset_directories");
  if (!stored) return err(stored.error());
  int64_t mismatches = 0;
  while (true) {
    auto stepped = stored->step();
    if (!stepped) return err(stepped.error());
    if (!*stepped) break;
    ExpectedDirectory* match = nullptr;
    // A path that is not text matches no expected directory, so its row is measured against 0.
    if (stored->column_type(0) == SQLITE_TEXT) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stored->get(), 0));
      auto found = expected.find(
          std::string(bytes ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(stored->get(), 0))));
      if (found != expected.end()) match = &found->second;
    }
    // A stored directory with no visible assets is expected to hold 0, so a leftover row with
    // count 0 is no mismatch.
    const int64_t want = match ? match->asset_count : 0;
    // Set even when the counts differ or the stored count is NULL, so that the final loop does not
    // count the same directory again.
    if (match) match->stored = true;
    switch (stored->column_type(1)) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        if (stored->column_i64(1) != want) ++mismatches;
        break;
      case SQLITE_FLOAT:
        if (stored->column_double(1) != static_cast<double>(want)) ++mismatches;
        break;
      default:
        ++mismatches;
        break;
    }
  }
  for (const auto& [path, directory] : expected) {
    if (!directory.stored) ++mismatches;
  }
  return mismatches;
}

}  // namespace

Result<int64_t> count_directory_mismatches(const Connection& conn) {
  // Comes first because the fallback SQL calls quillmar_parent_directory and could not be prepared
  // without it.
  if (auto registered = register_parent_directory_function(conn); !registered) {
    return err(fmt::format("failed to register directory health function: {}", registered.error()));
  }
  auto expected = expected_directory_counts(conn);
  if (!expected) return err(fmt::format("failed to count directory health mismatches: {}", expected.error()));
  // The outer Result carries query errors and the inner optional says whether the in-memory count
  // was possible, so both have to be tested before the map is used.
  if (*expected) {
    auto compared = compare_directory_counts(conn, **expected);
    if (!compared) return err(fmt::format("failed to count directory health mismatches: {}", compared.error()));
    return *compared;
  }
  auto count = conn.query_i64(kDirectoryMismatchSql);
  if (!count) return err(fmt::format("failed to count directory health mismatches: {}", count.error()));
  return count->value_or(0);
}

Result<AssetDirectoryCountsState> assess_asset_directory_counts(const Connection& conn, bool verify) {
  auto table = sqlite_object_exists(conn, "table", "asset_directories");
  if (!table) return err(table.error());
  // Stays 0 when the table is missing, so missing and empty take the same path below. The views in
  // the returned state point at string literals and outlive this call.
  int64_t stored = 0;
  if (*table) {
    auto counted = conn.query_i64("SELECT COUNT(*) FROM asset_directories");
    if (!counted) return err(fmt::format("failed to count asset directories: {}", counted.error()));
    stored = counted->value_or(0);
  }
  if (stored > 0) {
    // Without `verify` the mere presence of rows is enough for "done"; the cost of reading the
    // catalogue is paid only on request.
    if (verify) {
      auto mismatches = count_directory_mismatches(conn);
      if (!mismatches) return err(mismatches.error());
      if (*mismatches > 0) return AssetDirectoryCountsState{"pending", std::nullopt, "目录索引计数不一致，待后台重建。"};
    }
    return AssetDirectoryCountsState{"done", std::nullopt, "目录索引已就绪。"};
  }
  auto visible = visible_assets_exist(conn);
  if (!visible) return err(visible.error());
  if (*visible) return AssetDirectoryCountsState{"pending", std::nullopt, "目录索引待后台重建。"};
  // This is the one outcome with a known total, 0, and the one that sets `clear_table`.
  return AssetDirectoryCountsState{"done", int64_t{0}, "没有可见素材需要重建目录索引。", true};
}

// Both tables are created before the check, so the DELETE and the task row below have a table to
// work on. The task row is written last, after any clearing has succeeded.
Result<void> prepare_asset_directory_counts(const Connection& conn, bool verify) {
  if (auto created = conn.exec(kEnsureAssetDirectoriesSql); !created) {
    return err(fmt::format("failed to ensure asset directories table: {}", created.error()));
  }
  if (auto ensured = ensure_database_maintenance_tasks_table(conn); !ensured) return ensured;
  auto state = assess_asset_directory_counts(conn, verify);
  if (!state) return err(state.error());
  if (state->clear_table) {
    if (auto cleared = conn.exec("DELETE FROM asset_directories"); !cleared) {
      return err(fmt::format("failed to clear empty asset directories: {}", cleared.error()));
    }
  }
  return mark_database_maintenance_task(conn, ASSET_DIRECTORIES_REBUILD_TASK, state->status, 0, state->total,
                                        state->message);
}

// Both parts must match: a busy error from another step is logged as a failure, not as skipped.
// The phrase searched for has to stay in step with the wording of the claim's error message.
bool is_asset_directory_maintenance_claim_busy(std::string_view error) {
  return error.find("启动素材目录维护失败") != std::string_view::npos && is_sqlite_busy_error(error);
}

BackgroundMaintenancePass startup_maintenance_pass() {
  return [](const fs::path& database_path, const BackgroundMaintenanceStop& stop) {
    BackgroundMaintenanceOptions options;
    // A plain pointer is enough, as the thread's own shared pointer keeps the stop request alive
    // for the whole call.
    options.stop = &stop;
    return run_background_database_maintenance(database_path, options);
  };
}

namespace {

// The passes running now and the files held away from them.
struct RunningPass {
  fs::path path;
  // Shared with the pass's thread, so a hold can set the request from outside while the pass reads
  // it.
  std::shared_ptr<BackgroundMaintenanceStop> stop;
};
// `mutex` guards both `passes` and `held`, and `ended` is waited on with it.
struct RunningPasses {
  std::mutex mutex;
  std::condition_variable ended;  // notified whenever a pass ends
  // A list, because each thread keeps an iterator to its own entry, which must survive other
  // entries being added and erased.
  std::list<RunningPass> passes;
  // One entry per hold, duplicates included: with two holds on one file, releasing the first
  // leaves the file held by the second.
  std::vector<fs::path> held;
};
RunningPasses& running_passes() {
  static auto* passes = new RunningPasses();  // never destroyed: a pass may end during exit
  return *passes;
}

// The same library file: the same spelling, or the same file reached another way (a
// link, "./"), as long as it still exists.
bool same_database_file(const fs::path& a, const fs::path& b) {
  // The comparison of spellings needs no file on disk, so it still matches after the file has been
  // moved away or deleted.
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The caller must have locked `passes.mutex`, since `held` is read without locking here.
bool is_held(const RunningPasses& passes, const fs::path& path) {
  return std::any_of(passes.held.begin(), passes.held.end(),
                     [&](const fs::path& held) { return same_database_file(held, path); });
}

}  // namespace

bool wait_for_background_database_maintenance(std::chrono::milliseconds timeout) {
  auto& passes = running_passes();
  std::unique_lock lock(passes.mutex);
  // Covers the passes of all files, including ones started during the wait. A timeout of zero just
  // reports the present state.
  return passes.ended.wait_for(lock, timeout, [&] { return passes.passes.empty(); });
}

// Only remembers the path; the matching entry in `held` is added by
// hold_background_database_maintenance.
BackgroundMaintenanceHold::BackgroundMaintenanceHold(fs::path database_path) : path_(std::move(database_path)) {}

// std::exchange empties the source. A plain move of the optional would leave it engaged, and its
// destructor would then try to release a hold it no longer owns.
BackgroundMaintenanceHold::BackgroundMaintenanceHold(BackgroundMaintenanceHold&& other) noexcept
    : path_(std::exchange(other.path_, std::nullopt)) {}

BackgroundMaintenanceHold& BackgroundMaintenanceHold::operator=(BackgroundMaintenanceHold&& other) noexcept {
  // Without this test a self-move would release the hold and let passes back to the file.
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, std::nullopt);
  }
  return *this;
}

BackgroundMaintenanceHold::~BackgroundMaintenanceHold() { release(); }

void BackgroundMaintenanceHold::release() {
  // An empty hold returns before locking. Otherwise the registry mutex is taken here, so a thread
  // that already has it must not destroy a live hold.
  if (!path_) return;
  auto& passes = running_passes();
  std::lock_guard lock(passes.mutex);
  // Exact equality is enough, as the entry was pushed from the same path, and erasing a single
  // match leaves other holds alone.
  auto it = std::find(passes.held.begin(), passes.held.end(), *path_);
  if (it != passes.held.end()) passes.held.erase(it);
  path_.reset();
}

Result<BackgroundMaintenanceHold> hold_background_database_maintenance(const fs::path& database_path,
                                                                       std::chrono::milliseconds timeout) {
  auto& passes = running_passes();
  std::unique_lock lock(passes.mutex);
  // Registered before the wait, which gives up the mutex while it sleeps: a pass started in that
  // gap finds the file held and gets its stop request at once.
  passes.held.push_back(database_path);
  BackgroundMaintenanceHold hold(database_path);
  auto running_here = [&] {
    return std::any_of(passes.passes.begin(), passes.passes.end(),
                       [&](const RunningPass& pass) { return same_database_file(pass.path, database_path); });
  };
  // This only sets flags. The passes end on their own at their next look, and the wait below sees
  // them leave the list.
  for (auto& pass : passes.passes) {
    if (same_database_file(pass.path, database_path)) pass.stop->request();
  }
  // On a timeout the hold is given up, but the stop requests stay set, so those passes still end
  // when they next look.
  if (!passes.ended.wait_for(lock, timeout, [&] { return !running_here(); })) {
    lock.unlock();  // the hold's release takes the lock again
    write_stderr(fmt::format("[Quillmar][db][maintenance] background maintenance did not stop path={}",
                             database_path_text(database_path)));
    return err("后台维护仍在运行，请稍后再试。");
  }
  lock.unlock();
  return hold;
}

Result<void> start_background_database_maintenance(const fs::path& database_path,
                                                   std::shared_ptr<const void> keep_alive,
                                                   BackgroundMaintenancePass pass) {
  auto& passes = running_passes();
  auto stop = std::make_shared<BackgroundMaintenanceStop>();
  std::list<RunningPass>::iterator entry;
  {
    // Looking at the holds and adding the entry happen under one lock. So either a new hold finds
    // this pass in the list, or this pass finds the hold; neither can miss the other.
    std::lock_guard lock(passes.mutex);
    // A file held for a move is not to be opened: the pass ends at its first look.
    if (is_held(passes, database_path)) stop->request();
    entry = passes.passes.insert(passes.passes.end(), RunningPass{database_path, stop});
  }
  // Counts the pass as ended on every way out of the thread (or when it never starts).
  auto ended = std::shared_ptr<void>(nullptr, [&passes, entry](void*) {
    // A shared_ptr runs its deleter even for a null pointer, which is what makes this fire. It
    // locks the mutex itself, so the last copy of `ended` must not go away while the mutex is
    // held.
    std::lock_guard lock(passes.mutex);
    passes.passes.erase(entry);
    passes.ended.notify_all();
  });
  try {
    // `keep_alive` and `ended` are not used in the body; being captured ties them to the thread.
    // If the thread cannot be created, the closure is destroyed and the entry leaves the list as
    // well.
    std::thread([path = database_path, keep_alive = std::move(keep_alive), pass = std::move(pass),
                 stop = std::move(stop), ended = std::move(ended)]() mutable {
      Result<void> outcome;
      // An exception leaving a thread's function would terminate the process, so both handlers
      // turn it into an error that is logged below.
      try {
        // An empty `pass` counts as success and does nothing.
        outcome = pass ? pass(path, *stop) : ok();
      } catch (const std::exception& e) {
        outcome = err(fmt::format("background maintenance thread ended abnormally: {}", e.what()));
      } catch (...) {
        outcome = err("background maintenance thread ended abnormally");
      }
      if (outcome) return;
      // Compared as a whole, so a pass must return this text without a prefix; a wrapped one would
      // be logged as a failure.
      if (outcome.error() == BACKGROUND_MAINTENANCE_STOPPED) {
        write_stderr(fmt::format("[Quillmar][db][maintenance] stopped background maintenance path={}",
                                 database_path_text(path)));
      } else if (is_asset_directory_maintenance_claim_busy(outcome.error())) {
        write_stderr(fmt::format(
            "[Quillmar][db][maintenance] skipped background maintenance because database is busy path={} error={}",
            database_path_text(path), outcome.error()));
      } else {
        write_stderr(fmt::format("[Quillmar][db][maintenance] background maintenance failed path={} error={}",
                                 database_path_text(path), outcome.error()));
      }
    }).detach();
  } catch (const std::system_error& e) {
    return err(fmt::format("failed to start background maintenance: {}", e.what()));
  }
  // Success means only that the thread was started; the outcome of the pass goes to the log and
  // not to the caller.
  return ok();
}

}  // namespace quillmar::db
