/*
 * Checks the folder-watch switch, the scan-in-progress flag, the watched_folders rows and their
 * portable locators by calling the database functions and then reading the tables back with raw
 * SQL. Nearly all the tests use the library database their fixture supplies; one builds a bare
 * in-memory table so that it can hand over the lock and the connection itself. States that are
 * awkward to reach through the functions, such as old versions or broken locators, are written
 * straight into the tables. The flag lives in the configuration row, which the switch creates, so
 * tests of the flag on the library turn the switch on first.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/db/connection.h"
#include "core/folder_watch/watched_folders.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kWatchedRootUuid = "123e4567-e89b-12d3-a456-426614174000";
// The locator hash of kWatchedRootUuid with the key "foley/steps". It is a literal, not computed,
// so that a change to what goes into the hash shows up as a failure.
constexpr const char* kFoleyStepsHash = "89cfd64b0f84dabf8f292242cbc9eda6fc5942d1a8a37f44ec64d168c04289f5";

// The hash covers the root UUID and the lowercased key, not the path as written: "Foley/Steps" is
// kept as the path, while "foley/steps" is hashed. If hashing fails, the test is marked failed but
// the locator is still returned, with an empty hash.
WatchedFolderLocator locator(std::string relative_path) {
  std::string key = relative_path;
  // std::tolower takes only values that fit an unsigned char (or EOF), so a negative char has to
  // be cast first.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto hash = watched_folder_locator_hash(kWatchedRootUuid, key);
  EXPECT_TRUE(hash) << hash.error();
  return WatchedFolderLocator{kWatchedRootUuid, relative_path, key, hash.value_or("")};
}

class DbWatchedFoldersTest : public testing::LibraryTest {
 protected:
  // Both arguments become part of the SQL text, so a path given here must hold no single quote. A
  // NULL column comes back as nullopt.
  std::optional<std::string> folder_column(const std::string& column, const std::string& path) {
    return text("SELECT " + column + " FROM watched_folders WHERE path = '" + path + "'");
  }
  // ASSERT needs a void function, and on failure it leaves only this helper, not the test. Just
  // the error is checked: a folder that was already there passes too.
  void add(const std::string& path, std::optional<WatchedFolderLocator> with = std::nullopt) {
    auto added = add_watched_folder_with_locator(db(), path, with);
    ASSERT_TRUE(added) << added.error();
  }
  // Clears what the stamping operations set.
  void reset_stamps() {
    // There is no WHERE, so every folder is reset. The enabled column is left alone.
    exec("UPDATE watched_folders SET last_event_at = NULL, last_scan_at = NULL, status = 'active', last_error = NULL");
  }
  // Sorting by path gives the result a fixed order, so it can be compared with a vector literal
  // whatever order the rows were added in.
  std::vector<std::string> folders_where(const std::string& condition) {
    return rows("SELECT path FROM watched_folders WHERE " + condition + " ORDER BY path");
  }
};

TEST_F(DbWatchedFoldersTest, ConfigurationBeforeAndAfterTheFirstSwitch) {
  // With no configuration row the getters answer with defaults, off and 900 seconds. The count
  // below shows that neither reading nor marking a scan creates the row.
  EXPECT_EQ(folder_watch_enabled(db()), false);
  EXPECT_EQ(folder_watch_periodic_rescan_interval_seconds(db()), 900);
  ASSERT_TRUE(mark_folder_watch_scan_started(db()));
  EXPECT_EQ(read_folder_watch_scan_in_progress(db()), false);  // no row 1 yet: nothing to mark
  EXPECT_EQ(text("SELECT COUNT(*) FROM folder_watch_config"), "0");

  ASSERT_TRUE(set_folder_watch_enabled(db(), true));
  EXPECT_EQ(folder_watch_enabled(db()), true);
  // Turning the switch on stores the default interval in the new row, so from here on 900 is read
  // from the table.
  EXPECT_EQ(text("SELECT periodic_rescan_interval_seconds FROM folder_watch_config"), "900");
  ASSERT_TRUE(set_folder_watch_enabled(db(), false));
  EXPECT_EQ(folder_watch_enabled(db()), false);

  exec("UPDATE folder_watch_config SET periodic_rescan_interval_seconds = 5");
  EXPECT_EQ(folder_watch_periodic_rescan_interval_seconds(db()), 5);  // read as stored, not clamped
}

TEST_F(DbWatchedFoldersTest, SentinelIsSetAndClearedByTheShutdownStamp) {
  ASSERT_TRUE(set_folder_watch_enabled(db(), true));
  ASSERT_TRUE(mark_folder_watch_scan_started(db()));
  EXPECT_EQ(read_folder_watch_scan_in_progress(db()), true);
  // Cleared on a connection of its own, also while a worker holds the database lock.
  auto cleared = db().with_connection([&](const Connection&) { return try_mark_folder_watch_scan_finished(db()); });
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(read_folder_watch_scan_in_progress(db()), false);
}

TEST_F(DbWatchedFoldersTest, OlderRescanIntervalIsMigratedTo900) {
  ASSERT_TRUE(set_folder_watch_enabled(db(), true));
  // A new row already holds 900, so without a different value the effect of the migration could
  // not be seen.
  exec("UPDATE folder_watch_config SET periodic_rescan_interval_seconds = 300");
  // An older library: migration 20 not yet run, the schema version older than now.
  exec("DELETE FROM schema_migrations WHERE version = 20");
  exec("UPDATE meta SET value = '20' WHERE key = 'schema_full_version'");
  // A fatal assertion inside open_library would only return from that function; the macro stops
  // this test as well, before it reads from a library that did not open.
  ASSERT_NO_FATAL_FAILURE(open_library(db_path()));
  EXPECT_EQ(folder_watch_periodic_rescan_interval_seconds(db()), 900);
}

// Stamping has to open an existing file only. The first round moves the library away and the
// second deletes the moved file, so the old path is empty both times.
TEST_F(DbWatchedFoldersTest, ShutdownStampNeverRecreatesAMovedOrDeletedLibrary) {
  ASSERT_TRUE(set_folder_watch_enabled(db(), true));
  ASSERT_TRUE(mark_folder_watch_scan_started(db()));
  for (bool rename : {true, false}) {
    if (rename) {
      fs::rename(db_path(), home() / "moved.db");
    } else {
      fs::remove(home() / "moved.db");
    }
    auto stamped = try_mark_folder_watch_scan_finished(db());
    ASSERT_FALSE(stamped);
    EXPECT_TRUE(stamped.error().starts_with("failed to open folder watch sentinel connection: ")) << stamped.error();
    // An open that may create files would leave a new database at the old path.
    EXPECT_FALSE(fs::exists(db_path()));
  }
}

// Each connection opened on ":memory:" gets a database of its own, so the stamp cannot use a
// second connection here. It has to go through the one passed in, and so needs that connection's
// lock, which it may only try to take.
TEST(DbWatchedFoldersMemory, InMemoryStampNeverWaitsForTheDatabaseLock) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(
      conn->exec("CREATE TABLE folder_watch_config (id INTEGER PRIMARY KEY, scan_in_progress INTEGER);"
                 "INSERT INTO folder_watch_config VALUES (1, 1)"));
  std::mutex database_lock;
  {
    std::lock_guard held(database_lock);  // try_lock from the owning thread is undefined: try from another
    Result<void> stamped;
    // The join makes the result complete before it is read. If the stamp waited for the lock, the
    // join would not return, because the lock is released only at the end of this block: the test
    // would hang.
    std::thread([&] { stamped = try_mark_folder_watch_scan_finished_at(":memory:", database_lock, *conn); }).join();
    EXPECT_EQ(stamped, Result<void>(err("database lock busy")));
  }
  // The guard is gone, so the same call now gets the lock and sets the flag to 0.
  ASSERT_TRUE(try_mark_folder_watch_scan_finished_at(":memory:", database_lock, *conn));
  EXPECT_EQ(conn->query_i64("SELECT scan_in_progress FROM folder_watch_config").value(), std::optional<int64_t>(0));
}

TEST_F(DbWatchedFoldersTest, SwitchRetriesBusyErrorsThreeTimes) {
  // With a busy timeout of 0 SQLite reports a held lock at once, so the only waiting left is the
  // pauses between retries that are counted below.
  ASSERT_TRUE(db().with_connection([](const Connection& conn) { return sqlite3_busy_timeout(conn.get(), 0); }) ==
              SQLITE_OK);
  auto other = open_configured_connection(db_path(), "test", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(other) << other.error();

  for (bool released_in_first_pause : {false, true}) {
    SCOPED_TRACE(released_in_first_pause);
    // BEGIN IMMEDIATE takes the write lock straight away, so a write from the library's connection
    // is refused as busy until this connection commits.
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    std::vector<std::chrono::milliseconds> pauses;
    // Stands in for the real sleep: it records the pause and, in the second round, releases the
    // lock during it.
    auto sleep = [&](std::chrono::milliseconds pause) {
      pauses.push_back(pause);
      if (released_in_first_pause) {
        ASSERT_TRUE(other->exec("COMMIT"));
      }
    };
    ::testing::internal::CaptureStderr();
    // Lock kept: attempts 1, 2 and 3 fail with a 100 ms pause after the first two, and the error
    // is returned. Lock released in the first pause: attempt 2 succeeds, so there is one pause.
    auto set = set_folder_watch_enabled(db(), true, sleep);
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (released_in_first_pause) {
      ASSERT_TRUE(set) << set.error();
      EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{100ms});
      EXPECT_EQ(folder_watch_enabled(db()), true);
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error(), "failed to update folder watch setting: database is locked");
      EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{100ms, 100ms}));
      EXPECT_NE(log.find("[Quillmar][db] retry_on_sqlite_busy attempt=1 error=failed to update folder watch "
                         "setting: database is locked\n"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("retry_on_sqlite_busy attempt=2 "), std::string::npos) << log;
      // The last failure is handed to the caller and not logged as a retry.
      EXPECT_EQ(log.find("attempt=3"), std::string::npos) << log;
      // Ends the transaction, because the next round's BEGIN IMMEDIATE would fail inside an open
      // one.
      ASSERT_TRUE(other->exec("COMMIT"));
    }
  }
}

TEST_F(DbWatchedFoldersTest, AddingManyFoldersTogether) {
  EXPECT_EQ(add_watched_folders_with_locators(db(), {}), false);
  add("/Old");
  // Blank paths are passed over; true when any folder is new.
  EXPECT_EQ(add_watched_folders_with_locators(db(), {{"/Old", std::nullopt}, {" ", std::nullopt}, {"/New/", locator("New")}}),
            true);
  // The trailing slash of "/New/" is dropped before storing, and the blank path has left no row.
  EXPECT_EQ(folders_where("enabled = 1"), (std::vector<std::string>{"/New", "/Old"}));
  EXPECT_EQ(folder_column("root_uuid", "/New"), kWatchedRootUuid);
  EXPECT_EQ(folder_column("root_uuid", "/Old"), std::nullopt);
  // The result speaks only of new folders: "/Old" gains its locator here and the answer is still
  // false. "/New", given without a locator, keeps the one it has.
  EXPECT_EQ(add_watched_folders_with_locators(db(), {{"/Old", locator("Old")}, {"/New", std::nullopt}}), false);
  EXPECT_EQ(folder_column("root_uuid", "/Old"), kWatchedRootUuid);
  EXPECT_EQ(folder_column("root_uuid", "/New"), kWatchedRootUuid);
}

TEST_F(DbWatchedFoldersTest, AddingRemovingAndSwitchingFolders) {
  // Paths that cannot name a folder give false, not an error, from all three functions.
  for (const char* refused : {"/", "", "  ", "\\"}) {
    EXPECT_EQ(add_watched_folder_with_locator(db(), refused, std::nullopt), false) << refused;
    EXPECT_EQ(remove_watched_folder(db(), refused), false) << refused;
    EXPECT_EQ(set_watched_folder_enabled(db(), refused, true), false) << refused;
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM watched_folders"), "0");

  EXPECT_EQ(add_watched_folder_with_locator(db(), "/Lib/", std::nullopt), true);
  // The old creation time would be lost if adding the folder again replaced the row instead of
  // updating it.
  exec("UPDATE watched_folders SET status = 'error', last_error = 'boom', created_at = '2000-01-01 00:00:00'");
  // Adding an enabled folder again reports nothing new, yet heals it and fills its locator.
  EXPECT_EQ(add_watched_folder_with_locator(db(), "/Lib", locator("Lib")), false);
  EXPECT_EQ(folder_column("status", "/Lib"), "active");
  EXPECT_EQ(folder_column("last_error", "/Lib"), std::nullopt);
  EXPECT_EQ(folder_column("created_at", "/Lib"), "2000-01-01 00:00:00");
  EXPECT_EQ(folder_column("locator_version", "/Lib"), "1");
  // Without a locator the stored one stays.
  EXPECT_EQ(add_watched_folder_with_locator(db(), "/Lib", std::nullopt), false);
  EXPECT_EQ(folder_column("root_uuid", "/Lib"), kWatchedRootUuid);

  exec("UPDATE watched_folders SET last_error = 'kept'");
  // Disabling changes the status but leaves the last error; enabling, further down, clears it.
  EXPECT_EQ(set_watched_folder_enabled(db(), "/Lib/", false), true);
  EXPECT_EQ(folder_column("status", "/Lib"), "disabled");
  EXPECT_EQ(folder_column("last_error", "/Lib"), "kept");
  // True covers a disabled folder that becomes enabled, not only a new row.
  EXPECT_EQ(add_watched_folder_with_locator(db(), "/Lib", std::nullopt), true);  // re-enabled
  EXPECT_EQ(folder_column("enabled", "/Lib"), "1");
  EXPECT_EQ(set_watched_folder_enabled(db(), "/Lib", false), true);
  EXPECT_EQ(set_watched_folder_enabled(db(), "/Lib", true), true);
  EXPECT_EQ(folder_column("status", "/Lib"), "active");
  EXPECT_EQ(folder_column("last_error", "/Lib"), std::nullopt);
  // Switching an unknown path adds no row and is reported as false.
  EXPECT_EQ(set_watched_folder_enabled(db(), "/Other", true), false);

  // A locator that belongs to another folder is refused; the table stays as it was.
  auto taken = add_watched_folder_with_locator(db(), "/Elsewhere", locator("Lib"));
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().starts_with("failed to add watched folder: UNIQUE constraint failed")) << taken.error();
  EXPECT_EQ(text("SELECT COUNT(*) FROM watched_folders"), "1");

  EXPECT_EQ(remove_watched_folder(db(), "/Lib/"), true);
  EXPECT_EQ(remove_watched_folder(db(), "/Lib"), false);
}

TEST_F(DbWatchedFoldersTest, ListsAreOrderedIgnoringCaseAndCarryLocators) {
  // Added in a different order from the one expected, so insertion order cannot pass for sorting.
  add("/b");
  add("/A", locator("Foley/Steps"));
  add("/a2");
  // One disabled folder separates the full lists from the enabled ones: it has to appear in the
  // first two and be missing from the last two.
  ASSERT_EQ(set_watched_folder_enabled(db(), "/a2", false), true);

  auto dtos = list_watched_folders(db());
  ASSERT_TRUE(dtos) << dtos.error();
  ASSERT_EQ(dtos->size(), 3u);
  EXPECT_EQ((*dtos)[0].path, "/A");
  EXPECT_EQ((*dtos)[1], (WatchedFolderDto{"/a2", false, "disabled", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ((*dtos)[2].path, "/b");

  // The relative path keeps its case, while the key is the lowercased form that the hash is made
  // from.
  const WatchedFolderLocator expected_locator{kWatchedRootUuid, "Foley/Steps", "foley/steps", kFoleyStepsHash};
  auto all = list_watched_folder_records(db());
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, (std::vector<WatchedFolderRecord>{
                      {"/A", true, expected_locator}, {"/a2", false, std::nullopt}, {"/b", true, std::nullopt}}));
  auto enabled = list_enabled_watched_folder_records(db());
  ASSERT_TRUE(enabled) << enabled.error();
  EXPECT_EQ(*enabled, (std::vector<WatchedFolderRecord>{{"/A", true, expected_locator}, {"/b", true, std::nullopt}}));
  EXPECT_EQ(list_enabled_watched_folders(db()), (std::vector<std::string>{"/A", "/b"}));
}

// A single unreadable locator fails the whole list, even though "/ok" is fine; a row with no
// locator at all, like "/ok", is valid.
TEST_F(DbWatchedFoldersTest, BadLocatorRowsFailEveryRecordList) {
  add("/ok");
  struct Case {
    const char* columns;
    const char* message;
  };
  // The number in each message is the position of the offending column in the query: 2 for the
  // root UUID, 5 for the locator version. The first case sets only one locator column, which
  // counts as incomplete.
  const Case cases[] = {
      {"root_uuid = 'x'", "conversion error: column 2 (text): watched folder has an incomplete portable locator"},
      {"root_uuid = '123e4567-e89b-12d3-a456-426614174000', relative_path = 'a', relative_path_key = 'a', "
       "locator_version = 2",
       "conversion error: column 5 (integer): unsupported watched folder locator version: 2"},
      {"root_uuid = 'not-a-uuid', relative_path = 'a', relative_path_key = 'a', locator_version = 1",
       "conversion error: column 2 (text): invalid portable UUID: invalid length: expected 32, 36, 38 or 45 "
       "characters, found 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    // A fresh row for each case, since the columns set by the previous one would otherwise carry
    // over.
    exec("DELETE FROM watched_folders WHERE path = '/bad'");
    add("/bad");
    exec(std::string("UPDATE watched_folders SET ") + c.columns + " WHERE path = '/bad'");
    EXPECT_EQ(list_watched_folder_records(db()),
              Result<std::vector<WatchedFolderRecord>>(
                  err(std::string("failed to read watched folder records: ") + c.message)));
    // The two enabled lists share one wording, which lacks the word "records".
    const Result<std::vector<std::string>> enabled_error =
        err(std::string("failed to read watched folders: ") + c.message);
    EXPECT_EQ(list_enabled_watched_folder_records(db()).error(), enabled_error.error());
    EXPECT_EQ(list_enabled_watched_folders(db()), enabled_error);
    auto dtos = list_watched_folders(db());
    ASSERT_TRUE(dtos) << dtos.error();
    // This list carries no locators, so the broken row does not stop it and both folders are
    // returned.
    EXPECT_EQ(dtos->size(), 2u);
  }
}

TEST_F(DbWatchedFoldersTest, LocatorHashAcceptsEveryUuidForm) {
  // Upper case, outer whitespace, missing hyphens, braces and the URN prefix all have to be
  // normalised before hashing, or the same root would give different hashes.
  for (const char* uuid : {"123e4567-e89b-12d3-a456-426614174000", " 123E4567-E89B-12D3-A456-426614174000\n",
                           "123e4567e89b12d3a456426614174000", "{123e4567-e89b-12d3-a456-426614174000}",
                           "urn:uuid:123e4567-e89b-12d3-a456-426614174000"}) {
    EXPECT_EQ(watched_folder_locator_hash(uuid, "foley/steps"), kFoleyStepsHash) << uuid;
  }
  EXPECT_EQ(watched_folder_locator_hash(kWatchedRootUuid, ""), "3cad3a2e41299fecd3609d79f2c023a10db26d6b4a8cc9eef4a5d446e33b1b53");
  // Refused: an empty text, a digit that is not hexadecimal, and a "+" where a hyphen belongs.
  for (const char* bad : {"", "123e4567-e89b-12d3-a456-42661417400g", "123e4567+e89b-12d3-a456-426614174000"}) {
    auto hash = watched_folder_locator_hash(bad, "a");
    ASSERT_FALSE(hash) << bad;
    EXPECT_TRUE(hash.error().starts_with("invalid portable UUID: ")) << hash.error();
  }
}

TEST_F(DbWatchedFoldersTest, EventsScansAndErrorsReachEveryContainingFolderExactly) {
  // The folders are near misses of each other. "/Volumes/SFX" is a text prefix of "/Volumes/SFX2"
  // without containing it, "100%_x" holds both LIKE wildcards, and the last one uses backslashes.
  for (const char* folder : {"/Volumes/SFX", "/Volumes/SFX/Foley", "/Volumes/SFX2", "/data/100%_x", "C:\\Lib"}) {
    add(folder);
  }
  struct Case {
    const char* path;
    std::vector<std::string> stamped;
  };
  const Case cases[] = {
      {"/Volumes/SFX/Foley/a.wav", {"/Volumes/SFX", "/Volumes/SFX/Foley"}},
      {"/Volumes/SFX/Foley/", {"/Volumes/SFX", "/Volumes/SFX/Foley"}},
      {"/Volumes/SFX", {"/Volumes/SFX"}},
      {"/Volumes/SFX2/a.wav", {"/Volumes/SFX2"}},
      {"/volumes/sfx/x", {}},  // case matters
      {"/VOLUMES/SFX", {}},
      {"/data/100%_x/a.wav", {"/data/100%_x"}},
      {"/data/100abx/a.wav", {}},  // "%" and "_" match only themselves
      {"C:\\Lib\\a.wav", {"C:\\Lib"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Stamps from the previous case would otherwise be counted in this one.
    reset_stamps();
    ASSERT_TRUE(record_folder_watch_events(db(), {c.path}));
    EXPECT_EQ(folders_where("last_event_at IS NOT NULL"), c.stamped);
    ASSERT_TRUE(record_folder_watch_scans(db(), {c.path}));
    EXPECT_EQ(folders_where("last_scan_at IS NOT NULL"), c.stamped);
    ASSERT_TRUE(record_folder_watch_error(db(), c.path, "boom"));
    EXPECT_EQ(folders_where("status = 'error' AND last_error = 'boom'"), c.stamped);
  }

  // An event heals the folder; so does marking exactly that folder active.
  reset_stamps();
  ASSERT_TRUE(record_folder_watch_error(db(), "/Volumes/SFX/Foley/a.wav", "boom"));
  // The blank path is passed over, and naming the same file twice, once with a trailing slash,
  // does no harm.
  ASSERT_TRUE(record_folder_watch_events(db(), {"/Volumes/SFX/Foley/a.wav", "", "/Volumes/SFX/Foley/a.wav/"}));
  EXPECT_EQ(folders_where("status = 'error' OR last_error IS NOT NULL"), std::vector<std::string>{});
  // The error reaches "/Volumes/SFX" too, since it contains the folder. Marking active works on
  // one exact path, so only the inner folder recovers and the outer one stays in error.
  ASSERT_TRUE(record_folder_watch_error(db(), "/Volumes/SFX/Foley", "boom"));
  ASSERT_TRUE(mark_watched_folder_active(db(), "/Volumes/SFX/"));  // not normalised: no match
  ASSERT_TRUE(mark_watched_folder_active(db(), "/Volumes/SFX/Foley"));
  EXPECT_EQ(folders_where("status = 'error'"), std::vector<std::string>{"/Volumes/SFX"});
  ASSERT_TRUE(record_folder_watch_events(db(), {}));
}

}  // namespace
}  // namespace quillmar::db
