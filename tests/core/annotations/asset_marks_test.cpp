/*
 * Checks favourites, colour marks and playback counts on assets, with most of the weight on
 * playback. A count can be written through the library's shared connection or through a connection
 * opened just for it on a given path, and both must give the same numbers. The older count in
 * `assets.play_count` is the starting point for a row in `asset_playback_stats`, which then
 * carries the count alone. The remaining tests cover a locked database, a library that is not the
 * current one, a file that has been taken away and an in-memory library.
 */
#include "core/annotations/asset_marks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The same message answers for an unknown path and for a row that exists only as a placeholder.
const std::string kMarkAssetNotFound = "未找到素材";

// Runs `sql` and returns the first column of its first row as text ("NULL" for NULL,
// "none" without a row).
std::string scalar(const AppDb& db, const std::string& sql) {
  const auto found = testing::query_rows(db, sql);
  return found.empty() ? "none" : found.front();
}

// A visible asset (or one with `status`) whose older playback count is `play_count`.
void add_asset(const AppDb& db, const std::string& path, int64_t play_count = 0, const std::string& status = "ok") {
  // The id is derived from the path, so one path can be added once per library. The values are SQL
  // fragments, which is why the status gets its own quotes.
  testing::insert_asset_row(db, "id:" + path, path,
                            {{"parse_status", "'" + status + "'"}, {"play_count", std::to_string(play_count)}});
}

// Gives "none" until the first playback creates the row, so tests can tell "never counted" from a
// count of zero.
std::string stats_count(const AppDb& db, const std::string& path) {
  return scalar(db, "SELECT asset_playback_stats.play_count FROM asset_playback_stats JOIN assets "
                    "ON assets.local_id = asset_playback_stats.asset_id WHERE assets.path = '" + path + "'");
}

// Starts from an empty catalogue with one visible asset, /lib/a.wav.
class DbAssetMarksTest : public testing::LibraryTest {
 protected:
  DbAssetMarksTest() : LibraryTest({.empty_catalogue = true}) {}

  void SetUp() override {
    // Without this check a failed base setup would be followed by an insert into a database that
    // is not there.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    add_asset(db(), "/lib/a.wav");
  }

  int64_t assets_version() { return std::stoll(scalar(db(), "SELECT value FROM meta WHERE key = 'assets_version'")); }

  // The own-connection playback write on a detached thread, as the GUI runs it.
  Result<void> record_on_detached_thread(const std::string& asset_path, detail::PlaybackBusyRetry retry) {
    // The promise moves into the thread and the caller blocks on its future until the write is
    // done. That wait keeps the fixture's database, passed as a pointer, and the locals captured
    // by the `sleep` callback alive while the detached thread uses them.
    std::promise<Result<void>> done;
    auto result = done.get_future();
    std::thread([db = &db(), path = db_path(), asset_path, retry = std::move(retry), done = std::move(done)]() mutable {
      done.set_value(detail::try_record_asset_playback_at_path(*db, path, asset_path, retry));
    }).detach();
    return result.get();
  }

  // Another connection holding the database's write lock, as a long write elsewhere does.
  Connection hold_write_lock() {
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. The caller has
    // to end the transaction with COMMIT or ROLLBACK, and the inserted row later shows which of
    // them took effect. These are EXPECT checks because ASSERT cannot be used in a function that
    // returns a value.
    auto conn = Connection::open(db_path().string(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(conn) << conn.error();
    auto begun = conn->exec("BEGIN IMMEDIATE; INSERT INTO ui_tree_state VALUES ('blocker', '1', datetime('now'));");
    EXPECT_TRUE(begun) << begun.error();
    return std::move(*conn);
  }
};

TEST_F(DbAssetMarksTest, FavouriteBumpsTheAssetsVersionEveryTimeAndColourDoesNot) {
  const int64_t start = assets_version();
  ASSERT_TRUE(set_asset_favorite(db(), "/lib/a.wav", true));
  EXPECT_EQ(scalar(db(), "SELECT is_favorite FROM assets"), "1");
  // The steps are exact: three favourite calls end at start + 3, including the one that repeats
  // the stored value.
  EXPECT_EQ(assets_version(), start + 1);
  // The same value again still counts as a change.
  ASSERT_TRUE(set_asset_favorite(db(), "/lib/a.wav", true));
  EXPECT_EQ(assets_version(), start + 2);
  ASSERT_TRUE(set_asset_favorite(db(), "/lib/a.wav", false));
  EXPECT_EQ(scalar(db(), "SELECT is_favorite FROM assets"), "0");
  EXPECT_EQ(assets_version(), start + 3);

  ASSERT_TRUE(set_asset_mark_color(db(), "/lib/a.wav", "red"));
  EXPECT_EQ(scalar(db(), "SELECT mark_color FROM assets"), "red");
  ASSERT_TRUE(set_asset_mark_color(db(), "/lib/a.wav", ""));
  // An empty colour is stored as NULL, not as empty text. Neither colour call moves the counter.
  EXPECT_EQ(scalar(db(), "SELECT mark_color FROM assets"), "NULL");
  EXPECT_EQ(assets_version(), start + 3);
}

TEST_F(DbAssetMarksTest, UnknownAssetsAndPlaceholdersAreNotFound) {
  add_asset(db(), "/lib/placeholder.wav", 0, "placeholder");
  const int64_t start = assets_version();
  struct Case {
    std::string name;
    std::function<Result<void>()> write;
  };
  // Both playback routes are tried with both kinds of asset, so neither can count a placeholder
  // that the other refuses.
  const std::vector<Case> cases = {
      {"favourite", [&] { return set_asset_favorite(db(), "/lib/missing.wav", true); }},
      {"colour", [&] { return set_asset_mark_color(db(), "/lib/missing.wav", "red"); }},
      {"playback", [&] { return record_asset_playback(db(), "/lib/missing.wav"); }},
      {"playback of a placeholder", [&] { return record_asset_playback(db(), "/lib/placeholder.wav"); }},
      {"own-connection playback", [&] { return try_record_asset_playback_at_path(db(), db_path(), "/lib/missing.wav"); }},
      {"own-connection playback of a placeholder",
       [&] { return try_record_asset_playback_at_path(db(), db_path(), "/lib/placeholder.wav"); }},
  };
  for (const auto& c : cases) {
    auto result = c.write();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), kMarkAssetNotFound) << c.name;
  }
  EXPECT_EQ(assets_version(), start);
  EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM asset_playback_stats"), "0");
}

TEST_F(DbAssetMarksTest, TheFirstCountContinuesTheOlderCountAndLaterOnesAddOne) {
  add_asset(db(), "/lib/old.wav", 4);
  // Starting from an older count of 4, the first playback creates the row with 5. The second,
  // through its own connection, finds that row and adds one to make 6.
  ASSERT_TRUE(record_asset_playback(db(), "/lib/old.wav"));
  EXPECT_EQ(stats_count(db(), "/lib/old.wav"), "5");
  auto again = try_record_asset_playback_at_path(db(), db_path(), "/lib/old.wav");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(stats_count(db(), "/lib/old.wav"), "6");
  EXPECT_NE(scalar(db(), "SELECT last_played_at FROM asset_playback_stats"), "NULL");
  // The older column is only read.
  EXPECT_EQ(scalar(db(), "SELECT play_count FROM assets WHERE path = '/lib/old.wav'"), "4");
}

TEST_F(DbAssetMarksTest, ADetachedThreadsCountSurvivesABusyWriter) {
  Connection blocker = hold_write_lock();
  int pauses = 0;
  // The writer elsewhere finishes during the first pause: the next attempt goes through.
  auto recorded = record_on_detached_thread(
      "/lib/a.wav", {.max_attempts = 5, .pause = std::chrono::milliseconds(250), .sleep = [&](std::chrono::milliseconds) {
                       // This callback runs on the detached thread while the test thread waits on
                       // the future, so the two never use `blocker` or `pauses` at the same time.
                       // Committing here frees the lock between the first attempt and the second.
                       if (++pauses == 1) {
                         ASSERT_TRUE(blocker.exec("COMMIT"));
                       }
                     }});
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(stats_count(db(), "/lib/a.wav"), "1");
  // The other writer's row is there too, so the retry waited for that transaction and did not
  // displace it.
  EXPECT_EQ(scalar(db(), "SELECT json FROM ui_tree_state WHERE key = 'blocker'"), "1");
}

TEST_F(DbAssetMarksTest, AWriterBusyBeyondEveryAttemptFailsWithoutAPartialCount) {
  Connection blocker = hold_write_lock();
  int pauses = 0;
  auto recorded = record_on_detached_thread(
      "/lib/a.wav", {.max_attempts = 3, .pause = std::chrono::milliseconds(250),
                     .sleep = [&](std::chrono::milliseconds) { ++pauses; }});
  ASSERT_FALSE(recorded);
  EXPECT_THAT(recorded.error(), StartsWith("failed to begin playback stats transaction: "));
  EXPECT_THAT(recorded.error(), HasSubstr("database is locked"));
  // Three attempts have two pauses between them, and there is none after the last.
  EXPECT_EQ(pauses, 2);
  ASSERT_TRUE(blocker.exec("ROLLBACK"));
  // The failure came at the start of the transaction, so not even a row with a zero count may
  // exist.
  EXPECT_EQ(stats_count(db(), "/lib/a.wav"), "none");

  // Once the database is free the next playback counts exactly once.
  ASSERT_TRUE(try_record_asset_playback_at_path(db(), db_path(), "/lib/a.wav"));
  EXPECT_EQ(stats_count(db(), "/lib/a.wav"), "1");
}

TEST_F(DbAssetMarksTest, TheCountGoesIntoTheFileThatWasCurrentWhenPlaybackStarted) {
  const fs::path other_path = home() / "other.db";
  auto other = AppDb::open_at(other_path);
  ASSERT_TRUE(other) << other.error();
  // The same asset path exists in both libraries, so the path lookup would succeed in either and
  // only the database path can decide where the count goes.
  add_asset(**other, "/lib/a.wav");

  auto recorded = try_record_asset_playback_at_path(db(), other_path, "/lib/a.wav");
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(stats_count(**other, "/lib/a.wav"), "1");
  EXPECT_EQ(stats_count(db(), "/lib/a.wav"), "none");
}

TEST_F(DbAssetMarksTest, TheOwnConnectionNeverCreatesAMissingLibraryFile) {
  const auto& cases = quillmar::testing::library_file_removals();
  // Each case removes the library file in its own way, in a directory of its own, while the
  // `AppDb` that created it is still open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = home() / c.name / "lib.db";
    auto db = AppDb::open_at(path);
    ASSERT_TRUE(db) << db.error();
    add_asset(**db, "/lib/a.wav");
    c.take_away(path);
    ASSERT_FALSE(fs::exists(path));
    auto recorded = try_record_asset_playback_at_path(**db, path, "/lib/a.wav");
    ASSERT_FALSE(recorded);
    EXPECT_THAT(recorded.error(), StartsWith("failed to open playback stats connection: "));
    // An SQLite open that allows creation would leave a new empty database at this path, so the
    // check is repeated after the failed call.
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST(DbAssetMarksMemory, AnInMemoryLibraryIsCountedOnTheSharedConnection) {
  auto db = AppDb::open_at(":memory:");
  ASSERT_TRUE(db) << db.error();
  add_asset(**db, "/lib/a.wav", 2);
  // A second connection to ":memory:" would get a separate empty database in which the asset does
  // not exist. The count has to go through the open one, where the older 2 becomes 3.
  auto recorded = try_record_asset_playback_at_path(**db, ":memory:", "/lib/a.wav");
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_EQ(stats_count(**db, "/lib/a.wav"), "3");
}

}  // namespace
}  // namespace quillmar::db
