#include "core/db/maintenance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using quillmar::testing::TempDir;

Connection open_db(const fs::path& path) {
  auto conn = open_configured_connection(path, "test", MmapPolicy::FromEnvironment);
  if (!conn) ADD_FAILURE() << conn.error();
  return std::move(*conn);
}

int64_t query_count(const Connection& conn, std::string_view sql) {
  auto value = conn.query_i64(sql);
  EXPECT_TRUE(value.has_value()) << value.error();
  return value && *value ? **value : -1;
}

// Records the statements a connection runs, to see whether VACUUM ran.
class StatementTrace {
 public:
  explicit StatementTrace(const Connection& conn) : conn_(conn) {
    sqlite3_trace_v2(conn.get(), SQLITE_TRACE_STMT, &StatementTrace::on_trace, this);
  }
  ~StatementTrace() { sqlite3_trace_v2(conn_.get(), 0, nullptr, nullptr); }
  bool ran(std::string_view needle) const {
    for (const auto& sql : statements_) {
      if (sql.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static int on_trace(unsigned, void* self, void*, void* text) {
    static_cast<StatementTrace*>(self)->statements_.emplace_back(static_cast<const char*>(text));
    return 0;
  }
  const Connection& conn_;
  std::vector<std::string> statements_;
};

// A database with free pages: rows written and deleted again.
void make_free_pages(const Connection& conn) {
  ASSERT_TRUE(conn.exec("CREATE TABLE IF NOT EXISTS filler (data BLOB);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
                        " INSERT INTO filler SELECT randomblob(4000) FROM n;"
                        "DELETE FROM filler;")
                  .has_value());
  ASSERT_GT(query_count(conn, "PRAGMA freelist_count"), 0);
}

// ---------------------------------------------------------------------------------------
// Checkpoints and space reclaim

TEST(DbMaintenanceTest, CheckpointWalTruncate) {
  TempDir dir;
  Connection conn = open_db(dir.path() / "lib.db");
  ASSERT_TRUE(conn.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);").has_value());
  auto checkpoint = checkpoint_wal_truncate(conn);
  ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error();
  EXPECT_EQ(checkpoint->busy, 0);
  EXPECT_EQ(fs::file_size(dir.path() / "lib.db-wal"), 0u);
}

TEST(DbMaintenanceTest, ReclaimWithoutFreePagesSkipsVacuum) {
  TempDir dir;
  Connection conn = open_db(dir.path() / "lib.db");
  ASSERT_TRUE(conn.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);").has_value());
  StatementTrace trace(conn);
  auto reclaimed = reclaim_database_space(conn);
  ASSERT_TRUE(reclaimed.has_value()) << reclaimed.error();
  EXPECT_TRUE(trace.ran("wal_checkpoint(TRUNCATE)"));
  EXPECT_FALSE(trace.ran("VACUUM"));
}

TEST(DbMaintenanceTest, ReclaimWithFreePagesVacuums) {
  TempDir dir;
  Connection conn = open_db(dir.path() / "lib.db");
  make_free_pages(conn);
  StatementTrace trace(conn);
  auto reclaimed = reclaim_database_space(conn);
  ASSERT_TRUE(reclaimed.has_value()) << reclaimed.error();
  EXPECT_TRUE(trace.ran("VACUUM"));
  EXPECT_EQ(query_count(conn, "PRAGMA freelist_count"), 0);
  EXPECT_EQ(fs::file_size(dir.path() / "lib.db-wal"), 0u);
}

TEST(DbMaintenanceTest, ReclaimRefusesInsideTransaction) {
  TempDir dir;
  Connection conn = open_db(dir.path() / "lib.db");
  make_free_pages(conn);
  auto tx = Transaction::begin(conn);
  ASSERT_TRUE(tx.has_value()) << tx.error();
  auto reclaimed = reclaim_database_space(conn);
  ASSERT_FALSE(reclaimed.has_value());
  EXPECT_EQ(reclaimed.error(), "cannot reclaim database space from within a transaction");
  EXPECT_GT(query_count(conn, "PRAGMA freelist_count"), 0);
}

TEST(DbMaintenanceTest, ReclaimFailsWhenCheckpointIsBusy) {
  TempDir dir;
  const fs::path path = dir.path() / "lib.db";
  Connection conn = open_db(path);
  make_free_pages(conn);
  // A reader holding a snapshot of the log keeps TRUNCATE from resetting it.
  Connection reader = open_db(path);
  auto read_tx = Transaction::begin(reader, "BEGIN DEFERRED");
  ASSERT_TRUE(read_tx.has_value());
  ASSERT_GE(query_count(reader, "SELECT COUNT(*) FROM filler"), 0);
  ASSERT_TRUE(conn.exec("INSERT INTO filler VALUES (x'00'); PRAGMA busy_timeout = 0;").has_value());

  StatementTrace trace(conn);
  auto reclaimed = reclaim_database_space(conn);
  ASSERT_FALSE(reclaimed.has_value());
  EXPECT_EQ(reclaimed.error(), "WAL checkpoint before VACUUM is busy (busy=1)");
  EXPECT_FALSE(trace.ran("VACUUM"));
}

// ---------------------------------------------------------------------------------------
// Retry cool-down

class DbMaintenanceCooldownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(conn_.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)").has_value());
  }
  static SystemNow at(int64_t unix_seconds) {
    return [unix_seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)); };
  }
  void store(const std::string& value) {
    auto stmt = conn_.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt && stmt->bind_all(DATABASE_SPACE_RECLAIM_RETRY_KEY, value) && stmt->run());
  }
  std::optional<std::string> stored() const {
    auto stmt = conn_.prepare("SELECT value FROM meta WHERE key = ?1");
    EXPECT_TRUE(stmt && stmt->bind(1, DATABASE_SPACE_RECLAIM_RETRY_KEY));
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return stmt->column_text(0);
  }

  TempDir dir_;
  Connection conn_ = open_db(dir_.path() / "lib.db");
};

TEST_F(DbMaintenanceCooldownTest, RecordSuppressesForOneDay) {
  constexpr int64_t t = 1'700'000'000;
  EXPECT_FALSE(database_space_reclaim_retry_suppressed(conn_, at(t)));
  record_database_space_reclaim_retry(conn_, at(t));
  EXPECT_EQ(stored(), std::to_string(t + 86400));
  EXPECT_TRUE(database_space_reclaim_retry_suppressed(conn_, at(t)));
  EXPECT_TRUE(database_space_reclaim_retry_suppressed(conn_, at(t + 86399)));
  EXPECT_FALSE(database_space_reclaim_retry_suppressed(conn_, at(t + 86400)));

  clear_database_space_reclaim_retry(conn_);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(database_space_reclaim_retry_suppressed(conn_, at(t)));
}

TEST_F(DbMaintenanceCooldownTest, StoredValueParsing) {
  constexpr int64_t t = 1'000;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2000", true},   {"+2000", true}, {"1001", true},  {"1000", false}, {"-5", false},
      {"", false},      {"2000 ", false}, {" 2000", false}, {"+", false},  {"-", false},
      {"+-2000", false}, {"2e3", false}, {"abc", false},   {"99999999999999999999", false},
  };
  for (const auto& [value, suppressed] : cases) {
    store(value);
    EXPECT_EQ(database_space_reclaim_retry_suppressed(conn_, at(t)), suppressed) << "'" << value << "'";
  }
}

TEST_F(DbMaintenanceCooldownTest, ClockBeforeEpoch) {
  store("2000");
  EXPECT_FALSE(database_space_reclaim_retry_suppressed(conn_, at(-10)));
  record_database_space_reclaim_retry(conn_, at(-10));
  EXPECT_EQ(stored(), std::to_string(std::numeric_limits<int64_t>::max()));
}

TEST(DbMaintenanceTest, CooldownWithoutMetaTableNeverFailsItsCaller) {
  TempDir dir;
  Connection conn = open_db(dir.path() / "lib.db");
  EXPECT_FALSE(database_space_reclaim_retry_suppressed(conn));
  ::testing::internal::CaptureStderr();
  record_database_space_reclaim_retry(conn);
  clear_database_space_reclaim_retry(conn);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Quillmar][db][space-reclaim] failed to persist retry cooldown: no such table: meta"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[Quillmar][db][space-reclaim] failed to clear retry cooldown: no such table: meta"),
            std::string::npos)
      << err;
}

// ---------------------------------------------------------------------------------------
// Task rows and directory counts

struct TaskRow {
  std::string status;
  int64_t processed;
  std::optional<int64_t> total;
  std::string message;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  std::optional<std::string> error;
};

std::optional<TaskRow> task_row(const Connection& conn, std::string_view task) {
  auto stmt = conn.prepare(
      "SELECT status, processed, total, message, started_at, finished_at, error"
      " FROM database_maintenance_tasks WHERE task = ?1");
  EXPECT_TRUE(stmt.has_value()) << stmt.error();
  if (!stmt || !stmt->bind(1, task)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return TaskRow{stmt->column_text(0),          stmt->column_i64(1),          stmt->column_optional_i64(2),
                 stmt->column_text(3),          stmt->column_optional_text(4), stmt->column_optional_text(5),
                 stmt->column_optional_text(6)};
}

TEST(DbMaintenanceTest, MarkDatabaseMaintenanceTask) {
  TempDir dir;
  Connection conn = open_db(dir.path() / "lib.db");

  // The table is created on first use.
  ASSERT_TRUE(mark_database_maintenance_task(conn, "fts_rebuild", "running", 0, 10, "a").has_value());
  auto first = task_row(conn, "fts_rebuild");
  ASSERT_TRUE(first && first->started_at);
  EXPECT_EQ(first->finished_at, std::nullopt);

  ASSERT_TRUE(conn.exec("UPDATE database_maintenance_tasks SET started_at = 'earlier', error = 'boom'").has_value());
  ASSERT_TRUE(mark_database_maintenance_task(conn, "fts_rebuild", "running", 5, 10, "b").has_value());
  auto second = task_row(conn, "fts_rebuild");
  EXPECT_EQ(second->started_at, "earlier");
  EXPECT_EQ(second->processed, 5);
  EXPECT_EQ(second->error, std::nullopt);

  ASSERT_TRUE(mark_database_maintenance_task(conn, "fts_rebuild", "done", 10, std::nullopt, "c").has_value());
  auto done = task_row(conn, "fts_rebuild");
  EXPECT_EQ(done->started_at, "earlier");
  EXPECT_TRUE(done->finished_at.has_value());
  EXPECT_EQ(done->total, std::nullopt);

  ASSERT_TRUE(mark_database_maintenance_task(conn, "fts_rebuild", "pending", 0, std::nullopt, "d").has_value());
  auto pending = task_row(conn, "fts_rebuild");
  EXPECT_EQ(pending->started_at, std::nullopt);
  EXPECT_EQ(pending->finished_at, std::nullopt);
  EXPECT_EQ(pending->message, "d");
}

class DbMaintenanceDirectoryCountsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(apply_current_schema(conn_).has_value()); }

  void asset(const std::string& path, bool visible = true) {
    auto stmt = conn_.prepare(
        "INSERT INTO assets (id, path, filename, imported_at, updated_at, parse_status, deleted_at)"
        " VALUES (?1, ?1, ?1, datetime('now'), datetime('now'), 'ok', ?2)");
    ASSERT_TRUE(stmt.has_value()) << stmt.error();
    ASSERT_TRUE(stmt->bind_all(path, visible ? std::optional<std::string>{} : std::optional<std::string>{"x"}));
    auto run = stmt->run();
    ASSERT_TRUE(run.has_value()) << run.error();
  }
  void directory(const std::string& path, int64_t count) {
    auto stmt =
        conn_.prepare("INSERT INTO asset_directories (path, asset_count, updated_at) VALUES (?1, ?2, datetime('now'))");
    ASSERT_TRUE(stmt && stmt->bind_all(path, count) && stmt->run());
  }
  TaskRow prepared(bool verify) {
    auto result = prepare_asset_directory_counts(conn_, verify);
    EXPECT_TRUE(result.has_value()) << result.error();
    auto row = task_row(conn_, ASSET_DIRECTORIES_REBUILD_TASK);
    EXPECT_TRUE(row.has_value());
    return row.value_or(TaskRow{});
  }

  TempDir dir_;
  Connection conn_ = open_db(dir_.path() / "lib.db");
};

TEST_F(DbMaintenanceDirectoryCountsTest, NoDirectoriesAndNoVisibleAssets) {
  asset("/s/deleted.wav", false);  // beside the placeholder row of a new library
  const TaskRow row = prepared(true);
  EXPECT_EQ(row.status, "done");
  EXPECT_EQ(row.total, 0);
  EXPECT_EQ(row.message, "没有可见素材需要重建目录索引。");
  EXPECT_EQ(query_count(conn_, "SELECT COUNT(*) FROM asset_directories"), 0);
}

TEST_F(DbMaintenanceDirectoryCountsTest, NoDirectoriesWithVisibleAssetsQueuesRebuildEvenUnverified) {
  asset("/s/a.wav");
  const TaskRow row = prepared(false);
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.processed, 0);
  EXPECT_EQ(row.total, std::nullopt);
  EXPECT_EQ(row.message, "目录索引待后台重建。");
}

TEST_F(DbMaintenanceDirectoryCountsTest, StoredCountsChecked) {
  asset("/s/a.wav");
  asset("/s/b.wav");
  asset("/s/sub/c.wav");
  asset("/s/sub/gone.wav", false);
  directory("/s", 2);
  directory("/s/sub", 1);
  directory("/empty", 0);
  EXPECT_EQ(count_directory_mismatches(conn_), 0);
  TaskRow row = prepared(true);
  EXPECT_EQ(row.status, "done");
  EXPECT_EQ(row.total, std::nullopt);
  EXPECT_EQ(row.message, "目录索引已就绪。");

  // One directory without its row and one with a wrong count.
  ASSERT_TRUE(conn_.exec("DELETE FROM asset_directories WHERE path = '/s/sub';"
                         "UPDATE asset_directories SET asset_count = 3 WHERE path = '/empty';")
                  .has_value());
  EXPECT_EQ(count_directory_mismatches(conn_), 2);
  row = prepared(true);
  EXPECT_EQ(row.status, "pending");
  EXPECT_EQ(row.message, "目录索引计数不一致，待后台重建。");

  // Without verification stored rows are trusted.
  row = prepared(false);
  EXPECT_EQ(row.status, "done");
  EXPECT_EQ(row.message, "目录索引已就绪。");
}

// The count reads the visible paths from their index when it exists and falls back to
// one SQL query without it: both routes give the same count, or the same error, for
// each damage.
TEST_F(DbMaintenanceDirectoryCountsTest, MismatchesAreTheSameWithAndWithoutThePathIndex) {
  asset("/s/a.wav");
  asset("/s/b.wav");
  asset("/s/sub/c.wav");
  asset("/t/d.wav");
  asset("/t/gone.wav", false);
  asset("loose.wav");
  directory("/s", 2);
  directory("/s/sub", 1);
  directory("/t", 1);
  directory("", 1);
  directory("/empty", 0);
  struct Case {
    const char* name;
    const char* damage;
    Result<int64_t> want;
  };
  const std::vector<Case> cases = {
      {"healthy", "", int64_t{0}},
      {"wrong count", "UPDATE asset_directories SET asset_count = 5 WHERE path = '/s'", int64_t{1}},
      {"row missing", "DELETE FROM asset_directories WHERE path = '/s/sub'", int64_t{1}},
      {"row for an empty folder", "UPDATE asset_directories SET asset_count = 2 WHERE path = '/empty'", int64_t{1}},
      {"deleted asset counted", "UPDATE asset_directories SET asset_count = 2 WHERE path = '/t'", int64_t{1}},
      {"text count", "UPDATE asset_directories SET asset_count = 'two' WHERE path = '/s'", int64_t{1}},
      {"fractional count", "UPDATE asset_directories SET asset_count = 1.5 WHERE path = '/t'", int64_t{1}},
      {"blob folder name", "UPDATE asset_directories SET path = CAST('/t' AS BLOB) WHERE path = '/t'", int64_t{2}},
      {"path case differs", "UPDATE asset_directories SET path = '/S' WHERE path = '/s'", int64_t{2}},
      {"NULL folder row", "INSERT INTO asset_directories (path, asset_count, updated_at) VALUES (NULL, 3, 'x')",
       int64_t{1}},
      {"placeholder not counted", "UPDATE assets SET parse_status = 'placeholder' WHERE path = '/t/d.wav'",
       int64_t{1}},
      {"path not valid text", "DROP TRIGGER assets_fts_au; UPDATE assets SET path = CAST(x'2f73ff2f652e776176' AS TEXT) WHERE path = '/s/a.wav'",
       err("failed to count directory health mismatches: conversion error: function argument at index 0 is not "
           "valid UTF-8")},
      {"path a blob", "DROP TRIGGER assets_fts_au; UPDATE assets SET path = x'2f732f652e776176' WHERE path = '/s/a.wav'",
       err("failed to count directory health mismatches: invalid function parameter type BLOB at index 0")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(conn_.exec("SAVEPOINT damage").has_value());
    auto damaged = conn_.exec(c.damage);
    ASSERT_TRUE(damaged.has_value()) << damaged.error();
    for (const char* route : {"index", "table"}) {
      SCOPED_TRACE(route);
      if (std::string_view(route) == "table") {
        ASSERT_TRUE(conn_.exec("DROP INDEX idx_assets_visible_path_prefix").has_value());
      }
      auto counted = count_directory_mismatches(conn_);
      ASSERT_EQ(counted.has_value(), c.want.has_value()) << (counted ? "" : counted.error());
      if (counted) EXPECT_EQ(*counted, *c.want);
      else EXPECT_EQ(counted.error(), c.want.error());
    }
    ASSERT_TRUE(conn_.exec("ROLLBACK TO damage; RELEASE damage").has_value());
  }
}

TEST(DbMaintenanceTest, PrepareAssetDirectoryCountsCreatesItsTables) {
  TempDir dir;
  Connection conn = open_db(dir.path() / "lib.db");
  ASSERT_TRUE(conn.exec("CREATE TABLE assets (id TEXT PRIMARY KEY, path TEXT NOT NULL, deleted_at TEXT,"
                        " parse_status TEXT NOT NULL)")
                  .has_value());
  ASSERT_TRUE(prepare_asset_directory_counts(conn, false).has_value());
  auto row = task_row(conn, ASSET_DIRECTORIES_REBUILD_TASK);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->status, "done");
}

TEST(DbMaintenanceTest, PrepareAssetDirectoryCountsReportsQueryErrors) {
  TempDir dir;
  Connection conn = open_db(dir.path() / "lib.db");
  auto result = prepare_asset_directory_counts(conn, false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "failed to check visible assets: no such table: assets");
}

// ---------------------------------------------------------------------------------------
// Lifecycle lock and background maintenance

TEST(DbMaintenanceTest, LifecycleGuardHoldsTheLock) {
  {
    DatabaseLifecycleGuard guard("compact_database");
    EXPECT_EQ(guard.operation(), "compact_database");
    EXPECT_FALSE(DATABASE_LIFECYCLE_LOCK.try_lock());
  }
  ASSERT_TRUE(DATABASE_LIFECYCLE_LOCK.try_lock());
  DATABASE_LIFECYCLE_LOCK.unlock();
}

TEST(DbMaintenanceTest, AssetDirectoryClaimBusy) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"启动素材目录维护失败：database is locked", true},
      {"启动素材目录维护失败：SQLITE_BUSY", true},
      {"启动素材目录维护失败：disk I/O error", false},
      {"failed to read asset directory maintenance task: database is locked", false},
  };
  for (const auto& [error, busy] : cases) EXPECT_EQ(is_asset_directory_maintenance_claim_busy(error), busy) << error;
}

TEST(DbMaintenanceTest, BackgroundMaintenanceRunsPassOnItsOwnThread) {
  auto folder = std::make_shared<fs::path>("/db");
  std::weak_ptr<fs::path> watch = folder;
  auto seen = std::make_shared<std::promise<std::pair<fs::path, bool>>>();
  auto result = seen->get_future();
  auto started = start_background_database_maintenance(
      "/db/lib.db", std::move(folder), [seen, watch](const fs::path& path, const BackgroundMaintenanceStop&) -> Result<void> {
        seen->set_value({path, !watch.expired()});
        return ok();
      });
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto [path, folder_alive] = result.get();
  EXPECT_EQ(path, fs::path("/db/lib.db"));
  EXPECT_TRUE(folder_alive);
}

// A hold stops the running passes of its file (under any spelling) and keeps new ones
// from opening it until it is released; passes of other files run on.
TEST(DbMaintenanceTest, AHoldStopsThePassesOfItsFileAndKeepsNewOnesAway) {
  TempDir dir;
  const fs::path held = dir.path() / "Held.db";
  const fs::path other = dir.path() / "Other.db";
  // A pass that runs until it is asked to stop, then says whether it was.
  auto waiting_pass = [](std::shared_ptr<std::promise<void>> started) {
    return [started](const fs::path&, const BackgroundMaintenanceStop& stop) -> Result<void> {
      started->set_value();
      while (!stop.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return err(std::string(BACKGROUND_MAINTENANCE_STOPPED));
    };
  };
  auto running = std::make_shared<std::promise<void>>();
  auto running_started = running->get_future();
  ASSERT_TRUE(start_background_database_maintenance(dir.path() / "." / "Held.db", nullptr, waiting_pass(running)));
  running_started.wait();
  auto outcomes = std::make_shared<std::promise<std::pair<bool, bool>>>();
  auto outcome = outcomes->get_future();
  {
    auto hold = hold_background_database_maintenance(held);
    ASSERT_TRUE(hold) << hold.error();
    // The running pass has ended; one started now is stopped before it begins, one of
    // another file is not.
    auto seen = std::make_shared<std::promise<bool>>();
    auto seen_held = seen->get_future();
    ASSERT_TRUE(start_background_database_maintenance(
        held, nullptr, [seen](const fs::path&, const BackgroundMaintenanceStop& stop) -> Result<void> {
          seen->set_value(stop.requested());
          return ok();
        }));
    ASSERT_TRUE(start_background_database_maintenance(
        other, nullptr, [outcomes, seen_held = seen_held.share()](const fs::path&, const BackgroundMaintenanceStop& stop) -> Result<void> {
          outcomes->set_value({seen_held.get(), stop.requested()});
          return ok();
        }));
    const auto [held_pass_stopped, other_pass_stopped] = outcome.get();
    EXPECT_TRUE(held_pass_stopped);
    EXPECT_FALSE(other_pass_stopped);
  }
  ASSERT_TRUE(wait_for_background_database_maintenance(quillmar::testing::kPatience));
  // Released: a new pass of the file runs.
  auto after = std::make_shared<std::promise<bool>>();
  auto after_seen = after->get_future();
  ASSERT_TRUE(start_background_database_maintenance(
      held, nullptr, [after](const fs::path&, const BackgroundMaintenanceStop& stop) -> Result<void> {
        after->set_value(stop.requested());
        return ok();
      }));
  EXPECT_FALSE(after_seen.get());
}

}  // namespace
}  // namespace quillmar::db
