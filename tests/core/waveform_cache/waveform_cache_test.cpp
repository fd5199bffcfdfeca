/*
 * Exercises the waveform cache store against real SQLite files in temporary folders: how its path
 * is derived, how a cache is set up, rebuilt or given up on, and how rows are saved, looked up,
 * renamed, deleted and pruned. A typical test opens a store with open_ok, puts rows in through it,
 * calls the method under test and reads the tables back as text with columns joined by "|". SQL
 * run on the write connection or on a separate raw connection goes round the store's own logic;
 * that is how rows are aged, tables dropped and odd values planted. Error texts that end in
 * wording from SQLite or the system are mostly compared by prefix.
 */
#include "core/waveform_cache/waveform_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::waveform_cache {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using testing::read_file;
using testing::ScopedHome;
using testing::TempDir;
using testing::write_file;

using testing::query_rows;

// Gives the first row alone, so a query that may return several needs its own ORDER BY or a count.
// The "<no row>" text turns an empty result into a readable mismatch rather than an access to a
// missing element.
std::string text_of(const db::Connection& conn, const std::string& sql) {
  auto rows = query_rows(conn, sql);
  return rows.empty() ? "<no row>" : rows.front();
}

// The CREATE flag lets a test plant a database before the store has seen the path, but it also
// means that a wrong path yields a new empty file instead of an error. A failed open is recorded
// as a non-fatal failure and the caller goes on with a default-constructed connection.
db::Connection raw_connection(const fs::path& path) {
  auto conn = db::Connection::open(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn) << conn.error();
  return conn ? std::move(*conn) : db::Connection();
}

// The connection is local, so it is gone before the caller opens the store on the same file.
// ASSERT_TRUE leaves just this helper when it fails: the calling test is marked as failed but
// keeps running.
void exec_on(const fs::path& path, const std::string& sql) {
  auto conn = raw_connection(path);
  auto done = conn.exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error();
}

// Returns null after a failure, so callers assert on the result before using it. The store lives
// as long as the returned pointer: ASSERT_TRUE(open_ok(path)) drops it within that statement,
// which tests use to set up a file and close it again, while keeping it in a variable holds the
// connections open.
std::shared_ptr<WaveformCacheStore> open_ok(const fs::path& db_path) {
  auto store = WaveformCacheStore::open_for_database(db_path);
  EXPECT_TRUE(store) << store.error();
  return store ? *store : nullptr;
}

// Descriptors of this process that point at the cache file or its companions.
int open_descriptors_to(const fs::path& cache_path) {
  // Matching by prefix makes "Foley.waveform-cache.db-wal" and "-shm" count along with the
  // database itself. It also catches a descriptor to a file that was deleted while open, whose
  // link text is the old path with a suffix. Where /proc cannot be listed the count is 0, so a
  // zero proves something just where a positive count is possible.
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    // The read_symlink call resets ec for the entry at hand, so one descriptor that cannot be
    // resolved is skipped without hiding the ones after it.
    if (!ec && target.native().starts_with(cache_path.native())) ++count;
  }
  return count;
}

// Runs a test body inside a working folder and goes back afterwards.
class ScopedWorkingDir {
 public:
  // The initialiser stores the old folder before the body changes it. Declare this after the
  // TempDir it enters: destruction runs in reverse order, so the process has left the folder by
  // the time the TempDir goes. The working folder belongs to the whole process, so threads using
  // relative paths would notice the change.
  explicit ScopedWorkingDir(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedWorkingDir() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// --- Path rule -------------------------------------------------------------------------

TEST(WaveformCachePath, NamesTheCacheAfterTheLibraryStem) {
  // The last extension goes, blanks around the stem are trimmed, and the new suffix is added in
  // the same folder: "sfx.archive.db" keeps "sfx.archive". A stem that is blank or not valid UTF-8
  // becomes "library". A name such as ".db" has no extension by the std::filesystem rules, so it
  // stays whole. A trailing slash is ignored. ":memory:" passes through unchanged, but
  // "./:memory:" names an ordinary file and gets a cache file of its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Volumes/Lib/Foley.db", "/Volumes/Lib/Foley.waveform-cache.db"},
      {"sfx.archive.db", "sfx.archive.waveform-cache.db"},
      {"/lib/ Foley .db", "/lib/Foley.waveform-cache.db"},
      {"/lib/\xe3\x80\x80" "Foley\xc2\xa0.sqlite", "/lib/Foley.waveform-cache.db"},  // ideographic and no-break spaces
      {"/lib/   .db", "/lib/library.waveform-cache.db"},
      {"/lib/\xff\xfe.db", "/lib/library.waveform-cache.db"},
      {"/lib/Foley", "/lib/Foley.waveform-cache.db"},
      {"/lib/.db", "/lib/.db.waveform-cache.db"},
      {"/lib/Foley.db/", "/lib/Foley.waveform-cache.db"},
      {"/", "/library.waveform-cache.db"},
      {"", "library.waveform-cache.db"},
      {":memory:", ":memory:"},
      {":memory:/", ":memory:"},
      {"./:memory:", "./:memory:.waveform-cache.db"},
  };
  for (const auto& [library, cache] : cases) {
    EXPECT_EQ(waveform_cache_path_for_database(library).native(), cache) << library;
  }
}

// --- Opening ---------------------------------------------------------------------------

TEST(WaveformCacheOpen, CreatesFoldersFileAndCurrentSchema) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so the open has to create two levels of folders before SQLite
  // can create the file.
  const fs::path library = dir.path() / "a" / "b" / "Foley.db";
  const fs::path cache = dir.path() / "a" / "b" / "Foley.waveform-cache.db";
  auto store = open_ok(library);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->path(), cache);
  EXPECT_FALSE(store->is_in_memory());
  EXPECT_TRUE(fs::is_regular_file(cache));
  EXPECT_FALSE(fs::exists(library)) << "only the cache is created";

  // The checks inside the callback are EXPECT rather than ASSERT because a fatal assertion returns
  // without a value, which does not compile in a function returning Result<void>. A mismatch here
  // therefore does not stop the checks after it.
  store->with_write_connection([](const db::Connection& conn) -> Result<void> {
    // Columns as name|type|notnull|default|pk.
    EXPECT_THAT(query_rows(conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('schema_migrations')"),
                ElementsAre("version|INTEGER|0|NULL|1", "name|TEXT|1|NULL|0",
                            "applied_at|TEXT|1|datetime('now')|0"));
    // A 0 under notnull beside a 1 under pk is right for these tables: SQLite reports NOT NULL as
    // it was declared, and a primary key does not set it by itself.
    EXPECT_THAT(query_rows(conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('meta')"),
                ElementsAre("key|TEXT|0|NULL|1", "value|TEXT|1|NULL|0"));
    const std::vector<std::string> shared_tail = {
        "file_mtime|INTEGER|1|NULL|0", "file_size|INTEGER|1|NULL|0", "duration|REAL|1|NULL|0",
        "sample_rate|INTEGER|1|NULL|0", "channels|INTEGER|1|NULL|0"};
    // The last field is the column's place in the primary key, 0 for none. Here path is 1 and
    // resolution, further down, is 2, so one path can hold a row for each of several widths.
    std::vector<std::string> v2 = {"path|TEXT|1|NULL|1"};
    v2.insert(v2.end(), shared_tail.begin(), shared_tail.end());
    v2.insert(v2.end(), {"resolution|INTEGER|1|NULL|2", "peaks_format|TEXT|1|'u16'|0", "peaks_blob|BLOB|1|NULL|0",
                         "peak_max|REAL|1|1.0|0", "updated_at|TEXT|1|NULL|0"});
    EXPECT_THAT(query_rows(conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('waveform_cache_v2')"),
                ElementsAreArray(v2));
    // The key is asset_id, content_revision, resolution. The path stands outside it, so a file can
    // be renamed without touching the key of its rows, and two assets may hold rows with the same
    // path.
    std::vector<std::string> v3 = {"asset_id|TEXT|1|NULL|1", "path|TEXT|1|NULL|0", "content_revision|TEXT|1|NULL|2"};
    v3.insert(v3.end(), shared_tail.begin(), shared_tail.end());
    v3.insert(v3.end(), {"resolution|INTEGER|1|NULL|3", "peaks_format|TEXT|1|'u16'|0", "peaks_blob|BLOB|1|NULL|0",
                         "peak_max|REAL|1|1.0|0", "updated_at|TEXT|1|NULL|0"});
    EXPECT_THAT(query_rows(conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('waveform_cache_v3')"),
                ElementsAreArray(v3));

    // Index, table, key column, descending.
    EXPECT_THAT(query_rows(conn,
                        "SELECT m.name, m.tbl_name, x.name, x.desc FROM sqlite_master m, pragma_index_xinfo(m.name) x "
                        "WHERE m.type = 'index' AND m.sql IS NOT NULL AND x.key = 1 ORDER BY m.name"),
                ElementsAre("idx_waveform_cache_v2_updated_at|waveform_cache_v2|updated_at|1",
                            "idx_waveform_cache_v3_path|waveform_cache_v3|path|0",
                            "idx_waveform_cache_v3_updated_at|waveform_cache_v3|updated_at|1"));
    // The comparison of applied_at with its own datetime() gives 1 just when the stored text is
    // already in SQLite's date form. A text that is not a date would make it NULL, so the check
    // covers the format without knowing the time.
    EXPECT_THAT(query_rows(conn, "SELECT version, name, applied_at = datetime(applied_at) FROM schema_migrations "
                              "ORDER BY version"),
                ElementsAre("1|external_waveform_cache|1", "2|external_waveform_cache_path_index|1"));
    // typeof guards the storage class: the version is kept as text, and the opening code decides
    // by how that text reads.
    EXPECT_THAT(query_rows(conn, "SELECT key, value, typeof(value) FROM meta"),
                ElementsAre("schema_full_version|2|text"));
    return ok();
  });
}

TEST(WaveformCacheOpen, ConfiguresTheReadWriteConnection) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  store->with_write_connection([](const db::Connection& conn) -> Result<void> {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"busy_timeout", "30000"}, {"journal_mode", "wal"},      {"auto_vacuum", "2"},
        {"synchronous", "1"},      {"foreign_keys", "1"},        {"temp_store", "2"},
        {"cache_size", "-131072"}, {"mmap_size", "268435456"},   {"query_only", "0"},
    };
    for (const auto& [pragma, value] : expected) {
      EXPECT_EQ(text_of(conn, "PRAGMA " + pragma), value) << pragma;
    }
    return ok();
  });
}

TEST(WaveformCacheOpen, ReopeningKeepsRowsAndWritesNothing) {
  TempDir dir;
  const fs::path library = dir.path() / "Foley.db";
  const fs::path cache = waveform_cache_path_for_database(library);
  {
    auto store = open_ok(library);
    ASSERT_TRUE(store);
    // The insert leaves out peaks_format and peak_max so that the later read also shows their
    // defaults. The update gives both migration rows a fixed old time: a reopening that wrote them
    // again would replace it with the current one.
    auto written = store->with_write_connection([](const db::Connection& conn) {
      return conn.exec(
          "INSERT INTO waveform_cache_v2(path, file_mtime, file_size, duration, sample_rate, channels, resolution,"
          " peaks_blob, updated_at) VALUES ('/a.wav', 1, 2, 3.5, 48000, 2, 600, x'0102', datetime('now'));"
          "UPDATE schema_migrations SET applied_at = '2001-02-03 04:05:06';");
    });
    ASSERT_TRUE(written) << written.error();
  }
  auto store = open_ok(library);
  ASSERT_TRUE(store);
  // This reads through a separate connection while the reopened store is still alive, so what it
  // sees is committed content of the file.
  auto conn = raw_connection(cache);
  EXPECT_EQ(text_of(conn, "SELECT path, resolution, hex(peaks_blob), peaks_format, peak_max FROM waveform_cache_v2"),
            "/a.wav|600|0102|u16|1.0");
  EXPECT_THAT(query_rows(conn, "SELECT applied_at FROM schema_migrations"),
              ElementsAre("2001-02-03 04:05:06", "2001-02-03 04:05:06"));
}

// An opening of a cache that is already set up writes no page: the log of the open store
// stays empty (a write there would cost the log's and the folder's syncs on every start).
TEST(WaveformCacheOpen, ReopeningAFinishedCacheLeavesItsLogEmpty) {
  TempDir dir;
  const fs::path library = dir.path() / "Foley.db";
  const fs::path cache = waveform_cache_path_for_database(library);
  { ASSERT_TRUE(open_ok(library)); }
  // The store stays open during the size check. When the last connection closes, SQLite normally
  // copies the log into the database and deletes it, and the check would then find nothing
  // whatever had been written.
  auto store = open_ok(library);
  ASSERT_TRUE(store);
  std::error_code ec;
  const auto log_bytes = fs::file_size(cache.native() + "-wal", ec);
  // A log that does not exist is as good as an empty one, hence the error code counts as a pass.
  EXPECT_TRUE(ec || log_bytes == 0) << log_bytes;
  store->with_write_connection([](const db::Connection& conn) -> Result<void> {
    EXPECT_EQ(text_of(conn, "PRAGMA auto_vacuum"), "2");
    return ok();
  });
}

// A version text that reads as 2 takes the fast path (the text stays as it is); any other
// text re-initialises the file, keeping its rows, and becomes "2".
TEST(WaveformCacheOpen, VersionTextDecidesBetweenFastPathAndReinitialisation) {
  // To take the fast path the whole text must read as the integer 2, so "+2" and "02" pass and
  // keep their spelling. " 2" and "2.0" do not pass, and a number too long for an integer is
  // treated as no match. A higher version, "3", is initialised again too and ends as "2".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2", "2"},  {"+2", "+2"}, {"02", "02"},  {"3", "2"},  {"1", "2"},  {"two", "2"},
      {"2.0", "2"}, {" 2", "2"},  {"", "2"},     {"-2", "2"}, {"99999999999999999999", "2"},
  };
  for (const auto& [stored, after] : cases) {
    SCOPED_TRACE("version text '" + stored + "'");
    TempDir dir;
    const fs::path library = dir.path() / "Foley.db";
    const fs::path cache = waveform_cache_path_for_database(library);
    ASSERT_TRUE(open_ok(library));
    {
      auto conn = raw_connection(cache);
      // The text is bound as a parameter, so it reaches the column exactly as the case spells it.
      auto stmt = conn.prepare("UPDATE meta SET value = ?1 WHERE key = 'schema_full_version'");
      ASSERT_TRUE(stmt);
      ASSERT_TRUE(stmt->bind(1, stored));
      ASSERT_TRUE(stmt->run());
      ASSERT_TRUE(conn.exec(
          "INSERT INTO waveform_cache_v3(asset_id, path, content_revision, file_mtime, file_size, duration,"
          " sample_rate, channels, resolution, peaks_blob, updated_at)"
          " VALUES ('id1', '/a.wav', 'r1', 1, 2, 3.0, 44100, 1, 300, x'00', datetime('now'))"));
    }
    ASSERT_TRUE(open_ok(library));
    auto conn = raw_connection(cache);
    EXPECT_EQ(text_of(conn, "SELECT value FROM meta WHERE key = 'schema_full_version'"), after);
    // The row was put in before the second open. Finding it under the same key shows that the
    // set-up works on the tables in place and does not drop them, whichever path the version text
    // led to.
    EXPECT_EQ(text_of(conn, "SELECT asset_id, content_revision, resolution FROM waveform_cache_v3"), "id1|r1|300");
  }
}

TEST(WaveformCacheOpen, AddsThePathColumnToAnOlderAssetTable) {
  TempDir dir;
  const fs::path library = dir.path() / "Foley.db";
  const fs::path cache = waveform_cache_path_for_database(library);
  // The planted file records migration 1, has an asset table without a path column and lacks the
  // path-keyed table altogether. 'then' is no date on purpose: it marks the existing migration
  // row, so a rewritten one can be told apart.
  exec_on(cache,
          "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL,"
          " applied_at TEXT NOT NULL DEFAULT (datetime('now')));"
          "INSERT INTO schema_migrations(version, name, applied_at) VALUES (1, 'external_waveform_cache', 'then');"
          "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
          "INSERT INTO meta VALUES ('schema_full_version', '1');"
          "CREATE TABLE waveform_cache_v3 (asset_id TEXT NOT NULL, content_revision TEXT NOT NULL,"
          " file_mtime INTEGER NOT NULL, file_size INTEGER NOT NULL, duration REAL NOT NULL,"
          " sample_rate INTEGER NOT NULL, channels INTEGER NOT NULL, resolution INTEGER NOT NULL,"
          " peaks_format TEXT NOT NULL DEFAULT 'u16', peaks_blob BLOB NOT NULL, peak_max REAL NOT NULL DEFAULT 1.0,"
          " updated_at TEXT NOT NULL, PRIMARY KEY (asset_id, content_revision, resolution));"
          "INSERT INTO waveform_cache_v3(asset_id, content_revision, file_mtime, file_size, duration, sample_rate,"
          " channels, resolution, peaks_blob, updated_at) VALUES ('id1', 'r1', 1, 2, 3.0, 44100, 1, 300, x'00', 'now');");

  ASSERT_TRUE(open_ok(library));
  auto conn = raw_connection(cache);
  // An added column goes to the end, hence the highest cid. SQLite accepts a NOT NULL column in
  // ALTER TABLE just with a non-null default, which is why path has the default '' here but none
  // in a newly created table, and why the old row reads ''.
  EXPECT_EQ(text_of(conn, "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('waveform_cache_v3')"
                          " ORDER BY cid DESC LIMIT 1"),
            "path|TEXT|1|''");
  EXPECT_EQ(text_of(conn, "SELECT asset_id, quote(path) FROM waveform_cache_v3"), "id1|''");
  EXPECT_EQ(text_of(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_waveform_cache_v3_path'"), "1");
  // The flag is 1 for the row that was already there and 0 for the one this open inserted:
  // migration 1 keeps its time, migration 2 gets a new one.
  EXPECT_THAT(query_rows(conn, "SELECT version, name, applied_at = 'then' FROM schema_migrations ORDER BY version"),
              ElementsAre("1|external_waveform_cache|1", "2|external_waveform_cache_path_index|0"));
  EXPECT_EQ(text_of(conn, "SELECT value FROM meta"), "2");
  EXPECT_EQ(text_of(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'waveform_cache_v2'"), "1");
}

TEST(WaveformCacheOpen, RestoresAMissingObjectOfACurrentFile) {
  // In these cases meta still says "2", so the version text cannot be the sole test for the fast
  // path: a missing object has to be noticed as well. Dropping waveform_cache_v2 also takes its
  // index along, so two objects must come back from that one statement.
  for (const char* dropped : {"DROP INDEX idx_waveform_cache_v2_updated_at", "DROP INDEX idx_waveform_cache_v3_path",
                              "DROP TABLE waveform_cache_v2", "DROP TABLE schema_migrations"}) {
    SCOPED_TRACE(dropped);
    TempDir dir;
    const fs::path library = dir.path() / "Foley.db";
    const fs::path cache = waveform_cache_path_for_database(library);
    ASSERT_TRUE(open_ok(library));
    exec_on(cache, dropped);
    ASSERT_TRUE(open_ok(library));
    auto conn = raw_connection(cache);
    // Seven is four tables plus three indexes. The count in schema_migrations is checked apart
    // because the case that drops this table must get both of its rows back, not just an empty
    // table.
    EXPECT_EQ(text_of(conn, "SELECT count(*) FROM sqlite_master WHERE name IN ('schema_migrations', 'meta',"
                            " 'waveform_cache_v2', 'waveform_cache_v3', 'idx_waveform_cache_v2_updated_at',"
                            " 'idx_waveform_cache_v3_path', 'idx_waveform_cache_v3_updated_at')"),
              "7");
    EXPECT_EQ(text_of(conn, "SELECT count(*) FROM schema_migrations"), "2");
  }
}

TEST(WaveformCacheOpen, InitialisesAnEmptyDatabaseFile) {
  TempDir dir;
  const fs::path library = dir.path() / "Foley.db";
  const fs::path cache = waveform_cache_path_for_database(library);
  exec_on(cache, "PRAGMA user_version = 0");  // a valid SQLite file with no tables
  ASSERT_TRUE(open_ok(library));
  EXPECT_EQ(text_of(raw_connection(cache), "SELECT value FROM meta"), "2");
}

// --- Failures --------------------------------------------------------------------------

struct FailureCase {
  std::string name;
  // Runs before the store is opened and puts the obstacle in place. It gets both paths because an
  // obstacle can sit at the cache itself or at the library's folder.
  std::function<void(const fs::path& library, const fs::path& cache)> prepare;
  std::string error_prefix;
};

TEST(WaveformCacheOpen, UnusableLocationsFailWithNothingLeftOpen) {
  const std::vector<FailureCase> cases = {
      {"cache path is a folder",
       [](const fs::path&, const fs::path& cache) { fs::create_directories(cache); },
       "failed to open waveform cache database: "},
      {"cache path is not a database",
       [](const fs::path&, const fs::path& cache) { write_file(cache, std::string(4096, 'x')); },
       "failed to set waveform cache auto_vacuum: file is not a database"},
      {"library folder is a file",
       [](const fs::path& library, const fs::path&) { write_file(library.parent_path(), "not a folder"); },
       "failed to create waveform cache directory: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The "lib" level is not made by the TempDir, so the last case can put a plain file where the
    // store wants to create a folder.
    const fs::path library = dir.path() / "lib" / "Foley.db";
    const fs::path cache = waveform_cache_path_for_database(library);
    c.prepare(library, cache);
    // The content is taken after prepare and before the open, and compared afterwards. When the
    // cache path is a folder or missing there is nothing to compare, and both this read and the
    // later check are skipped.
    const std::string before = fs::is_regular_file(cache) ? read_file(cache) : "";

    auto store = WaveformCacheStore::open_for_database(library);
    ASSERT_FALSE(store);
    EXPECT_THAT(store.error(), StartsWith(c.error_prefix));
    // A handle that a failed open left behind would show here, since the test holds no connection
    // of its own to the file.
    EXPECT_EQ(open_descriptors_to(cache), 0);
    if (fs::is_regular_file(cache)) {
      EXPECT_EQ(read_file(cache), before) << "the store never repairs a file";
    }
  }
}

TEST(WaveformCacheOpen, FailedInitialisationRollsBackEverything) {
  TempDir dir;
  const fs::path library = dir.path() / "Foley.db";
  const fs::path cache = waveform_cache_path_for_database(library);
  // Tables and indexes share one namespace in SQLite, so a table with the index's name makes the
  // creation of that index fail. The other tables are missing from this file too; finding this
  // single name in sqlite_master at the end shows that whatever the set-up had created by then was
  // rolled back.
  exec_on(cache, "CREATE TABLE idx_waveform_cache_v3_path (x);");
  auto store = WaveformCacheStore::open_for_database(library);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(),
            "failed to initialize waveform cache path index: there is already a table named idx_waveform_cache_v3_path");
  EXPECT_EQ(open_descriptors_to(cache), 0);
  EXPECT_THAT(query_rows(raw_connection(cache), "SELECT name FROM sqlite_master"), ElementsAre("idx_waveform_cache_v3_path"));
}

// --- In-memory cache -------------------------------------------------------------------

TEST(WaveformCacheOpen, InMemoryLibraryGetsAnInMemoryCacheWithoutFiles) {
  TempDir dir;
  // If ":memory:" were taken for a relative file name, the file would appear in the working
  // folder. Moving into an empty folder makes the is_empty check below able to see that.
  ScopedWorkingDir cwd(dir.path());
  auto store = open_ok(":memory:");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->path(), ":memory:");
  EXPECT_TRUE(store->is_in_memory());
  EXPECT_TRUE(fs::is_empty(dir.path()));

  sqlite3* write_handle = nullptr;
  store->with_write_connection([&](const db::Connection& conn) -> Result<void> {
    // The raw handle is kept just for comparison with the one a read gets. An in-memory database
    // belongs to its connection, so a second connection would see another, empty database.
    write_handle = conn.get();
    EXPECT_EQ(text_of(conn, "SELECT value FROM meta"), "2");
    return ok();
  });
  // Reads of an in-memory cache share the read-write connection.
  auto read = store->with_read_connection(LOOKUP_LABEL, [&](const db::Connection& conn) -> Result<int> {
    EXPECT_EQ(conn.get(), write_handle);
    return 1;
  });
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(store->has_read_connection());

  // Files that merely carry the name are not the in-memory cache's bundle.
  for (const char* name : {":memory:", ":memory:-wal", ":memory:-shm"}) write_file(dir.path() / name, "x");
  // ":memory:" stands for no file, so removal has to return without unlinking. The three planted
  // files have exactly the names that appending the suffixes would give.
  remove_waveform_cache_bundle(":memory:");
  for (const char* name : {":memory:", ":memory:-wal", ":memory:-shm"}) EXPECT_TRUE(fs::exists(dir.path() / name));
}

// --- Read-only connection --------------------------------------------------------------

TEST(WaveformCacheReadConnection, IsConfiguredReadOnlyAndNeverCreatesTheFile) {
  TempDir dir;
  const fs::path cache = dir.path() / "Foley.waveform-cache.db";
  // The second argument ends up in the error message, so a failure tells which operation wanted
  // the reader. A missing file must be an error here: a reader that created it would leave an
  // empty database without the schema.
  auto missing = open_read_connection(cache, "waveform cache size");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("failed to open read connection for waveform cache size: "));
  EXPECT_FALSE(fs::exists(cache));

  ASSERT_TRUE(open_ok(dir.path() / "Foley.db"));
  auto conn = open_read_connection(cache, "waveform cache size");
  ASSERT_TRUE(conn) << conn.error();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"busy_timeout", "30000"},   {"temp_store", "2"},  {"cache_size", "-131072"},
      {"mmap_size", "268435456"},  {"query_only", "1"},
  };
  for (const auto& [pragma, value] : expected) EXPECT_EQ(text_of(*conn, "PRAGMA " + pragma), value) << pragma;
  // The statement is valid SQL on an existing table, so the refusal comes from the connection's
  // mode and not from the schema.
  EXPECT_THAT(conn->exec("DELETE FROM meta").error(), HasSubstr("readonly"));
}

TEST(WaveformCacheReadConnection, OpensOnFirstReadKeepsItAndRetriesAfterAFailure) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  const fs::path cache = store->path();
  const fs::path aside = dir.path() / "aside.db";
  // Returns the raw handle instead of data: equal pointers from two reads show that the connection
  // was kept and not opened again.
  auto handle_of_read = [&] {
    return store->with_read_connection(LOOKUP_LABEL, [](const db::Connection& conn) -> Result<sqlite3*> {
      return conn.get();
    });
  };

  EXPECT_FALSE(store->has_read_connection());
  // The store's write connection already has the file open and is not hurt by the rename. Opening
  // a reader goes by path, so that alone fails, without the file having to be damaged.
  fs::rename(cache, aside);
  auto failed = handle_of_read();
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("failed to open read connection for waveform cache lookup: "));
  EXPECT_FALSE(store->has_read_connection());

  // With the file back, the next read succeeds on the same store. The earlier failure is not
  // remembered, and no half-open reader was left behind.
  fs::rename(aside, cache);
  auto first = handle_of_read();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(store->has_read_connection());
  auto second = handle_of_read();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*first, *second);

  // The read connection sees what the write connection committed.
  ASSERT_TRUE(store->with_write_connection(
      [](const db::Connection& conn) { return conn.exec("INSERT INTO meta VALUES ('probe', 'seen')"); }));
  auto seen = store->with_read_connection(SIZE_LABEL, [](const db::Connection& conn) {
    return conn.query_text("SELECT value FROM meta WHERE key = 'probe'");
  });
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->value_or(""), "seen");
}

TEST(WaveformCacheStore, DestroyingTheStoreClosesBothConnections) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  const fs::path cache = store->path();
  // The reader is opened by the first read, so without this call the store would have just one
  // connection to close.
  ASSERT_TRUE(store->with_read_connection(LOOKUP_LABEL, [](const db::Connection&) -> Result<void> { return ok(); }));
  // Checks that the count can see the open files at all; without it the zero after the reset would
  // prove nothing.
  EXPECT_GT(open_descriptors_to(cache), 0);
  store.reset();
  EXPECT_EQ(open_descriptors_to(cache), 0);
}

TEST(WaveformCacheSchema, ObjectExistsAnswersByTypeAndName) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  store->with_write_connection([](const db::Connection& conn) -> Result<void> {
    // The name alone is not enough: "meta" exists as a table, and asking for an index of that name
    // must say no.
    EXPECT_EQ(sqlite_object_exists(conn, "table", "meta"), true);
    EXPECT_EQ(sqlite_object_exists(conn, "index", "meta"), false);
    EXPECT_EQ(sqlite_object_exists(conn, "index", "idx_waveform_cache_v3_path"), true);
    EXPECT_EQ(sqlite_object_exists(conn, "table", "nothing"), false);
    return ok();
  });
}

// --- Removing a bundle -----------------------------------------------------------------

TEST(WaveformCacheBundle, RemovesTheFileAndItsCompanions) {
  // The suffixes are appended to the cache path. The third case has a companion without its
  // database and the last has no file at all. Files that are already missing must be passed over
  // without a word on stderr.
  const std::vector<std::vector<std::string>> present_cases = {
      {""}, {"", "-wal", "-shm"}, {"-wal"}, {}};
  for (const auto& present : present_cases) {
    ScopedHome home;
    TempDir dir;
    const fs::path library = dir.path() / "Foley.db";
    const fs::path cache = dir.path() / "Foley.waveform-cache.db";
    write_file(library, "library");
    for (const auto& suffix : present) write_file(cache.native() + suffix, "x");

    ::testing::internal::CaptureStderr();
    remove_waveform_cache_bundle(library);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(cache.native() + suffix)) << suffix;
    // The library sits beside the cache and shares the start of its name, so removal has to work
    // with exact names and not with a pattern.
    EXPECT_TRUE(fs::exists(library));
  }
}

TEST(WaveformCacheBundle, AFileThatCannotBeRemovedIsReportedAndTheOthersStillGo) {
  ScopedHome home;
  TempDir dir;
  const fs::path library = dir.path() / "Foley.db";
  const fs::path cache = dir.path() / "Foley.waveform-cache.db";
  fs::create_directories(cache);  // a folder cannot be unlinked
  write_file(cache.native() + "-wal", "x");
  write_file(cache.native() + "-shm", "x");

  ::testing::internal::CaptureStderr();
  remove_waveform_cache_bundle(library);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  // The reason is built from the error code, so the check follows the platform's own wording.
  // Exact equality also shows that the two companions, which could be removed, caused no message.
  EXPECT_EQ(stderr_text, "[Quillmar][waveform] failed to remove cache sidecar " + cache.native() + ": " +
                             std::error_code(EISDIR, std::generic_category()).message() + "\n");
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_FALSE(fs::exists(cache.native() + "-wal"));
  EXPECT_FALSE(fs::exists(cache.native() + "-shm"));
}

TEST(WaveformCacheBundle, RemovingAnOpenStoresBundleLetsTheNextOpenStartAfresh) {
  TempDir dir;
  const fs::path library = dir.path() / "Foley.db";
  {
    auto store = open_ok(library);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->with_write_connection(
        [](const db::Connection& conn) { return conn.exec("INSERT INTO meta VALUES ('probe', 'x')"); }));
  }
  remove_waveform_cache_bundle(library);
  EXPECT_FALSE(fs::exists(waveform_cache_path_for_database(library)));
  auto store = open_ok(library);
  ASSERT_TRUE(store);
  store->with_write_connection([](const db::Connection& conn) -> Result<void> {
    // The first store left two rows in meta, its version and the probe. One row after the
    // reopening means a newly created table that holds just the version.
    EXPECT_EQ(text_of(conn, "SELECT count(*) FROM meta"), "1");
    return ok();
  });
}

// --- Deleting and renaming rows --------------------------------------------------------

// One cached row in each table per entry: v3 rows as (asset id, path), v2 rows by path;
// every row at resolution 600.
void insert_cache_rows(const WaveformCacheStore& store, const std::vector<std::pair<std::string, std::string>>& v3,
                       const std::vector<std::string>& v2) {
  auto inserted = store.with_write_connection([&](const db::Connection& conn) -> Result<void> {
    // The revision is made from the path, so one asset can have rows under two paths at the same
    // width without breaking the key: asset-1 at a.wav and at old.wav get different revisions.
    // These are plain inserts, so repeating the same asset and path in one list fails.
    for (const auto& [asset_id, path] : v3) {
      auto stmt = conn.prepare(
          "INSERT INTO waveform_cache_v3 (asset_id, path, content_revision, file_mtime, file_size, duration, "
          "sample_rate, channels, resolution, peaks_blob, updated_at) "
          "VALUES (?1, ?2, 'rev:' || ?2, 1, 1, 1.0, 48000, 2, 600, x'00', datetime('now'))");
      if (!stmt) return err(stmt.error());
      // An early return hands the error out through with_write_connection, where the ASSERT at the
      // end reports it with SQLite's text.
      if (auto r = stmt->bind_all(asset_id, path); !r) return r;
      if (auto r = stmt->run(); !r) return r;
    }
    for (const auto& path : v2) {
      auto stmt = conn.prepare(
          "INSERT INTO waveform_cache_v2 (path, file_mtime, file_size, duration, sample_rate, channels, resolution, "
          "peaks_blob, updated_at) VALUES (?1, 1, 1, 1.0, 48000, 2, 600, x'00', datetime('now'))");
      if (!stmt) return err(stmt.error());
      if (auto r = stmt->bind(1, path); !r) return r;
      if (auto r = stmt->run(); !r) return r;
    }
    return ok();
  });
  ASSERT_TRUE(inserted) << inserted.error();
}

// "v3:<asset id>:<path>" and "v2:<path>" for every row, sorted.
std::vector<std::string> cache_rows(const WaveformCacheStore& store) {
  std::vector<std::string> rows;
  store.with_write_connection([&](const db::Connection& conn) -> Result<void> {
    // ORDER BY 1 sorts the combined result, so "v2:" entries come before "v3:" ones. The width is
    // left out of the text: an asset stored at two widths under one path shows as two equal
    // entries. The result of the call is not looked at, so a failed query gives whatever
    // query_rows returned, or an empty list if the callback did not run.
    rows = query_rows(conn,
                   "SELECT 'v3:' || asset_id || ':' || path FROM waveform_cache_v3 "
                   "UNION ALL SELECT 'v2:' || path FROM waveform_cache_v2 ORDER BY 1");
    return ok();
  });
  return rows;
}

void drop_table(const WaveformCacheStore& store, const std::string& table) {
  // Dropping a table through the store's own connection is the way these tests make a later step
  // fail: the next statement that names the table gets "no such table" while the statements on the
  // other table still work.
  auto dropped = store.with_write_connection([&](const db::Connection& conn) { return conn.exec("DROP TABLE " + table); });
  ASSERT_TRUE(dropped) << dropped.error();
}

TEST(WaveformCacheRename, MovesRowsOfBothTablesAndKeepsAssetKeys) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  // asset-2 and b.wav are bystanders, one in each table; they show that the rename picks rows by
  // the old path and leaves the others.
  insert_cache_rows(*store, {{"asset-1", "/lib/a.wav"}, {"asset-2", "/lib/other.wav"}}, {"/lib/a.wav", "/lib/b.wav"});

  auto renamed = store->rename_path("/lib/a.wav", "/lib/renamed.wav");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_THAT(cache_rows(*store), ElementsAre("v2:/lib/b.wav", "v2:/lib/renamed.wav", "v3:asset-1:/lib/renamed.wav",
                                              "v3:asset-2:/lib/other.wav"));
  // A path without rows is not an error.
  EXPECT_TRUE(store->rename_path("/lib/none.wav", "/lib/x.wav"));
}

TEST(WaveformCacheRename, RenamingOntoAPathWithRowsReplacesThemAtomically) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  // The target has rows in both tables. In the path-keyed table, moving a.wav at width 600 onto
  // b.wav at width 600 would break the primary key unless the old row went first. In the asset
  // table there is no such conflict, but asset-2's row would go on describing a file that has been
  // replaced.
  insert_cache_rows(*store, {{"asset-1", "/lib/a.wav"}, {"asset-2", "/lib/b.wav"}}, {"/lib/a.wav", "/lib/b.wav"});

  // The file that was at b.wav is gone: its rows go, a.wav's rows take its place.
  auto renamed = store->rename_path("/lib/a.wav", "/lib/b.wav");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_THAT(cache_rows(*store), ElementsAre("v2:/lib/b.wav", "v3:asset-1:/lib/b.wav"));
  // Renaming a path onto itself keeps its rows.
  ASSERT_TRUE(store->rename_path("/lib/b.wav", "/lib/b.wav"));
  // Clearing the target's rows first would, with both names equal, delete the very rows that are
  // to be kept, so this case needs its own treatment.
  EXPECT_THAT(cache_rows(*store), ElementsAre("v2:/lib/b.wav", "v3:asset-1:/lib/b.wav"));

  // A failure after the target's rows were dropped takes the drop back too.
  insert_cache_rows(*store, {}, {"/lib/c.wav"});
  // The path-keyed rows for both names are still there and could be changed; the missing asset
  // table makes the rename fail. c.wav's row surviving shows that the two tables are handled in
  // one transaction.
  drop_table(*store, "waveform_cache_v3");
  renamed = store->rename_path("/lib/b.wav", "/lib/c.wav");
  ASSERT_FALSE(renamed);
  EXPECT_THAT(renamed.error(), StartsWith("failed to update waveform cache v3 path: no such table"));
  store->with_write_connection([](const db::Connection& conn) -> Result<void> {
    // A transaction left open on the shared write connection would keep the file locked and take
    // later writes into it, so the failing path has to end it as well.
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_THAT(query_rows(conn, "SELECT path FROM waveform_cache_v2 ORDER BY path"),
                ElementsAre("/lib/b.wav", "/lib/c.wav"));
    return ok();
  });
}

TEST(WaveformCacheDelete, RemovesTheAssetsRowsAndThePathsRows) {
  struct Case {
    // Without an id the deletion goes by path alone; with one, the rows of that asset and the rows
    // of that path both go.
    std::optional<std::string> asset_id;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      // The asset's rows go whatever path they were stored under.
      {"asset-1", {"v2:/lib/b.wav", "v3:asset-2:/lib/b.wav"}},
      {std::nullopt, {"v2:/lib/b.wav", "v3:asset-1:/lib/old.wav", "v3:asset-2:/lib/b.wav"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = open_ok(dir.path() / "Foley.db");
    ASSERT_TRUE(store);
    // With "asset-1" given, its two rows go by id, asset-3's row goes because it lies at a.wav,
    // and the v2 row of a.wav goes by path, which leaves the two b.wav rows. Without an id,
    // asset-1's row at old.wav matches nothing and stays, so three rows are left.
    insert_cache_rows(*store, {{"asset-1", "/lib/a.wav"}, {"asset-1", "/lib/old.wav"}, {"asset-2", "/lib/b.wav"},
                               {"asset-3", "/lib/a.wav"}},
                      {"/lib/a.wav", "/lib/b.wav"});
    auto deleted = store->delete_asset(c.asset_id, "/lib/a.wav");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(cache_rows(*store), c.kept) << c.asset_id.value_or("<no id>");
  }
}

TEST(WaveformCacheDelete, StopsAtTheFirstFailureKeepingEarlierDeletions) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  insert_cache_rows(*store, {{"asset-1", "/lib/a.wav"}}, {"/lib/a.wav"});
  drop_table(*store, "waveform_cache_v2");
  auto deleted = store->delete_asset(std::string("asset-1"), "/lib/a.wav");
  ASSERT_FALSE(deleted);
  EXPECT_THAT(deleted.error(), StartsWith("failed to delete waveform cache v2: no such table"));
  store->with_write_connection([](const db::Connection& conn) -> Result<void> {
    // Unlike rename_path, this deletion is not undone as a whole: the asset table is handled first
    // and its rows are already gone when the step on the missing table fails. A caller that gets
    // an error must not assume that nothing changed.
    EXPECT_EQ(text_of(conn, "SELECT count(*) FROM waveform_cache_v3"), "0");
    return ok();
  });
}

TEST(WaveformCacheDeleteUnderPath, RemovesTheFolderAndBothRangesOnly) {
  // "%" and "_" in the folder name match only themselves.
  for (const std::string folder : {"/lib/F", "/lib/5%_x"}) {
    TempDir dir;
    auto store = open_ok(dir.path() / "Foley.db");
    ASSERT_TRUE(store);
    // This is the highest code point, and UTF-8 keeps code point order when compared byte by byte.
    // Appended to "folder/", it gives an upper bound that sorts after ordinary names below the
    // folder.
    const std::string top = "\xF4\x8F\xBF\xBF";  // U+10FFFF
    // Rows just outside the ranges decide this test. "a.wav" and "0.wav" glued to the folder name
    // are siblings, and "0" is the character right after "/", so an upper bound one step too wide
    // would catch it. Read as a LIKE pattern, "/lib/5%_x/" would match "/lib/5xyx/": "%" takes the
    // first x, "_" the y.
    insert_cache_rows(*store, {{"asset-1", folder + "/a.wav"}, {"asset-2", folder + "a.wav"}},
                      {folder, folder + "/sub/b.wav", folder + "\\c.wav", folder + "a.wav", "/lib/5xyx/d.wav",
                       folder + "0.wav"});
    // The folder itself is matched by equality and its content by two ranges, one for "/" and one
    // for "\\" as separator. Passing the bounds in keeps the pairs together: lower then upper for
    // "/", then the same for "\\".
    auto deleted = store->delete_under_path(folder, folder + "/", folder + "/" + top, folder + "\\",
                                            folder + "\\" + top);
    ASSERT_TRUE(deleted) << deleted.error();
    // The count covers both tables: asset-1's row under the folder, and in the path table the
    // folder itself, sub/b.wav and the one behind the backslash.
    EXPECT_EQ(*deleted, 4u) << folder;
    EXPECT_THAT(cache_rows(*store), UnorderedElementsAre("v2:/lib/5xyx/d.wav", "v2:" + folder + "0.wav",
                                                         "v2:" + folder + "a.wav", "v3:asset-2:" + folder + "a.wav"))
        << folder;
  }
}

TEST(WaveformCacheDeleteUnderPath, AFailureOnTheSecondTableKeepsTheFirstTablesDeletions) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  insert_cache_rows(*store, {{"asset-1", "/lib/F/a.wav"}}, {});
  drop_table(*store, "waveform_cache_v2");
  auto deleted = store->delete_under_path("/lib/F", "/lib/F/", "/lib/F/\xF4\x8F\xBF\xBF", "/lib/F\\",
                                          "/lib/F\\\xF4\x8F\xBF\xBF");
  ASSERT_FALSE(deleted);
  EXPECT_THAT(deleted.error(), StartsWith("failed to delete waveform_cache_v2 path range: no such table"));
  store->with_write_connection([](const db::Connection& conn) -> Result<void> {
    // The asset table's row is gone although the call returned an error, and the count of rows
    // deleted up to then is not reported.
    EXPECT_EQ(text_of(conn, "SELECT count(*) FROM waveform_cache_v3"), "0");
    return ok();
  });
}

// --- Saves and lookups -------------------------------------------------------------------

WaveformCacheDto cache_row(std::string path, int64_t resolution, double duration = 4.0, unsigned char tag = 1) {
  WaveformCacheDto row;
  row.path = std::move(path);
  // Size 1234 and this time are the signature the lookup tests pass in; changing either here turns
  // their expected hits into misses.
  row.file_mtime = 1'700'000'000;
  row.file_size = 1234;
  row.duration = duration;
  row.sample_rate = 48000;
  row.channels = 2;
  row.resolution = resolution;
  // The first byte carries the tag by which tests tell which stored row answered. The blob has
  // four bytes, a length the size test adds up.
  row.peaks_blob = {tag, 0, 0, 0xFF};
  row.peak_max = 0.75;
  return row;
}

// Leaving out the asset id or the revision sends the row to the path-keyed table, so the two
// defaulted arguments also choose the table. A failure ends this helper but not its caller.
void save_ok(const WaveformCacheStore& store, const WaveformCacheDto& row, std::optional<std::string> asset_id = {},
             std::optional<std::string> revision = {}) {
  auto saved = store.save(row, asset_id, revision);
  ASSERT_TRUE(saved) << saved.error();
}

std::vector<std::string> v3_keys(const WaveformCacheStore& store) {
  std::vector<std::string> rows;
  store.with_write_connection([&](const db::Connection& conn) -> Result<void> {
    // Revisions such as "v1:2:2" contain colons themselves, so these texts are meant for whole
    // comparison and cannot be split back into fields.
    rows = query_rows(conn, "SELECT asset_id || ':' || content_revision || ':' || resolution || ':' || path"
                            " FROM waveform_cache_v3 ORDER BY 1");
    return ok();
  });
  return rows;
}

TEST(WaveformCacheSave, WritesOneTableAndReplacesTheKeysRow) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  save_ok(*store, cache_row("/lib/a.wav", 600), std::string("asset-1"), std::string("v1:1:1"));
  // Same asset and revision but another width: the width is part of the key, so this row joins the
  // first one. That is why the list below shows asset-1 at a.wav twice.
  save_ok(*store, cache_row("/lib/a.wav", 1200), std::string("asset-1"), std::string("v1:1:1"));
  save_ok(*store, cache_row("/lib/p.wav", 600));
  save_ok(*store, cache_row("/lib/q.wav", 600), std::string("asset-9"), std::nullopt);  // half a key: by path
  EXPECT_THAT(cache_rows(*store), ElementsAre("v2:/lib/p.wav", "v2:/lib/q.wav", "v3:asset-1:/lib/a.wav",
                                              "v3:asset-1:/lib/a.wav"));

  // A new revision of the asset drops every row of the old one, whatever its width.
  save_ok(*store, cache_row("/lib/moved.wav", 600), std::string("asset-1"), std::string("v1:2:2"));
  // Both rows of revision v1:1:1, at 600 and at 1200, are gone, though the new revision was saved
  // at 600 alone. A width of an old revision would hold peaks of content the file no longer has.
  EXPECT_THAT(v3_keys(*store), ElementsAre("asset-1:v1:2:2:600:/lib/moved.wav"));

  // Saving a key again replaces its row and its time.
  store->with_write_connection([](const db::Connection& conn) {
    return conn.exec("UPDATE waveform_cache_v2 SET updated_at = '2000-01-01 00:00:00'");
  });
  // Duration and tag differ from the first save, and the stored time has been set back, so both a
  // skipped write and an unrefreshed time would be noticed.
  auto second = cache_row("/lib/p.wav", 600, 9.5, 7);
  save_ok(*store, second);
  auto found = store->get_one(std::nullopt, std::nullopt, 600, "/lib/p.wav", second.file_size, second.file_mtime);
  ASSERT_TRUE(found) << found.error();
  // Comparing the whole record also covers the blob and peak_max, which have to come back exactly
  // as they were given.
  EXPECT_EQ(*found, std::optional(second));
  store->with_write_connection([](const db::Connection& conn) -> Result<void> {
    EXPECT_EQ(text_of(conn, "SELECT count(*), min(updated_at) > '2000-01-01 00:00:00' FROM waveform_cache_v2"
                            " WHERE path = '/lib/p.wav'"),
              "1|1");
    return ok();
  });
}

TEST(WaveformCacheSave, AFailedSaveLeavesNothingBehind) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  save_ok(*store, cache_row("/lib/a.wav", 600), std::string("asset-1"), std::string("r1"));
  // The stale-revision prune fails after the insert: the insert is taken back.
  store->with_write_connection([](const db::Connection& conn) {
    // Saving revision r2 at width 300 does not collide with r1 at 600, so the insert itself
    // deletes nothing and the trigger first fires on the clean-up of the old revision.
    // RAISE(ABORT) takes back just the statement it stops, so undoing the insert is up to the
    // store's transaction.
    return conn.exec("CREATE TRIGGER refuse BEFORE DELETE ON waveform_cache_v3 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  });
  auto saved = store->save(cache_row("/lib/a.wav", 300), std::string("asset-1"), std::string("r2"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "failed to prune stale waveform cache revisions: refused");
  // Had the insert stayed, r2's row would be listed beside r1's. Instead the old revision is still
  // there and can be found, as before the save.
  EXPECT_THAT(v3_keys(*store), ElementsAre("asset-1:r1:600:/lib/a.wav"));
  drop_table(*store, "waveform_cache_v2");
  saved = store->save(cache_row("/lib/p.wav", 600), std::nullopt, std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), StartsWith("failed to save waveform cache v2: no such table"));
  store->with_write_connection([](const db::Connection& conn) -> Result<void> {
    EXPECT_FALSE(conn.in_transaction());
    return ok();
  });
}

TEST(WaveformCacheGetOne, TheAssetsRowNeedsNoSignatureThePathsRowMustMatchIt) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  const auto keyed = cache_row("/lib/a.wav", 600, 4.0, 3);
  const auto by_path = cache_row("/lib/a.wav", 600, 4.0, 5);
  // Both tables now hold a row for the same path and width, tagged 3 and 5, so the first blob byte
  // tells which table answered.
  save_ok(*store, keyed, std::string("asset-1"), std::string("r1"));
  save_ok(*store, by_path);
  struct Case {
    std::optional<std::string> asset_id, revision;
    int64_t resolution, size, mtime;
    std::optional<unsigned char> expected_tag;
  };
  // The lookup tries the asset's row first if both id and revision are given and falls back to the
  // path's row, which counts just if size and time both match. Case one hits tag 3 with a
  // signature of zeros; case two has an unknown revision and falls back to tag 5; case three
  // differs by one second and finds nothing.
  const std::vector<Case> cases = {
      {"asset-1", "r1", 600, 0, 0, 3},                             // signature ignored for the asset's row
      {"asset-1", "r2", 600, 1234, 1'700'000'000, 5},              // no such revision: the path's row
      {"asset-1", "r2", 600, 1234, 1'700'000'001, std::nullopt},   // ... only with its signature
      {std::nullopt, "r1", 600, 1234, 1'700'000'000, 5},           // half a key: by path
      {std::nullopt, std::nullopt, 600, 1235, 1'700'000'000, std::nullopt},
      {std::nullopt, std::nullopt, 300, 1234, 1'700'000'000, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = store->get_one(c.asset_id, c.revision, c.resolution, "/lib/a.wav", c.size, c.mtime);
    ASSERT_TRUE(found) << found.error();
    // A miss is a successful result that holds nothing, so the outer result is asserted first and
    // the inner optional is judged here.
    if (!c.expected_tag) {
      EXPECT_FALSE(*found) << c.revision.value_or("-") << " " << c.size << " " << c.mtime;
      continue;
    }
    ASSERT_TRUE(*found) << c.revision.value_or("-");
    EXPECT_EQ((*found)->peaks_blob.front(), *c.expected_tag);
  }
}

TEST(WaveformCacheGetOne, AColumnOfTheWrongStorageClassFailsTheQuery) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  save_ok(*store, cache_row("/lib/a.wav", 600));
  store->with_write_connection(
      [](const db::Connection& conn) { return conn.exec("UPDATE waveform_cache_v2 SET channels = 'two'"); });
  // Path, width and signature all match, so the row is found and the trouble lies in reading it.
  // SQLite keeps a non-numeric text in an INTEGER column as text, and the store has to report that
  // as an error and not as a miss or a zero.
  auto found = store->get_one(std::nullopt, std::nullopt, 600, "/lib/a.wav", 1234, 1'700'000'000);
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error(), StartsWith("failed to query waveform cache v2: invalid column type at index 4"));
  // Integers stand in for reals.
  store->with_write_connection([](const db::Connection& conn) {
    return conn.exec("UPDATE waveform_cache_v2 SET channels = 2, duration = 3, peak_max = 1");
  });
  found = store->get_one(std::nullopt, std::nullopt, 600, "/lib/a.wav", 1234, 1'700'000'000);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->duration, 3.0);
  EXPECT_EQ((*found)->peak_max, 1.0);
}

WaveformCacheCandidate candidate(std::string path, std::optional<std::string> asset_id = {},
                                 std::optional<std::string> revision = {},
                                 std::optional<WaveformCacheSignature> signature = {}) {
  // The aggregate holds the signature first while this helper takes it last, so the arguments are
  // reordered here. A candidate without a signature can be answered from a path row just when
  // verification is off.
  return WaveformCacheCandidate{signature, std::move(path), std::move(asset_id), std::move(revision)};
}

// The first blob byte of each answer, 0 for none.
std::vector<int> tags_of(const std::vector<std::optional<WaveformCacheDto>>& answers) {
  std::vector<int> tags;
  // Since 0 stands for no answer, rows used with this helper need a tag of 1 or more, or a hit
  // would read as a miss.
  for (const auto& answer : answers) tags.push_back(answer ? answer->peaks_blob.front() : 0);
  return tags;
}

TEST(WaveformCacheGetBatch, AnswersInCandidateOrderAndVerifiesOnlyPathRows) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  save_ok(*store, cache_row("/lib/a.wav", 600, 4.0, 1), std::string("asset-1"), std::string("r1"));
  save_ok(*store, cache_row("/lib/a.wav", 600, 4.0, 2));
  save_ok(*store, cache_row("/lib/b.wav", 600, 4.0, 3));
  const WaveformCacheSignature same{1234, 1'700'000'000};
  const WaveformCacheSignature changed{1234, 1'700'000'001};
  // The paths repeat and are not sorted, so answers grouped by table or by path would show up in
  // the wrong places.
  const std::vector<WaveformCacheCandidate> candidates = {
      candidate("/lib/b.wav", {}, {}, same),
      candidate("/lib/a.wav", "asset-1", "r1"),             // the asset's row, never verified
      candidate("/lib/a.wav", "asset-1", "r0", same),       // stale revision: the path's row
      candidate("/lib/b.wav"),                              // no signature
      candidate("/lib/b.wav", {}, {}, changed),
      candidate("/lib/none.wav", {}, {}, same),
  };
  struct Case {
    bool verify;
    std::vector<int> tags;
  };
  // Without verification the order of tags is 3, 1, 2, 3, 3 and a miss. With it, the fourth
  // candidate has no signature and the fifth a changed time, so both turn into misses. The second
  // has no signature either but keeps its answer, because it comes from the asset's row.
  for (const auto& c : {Case{false, {3, 1, 2, 3, 3, 0}}, Case{true, {3, 1, 2, 0, 0, 0}}}) {
    auto answers = store->get_batch(candidates, 600, c.verify);
    ASSERT_TRUE(answers) << answers.error();
    EXPECT_EQ(tags_of(*answers), c.tags) << c.verify;
    EXPECT_EQ((*answers)[0]->path, "/lib/b.wav");
  }
  // No row was stored at this width. The answer is still six entries long, so callers can pair
  // candidates and answers by index even when nothing is found.
  auto other_width = store->get_batch(candidates, 300, false);
  ASSERT_TRUE(other_width);
  EXPECT_EQ(tags_of(*other_width), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST(WaveformCacheGetBatch, AnEmptyListOpensNothingAndAQueryErrorFailsTheBatch) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  auto empty = store->get_batch({}, 600, true);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // An empty request is answered before a reader is needed, so it costs no file access.
  EXPECT_FALSE(store->has_read_connection());

  save_ok(*store, cache_row("/lib/a.wav", 600));
  store->with_write_connection(
      [](const db::Connection& conn) { return conn.exec("UPDATE waveform_cache_v2 SET peaks_blob = 'text'"); });
  // The first candidate is a plain miss and the second meets a text where a blob is expected. One
  // unreadable row fails the call as a whole instead of passing for a miss among the other
  // answers.
  auto failed = store->get_batch({candidate("/lib/none.wav"), candidate("/lib/a.wav")}, 600, false);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("failed to query waveform cache v2 batch: invalid column type at index 7"));
  // The failure lay in the data, not in the connection, so the reader opened for this batch stays
  // for the next one.
  EXPECT_TRUE(store->has_read_connection());
}

TEST(WaveformCacheGetBatchAnyResolution, PicksTheStoredWidthNearestTheFilesOwnTarget) {
  struct Case {
    double duration;
    std::vector<int64_t> stored;
    int64_t expected;  // 0: nothing
  };
  // The targets follow 120 times the duration, held between 300 and 1200: 4.0 gives 480, 2.0 gives
  // 240 and is raised to 300, 60.0 gives 7200 and is cut to 1200. For 480, a stored 600 is 120
  // away and 300 is 180 away, so 600 wins. A row wider than 1200 is left out even when it is the
  // sole one.
  const std::vector<Case> cases = {
      {4.0, {300, 600, 1200}, 600},   // target 480
      {2.0, {300, 600, 1200}, 300},   // target 300 (floor)
      {60.0, {300, 600, 1200}, 1200}, // target 1200 (ceiling)
      {4.0, {400, 560}, 560},         // both 80 away: the wider
      {60.0, {1600}, 0},              // wider than 1200: never
      {4.004, {480, 481}, 480},       // 480.48 rounds to 480
  };
  for (const auto& c : cases) {
    // The choice is made for asset rows and for path rows, so each case runs against both tables,
    // with a new cache each time so that the widths do not mix.
    for (const bool keyed : {false, true}) {
      TempDir dir;
      auto store = open_ok(dir.path() / "Foley.db");
      ASSERT_TRUE(store);
      // The widths are saved one after the other under the same revision. Saving prunes rows of
      // other revisions, so the earlier widths stay and can compete.
      for (const int64_t resolution : c.stored) {
        auto row = cache_row("/lib/a.wav", resolution, c.duration);
        if (keyed) {
          save_ok(*store, row, std::string("asset-1"), std::string("r1"));
        } else {
          save_ok(*store, row);
        }
      }
      auto answers = store->get_batch_any_resolution(
          {keyed ? candidate("/lib/a.wav", "asset-1", "r1") : candidate("/lib/a.wav")}, false);
      ASSERT_TRUE(answers) << answers.error();
      ASSERT_EQ(answers->size(), 1u);
      EXPECT_EQ(answers->front() ? answers->front()->resolution : 0, c.expected)
          << c.duration << (keyed ? " keyed" : " by path");
    }
  }
}

TEST(WaveformCacheMaintenance, PruneClearAndSize) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  auto size = store->size_bytes();
  ASSERT_TRUE(size) << size.error();
  // The tables exist but are empty, which has to give a sum of 0 and not an error, even though
  // SQL's sum() over no rows is NULL.
  EXPECT_EQ(*size, (WaveformCacheSize{0, 0}));
  auto cleared = store->clear_all();
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, 0u);

  save_ok(*store, cache_row("/lib/a.wav", 600), std::string("asset-1"), std::string("r1"));
  save_ok(*store, cache_row("/lib/b.wav", 600));
  auto big = cache_row("/lib/c.wav", 600);
  big.peaks_blob.assign(10, 0);
  save_ok(*store, big);
  size = store->size_bytes();
  ASSERT_TRUE(size);
  // The bytes are those of the peak blobs, not the size of the file: 4 for a.wav, 4 for b.wav and
  // 10 for c.wav make 18, over 3 rows in both tables.
  EXPECT_EQ(*size, (WaveformCacheSize{18, 3}));

  store->with_write_connection([](const db::Connection& conn) {
    // c.wav is dated ahead, so a clock second passing on a loaded machine never makes it old.
    return conn.exec("UPDATE waveform_cache_v2 SET updated_at = datetime('now', '-40 days') WHERE path = '/lib/b.wav';"
                     "UPDATE waveform_cache_v2 SET updated_at = datetime('now', '+1 day') WHERE path = '/lib/c.wav';"
                     "UPDATE waveform_cache_v3 SET updated_at = datetime('now', '-1 seconds')");
  });
  // Just b.wav, 40 days old, passes the limit of 30 days. The asset row is a second old and c.wav
  // lies in the future, so both stay.
  auto pruned = store->prune_older_than(30);
  ASSERT_TRUE(pruned) << pruned.error();
  EXPECT_EQ(*pruned, 1u);
  // A limit of 0 days moves the bound to the present: the asset row, set back by one second, goes,
  // and c.wav, dated a day ahead, stays.
  pruned = store->prune_older_than(0);  // everything written before this second
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 1u);
  EXPECT_THAT(cache_rows(*store), ElementsAre("v2:/lib/c.wav"));

  cleared = store->clear_all();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 1u);
  EXPECT_TRUE(cache_rows(*store).empty());

  // The asset table is still intact, so the errors below show that size and prune report a failure
  // on either table and do not return a partial figure.
  drop_table(*store, "waveform_cache_v2");
  size = store->size_bytes();
  ASSERT_FALSE(size);
  EXPECT_THAT(size.error(), StartsWith("failed to stat waveform_cache_v2: no such table"));
  pruned = store->prune_older_than(1);
  ASSERT_FALSE(pruned);
  EXPECT_THAT(pruned.error(), StartsWith("failed to prune waveform_cache_v2: no such table"));
}

TEST(WaveformCacheSyncSnapshot, ClosesTheReaderAndHoldsWritesWhileTheRoutineRuns) {
  TempDir dir;
  auto store = open_ok(dir.path() / "Foley.db");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->size_bytes());
  // Makes sure a reader is open beforehand; otherwise finding none inside the routine would say
  // nothing about the snapshot closing it.
  ASSERT_TRUE(store->has_read_connection());

  // Written by the writer thread and read by this one while both run, hence atomic.
  std::atomic<bool> saved{false};
  std::thread writer;
  auto result = store->with_sync_snapshot([&]() -> Result<int> {
    EXPECT_FALSE(store->has_read_connection());
    // The thread starts inside the routine, so its save meets a snapshot that is already being
    // held.
    writer = std::thread([&] {
      save_ok(*store, cache_row("/lib/a.wav", 600));
      saved = true;
    });
    // The pause gives the writer time to get as far as it can. It cannot make a correct store
    // fail: a held write stays unsaved however long the pause is. A store that let the write
    // through would most likely have finished it by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(saved.load());  // the write waits for the snapshot
    return 7;
  });
  // The join has to come after with_sync_snapshot has returned. Joined inside the routine, the
  // writer would wait for the snapshot to end and the snapshot for the writer.
  writer.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 7);
  EXPECT_TRUE(saved.load());
  // The next read opens a new reader and sees the write.
  auto size = store->size_bytes();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->rows, 1u);

  auto memory = open_ok(":memory:");
  ASSERT_TRUE(memory);
  save_ok(*memory, cache_row("/lib/a.wav", 600));
  // An in-memory cache has no file to be copied or replaced, so the routine runs without holding
  // the store. Calling get_batch on the same store from inside would block if a lock were held
  // here.
  auto in_memory = memory->with_sync_snapshot([&]() -> Result<int> {
    // No lock is held: the store stays usable from the routine.
    auto found = memory->get_batch({candidate("/lib/a.wav")}, 600, false);
    return found && found->front() ? 1 : 0;
  });
  // The fallback of -1 tells a failed routine apart from a 0, which would mean that the row was
  // not found.
  EXPECT_EQ(in_memory.value_or(-1), 1);
  EXPECT_FALSE(memory->has_read_connection());
}

// --- A cache that cannot be opened -----------------------------------------------------

// Overwrites the file's bytes from `offset` on with `bytes`.
void poke(const fs::path& path, std::size_t offset, const std::string& bytes) {
  std::string content = read_file(path);
  // The new bytes must lie within the existing content, so the file keeps its length and the
  // damage stays where the case wants it. The whole file is read and written back, so no
  // connection should have it open meanwhile.
  ASSERT_LE(offset + bytes.size(), content.size());
  content.replace(offset, bytes.size(), bytes);
  write_file(path, content);
}

// A cache with one stored row, closed again.
void make_cache_with_a_row(const fs::path& library) {
  auto store = open_ok(library);
  ASSERT_TRUE(store);
  // The store closes when this helper returns. SQLite then normally moves the log's content into
  // the database file, so the damage done to that file afterwards hits the real tables and not an
  // outdated copy.
  save_ok(*store, cache_row("/lib/a.wav", 600));
}

// How many lines of `text` hold `needle`.
int lines_with(const std::string& text, std::string_view needle) {
  int count = 0;
  // This counts occurrences, which equals the number of lines as long as no line holds the needle
  // twice. The search goes on behind each hit, so the needle must not be empty or it would not
  // advance.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// A case is either rebuilt or kept. Rebuilt cases carry no still_there, since the loop leaves them
// before it would be called, and calling an empty std::function throws. A kept case has to supply
// one.
struct UnopenableCase {
  std::string name;
  // Puts something in the cache's place (the library is at `library`).
  std::function<void(const fs::path& library, const fs::path& cache)> prepare;
  // Whether that something is a damaged cache of ours, which is made anew.
  bool rebuilt = false;
  // What must still be there afterwards when it is kept.
  std::function<void(const fs::path& cache)> still_there;
};

TEST(WaveformCacheOpenOrUnavailable, OnlyOurOwnDamagedCacheIsReplacedAndNothingElseStopsTheLibrary) {
  const std::string garbage(4096, 'x');
  // Two conditions lead to a rebuild: the file must look like a SQLite database, and it must be
  // damaged without being recognisable as somebody else's. Folders, other kinds of files, a
  // foreign database and a file without read permission stay as they are, and the store comes back
  // as unavailable.
  std::vector<UnopenableCase> cases = {
      {"a folder in its place",
       [](const fs::path&, const fs::path& cache) { write_file(cache / "inside.txt", "the user's"); }, false,
       [](const fs::path& cache) { EXPECT_EQ(read_file(cache / "inside.txt"), "the user's"); }},
      {"a file of another kind", [&](const fs::path&, const fs::path& cache) { write_file(cache, garbage); }, false,
       [&](const fs::path& cache) { EXPECT_EQ(read_file(cache), garbage); }},
      {"a link to a file of another kind",
       [&](const fs::path&, const fs::path& cache) {
         // The link's target is relative and resolves in the cache's own folder. Opening follows
         // the link, so a rebuild that went by the path alone could destroy the file behind it.
         write_file(cache.parent_path() / "notes.txt", garbage);
         fs::create_symlink("notes.txt", cache);
       },
       false,
       [&](const fs::path& cache) {
         EXPECT_TRUE(fs::is_symlink(cache));
         EXPECT_EQ(read_file(cache.parent_path() / "notes.txt"), garbage);
       }},
      {"another program's damaged database",
       [](const fs::path&, const fs::path& cache) {
         // Reading this database still works, since a select needs no free page; the store's
         // set-up fails because creating its tables does. That is why the check afterwards can
         // still read the row with an ordinary connection.
         exec_on(cache, "CREATE TABLE notes (x); INSERT INTO notes VALUES ('kept');");
         // A free-list page far past the end: the first page the open allocates fails.
         poke(cache, 32, std::string("\x7f\xff\xff\xf0\x00\x00\x00\x01", 8));
       },
       false,
       [](const fs::path& cache) { EXPECT_EQ(text_of(raw_connection(cache), "SELECT x FROM notes"), "kept"); }},
      {"a SQLite header on garbage",
       [&](const fs::path&, const fs::path& cache) {
         // The explicit length keeps the terminating zero, which is the sixteenth byte of SQLite's
         // header text. The plain literal would end before it, and the file would not be
         // recognised as a database.
         write_file(cache, std::string("SQLite format 3\0", 16) + garbage);
       },
       true, nullptr},
      {"our cache with its table list overwritten",
       [](const fs::path& library, const fs::path& cache) {
         make_cache_with_a_row(library);
         // SQLite's file header takes the first 100 bytes and stays intact. The following 3996
         // bytes reach to byte 4096 and cover the start of the table list, so the file is still
         // known as a database but its schema cannot be read.
         poke(cache, 100, std::string(3996, '\xee'));
       },
       true, nullptr},
  };
  if (::geteuid() != 0) {  // root reads any file whatever its mode
    cases.push_back({"a cache this user may not read",
                     [](const fs::path& library, const fs::path& cache) {
                       make_cache_with_a_row(library);
                       fs::permissions(cache, fs::perms::none);
                     },
                     false,
                     [](const fs::path& cache) {
                       // The mode has to be given back first, because the raw connection of this
                       // check is refused by it just as the store was.
                       fs::permissions(cache, fs::perms::owner_read | fs::perms::owner_write);
                       EXPECT_EQ(text_of(raw_connection(cache), "SELECT count(*) FROM waveform_cache_v2"), "1");
                     }});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path library = dir.path() / "Foley.db";
    const fs::path cache = waveform_cache_path_for_database(library);
    c.prepare(library, cache);

    ::testing::internal::CaptureStderr();
    // The short wait keeps the test quick should a case run into a lock. The call returns a store
    // in both outcomes, so callers have to ask is_available() and not test the pointer.
    auto store = WaveformCacheStore::open_or_unavailable_for_database(library, std::chrono::milliseconds(50));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->path(), cache);
    if (c.rebuilt) {
      EXPECT_TRUE(store->is_available()) << store->unavailable_reason();
      EXPECT_EQ(read_file(cache).substr(0, 16), std::string("SQLite format 3\0", 16));
      // The fallback {9, 9} differs from an empty size, so a failing size_bytes cannot pass for a
      // rebuilt, empty cache. The row saved before the damage is gone, which is the price of
      // rebuilding.
      EXPECT_EQ(store->size_bytes().value_or(WaveformCacheSize{9, 9}), WaveformCacheSize{});
      EXPECT_EQ(lines_with(log, "waveform cache damaged, rebuilding it"), 1);
      EXPECT_EQ(lines_with(log, "waveform cache not opened"), 0);
      continue;
    }
    EXPECT_FALSE(store->is_available());
    // The reason is shown to the user in Chinese. The parts compared here say that the waveform
    // cache at this path cannot be opened and ask to move the file away or to let the current user
    // read and write it. A change of wording in the store has to be made here too.
    EXPECT_THAT(store->unavailable_reason(), HasSubstr("波形缓存“" + cache.string() + "”无法打开（"));
    EXPECT_THAT(store->unavailable_reason(), HasSubstr("请把这个文件移走，或让当前用户可以读写它"));
    EXPECT_EQ(lines_with(log, "waveform cache not opened, file kept, library opened without it: " +
                                  store->unavailable_reason()),
              1);
    EXPECT_EQ(lines_with(log, "rebuilding"), 0);
    // Counted before still_there runs, because that check may open a connection of its own to the
    // same file.
    EXPECT_EQ(open_descriptors_to(cache), 0);
    c.still_there(cache);
  }
}

TEST(WaveformCacheOpenOrUnavailable, ACacheLockedTooLongIsKeptWithItsRows) {
  TempDir dir;
  const fs::path library = dir.path() / "Foley.db";
  const fs::path cache = waveform_cache_path_for_database(library);
  make_cache_with_a_row(library);
  {
    // Another connection holds the file's lock for longer than the open waits.
    auto holder = raw_connection(cache);
    // With the exclusive locking mode SQLite keeps its lock after COMMIT until the connection
    // closes, and a write is needed to acquire it. Setting value to itself does that without
    // changing the content, so the holder blocks the store for the rest of this block.
    auto locked = holder.exec("PRAGMA locking_mode = EXCLUSIVE; BEGIN IMMEDIATE; UPDATE meta SET value = value; COMMIT;");
    ASSERT_TRUE(locked) << locked.error();
    auto busy = WaveformCacheStore::open_or_unavailable_for_database(library, std::chrono::milliseconds(50));
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->is_available());
    EXPECT_THAT(busy->unavailable_reason(), HasSubstr("database is locked"));
  }
  // The holder has been closed, and the same file opens with its row still in it. A lock is a
  // passing state and must not be taken for damage, or a second running process could cost the
  // first one its cache.
  auto store = WaveformCacheStore::open_or_unavailable_for_database(library);
  ASSERT_TRUE(store->is_available()) << store->unavailable_reason();
  EXPECT_EQ(text_of(raw_connection(cache), "SELECT count(*) FROM waveform_cache_v2"), "1");
}

TEST(WaveformCacheOpenOrUnavailable, AStoreWithoutAFileMissesEveryLookupAndFailsWhatNeedsTheFile) {
  TempDir dir;
  const fs::path cache = dir.path() / "Foley.waveform-cache.db";
  auto store = WaveformCacheStore::unavailable(cache, "no cache here");
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->is_available());
  EXPECT_FALSE(store->is_in_memory());
  EXPECT_EQ(store->path(), cache);

  // Lookups find nothing, so the peaks are computed.
  auto one = store->get_one(std::string("asset"), std::string("rev"), 600, "/lib/a.wav", 1, 1);
  ASSERT_TRUE(one) << one.error();
  // The lookup succeeds and finds nothing, so callers can treat it like an ordinary miss and need
  // no separate branch for a missing cache.
  EXPECT_EQ(*one, std::nullopt);
  const std::vector<WaveformCacheCandidate> candidates{candidate("/lib/a.wav"), candidate("/lib/b.wav")};
  // The two answers keep one entry per candidate, so pairing by index works without a file as
  // well.
  for (auto batch : {store->get_batch(candidates, 600, true), store->get_batch_any_resolution(candidates, false)}) {
    ASSERT_TRUE(batch) << batch.error();
    EXPECT_THAT(*batch, ElementsAre(std::nullopt, std::nullopt));
  }
  // Renames and deletes have no rows to change.
  EXPECT_TRUE(store->rename_path("/lib/a.wav", "/lib/b.wav"));
  EXPECT_TRUE(store->delete_asset(std::string("asset"), "/lib/a.wav"));
  // The fallback of 9 keeps an error from looking like the expected count of 0.
  EXPECT_EQ(store->delete_under_path("/lib", "/lib/", "/lib0", "/lib\\", "/lib]").value_or(9), 0u);
  // What needs the file says why it is not there.
  const auto reason_of = [](const auto& result) { return result ? std::string("<succeeded>") : result.error(); };
  EXPECT_EQ(reason_of(store->save(cache_row("/lib/a.wav", 600), std::nullopt, std::nullopt)), "no cache here");
  EXPECT_EQ(reason_of(store->size_bytes()), "no cache here");
  EXPECT_EQ(reason_of(store->prune_older_than(1)), "no cache here");
  EXPECT_EQ(reason_of(store->clear_all()), "no cache here");
  // The callbacks expect a live connection and there is none to hand over, so they must not run at
  // all; checking the error alone would not show that.
  bool ran = false;
  EXPECT_EQ(reason_of(store->with_read_connection(LOOKUP_LABEL, [&](const db::Connection&) -> Result<int> {
              ran = true;
              return 1;
            })),
            "no cache here");
  EXPECT_EQ(reason_of(store->with_write_connection([&](const db::Connection&) -> Result<int> {
              ran = true;
              return 1;
            })),
            "no cache here");
  EXPECT_FALSE(ran);
  // The routine does not get a connection and there is no file to hold still, so it runs and its
  // own result comes back.
  EXPECT_EQ(store->with_sync_snapshot([]() -> Result<int> { return 3; }).value_or(0), 3);
  EXPECT_FALSE(fs::exists(cache)) << "nothing is created";
}

}  // namespace
}  // namespace quillmar::waveform_cache
