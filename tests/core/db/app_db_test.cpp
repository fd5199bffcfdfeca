/*
 * Tests the ways an AppDb opens a library: the default folder, a path from the environment, a
 * given file and an in-memory database, together with what happens when the library or its
 * waveform cache cannot be read. Tests that open the default library work in a ScopedHome and
 * check the files left on disk against the app event log, whose database events have to come in a
 * set order. Others cover the read and write connections, the reset file names, replacing the
 * database and the memory index, which a background prewarm fills and a mutex guards.
 */
#include "core/db/app_db.h"
#include "core/db/library_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/db/files.h"
#include "core/db/schema_inspection.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/path_utils.h"
#include "core/waveform_cache/waveform_cache.h"
#include "core/query/asset_memory_prewarm.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::app_event_lines;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// Version 41 matches the value that NewerSchemaIsRefusedWithoutReset stores, and 40 is the
// supported schema version. When the supported version goes up, this text and the stored value
// have to move with it.
constexpr const char* kNewerSchemaRefusal = "数据库 schema 版本 41 高于当前支持的 40，请升级 Quillmar 后重试。";

// ASSERT cannot be used in a function that returns a value, so a failed lookup marks the test as
// failed and yields an empty path. Callers create their ScopedHome first.
fs::path database_folder() {
  auto folder = path_utils::default_quillmar_database_dir();
  EXPECT_TRUE(folder) << folder.error();
  return folder.value_or(fs::path());
}

// The "database.*" event lines, in order.
std::vector<std::string> database_event_lines() {
  std::vector<std::string> found;
  for (auto& line : app_event_lines()) {
    if (line.find(" event=database.") != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string event_name(const std::string& line) {
  static const std::regex pattern(" event=([^ ]+)");
  std::smatch match;
  return std::regex_search(line, match, pattern) ? match[1].str() : "";
}

bool log_contains(std::string_view text) {
  for (auto& line : app_event_lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Writes a file with nothing but what the given SQL creates, so it lacks the app's own tables. The
// connection closes on return, before a test opens the file through AppDb.
void make_sqlite_file(const fs::path& path, std::string_view sql) {
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec(sql));
}

std::string hashed(const fs::path& path) { return diagnostic_log_commands::hash_sensitive_value(path.string()); }

TEST(DbAppDbTest, OpenDefaultCreatesLibraryInFreshSupportRoot) {
  ScopedHome home;
  // A value inherited from the environment would send open_default down the direct path.
  home.env().unset("QUILLMAR_DB_PATH");
  const uint64_t maintenance_before = detail::background_maintenance_request_count();

  auto db = AppDb::open_default();
  ASSERT_TRUE(db) << db.error();
  const fs::path folder = database_folder();
  const fs::path library = folder / "library.db";
  EXPECT_EQ((*db)->current_path(), library);
  EXPECT_TRUE(fs::is_regular_file(library));
  EXPECT_TRUE(fs::is_regular_file(folder / "library.waveform-cache.db"));
  EXPECT_EQ(read_file(folder / "current-database.txt"), "library");
  EXPECT_EQ(detail::background_maintenance_request_count(), maintenance_before + 1);
  EXPECT_FALSE((*db)->open_failure());

  auto lines = database_event_lines();
  // An exact count, so an extra or repeated event fails here. The hash is expected from
  // path_resolve on, when the path is known.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(event_name(lines[0]), "database.open.begin");
  EXPECT_NE(lines[0].find(R"(mode="app")"), std::string::npos);
  EXPECT_EQ(event_name(lines[1]), "database.path_resolve");
  EXPECT_NE(lines[1].find("database_hash=\"" + hashed(library) + "\" mode=\"app\""), std::string::npos);
  EXPECT_EQ(event_name(lines[2]), "database.open.finish");
  EXPECT_NE(lines[2].find("status=\"success\" fallback_used=\"false\" database_hash=\"" + hashed(library) + "\""),
            std::string::npos);
  EXPECT_NE(lines[2].find("elapsed_ms=\""), std::string::npos);
  EXPECT_TRUE(log_contains("asset_memory_index prewarm skipped reason=open backend=sqlite backend_reason=configured"));
}

TEST(DbAppDbTest, DatabasePathFromEnvironmentIsOpenedDirectly) {
  ScopedHome home;
  // The folder elsewhere does not exist yet; opening has to create it.
  const fs::path direct = home.home() / "elsewhere" / "direct.db";
  home.env().set("QUILLMAR_DB_PATH", direct.string());
  const uint64_t maintenance_before = detail::background_maintenance_request_count();

  auto db = AppDb::open_default();
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ((*db)->current_path(), direct);
  EXPECT_TRUE(fs::is_regular_file(direct));
  // A direct opening leaves the record unwritten and requests no background maintenance, unlike
  // the default one.
  EXPECT_FALSE(fs::exists(database_folder() / "current-database.txt"));
  EXPECT_EQ(detail::background_maintenance_request_count(), maintenance_before);

  auto lines = database_event_lines();
  // Two events and not three: the path is known from the start, so there is no path_resolve and
  // the first line already has the hash.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(event_name(lines[0]), "database.open.begin");
  EXPECT_NE(lines[0].find("mode=\"direct\" database_hash=\"" + hashed(direct) + "\""), std::string::npos);
  EXPECT_EQ(event_name(lines[1]), "database.open.finish");
  EXPECT_NE(lines[1].find("mode=\"direct\" database_hash=\"" + hashed(direct) +
                          "\" status=\"success\" error_kind=\"none\" elapsed_ms=\""),
            std::string::npos);
}

TEST(DbAppDbTest, FileThatIsNotADatabaseIsKeptAndAResetLibraryBecomesCurrent) {
  ScopedHome home;
  home.env().unset("QUILLMAR_DB_PATH");
  const fs::path folder = database_folder();
  const fs::path broken = folder / "Sounds.db";
  const std::string garbage(4096, 'x');
  write_file(broken, garbage);
  write_file(folder / "current-database.txt", "Sounds");

  auto db = AppDb::open_default();
  ASSERT_TRUE(db) << db.error();
  const fs::path current = (*db)->current_path();
  EXPECT_EQ(current.parent_path(), folder);
  EXPECT_TRUE(std::regex_match(current.filename().string(), std::regex(R"(Sounds-reset-\d+\.db)")))
      << current.filename();
  EXPECT_TRUE(fs::is_regular_file(current));
  // The record moves to the reset library, so the next start is pointed at that one and not at the
  // broken file again.
  EXPECT_EQ(read_file(folder / "current-database.txt"), current.stem().string());
  // The broken file is kept unchanged, out of the list of libraries.
  EXPECT_FALSE(fs::exists(broken));
  const auto& failure = (*db)->open_failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->library, broken);
  EXPECT_TRUE(failure->reason.starts_with("无法打开数据库「Sounds」：")) << failure->reason;
  ASSERT_TRUE(failure->kept_at);
  EXPECT_EQ(failure->kept_at->parent_path(), folder / "Unreadable Databases");
  EXPECT_TRUE(std::regex_match(failure->kept_at->filename().string(), std::regex(R"(Sounds-\d+\.db)")))
      << failure->kept_at->filename();
  EXPECT_EQ(read_file(*failure->kept_at), garbage);

  auto lines = database_event_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(event_name(lines.back()), "database.open.finish");
  EXPECT_NE(lines.back().find(R"(fallback_used="true")"), std::string::npos);
  EXPECT_TRUE(log_contains("failed to open current database path=" + broken.string()));
  EXPECT_TRUE(log_contains("starting with empty reset database path=" + current.string()));
}

TEST(DbAppDbTest, NewerSchemaIsRefusedWithoutReset) {
  ScopedHome home;
  home.env().unset("QUILLMAR_DB_PATH");
  const fs::path folder = database_folder();
  // The meta table with its version row is enough for the refusal. The file is readable, which is
  // why it must be refused and not replaced by a reset library.
  make_sqlite_file(folder / "library.db",
                   "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
                   "INSERT INTO meta VALUES ('schema_full_version', '41');");
  write_file(folder / "current-database.txt", "library");

  auto db = AppDb::open_default();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), kNewerSchemaRefusal);
  EXPECT_EQ(read_file(folder / "current-database.txt"), "library");
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find("reset"), std::string::npos) << entry.path();
  }
  auto lines = database_event_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(event_name(lines.back()), "database.open.error");
  EXPECT_NE(lines.back().find(R"(error_kind="open")"), std::string::npos);
}

TEST(DbAppDbTest, OnlyUnreadableFilesAllowReset) {
  TempDir dir;
  const fs::path garbage = dir.path() / "garbage.db";
  write_file(garbage, std::string(4096, 'x'));
  // For this valid file the error text alone decides: the "not a database" and "malformed"
  // wordings count as unreadable, while a lock, a newer schema or a missing table do not, since a
  // reset would then put an empty library in place of a readable one.
  const fs::path valid = dir.path() / "valid.db";
  make_sqlite_file(valid, "CREATE TABLE t (x);");

  struct Case {
    fs::path path;
    std::string error;
    bool unreadable;
  };
  const std::vector<Case> cases = {
      {valid, "failed to set journal_mode: file is not a database", true},
      {valid, "failed to migrate: database disk image is malformed", true},
      {garbage, "some other wording", true},  // the file itself is asked
      {valid, "failed to set journal_mode: database is locked", false},
      {valid, kNewerSchemaRefusal, false},
      {valid, "failed to add column: no such table: assets", false},
      {dir.path() / "missing.db", "failed to open database database: unable to open database file", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_unreadable_database_failure(c.path, c.error), c.unreadable) << c.path << " " << c.error;
  }
  // Asking about a missing file must not create it, as an opening with SQLITE_OPEN_CREATE would.
  EXPECT_FALSE(fs::exists(dir.path() / "missing.db"));
}

TEST(DbAppDbTest, ResetNameSkipsTakenCandidates) {
  struct Case {
    std::vector<std::string> taken;
    std::string expected;
  };
  // A candidate is taken if its file or a -wal or -shm companion exists, because SQLite could pick
  // up the companion with the new file. In the last row 1234 is taken by the database and 1234-1
  // by a log, so 1234-2 is used.
  const std::vector<Case> cases = {
      {{}, "Sounds-reset-1234.db"},
      {{"Sounds-reset-1234.db"}, "Sounds-reset-1234-1.db"},
      {{"Sounds-reset-1234.db-wal"}, "Sounds-reset-1234-1.db"},
      {{"Sounds-reset-1234.db-shm"}, "Sounds-reset-1234-1.db"},
      {{"Sounds-reset-1234.db", "Sounds-reset-1234-1.db-wal"}, "Sounds-reset-1234-2.db"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& name : c.taken) write_file(dir.path() / name, "");
    auto path = detail::reset_database_path(dir.path() / "Sounds.db", 1234);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, dir.path() / c.expected);
  }

  TempDir full;
  write_file(full.path() / "Sounds-reset-1234.db", "");
  // The plain name and the suffixes 1 to 999 make 1000 taken candidates, after which the search
  // gives up with an error.
  for (int n = 1; n <= 999; ++n) write_file(full.path() / ("Sounds-reset-1234-" + std::to_string(n) + ".db"), "");
  auto exhausted = detail::reset_database_path(full.path() / "Sounds.db", 1234);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), "无法生成可用的重置数据库名称。");
}

// Works on a connection whose database has a table t. The -1 stands for a missing value and cannot
// be mistaken for a count.
Result<int64_t> count_rows(const Connection& conn) {
  auto count = conn.query_i64("SELECT COUNT(*) FROM t");
  if (!count) return err(count.error());
  return count->value_or(-1);
}

TEST(DbAppDbTest, WriteAndReadConnections) {
  ScopedHome home;
  auto db = AppDb::open_at(home.home() / "lib.db");
  ASSERT_TRUE(db) << db.error();
  auto written = (*db)->with_connection(
      [](const Connection& conn) { return conn.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"); });
  ASSERT_TRUE(written) << written.error();

  EXPECT_EQ((*db)->with_read_connection("list_test", count_rows), 1);
  EXPECT_EQ((*db)->with_detail_read_connection("read_artwork_bytes", count_rows), 1);
  // The insert fails on the read connection, and the final count of 1 shows that no row got in.
  auto refused = (*db)->with_read_connection(
      "list_test", [](const Connection& conn) { return conn.exec("INSERT INTO t VALUES (2)"); });
  EXPECT_FALSE(refused);
  EXPECT_EQ((*db)->with_connection(count_rows), 1);
}

TEST(DbAppDbTest, InMemoryDatabaseIsReadOnTheWriteConnection) {
  ScopedHome home;
  auto db = AppDb::open_at(":memory:");
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE((*db)->with_connection([](const Connection& conn) { return conn.exec("CREATE TABLE t (x)"); }));
  // An in-memory database belongs to the connection that created it. A separate read connection
  // would see an empty database without t, so a count of 0 instead of an error shows that the
  // write connection was used.
  EXPECT_EQ((*db)->with_read_connection("list_test", count_rows), 0);
}

// The size test reads the file system only: a sparse file of exactly 4 GiB is large, one
// byte less is not, and the in-memory database never is.
TEST(DbAppDbTest, LargeDatabaseIsFourGibibytesByFileSize) {
  ScopedHome home;
  const auto path = home.home() / "lib.db";
  auto db = AppDb::open_at(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_FALSE((*db)->is_large_database());
  // The size changes under an open database, so the answer has to come from the file at each call
  // and not from a value kept since opening. The test runs no SQL on the file after this.
  std::filesystem::resize_file(path, LARGE_DATABASE_BYTES - 1);
  EXPECT_FALSE((*db)->is_large_database());
  std::filesystem::resize_file(path, LARGE_DATABASE_BYTES);
  EXPECT_TRUE((*db)->is_large_database());
  auto memory = AppDb::open_at(":memory:");
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_FALSE((*memory)->is_large_database());
}

TEST(DbAppDbTest, AnalyzeForQueryPlannerWritesStatistics) {
  ScopedHome home;
  auto db = AppDb::open_at(home.home() / "lib.db");
  ASSERT_TRUE(db) << db.error();
  // ANALYZE creates sqlite_stat1 on its first run, so the table's existence tells whether
  // statistics were written. The library is a parameter because the in-memory one is asked too.
  auto statistics_in = [](const AppDb& library) {
    return library.with_connection(
        [](const Connection& conn) { return sqlite_object_exists(conn, "table", "sqlite_stat1"); });
  };
  auto has_statistics = [&] { return statistics_in(**db); };
  ASSERT_EQ(has_statistics(), false);
  auto analyzed = (*db)->analyze_for_query_planner("import_finished");
  ASSERT_TRUE(analyzed) << analyzed.error();
  EXPECT_EQ(has_statistics(), true);
  auto memory = AppDb::open_at(":memory:");
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_TRUE((*memory)->analyze_for_query_planner("import_finished"));
  EXPECT_EQ(statistics_in(**memory), false);
}

TEST(DbAppDbTest, ReplacingTheDatabaseReopensReadConnections) {
  ScopedHome home;
  auto db = AppDb::open_at(home.home() / "a.db");
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE((*db)->with_connection([](const Connection& conn) { return conn.exec("CREATE TABLE t (x)"); }));
  // Opens a read connection on a.db before the replacement. If it were kept, the later count would
  // be 0 and not 2.
  EXPECT_EQ((*db)->with_read_connection("list_test", count_rows), 0);

  const fs::path other = home.home() / "b.db";
  auto conn = open_startup_database_connection(other);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);"));
  auto cache = WaveformCacheStore::open_for_database(other);
  ASSERT_TRUE(cache) << cache.error();
  (*db)->replace_current_database(other, std::move(*conn), std::move(*cache));

  EXPECT_EQ((*db)->current_path(), other);
  EXPECT_EQ((*db)->with_read_connection("list_test", count_rows), 2);
  EXPECT_EQ((*db)->with_waveform_cache([](WaveformCacheStore& store) { return store.path(); }),
            home.home() / "b.waveform-cache.db");
  // The index is read under its mutex. It must be null here, since one built from a.db would
  // describe the wrong library.
  std::lock_guard lock((*db)->memory_index()->mutex);
  EXPECT_EQ((*db)->memory_index()->index, nullptr);
}

TEST(DbAppDbTest, BusyRetryRunsOnTheWriteConnection) {
  ScopedHome home;
  auto db = AppDb::open_at(home.home() / "lib.db");
  ASSERT_TRUE(db) << db.error();
  int attempts = 0;
  // Attempts 1 and 2 report a lock and the third returns 7, just within the limit of 3. The last
  // argument takes the place of the wait, so the test does not sleep.
  auto result = (*db)->retry_on_sqlite_busy(
      3,
      [&](const Connection& conn) -> Result<int64_t> {
        if (++attempts < 3) return err("database is locked");
        return conn.query_i64("SELECT 7").value().value_or(0);
      },
      [](std::chrono::milliseconds) {});
  EXPECT_EQ(result, 7);
  EXPECT_EQ(attempts, 3);
}

TEST(DbAppDbTest, DatabasePathForName) {
  ScopedHome home;
  const fs::path dir = home.home() / "libs";
  auto db = AppDb::open_at(dir / "main.db");
  ASSERT_TRUE(db) << db.error();
  // An existing file decides the ending: Field gives Field.sqlite, while Other, which has no file,
  // gets .db.
  write_file(dir / "Field.sqlite", "");

  EXPECT_EQ((*db)->database_path_for_name("Other"), dir / "Other.db");
  // Spaces and the ending are stripped before .db is added, so this does not become "main.db.db".
  EXPECT_EQ((*db)->database_path_for_name(" main.db "), dir / "main.db");
  EXPECT_EQ((*db)->database_path_for_name("Field"), dir / "Field.sqlite");
  auto refused = (*db)->database_path_for_name("a/b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "数据库名不能包含路径字符。");
}

// Opening asks the query engine's prewarm for an index of the new file.
TEST(DbAppDbTest, OpeningOutsideTheSqlBackendBuildsTheIndex) {
  ScopedHome home;
  home.env().set("QUILLMAR_ASSET_QUERY_BACKEND", "memory");
  const fs::path path = home.home() / "lib.db";
  auto db = AppDb::open_at(path);
  ASSERT_TRUE(db) << db.error();
  // The index is built in the background; without the wait the log line and the index might not be
  // there yet.
  ASSERT_TRUE(wait_for_asset_memory_index_prewarm_idle(std::chrono::seconds(30)));
  EXPECT_TRUE(log_contains("asset_memory_index prewarm ready reason=open_at attempt=1 rows=0"));
  std::lock_guard lock((*db)->memory_index()->mutex);
  ASSERT_NE((*db)->memory_index()->index, nullptr);
  EXPECT_EQ((*db)->memory_index()->index->database_path, path);
}

// Whether the library's cache is open with its tables.
bool cache_is_usable(const std::shared_ptr<AppDb>& db) {
  return db->with_waveform_cache([](WaveformCacheStore& store) { return store.is_available() && store.size_bytes(); });
}

// Counts occurrences that do not overlap, so two on one line count as two. needle must not be
// empty, as the search would then stay in place.
int lines_with(const std::string& text, std::string_view needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

TEST(DbAppDbTest, DamagedWaveformCacheIsRebuiltInsteadOfFailingTheOpen) {
  ScopedHome home;
  const auto library = home.home() / "lib.db";
  // Creates the library and its cache and closes them again at once, so the cache can be
  // overwritten while this test has nothing open on it.
  ASSERT_TRUE(AppDb::open_at(library));
  const auto cache = waveform_cache::waveform_cache_path_for_database(library);
  // A SQLite file of ours whose pages are garbage.
  write_file(cache, std::string("SQLite format 3\0", 16) + std::string(4080, 'x'));

  auto db = AppDb::open_at(library);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(cache_is_usable(*db));
  // The length 16 is given because the header ends in a zero byte, at which a string built from
  // the literal alone would stop.
  EXPECT_EQ(read_file(cache).substr(0, 16), std::string("SQLite format 3\0", 16));
}

constexpr std::string_view kWithoutCacheLine = "waveform cache not opened, file kept, library opened without it";

// Opening, opening a given file and switching each open a library whose cache is a folder
// or a file of another kind: without the cache, saying so once, keeping what is there.
TEST(DbAppDbTest, AWaveformCacheThatCannotBeOpenedNeverKeepsTheLibraryFromOpening) {
  ScopedHome home;
  home.env().unset("QUILLMAR_DB_PATH");
  const fs::path folder = database_folder();
  const fs::path default_cache = folder / "library.waveform-cache.db";
  // Writing a file inside it turns the cache path into a folder, which SQLite cannot open.
  write_file(default_cache / "inside.txt", "the user's");

  ::testing::internal::CaptureStderr();
  auto db = AppDb::open_default();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ((*db)->current_path(), folder / "library.db");
  EXPECT_FALSE(cache_is_usable(*db));
  EXPECT_EQ(lines_with(log, kWithoutCacheLine), 1);
  EXPECT_EQ(read_file(default_cache / "inside.txt"), "the user's");
  // The library itself works.
  ASSERT_TRUE((*db)->with_connection([](const Connection& conn) { return conn.exec("CREATE TABLE t (x)"); }));

  // A switch to a library whose cache is a file of another kind, and back.
  const std::string garbage(4096, 'x');
  make_sqlite_file(folder / "Other.db", "CREATE TABLE t (x)");
  // There is no SQLite header here, so the file may belong to something else and is kept; the
  // damaged cache in the test above has the header and is rebuilt.
  write_file(folder / "Other.waveform-cache.db", garbage);
  ::testing::internal::CaptureStderr();
  auto switched = (*db)->switch_database("Other");
  log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ((*db)->current_path(), folder / "Other.db");
  EXPECT_FALSE(cache_is_usable(*db));
  EXPECT_EQ(lines_with(log, kWithoutCacheLine), 1);
  EXPECT_EQ(read_file(folder / "Other.waveform-cache.db"), garbage);
  fs::remove_all(default_cache);
  ASSERT_TRUE((*db)->switch_database("library"));
  EXPECT_TRUE(cache_is_usable(*db)) << "a cache that can be opened again is used again";

  // Exactly this file.
  auto direct = AppDb::open_at(folder / "Other.db");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_FALSE(cache_is_usable(*direct));
  EXPECT_EQ(read_file(folder / "Other.waveform-cache.db"), garbage);
}

}  // namespace
}  // namespace quillmar::db
