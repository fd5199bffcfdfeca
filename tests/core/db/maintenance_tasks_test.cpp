#include "core/db/maintenance_tasks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/hash.h"
#include "core/db/connection.h"
#include "core/db/maintenance.h"
#include "core/db/schema.h"
#include "tests/support/test_env.h"

namespace quillmar::db::maintenance_tasks_test {
namespace {
namespace fs = std::filesystem;
using quillmar::testing::TempDir;

// One row of `database_maintenance_tasks`. The optional fields keep SQL NULL apart from 0 and from
// empty text: a step that fails before it knows its amount of work has no total.
struct TaskRow {
  std::string status;
  int64_t processed = 0;
  std::optional<int64_t> total;
  std::string message;
  std::optional<std::string> started_at;
  std::optional<std::string> error;
};

// A small library on disk: visible assets in a folder and its sub-folder, one deleted
// asset, and the derived data of a first maintenance pass.
class MaintenancePassTest : public ::testing::Test {
 protected:
  // Only the schema and the four assets are made here. A test that needs a library already brought
  // up to date calls pass() itself.
  void SetUp() override {
    ASSERT_TRUE(apply_current_schema(conn_).has_value());
    for (const char* path : {"/lib/rain.wav", "/lib/wind.wav", "/lib/sub/thunder.wav"}) asset(path, true);
    asset("/lib/gone.wav", false);
    // asset_metadata_values refers to assets by local_id, so damage() needs every asset to have
    // one.
    exec("UPDATE assets SET local_id = rowid WHERE local_id IS NULL");
  }

  // The path also serves as id and file name. A visible asset has NULL in deleted_at; for a
  // deleted one any text will do, as the queries only test for NULL.
  void asset(const std::string& path, bool visible) {
    auto stmt = conn_.prepare(
        "INSERT INTO assets (id, path, filename, imported_at, updated_at, parse_status, deleted_at)"
        " VALUES (?1, ?1, ?1, datetime('now'), datetime('now'), 'ok', ?2)");
    ASSERT_TRUE(stmt.has_value()) << stmt.error();
    ASSERT_TRUE(stmt->bind_all(path, visible ? std::optional<std::string>{} : std::optional<std::string>{"x"}));
    auto run = stmt->run();
    ASSERT_TRUE(run.has_value()) << run.error();
  }

  // The ASSERT ends this helper, not the test that called it: after a failure the test is marked
  // failed but runs on.
  void exec(std::string_view sql) {
    auto done = conn_.exec(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  // Gives -1 when the query fails, has no row or yields NULL. No real count is negative, so a
  // comparison with an expected count then fails too.
  int64_t count(std::string_view sql) {
    auto value = conn_.query_i64(sql);
    EXPECT_TRUE(value.has_value()) << sql << ": " << value.error();
    return value && *value ? **value : -1;
  }

  Result<void> pass(BackgroundMaintenanceOptions options = {}) {
    return run_background_database_maintenance(path_, options);
  }

  // An empty result means that the task has no row, but also that the query failed. Tests use it
  // to show that a step never recorded anything.
  std::optional<TaskRow> task(std::string_view name) {
    auto stmt = conn_.prepare(
        "SELECT status, processed, total, message, started_at, error FROM database_maintenance_tasks WHERE task = ?1");
    if (!stmt || !stmt->bind(1, name)) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return TaskRow{stmt->column_text(0), stmt->column_i64(1), stmt->column_optional_i64(2),
                   stmt->column_text(3), stmt->column_optional_text(4), stmt->column_optional_text(5)};
  }

  // Writes the whole table as text, so one string comparison covers every task. updated_at is
  // included: a row rewritten with the same values still shows, provided that its time was moved
  // back beforehand.
  std::string task_table() {
    std::string all;
    auto stmt = conn_.prepare("SELECT task, status, processed, total, message, updated_at"
                              " FROM database_maintenance_tasks ORDER BY task");
    EXPECT_TRUE(stmt.has_value());
    while (stmt && stmt->step().value_or(false)) {
      for (int i = 0; i < 6; ++i) all += stmt->column_optional_text(i).value_or("NULL") + "|";
      all += "\n";
    }
    return all;
  }

  // SQLite changes this number when another connection commits to the file, not for commits of
  // `conn_` itself. Two readings are comparable only when taken on the same connection.
  int64_t data_version() { return count("PRAGMA data_version"); }

  // Damage every kind of derived data the pass keeps.
  void damage() {
    // The asset stays and only its search entry goes, so the index is short of one visible asset.
    exec("DELETE FROM assets_fts WHERE rowid = (SELECT rowid FROM assets WHERE path = '/lib/rain.wav')");
    exec("UPDATE asset_directories SET asset_count = 7 WHERE path = '/lib'");
    // A missing hash can be NULL or, as in the next statement, empty text. Both must be filled,
    // which gives the backfill its expected count of 2.
    exec("UPDATE assets SET path_hash = NULL WHERE path = '/lib/wind.wav'");
    exec("UPDATE assets SET path_hash = '' WHERE path = '/lib/sub/thunder.wav'");
    // The first two keys are hidden ones, the third is shown to the user. The next statement has
    // no join condition, so the rain asset gets a value for each key; cleanup must remove two and
    // leave one.
    exec("INSERT INTO metadata_keys(name) VALUES ('[iXML] Raw'), ('_UMID'), ('Description')");
    exec("INSERT INTO asset_metadata_values(asset_id, key_id, value)"
         " SELECT a.local_id, k.id, 'x' FROM assets a, metadata_keys k WHERE a.path = '/lib/rain.wav'");
  }

  void expect_derived_data_current() {
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets a WHERE deleted_at IS NULL AND parse_status != 'placeholder'"
                    " AND NOT EXISTS (SELECT 1 FROM assets_fts f WHERE f.rowid = a.rowid)"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH 'rain'"), 1);
    auto stmt = conn_.prepare("SELECT path, asset_count FROM asset_directories ORDER BY path");
    ASSERT_TRUE(stmt.has_value());
    std::vector<std::pair<std::string, int64_t>> dirs;
    while (stmt->step().value_or(false)) dirs.emplace_back(stmt->column_text(0), stmt->column_i64(1));
    // A folder counts only the visible assets directly in it: "/lib" has rain and wind, while
    // thunder counts for "/lib/sub" and the deleted asset for neither.
    EXPECT_EQ(dirs, (std::vector<std::pair<std::string, int64_t>>{{"/lib", 2}, {"/lib/sub", 1}}));
    // There is no filter on deleted_at, so the deleted asset must have a correct hash as well.
    auto hashes = conn_.prepare("SELECT path, path_hash FROM assets WHERE path LIKE '/lib/%'");
    ASSERT_TRUE(hashes.has_value());
    while (hashes->step().value_or(false)) {
      EXPECT_EQ(hashes->column_text(1), hash::sha256_hex(hashes->column_text(0))) << hashes->column_text(0);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM asset_metadata_values v JOIN metadata_keys k ON k.id = v.key_id"
                    " WHERE k.name IN ('[iXML] Raw', '_UMID')"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM asset_metadata_values"), 1);  // the shown field stays
  }

  // The order of these members matters. `path_` is built from `dir_` and `conn_` from `path_`;
  // destruction runs backwards, so the connection closes before the folder is removed.
  TempDir dir_;
  fs::path path_ = dir_.path() / "lib.db";
  Connection conn_ = [&] {
    auto conn = open_configured_connection(path_, "test", MmapPolicy::Off);
    if (!conn) ADD_FAILURE() << conn.error();
    return std::move(*conn);
  }();
};

TEST_F(MaintenancePassTest, RebuildsTheDerivedDataOfADamagedLibrary) {
  ASSERT_TRUE(pass().has_value());
  damage();
  // The flag asks for a full rebuild of the search index, and the pass must delete it once that is
  // done.
  exec("INSERT OR REPLACE INTO meta(key, value) VALUES ('fts_resegment_pending', '1')");
  // Read after damage(), because the updates of `assets` in there can move this counter
  // themselves.
  const int64_t version = count("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'assets_version'");

  auto done = pass();
  ASSERT_TRUE(done.has_value()) << done.error();
  expect_derived_data_current();
  EXPECT_GT(count("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'assets_version'"), version);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key = 'fts_resegment_pending'"), 0);

  struct Expected {
    std::string_view task;
    int64_t processed;
    std::optional<int64_t> total;
    std::string_view message;
  };
  // The search index and the directories are rebuilt from all 3 visible assets, not just the
  // damaged one. The other two steps count only what they repaired: 2 hidden values and 2 hashes.
  for (const Expected& want : {Expected{FTS_REBUILD_TASK, 3, 3, "中文搜索索引重建完成。"},
                               Expected{ASSET_DIRECTORIES_REBUILD_TASK, 3, 3, "目录索引重建完成。"},
                               Expected{HIDDEN_METADATA_CLEANUP_TASK, 2, 2, "隐藏元数据已清理。"},
                               Expected{PATH_HASH_BACKFILL_TASK, 2, 2, "路径索引补全完成。"}}) {
    auto row = task(want.task);
    ASSERT_TRUE(row.has_value()) << want.task;
    EXPECT_EQ(row->status, "done") << want.task;
    EXPECT_EQ(row->processed, want.processed) << want.task;
    EXPECT_EQ(row->total, want.total) << want.task;
    EXPECT_EQ(row->message, want.message) << want.task;
  }
}

// Calls the steps directly on one shared connection, with no pass before them and with the
// directory table emptied completely.
TEST_F(MaintenancePassTest, BareRebuildsRestoreTheirData) {
  damage();
  exec("DELETE FROM asset_directories");
  ASSERT_TRUE(rebuild_fts_search_index(conn_).has_value());
  ASSERT_TRUE(rebuild_asset_directory_counts_with_progress(conn_, path_).has_value());
  ASSERT_TRUE(run_hidden_metadata_cleanup_maintenance(path_, conn_).has_value());
  auto hashed = backfill_empty_path_hashes_with_progress(conn_, path_);
  ASSERT_TRUE(hashed.has_value()) << hashed.error();
  // A lower bound: no pass has run before, so assets that damage() left alone may be without a
  // hash too.
  EXPECT_GE(*hashed, 2);
  expect_derived_data_current();
  // The steps share the caller's connection, so each must end the transactions it opens; one left
  // open would draw the caller's next statements into it.
  EXPECT_FALSE(conn_.in_transaction());
}

// A pass on a current library takes no write lock: it succeeds while another connection
// holds one. After the statistics debounce too, although this small library has empty
// tables and partial indexes, which never get statistics.
TEST_F(MaintenancePassTest, AnUpToDateLibraryGetsNoWrite) {
  ASSERT_TRUE(pass().has_value());
  // The two ages lie on either side of the 30-minute debounce. At 1 minute the statistics step may
  // skip by age alone; at 31 it has to look and find nothing to do.
  for (const char* optimized : {"-1 minutes", "-31 minutes"}) {
    SCOPED_TRACE(optimized);
    exec(fmt::format("UPDATE database_maintenance_tasks SET updated_at = datetime('now', '{}')"
                     " WHERE task = 'database_optimize'",
                     optimized));
    const std::string rows = task_table();
    // Taken after the age was changed. The writer below rolls back without changing anything, so a
    // different number later can only come from a commit by the pass.
    const int64_t before = data_version();
    auto writer = open_configured_connection(path_, "writer", MmapPolicy::Off);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE").has_value());
    BackgroundMaintenanceOptions options;
    // The lock is held by this same thread until the pass returns, so waiting cannot help. A short
    // timeout makes an attempted write fail quickly.
    options.busy_timeout_ms = 20;
    auto again = pass(options);
    ASSERT_TRUE(writer->exec("ROLLBACK").has_value());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(data_version(), before);
    EXPECT_EQ(task_table(), rows);
  }
}

// Whatever changed since the last pass still gets its work from the next one, which
// then leaves the library current for the pass after it.
TEST_F(MaintenancePassTest, ChangesSinceTheLastPassGetTheirWork) {
  using Directories = std::vector<std::pair<std::string, int64_t>>;
  // Each entry is a folder path with its number of visible assets, in path order like the query
  // below.
  struct Case {
    const char* name;
    const char* change;
    Directories directories;
    const char* statistics;  // a query of sqlite_stat1 that must give 1 afterwards, or ""
  };
  // Each change leaves different traces. With the trigger dropped, assets move while the change
  // counter stands still, so a pass that trusted the counter alone would miss it. In the bulk case
  // 3 visible assets become 153; the cast reads the first number of `stat`, the index's entry
  // count, so old statistics of about 3 fail the check for 150.
  const std::vector<Case> cases = {
      {"asset added in a new folder", "INSERT INTO assets (id, path, filename, imported_at, updated_at, parse_status)"
                                      " VALUES ('n', '/new/n.wav', 'n.wav', datetime('now'), datetime('now'), 'ok')",
       {{"/lib", 2}, {"/lib/sub", 1}, {"/new", 1}}, ""},
      {"asset deleted", "UPDATE assets SET deleted_at = 'x' WHERE path = '/lib/wind.wav'", {{"/lib", 1}, {"/lib/sub", 1}},
       ""},
      {"stored count damaged", "UPDATE asset_directories SET asset_count = 7 WHERE path = '/lib'",
       {{"/lib", 2}, {"/lib/sub", 1}}, ""},
      {"moved while the change counter's trigger is gone",
       "DROP TRIGGER assets_version_after_update; UPDATE assets SET path = '/moved/rain.wav' WHERE path = "
       "'/lib/rain.wav'",
       {{"/lib", 1}, {"/lib/sub", 1}, {"/moved", 1}}, ""},
      {"an index without statistics gains entries", "UPDATE assets SET is_favorite = 1",
       {{"/lib", 2}, {"/lib/sub", 1}}, "SELECT COUNT(*) FROM sqlite_stat1 WHERE idx = 'idx_assets_favorite_sort'"},
      {"the catalogue grows 25 times past its statistics",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)"
       " INSERT INTO assets (id, path, filename, imported_at, updated_at, parse_status)"
       " SELECT 'b' || i, '/bulk/' || i || '.wav', i || '.wav', datetime('now'), datetime('now'), 'ok' FROM n",
       {{"/bulk", 150}, {"/lib", 2}, {"/lib/sub", 1}},
       "SELECT CAST(stat AS INTEGER) >= 150 FROM sqlite_stat1 WHERE idx = 'idx_assets_visible_path_prefix'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path copy = dir.path() / "lib.db";
    // Each case works on its own full copy, so a dropped trigger or 150 extra assets do not reach
    // the next case.
    ASSERT_TRUE(conn_.exec(fmt::format("VACUUM INTO '{}'", copy.string())).has_value());
    // Brings the copy up to date first, so the second pass has only the case's change to deal
    // with.
    ASSERT_TRUE(run_background_database_maintenance(copy).has_value());
    auto conn = open_configured_connection(copy, "test", MmapPolicy::Off);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->exec(c.change).has_value());
    // Without this the statistics step would still be within its debounce from the pass just made.
    ASSERT_TRUE(conn->exec("UPDATE database_maintenance_tasks SET updated_at = datetime('now', '-31 minutes')"
                           " WHERE task = 'database_optimize'")
                    .has_value());

    auto done = run_background_database_maintenance(copy);
    ASSERT_TRUE(done.has_value()) << done.error();
    auto rows = conn->prepare("SELECT path, asset_count FROM asset_directories ORDER BY path");
    ASSERT_TRUE(rows.has_value());
    Directories directories;
    while (rows->step().value_or(false)) directories.emplace_back(rows->column_text(0), rows->column_i64(1));
    EXPECT_EQ(directories, c.directories);
    if (*c.statistics) {
      EXPECT_EQ(conn->query_i64(c.statistics).value_or(std::nullopt), 1);
    }

    // The last pass must commit nothing. If the second one had left work undone or recorded it
    // wrongly, this number would move.
    const auto before = conn->query_i64("PRAGMA data_version").value_or(std::nullopt);
    ASSERT_TRUE(run_background_database_maintenance(copy).has_value());
    EXPECT_EQ(conn->query_i64("PRAGMA data_version").value_or(std::nullopt), before);
  }
}

// The table is rebuilt without the NOT NULL rule so that the flag can hold NULL. The pass must
// report that as an error instead of taking it for "not pending", and record the same text in the
// step's row.
TEST_F(MaintenancePassTest, NullResegmentFlagFailsItsStepAndStopsThePass) {
  // The current schema forbids a NULL value; an older or damaged `meta` may hold one.
  exec("CREATE TABLE meta_copy(key TEXT PRIMARY KEY, value TEXT); INSERT INTO meta_copy SELECT * FROM meta;"
       " DROP TABLE meta; PRAGMA legacy_alter_table = ON; ALTER TABLE meta_copy RENAME TO meta;"
       " INSERT INTO meta(key, value) VALUES ('fts_resegment_pending', NULL)");
  auto done = pass();
  ASSERT_FALSE(done.has_value());
  EXPECT_NE(done.error().find("failed to read fts_resegment_pending flag: "), std::string::npos) << done.error();
  auto row = task(FTS_REBUILD_TASK);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->status, "failed");
  EXPECT_EQ(row->message, "中文搜索索引重建失败。");
  // The flag is read before the work is counted, so the total is still unknown and stays NULL.
  EXPECT_EQ(row->total, std::nullopt);
  EXPECT_EQ(row->error, done.error());
  // No earlier pass ran in this test, so a row for one of these steps would mean that the pass
  // went on after the failure.
  for (auto later : {HIDDEN_METADATA_CLEANUP_TASK, PATH_HASH_BACKFILL_TASK, DATABASE_OPTIMIZE_TASK}) {
    EXPECT_FALSE(task(later).has_value()) << later;
  }
}

// The pass has to claim the directory work with a write, and another connection holds the write
// lock. The search index is damaged too, yet the error is the claim's and no task row changes.
TEST_F(MaintenancePassTest, BusyClaimChangesNoRow) {
  ASSERT_TRUE(pass().has_value());
  damage();
  const std::string rows = task_table();
  auto other = open_configured_connection(path_, "writer", MmapPolicy::Off);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").has_value());
  BackgroundMaintenanceOptions options;
  options.busy_timeout_ms = 20;
  auto done = pass(options);
  ASSERT_TRUE(other->exec("ROLLBACK").has_value());
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().starts_with("启动素材目录维护失败：")) << done.error();
  // The busy case is recognised from the error text alone, so the wording of that error is
  // something callers depend on.
  EXPECT_TRUE(is_asset_directory_maintenance_claim_busy(done.error())) << done.error();
  EXPECT_EQ(task_table(), rows);
}

// Both passes may find the wrong count, but only one may rebuild. The other must still succeed, so
// losing the race is not an error.
TEST_F(MaintenancePassTest, ConcurrentPassesRebuildDirectoriesOnce) {
  ASSERT_TRUE(pass().has_value());
  exec("UPDATE asset_directories SET asset_count = 7 WHERE path = '/lib'");
  ::testing::internal::CaptureStderr();
  std::atomic<int> failures{0};
  std::vector<std::thread> passes;
  for (int i = 0; i < 2; ++i) {
    passes.emplace_back([&] {
      if (!run_background_database_maintenance(path_).has_value()) ++failures;
    });
  }
  for (auto& t : passes) t.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures.load(), 0);
  size_t started = 0;
  // Counts the log lines that announce a rebuild. Searching on from `at + 1` steps past the match
  // just found.
  for (size_t at = log.find("asset directory rebuild started"); at != std::string::npos;
       at = log.find("asset directory rebuild started", at + 1)) {
    ++started;
  }
  EXPECT_EQ(started, 1u) << log;
  EXPECT_EQ(count("SELECT asset_count FROM asset_directories WHERE path = '/lib'"), 2);
}

TEST_F(MaintenancePassTest, LargeSortIndexesFollowTheFileSize) {
  const auto size = fs::file_size(path_);
  BackgroundMaintenanceOptions below;
  // The pass itself writes to the file, so the limit is set well above the current size to keep
  // the library below it throughout.
  below.large_database_bytes = size + 1'000'000;
  ASSERT_TRUE(pass(below).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_assets_visible_%_sort'"), 0);
  EXPECT_FALSE(task(LARGE_SORT_INDEXES_TASK).has_value());

  BackgroundMaintenanceOptions large;
  // With a limit of one byte every library counts as large.
  large.large_database_bytes = 1;
  ASSERT_TRUE(pass(large).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'idx_assets_visible_%_sort'"), 2);
  // The new indexes have statistics at once, although the previous pass ran only moments ago, well
  // within 30 minutes.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_stat1 WHERE idx LIKE 'idx_assets_visible_%_sort'"), 2);
  auto row = task(LARGE_SORT_INDEXES_TASK);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->status, "done");
  EXPECT_EQ(row->processed, 2);
  EXPECT_EQ(row->total, 2);

  // Only the path index missing: one index to build.
  exec("DROP INDEX idx_assets_visible_path_nocase_sort");
  // The step counts the indexes it has to build, not those it looks after: one was dropped, so it
  // records 1 of 1 where the full run recorded 2 of 2.
  ASSERT_TRUE(run_large_asset_sort_index_maintenance(conn_, path_).has_value());
  row = task(LARGE_SORT_INDEXES_TASK);
  EXPECT_EQ(row->processed, 1);
  EXPECT_EQ(row->total, 1);
}

TEST_F(MaintenancePassTest, PathHashesAreWrittenInBatches) {
  // Adds 4497 assets to the fixture's 4, which makes 4501 rows without a hash after the next
  // statement.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4497)"
       " INSERT INTO assets (id, path, filename, imported_at, updated_at, parse_status)"
       " SELECT 'b' || i, '/bulk/' || i || '.wav', i || '.wav', datetime('now'), datetime('now'), 'ok' FROM n");
  exec("UPDATE assets SET path_hash = NULL");
  const int64_t empty = count("SELECT COUNT(*) FROM assets WHERE path_hash IS NULL");
  int commits = 0;
  // SQLite calls the hook at each commit of this connection. The comma expression counts and then
  // returns 0; any other value would turn the commit into a rollback.
  sqlite3_commit_hook(
      conn_.get(), [](void* counter) { return ++*static_cast<int*>(counter), 0; }, &commits);
  auto written = backfill_empty_path_hashes_with_progress(conn_, path_);
  // Removed before the checks, since the hook points at the local `commits`.
  sqlite3_commit_hook(conn_.get(), nullptr, nullptr);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, empty);
  // Division rounded up: the last batch, even if partly filled, takes one commit. Progress has to
  // be written in the same transaction as its batch, because a separate commit for it would break
  // this equality.
  EXPECT_EQ(commits, static_cast<int>((empty + PATH_HASH_BACKFILL_BATCH - 1) / PATH_HASH_BACKFILL_BATCH));
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path_hash IS NULL OR path_hash = ''"), 0);
}

TEST_F(MaintenancePassTest, OptimizeDebounce) {
  ASSERT_TRUE(run_database_optimize_maintenance(path_, conn_).has_value());
  EXPECT_EQ(task(DATABASE_OPTIMIZE_TASK)->message, "数据库统计信息已优化。");
  // With the table emptied, any row found later shows that the statistics were really made again,
  // which the task row alone would not.
  exec("DELETE FROM sqlite_stat1");
  // 29 minutes must leave the table empty and 31 must fill it, which puts the limit between the
  // two.
  for (const auto& [age, runs] : std::vector<std::pair<std::string, bool>>{{"-29 minutes", false}, {"-31 minutes", true}}) {
    exec(fmt::format("UPDATE database_maintenance_tasks SET updated_at = datetime('now', '{}')", age));
    ASSERT_TRUE(run_database_optimize_maintenance(path_, conn_).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_stat1") > 0, runs) << age;
  }
}

// Another connection of the program (an import, the watcher) commits while the
// statistics are made: the optimisation waits for its turn instead of failing.
TEST_F(MaintenancePassTest, OptimizeWaitsForAnotherConnectionsWrites) {
  auto other = open_configured_connection(path_, "other", MmapPolicy::Off);
  ASSERT_TRUE(other.has_value()) << other.error();
  std::atomic<bool> stop{false};
  // Each insert is its own transaction, so the write lock is taken and released over and over. An
  // insert that finds the file busy is simply dropped; the load matters here, not the rows.
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      (void)other->exec(fmt::format("INSERT INTO metadata_keys(name) VALUES ('busy {}')", i));
    }
  });
  // Errors are collected instead of asserted in the loop: leaving the test there would destroy a
  // thread not yet joined, which ends the program.
  std::vector<std::string> failures;
  for (int round = 0; round < 40; ++round) {
    (void)conn_.exec("DELETE FROM sqlite_stat1");
    // The statistics were cleared just before, so that the rounds have work to do. That delete may
    // itself lose to the writer, so its result is ignored.
    if (auto done = optimize_database_statistics(conn_); !done) failures.push_back(done.error());
  }
  stop.store(true);
  writer.join();
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(failures.empty()) << failures.size() << " of 40 failed, e.g. " << failures.front();
}

TEST(DbMaintenanceTaskRowTest, FailedMarkKeepsTheRunsClock) {
  TempDir dir;
  auto conn = open_configured_connection(dir.path() / "lib.db", "test", MmapPolicy::Off);
  ASSERT_TRUE(conn.has_value());
  // The task has no row yet. Marking it failed creates one, with started_at NULL because no run
  // was ever recorded.
  ASSERT_TRUE(mark_database_maintenance_task_failed(*conn, "fts_rebuild", std::nullopt, "m", "boom").has_value());
  EXPECT_EQ(conn->query_i64("SELECT started_at IS NULL AND status = 'failed' AND error = 'boom'"
                            " FROM database_maintenance_tasks")
                .value_or(std::nullopt),
            1);
  ASSERT_TRUE(mark_database_maintenance_task(*conn, "fts_rebuild", "running", 3, 5, "r").has_value());
  // A value that no clock would give, so the next check can tell a kept start time from a newly
  // written one.
  ASSERT_TRUE(conn->exec("UPDATE database_maintenance_tasks SET started_at = 'then'").has_value());
  // The row was at 3 of 5. The failure sets processed back to 0, takes the given total of 2 and
  // sets the finish time, but must keep the start of the run.
  ASSERT_TRUE(mark_database_maintenance_task_failed(*conn, "fts_rebuild", 2, "m2", "boom2").has_value());
  EXPECT_EQ(conn->query_i64("SELECT started_at = 'then' AND processed = 0 AND total = 2 AND error = 'boom2'"
                            " AND finished_at IS NOT NULL FROM database_maintenance_tasks")
                .value_or(std::nullopt),
            1);
  // A later success must clear the old error, or a finished task would still show "boom2".
  ASSERT_TRUE(mark_database_maintenance_task(*conn, "fts_rebuild", "done", 2, 2, "d").has_value());
  EXPECT_EQ(conn->query_i64("SELECT error IS NULL FROM database_maintenance_tasks").value_or(std::nullopt), 1);
}

}  // namespace
}  // namespace quillmar::db::maintenance_tasks_test
