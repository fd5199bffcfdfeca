/*
 * Runs the watcher's soft delete, the purge of expired rows and the restore of recent ones against
 * a library database with real folders beside it. A soft delete marks the visible rows under a
 * path, lowers the folder counts and refuses a batch above a limit taken from the environment.
 * Rows the watcher marked over 1440 minutes ago are purged once their storage is reachable;
 * younger ones are candidates for a restore. The purge has no trigger of its own here: a soft
 * delete and the candidate query both run it. The fixture's inserts leave folder counts alone, so
 * tests that check counts set them first.
 */
#include "core/folder_watch/soft_delete.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using quillmar::testing::write_file;

// The limit is read anew at each call, so a test can change this variable midway and see the
// effect at once.
constexpr const char* kLimitVariable = "QUILLMAR_WATCH_SOFT_DELETE_LIMIT";

// Writes rows straight into the tables, so that ages, sources and counts can be set to values the
// normal import path would not give.
class DbWatcherSoftDeleteTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    // A limit set in the surrounding environment would otherwise change which batches are refused.
    env().unset(kLimitVariable);
    // A fatal failure in the base setup returns only from that function; this check stops the
    // derived setup as well.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    // The library lives on a reachable, non-empty folder.
    lib_ = (home() / "lib").string();
    // The file matters: an empty folder is taken for a mount point with nothing mounted, and
    // expired rows below it would be kept.
    write_file(fs::path(lib_) / "keep.txt", "x");
  }

  // A live asset, or one deleted `deleted_minutes_ago` by `deletion_source`.
  void insert(const std::string& path, std::optional<int64_t> deleted_minutes_ago = std::nullopt,
              const std::string& deletion_source = "folder_watch", const std::string& parse_status = "ok",
              const std::optional<std::string>& root_uuid = std::nullopt) {
    // The age decides the row's kind: with no value both deletion columns stay NULL and the given
    // source is ignored. The id is built from the path, so a path can be used once per test unless
    // its row is removed first.
    auto done = db().with_connection([&](const Connection& conn) -> Result<void> {
      auto stmt = conn.prepare(
          "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, deleted_at, "
          "deletion_source, root_uuid) VALUES ('id-' || ?1, (SELECT COALESCE(MAX(local_id), 0) + 1 FROM assets), "
          "?1, 'f.wav', datetime('now'), datetime('now'), ?2, "
          "CASE WHEN ?3 IS NULL THEN NULL ELSE datetime('now', '-' || ?3 || ' minutes') END, "
          "CASE WHEN ?3 IS NULL THEN NULL ELSE ?4 END, ?5)");
      if (!stmt) return err(stmt.error());
      if (auto b = stmt->bind_all(path, parse_status, deleted_minutes_ago, deletion_source, root_uuid); !b) return b;
      return stmt->run();
    });
    ASSERT_TRUE(done) << done.error();
  }

  void watch(const std::string& path, bool enabled = true) {
    exec("INSERT INTO watched_folders (path, enabled, status, created_at, updated_at) VALUES ('" + path + "', " +
         (enabled ? "1" : "0") + ", 'active', datetime('now'), datetime('now'))");
  }

  void set_count(const std::string& folder, int64_t count) {
    exec("INSERT OR REPLACE INTO asset_directories (path, asset_count, updated_at) VALUES ('" + folder + "', " +
         std::to_string(count) + ", datetime('now'))");
  }

  // Counts soft-deleted rows too, so it tells a purged row from one that is only marked; visible()
  // below cannot.
  bool exists(const std::string& path) { return number("SELECT COUNT(*) FROM assets WHERE path = '" + path + "'") == 1; }
  std::optional<std::string> source(const std::string& path) {
    return text("SELECT deletion_source FROM assets WHERE path = '" + path + "'");
  }
  bool visible(const std::string& path) {
    return number("SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL AND path = '" + path + "'") == 1;
  }
  // A missing row and a count of zero both read as 0. A test that cares whether the row itself is
  // gone has to count rows.
  int64_t dir_count(const std::string& folder) {
    return number("SELECT COALESCE((SELECT asset_count FROM asset_directories WHERE path = '" + folder + "'), 0)");
  }
  // Joins status and error into one string, so "active|" means active with no error text.
  std::optional<std::string> folder_status(const std::string& folder) {
    return text("SELECT status || '|' || COALESCE(last_error, '') FROM watched_folders WHERE path = '" + folder + "'");
  }

  // Works on the connection directly, without the database check and the error marking that the
  // wrapper for a named database adds. With no reachability test given, the built-in one applies.
  Result<uint64_t> soft_delete(const std::string& path, const AssetRootReachable& reachable = {}) {
    return db().with_connection(
        [&](const Connection& conn) { return soft_delete_assets_under_path_on_conn(conn, path, reachable); });
  }

  std::string lib_;
};

TEST_F(DbWatcherSoftDeleteTest, HardLimitComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    uint64_t limit;
  };
  // Surrounding blanks and a single plus sign are accepted, so " +25 " gives 25. Zero, negative,
  // non-numeric, empty and overflowing values fall back to 10000 and never switch the limit off.
  const Case cases[] = {
      {std::nullopt, 10000}, {"0", 10000},   {"-5", 10000},   {"abc", 10000},
      {"", 10000},           {" +25 ", 25},  {"7", 7},        {"99999999999999999999999", 10000},
      {"1e3", 10000},        {"++3", 10000},
  };
  for (const auto& c : cases) {
    if (c.value) {
      env().set(kLimitVariable, *c.value);
    } else {
      env().unset(kLimitVariable);
    }
    EXPECT_EQ(watched_soft_delete_hard_limit(), c.limit) << c.value.value_or("<unset>");
  }
}

TEST_F(DbWatcherSoftDeleteTest, MarksVisibleAssetsUnderThePathAndLowersFolderCounts) {
  const std::string a = lib_ + "/a";
  // Covers both separators and a row stored as the folder path itself. "/ab/w.wav" shares only the
  // leading text with "/a" and must not be caught.
  for (const auto& path : {a + "/x.wav", a + "/sub/y.wav", a + "\\z.wav", lib_ + "/ab/w.wav", a}) insert(path);
  insert(a + "/placeholder.wav", std::nullopt, "folder_watch", "placeholder");
  insert(a + "/old.wav", 5, "manual");
  set_count(a, 3);
  set_count(a + "/sub", 1);
  set_count(lib_, 1);
  // Just above the four rows that qualify, so the limit is active but not reached.
  env().set(kLimitVariable, "5");

  // The trailing slash must make no difference to what is matched.
  auto count = soft_delete(a + "/");
  ASSERT_TRUE(count) << count.error();
  // x.wav, y.wav, z.wav and the folder's own row; the placeholder and the row deleted earlier are
  // not counted.
  EXPECT_EQ(*count, 4u);
  for (const auto& path : {a + "/x.wav", a + "/sub/y.wav", a + "\\z.wav", a}) {
    EXPECT_FALSE(visible(path)) << path;
    EXPECT_EQ(source(path), "folder_watch") << path;
  }
  EXPECT_TRUE(visible(lib_ + "/ab/w.wav"));
  EXPECT_TRUE(visible(a + "/placeholder.wav"));
  EXPECT_EQ(source(a + "/old.wav"), "manual");  // an earlier deletion is never overwritten
  // x.wav and a\z.wav lower a (3 -> 1), y.wav empties a/sub (its row goes), and the asset
  // stored as the folder path itself lowers lib.
  EXPECT_EQ(dir_count(a), 1);
  EXPECT_EQ(dir_count(a + "/sub"), 0);
  // dir_count() would give 0 for a leftover row as well, so the removal is checked by counting
  // rows.
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_directories WHERE path = '" + a + "/sub'"), 0);
  EXPECT_EQ(dir_count(lib_), 0);
}

TEST_F(DbWatcherSoftDeleteTest, RefusesABatchAboveTheLimitAndMarksContainingFolders) {
  const std::string a = lib_ + "/a";
  // Three rows against a limit of two: the smallest batch that is refused, and it is refused
  // whole.
  for (const auto& path : {a + "/1.wav", a + "/2.wav", a + "/3.wav"}) insert(path);
  // Folders that are or contain the path, one below it, and look-alikes that LIKE would
  // have matched (ASCII case folded, "_" and "%" as wildcards).
  const std::string h = home().string();
  const std::vector<std::string> others = {a + "/deeper", h + "/LIB", h + "/l_b", h + "/%", h + "/li%"};
  watch(lib_);
  watch(a);
  for (const auto& folder : others) watch(folder);
  env().set(kLimitVariable, "2");

  auto refused = soft_delete(a);
  ASSERT_FALSE(refused);
  // The number in the message is the limit, not the size of the batch, which is 3 here.
  EXPECT_EQ(refused.error(), "soft delete batch too large path=" + a + " count>2");
  const std::string refusal = "error|候选删除超过 2 条,已拒绝执行。请检查监听根是否仍可达。";
  EXPECT_EQ(folder_status(lib_), refusal);
  // The folder itself and the one containing it are both marked, since either may be the root that
  // has gone away.
  EXPECT_EQ(folder_status(a), refusal);
  for (const auto& folder : others) EXPECT_EQ(folder_status(folder), "active|") << folder;
  for (const auto& path : {a + "/1.wav", a + "/2.wav", a + "/3.wav"}) EXPECT_TRUE(visible(path));

  // Through the database wrapper the folders carry the refusal error itself.
  auto wrapped = soft_delete_assets_under_path_for_database(db(), db_path(), a);
  ASSERT_FALSE(wrapped);
  // The wrapper's text replaces the message left by the direct call above, so the folder shows the
  // same error the caller gets.
  EXPECT_EQ(folder_status(a), "error|" + wrapped.error());
  for (const auto& folder : others) EXPECT_EQ(folder_status(folder), "active|") << folder;
  for (const auto& path : {a + "/1.wav", a + "/2.wav", a + "/3.wav"}) EXPECT_TRUE(visible(path));
}

TEST_F(DbWatcherSoftDeleteTest, AMassDeleteTheUserConfirmedIsNotLimitedAndCountsAreOfVisibleAssets) {
  const std::string a = lib_ + "/a";
  for (const auto& path : {a + "/1.wav", a + "/2.wav", a + "/sub/3.wav", lib_ + "/ab.wav"}) insert(path);
  insert(a + "/gone.wav", 5);
  insert(a + "/placeholder.wav", std::nullopt, "folder_watch", "placeholder");
  // Leaves out the deleted row and the placeholder, so the number agrees with what a confirmed
  // delete of the same path reports below.
  EXPECT_EQ(count_visible_assets_under_path(db(), a), 3u);
  // One more than for "/a": "ab.wav" lies in the library but outside that folder.
  EXPECT_EQ(count_visible_assets_under_path(db(), lib_), 4u);
  EXPECT_EQ(count_visible_assets_under_path(db(), "/"), 0u) << "a path covering everything counts nothing";
  env().set(kLimitVariable, "2");

  // The default guard applies the limit: three rows against two are refused and stay visible,
  // which leaves them for the confirmed call.
  EXPECT_FALSE(soft_delete_assets_under_path_for_database(db(), db_path(), a));
  auto confirmed = soft_delete_assets_under_path_for_database(db(), db_path(), a, {},
                                                              folder_watch::DeleteGuard::UserConfirmed);
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(confirmed->count, 3u);
  EXPECT_TRUE(visible(lib_ + "/ab.wav"));
}

TEST_F(DbWatcherSoftDeleteTest, WritesAWarningAboveOneThousandCandidates) {
  // The two sides of the threshold: 1000 rows pass silently, 1001 are warned about. Both stay far
  // below the default limit of 10000, so neither is refused.
  for (int total : {1000, 1001}) {
    // A folder for each size keeps the second count free of the first run's rows.
    const std::string folder = lib_ + "/bulk" + std::to_string(total);
    // One transaction for all inserts; SQLite would otherwise commit each row by itself, which is
    // far slower.
    exec("BEGIN");
    for (int i = 0; i < total; ++i) insert(folder + "/" + std::to_string(i) + ".wav");
    exec("COMMIT");
    ::testing::internal::CaptureStderr();
    auto count = soft_delete(folder);
    const std::string output = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, static_cast<uint64_t>(total));
    const std::string line = "[Quillmar][folder-watch][warn] large soft delete path=" + folder + " count=";
    EXPECT_EQ(output.find(line) != std::string::npos, total > 1000) << output;
  }
}

TEST_F(DbWatcherSoftDeleteTest, EmptySoftDeleteStillPurgesAndBlankPathsTouchNothing) {
  watch(lib_);
  // One minute past the 1440 that a marked row is kept.
  insert(lib_ + "/gone.wav", 1441);
  insert(lib_ + "/live.wav");
  // Paths that are blank or only a slash end the call before the purge, which is why the expired
  // row is still there after the loop.
  for (const char* blank : {"", "  ", "/"}) {
    auto count = soft_delete(blank);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 0u);
  }
  EXPECT_TRUE(exists(lib_ + "/gone.wav"));
  EXPECT_TRUE(visible(lib_ + "/live.wav"));

  // A real path that matches nothing still runs the purge: the count is 0, yet the expired row
  // goes.
  auto count = soft_delete(lib_ + "/nothing-here");
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0u);
  EXPECT_FALSE(exists(lib_ + "/gone.wav"));
}

TEST_F(DbWatcherSoftDeleteTest, PurgeBoundaryAndRestoreWindow) {
  watch(lib_);
  insert(lib_ + "/expired.wav", 1441);
  insert(lib_ + "/recent.wav", 1439);
  // Older than the expired row, but deleted by hand, so age alone must not remove it.
  insert(lib_ + "/other-source.wav", 2000, "manual");
  // Tags refer to the asset by local_id, so one left behind would point at no row.
  exec("INSERT INTO asset_tags (asset_id, tag) SELECT local_id, 'boom' FROM assets WHERE path = '" + lib_ +
       "/expired.wav'");

  // Asking for candidates purges first, which is why this query also removes the expired row.
  auto candidates = recent_watched_soft_deleted_candidates(db(), std::nullopt, 1440);
  ASSERT_TRUE(candidates) << candidates.error();
  EXPECT_EQ(*candidates, std::vector<std::string>{lib_ + "/recent.wav"});
  EXPECT_FALSE(exists(lib_ + "/expired.wav"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_tags"), 0);  // annotations go with the row
  EXPECT_TRUE(exists(lib_ + "/recent.wav"));
  EXPECT_TRUE(exists(lib_ + "/other-source.wav"));  // only the watcher's deletions expire
}

TEST_F(DbWatcherSoftDeleteTest, PurgeKeepsAssetsOnUnreachableStorage) {
  // Neither this folder nor its parent exists, as with a drive that is not mounted. A missing file
  // there says nothing about whether it was really deleted.
  const std::string unplugged = (home() / "media" / "SFX").string();  // never created
  const std::string empty_mount = (home() / "mnt").string();
  fs::create_directories(empty_mount);
  watch(lib_);
  watch(unplugged);
  watch(empty_mount);
  insert(lib_ + "/sub/expired.wav", 1441);         // under a reachable watch root
  insert(unplugged + "/Foley/expired.wav", 1441);  // volume not mounted
  insert(empty_mount + "/expired.wav", 1441);      // mount folder left empty
  // Carries a root id, but the built-in test looks at the watch folder, which is absent, so the
  // first purge keeps the row.
  insert(unplugged + "/portable.wav", 1441, "folder_watch", "ok", "root-1");

  auto purged = db().with_connection(
      [](const Connection& conn) { return purge_expired_watched_soft_deleted_assets(conn); });
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(*purged, 1u);
  EXPECT_FALSE(exists(lib_ + "/sub/expired.wav"));
  EXPECT_TRUE(exists(unplugged + "/Foley/expired.wav"));
  EXPECT_TRUE(exists(empty_mount + "/expired.wav"));
  EXPECT_TRUE(exists(unplugged + "/portable.wav"));

  // A resolver of portable roots plugs in as the reachability test.
  std::vector<std::string> asked;
  // Takes the place of the built-in test and decides by root id alone, so the portable row is
  // purged although its folder is still missing.
  AssetRootReachable resolver = [&](const WatchedSoftDeletedAsset& asset) {
    asked.push_back(asset.path + "|" + asset.root_uuid.value_or("") + "|" + asset.watch_root.value_or(""));
    return asset.root_uuid.has_value();
  };
  auto none = soft_delete(lib_ + "/nothing", resolver);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(exists(unplugged + "/portable.wav"));
  EXPECT_TRUE(exists(unplugged + "/Foley/expired.wav"));
  // Just the expired rows still left are asked about, each with its watch root. They come in path
  // order, not in the order of insertion: "portable.wav" was added last but is asked second.
  EXPECT_EQ(asked, (std::vector<std::string>{unplugged + "/Foley/expired.wav||" + unplugged,
                                             unplugged + "/portable.wav|root-1|" + unplugged,
                                             empty_mount + "/expired.wav||" + empty_mount}));
}

TEST_F(DbWatcherSoftDeleteTest, SoftDeleteForAnotherDatabaseWritesNothing) {
  insert(lib_ + "/x.wav");
  auto other = soft_delete_assets_under_path_for_database(db(), home() / "other.db", lib_);
  ASSERT_TRUE(other) << other.error();
  // A mismatch of databases is a success that did not apply, not an error, so callers must read
  // the flag and not only the count.
  EXPECT_EQ(*other, (SoftDeleteForDatabaseResult{false, 0}));
  EXPECT_TRUE(visible(lib_ + "/x.wav"));

  auto same = soft_delete_assets_under_path_for_database(db(), db_path(), lib_);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, (SoftDeleteForDatabaseResult{true, 1}));
  EXPECT_FALSE(visible(lib_ + "/x.wav"));
}

TEST_F(DbWatcherSoftDeleteTest, RestoreWindowIsClampedToOneThroughFourteenFortyMinutes) {
  watch(lib_);
  struct Case {
    int64_t window;
    int deleted_minutes_ago;
    bool candidate;
  };
  // Zero and negative windows act as one minute: a row deleted just now is found, one from two
  // minutes ago is not. Ages stay a minute off each edge because the clock runs on between the
  // insert and the query.
  const Case cases[] = {
      {0, 0, true},   {0, 2, false},  {-5, 0, true},     {-5, 2, false},      {1, 2, false},
      {60, 59, true}, {60, 61, false}, {5000, 1439, true}, {1440, 1439, true},
  };
  for (const auto& c : cases) {
    // Each case reuses the same path, so the row of the case before has to go first.
    exec("DELETE FROM assets");
    const std::string path = lib_ + "/w.wav";
    insert(path, c.deleted_minutes_ago);
    auto candidates = recent_watched_soft_deleted_candidates(db(), std::nullopt, c.window);
    ASSERT_TRUE(candidates) << candidates.error();
    EXPECT_EQ(!candidates->empty(), c.candidate) << "window " << c.window << " age " << c.deleted_minutes_ago;
  }
}

TEST_F(DbWatcherSoftDeleteTest, CandidatesSkipManualDeletionsPlaceholdersAndDisabledFolders) {
  const std::string a = lib_ + "/a";
  const std::string off = lib_ + "-off";
  watch(a);
  watch(off, false);
  // All five have the same age and source, so what drops out does so because of the records below
  // or the disabled folder.
  for (const auto& path : {a + "/keep.wav", a + "/file.wav", a + "/dir/x.wav", a + "/dirx/y.wav", off + "/z.wav"}) {
    insert(path, 5);
  }
  insert(a + "/ph.wav", 5, "folder_watch", "placeholder");
  // A file record covers that exact path, a directory record also what lies below it. "/dir"
  // therefore hides "dir/x.wav" but not "dirx/y.wav", and a record for "keep.wav/x" does not hide
  // its parent path.
  exec("INSERT INTO manual_deleted_paths (path, kind, created_at, updated_at) VALUES ('" + a +
       "/file.wav', 'file', datetime('now'), datetime('now')), ('" + a +
       "/dir', 'directory', datetime('now'), datetime('now')), ('" + a +
       "/keep.wav/x', 'file', datetime('now'), datetime('now'))");

  auto candidates = recent_watched_soft_deleted_candidates(db(), std::nullopt, 60);
  ASSERT_TRUE(candidates) << candidates.error();
  EXPECT_EQ(*candidates, (std::vector<std::string>{a + "/dirx/y.wav", a + "/keep.wav"}));
}

TEST_F(DbWatcherSoftDeleteTest, ScopeNarrowsTheWatchedRoots) {
  const std::string a = lib_ + "/a";
  const std::string c = lib_ + "/c";
  watch(a);
  watch(c);
  for (const auto& path : {a + "/b/1.wav", a + "/2.wav", c + "/3.wav", lib_ + "/d/4.wav", a + "/b%/5.wav"}) {
    insert(path, 5);
  }
  struct Case {
    std::optional<std::string> scope;
    std::vector<std::string> expected;
  };
  // A scope can only narrow the watched roots. One above them, such as the library, yields both
  // roots but not "/d/4.wav", which no root covers; a blank scope acts like none. "%" is taken
  // literally, so "/b%" does not match "/b/1.wav". Results are in byte order, where "%" comes
  // before "/".
  const Case cases[] = {
      {a + "/b/", {a + "/b/1.wav"}},
      {lib_, {a + "/2.wav", a + "/b%/5.wav", a + "/b/1.wav", c + "/3.wav"}},
      {std::string("  "), {a + "/2.wav", a + "/b%/5.wav", a + "/b/1.wav", c + "/3.wav"}},
      {std::nullopt, {a + "/2.wav", a + "/b%/5.wav", a + "/b/1.wav", c + "/3.wav"}},
      {lib_ + "/d", {}},
      {a + "/b%", {a + "/b%/5.wav"}},
  };
  for (const auto& test : cases) {
    auto candidates = recent_watched_soft_deleted_candidates(db(), test.scope, 60);
    ASSERT_TRUE(candidates) << candidates.error();
    EXPECT_EQ(*candidates, test.expected) << test.scope.value_or("<none>");
  }
}

TEST_F(DbWatcherSoftDeleteTest, RestoreClearsOnlyTheWatchersDeletions) {
  const std::string a = lib_ + "/a";
  insert(a + "/w1.wav", 5);
  insert(a + "/w2.wav", 5);
  insert(lib_ + "/b/w3.wav", 5);
  insert(a + "/manual.wav", 5, "manual");
  insert(a + "/live.wav");
  set_count(a, 1);

  // w1.wav is listed twice but counted once, because it is live again by the second time. The
  // manual, live and absent paths are passed over without an error.
  auto restored = restore_recent_watched_soft_deleted_candidates(
      db(), {a + "/w1.wav", a + "/manual.wav", a + "/live.wav", a + "/absent.wav", a + "/w2.wav", lib_ + "/b/w3.wav",
             a + "/w1.wav"});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, 3u);
  for (const auto& path : {a + "/w1.wav", a + "/w2.wav", lib_ + "/b/w3.wav"}) {
    EXPECT_TRUE(visible(path)) << path;
    // The source is cleared with the deletion time, so a live row keeps no trace of the watcher.
    EXPECT_EQ(source(path), std::nullopt) << path;
  }
  EXPECT_EQ(source(a + "/manual.wav"), "manual");
  // The count rises from 1 to 3 with the two files restored here, while "/b" had no count row and
  // gets one.
  EXPECT_EQ(dir_count(a), 3);
  EXPECT_EQ(dir_count(lib_ + "/b"), 1);

  // An empty list is valid input and restores nothing.
  auto nothing = restore_recent_watched_soft_deleted_candidates(db(), {});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0u);
}

TEST_F(DbWatcherSoftDeleteTest, RestoreWithResolverSkipsMissingAndUnresolvableFiles) {
  const std::string a = lib_ + "/a";
  watch(a);
  write_file(fs::path(a) / "back.wav", "RIFF");
  // The path exists, so a test for mere existence would wrongly bring this row back.
  fs::create_directories(fs::path(a) / "folder.wav");  // not a regular file
  for (const auto& path : {a + "/back.wav", a + "/missing.wav", a + "/unresolved.wav", a + "/folder.wav"}) {
    insert(path, 5);
  }
  // Turns a stored path into a place on disk. An error means the location is unknown, which skips
  // that one asset and lets the others go on.
  AssetLocationResolver resolve = [&](const std::string& stored) -> Result<fs::path> {
    if (stored.ends_with("unresolved.wav")) return err("素材根未连接或尚未重定位：root-1");
    return fs::path(stored);
  };

  ::testing::internal::CaptureStderr();
  // The candidates are found first, with no scope and the full window, and each is then checked on
  // disk; just one of the four is a regular file.
  auto restored = restore_recent_watched_soft_deleted_assets_with_resolver(db(), resolve, std::nullopt, 1440);
  const std::string output = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(*restored, 1u);
  EXPECT_TRUE(visible(a + "/back.wav"));
  EXPECT_FALSE(visible(a + "/missing.wav"));
  EXPECT_FALSE(visible(a + "/unresolved.wav"));
  EXPECT_FALSE(visible(a + "/folder.wav"));
  EXPECT_NE(output.find("[Quillmar][folder-watch] skipped restore path=" + a +
                        "/unresolved.wav reason=素材根未连接或尚未重定位：root-1"),
            std::string::npos)
      << output;
  // Only a path that could not be resolved is logged; a file that is simply missing is skipped
  // without a word.
  EXPECT_EQ(output.find("missing.wav"), std::string::npos) << output;
}

}  // namespace
}  // namespace quillmar::db
