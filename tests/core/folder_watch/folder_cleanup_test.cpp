/*
 * Exercises the cleanup that sets the status of each watched folder from what is on disk and which
 * assets the library still shows under it. Rows go straight into the database through small
 * helpers, the cleanup runs, and the tests compare the returned pair of counts and each row's
 * status, enabled flag and last error. The first count repeats on every run while a folder stays
 * unreachable, the second covers only folders newly turned to unused. Portable folders can be
 * located by a resolver passed in; without one the stored path decides.
 */
#include "core/folder_watch/folder_cleanup.h"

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

constexpr const char* kRootUuid = "6f1c1a52-3c0e-4f7e-9d55-0b7d2a1e4c10";
// Expected as last_error for a folder that is not there, and also when a resolver returns the path
// of a plain file.
constexpr const char* kMissing = "目录不存在或无法访问";

class DbWatchedFolderCleanupTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    base_ = home().string();
  }

  // An existing folder (created on disk) or a missing one, optionally with a locator.
  std::string folder(const std::string& name, bool on_disk, const std::string& status = "active", bool enabled = true,
                     bool portable = false) {
    // Joined as a plain string, because state() finds the row by exactly this text and asset paths
    // are built by appending to it.
    const std::string path = base_ + "/" + name;
    if (on_disk) fs::create_directories(path);
    // The four locator columns are either all filled or all NULL; a row with only some of them
    // makes the cleanup fail, as the last test shows. The name serves as both relative path and
    // its key.
    const std::string locator =
        portable ? "'" + std::string(kRootUuid) + "', '" + name + "', '" + name + "', 1" : "NULL, NULL, NULL, NULL";
    // A direct insert lets a test start from any mix of status, enabled flag and disk state, such
    // as an active folder that was never created. Values are pasted into the SQL, so names must
    // not contain a single quote.
    exec("INSERT INTO watched_folders (path, enabled, status, created_at, updated_at, root_uuid, relative_path, "
         "relative_path_key, locator_version) VALUES ('" + path + "', " + (enabled ? "1" : "0") + ", '" + status +
         "', datetime('now'), datetime('now'), " + locator + ")");
    return path;
  }

  // The column values are SQL expressions, so the status carries its own quotes while
  // datetime('now') and NULL do not. A row counts as visible only if it is neither deleted nor a
  // placeholder.
  void asset(const std::string& path, bool deleted = false, const std::string& parse_status = "ok") {
    insert_asset_row("id-" + path, path,
                     {{"parse_status", "'" + parse_status + "'"}, {"deleted_at", deleted ? "datetime('now')" : "NULL"}});
  }

  // "status|enabled|last_error" of a folder.
  std::string state(const std::string& path) {
    // In SQL, joining NULL to text gives NULL, so without COALESCE a folder with no error would
    // read like one with no row.
    return text("SELECT status || '|' || enabled || '|' || COALESCE(last_error, '') FROM watched_folders WHERE path = '" +
                path + "'")
        .value_or("<no row>");
  }

  std::string base_;
};

TEST_F(DbWatchedFolderCleanupTest, NoFoldersGivesZeroCounts) {
  auto counts = cleanup_stale_watched_folders(db());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (WatchedFolderCleanupCounts{0, 0}));
}

// Covers the outcomes for folders without a locator: missing, unused, back to active, and
// disabled, which is kept while the folder exists and has assets.
TEST_F(DbWatchedFolderCleanupTest, SetsEachStatusFromDiskAndVisibleAssets) {
  const std::string gone = folder("gone", false);
  const std::string gone_disabled = folder("gone-disabled", false, "disabled", false);
  const std::string empty = folder("empty", true);
  const std::string already_unused = folder("already-unused", true, "unused");
  const std::string soft_only = folder("soft-only", true);
  const std::string recovered = folder("recovered", true, "missing", false);
  const std::string errored = folder("errored", true, "error");
  const std::string disabled = folder("disabled", true, "disabled", false);
  const std::string healthy = folder("healthy", true);
  // Seeds an old error so that the empty last field expected below proves that recovery clears it.
  exec("UPDATE watched_folders SET last_error = 'old' WHERE path IN ('" + recovered + "', '" + errored + "')");
  // Two rows that must not count, one deleted and one placeholder, so the folder still ends up
  // unused.
  asset(soft_only + "/a.wav", true);
  asset(soft_only + "/p.wav", false, "placeholder");
  asset(recovered + "/sub/a.wav");
  // A backslash after the folder path must count as a separator too.
  asset(errored + "\\a.wav");
  asset(disabled + "/a.wav");
  asset(healthy + "/a.wav");

  auto counts = cleanup_stale_watched_folders(db());
  ASSERT_TRUE(counts) << counts.error();
  // Three folders end up unused but only two are counted, since already-unused had that status
  // before the run.
  EXPECT_EQ(*counts, (WatchedFolderCleanupCounts{2, 2}));
  const std::map<std::string, std::string> expected = {
      {gone, std::string("missing|0|") + kMissing},
      {gone_disabled, std::string("missing|0|") + kMissing},
      {empty, "unused|1|"},
      {already_unused, "unused|1|"},
      {soft_only, "unused|1|"},
      {recovered, "active|0|"},  // back to active, but stays switched off
      {errored, "active|1|"},
      {disabled, "disabled|0|"},
      {healthy, "active|1|"},
  };
  for (const auto& [path, want] : expected) EXPECT_EQ(state(path), want) << path;

  // A second run finds nothing new to count.
  counts = cleanup_stale_watched_folders(db());
  ASSERT_TRUE(counts) << counts.error();
  // Both missing folders are counted again, while the unused ones were marked by the first run.
  EXPECT_EQ(*counts, (WatchedFolderCleanupCounts{2, 0}));
}

TEST_F(DbWatchedFolderCleanupTest, MissingFolderRecoversWithoutBeingSwitchedOn) {
  const std::string path = folder("later", false);
  auto counts = cleanup_stale_watched_folders(db());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(state(path), std::string("missing|0|") + kMissing);

  fs::create_directories(path);
  asset(path + "/a.wav");
  counts = cleanup_stale_watched_folders(db());
  ASSERT_TRUE(counts) << counts.error();
  // A folder that recovers adds to neither count.
  EXPECT_EQ(*counts, (WatchedFolderCleanupCounts{0, 0}));
  EXPECT_EQ(state(path), "active|0|");
}

// Each of the first four assets lies close to a folder without being in it: Foley starts with Fol,
// % and _ are wildcards in a LIKE pattern, and LIKE ignores ASCII case. Comparing paths by such a
// pattern would keep these folders active.
TEST_F(DbWatchedFolderCleanupTest, AssetsCountOnlyUnderTheExactFolder) {
  const std::string fol = folder("Sounds/Fol", true);
  const std::string percent = folder("100%", true);
  const std::string underscore = folder("a_c", true);
  const std::string upper = folder("CASE", true);
  const std::string windows = folder("Win", true);
  asset(base_ + "/Sounds/Foley/a.wav");
  asset(base_ + "/100x/a.wav");
  asset(base_ + "/abc/a.wav");
  asset(base_ + "/case/a.wav");
  asset(windows + "\\Lib\\a.wav");

  auto counts = cleanup_stale_watched_folders(db());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(*counts, (WatchedFolderCleanupCounts{0, 4}));
  for (const auto& path : {fol, percent, underscore, upper}) EXPECT_EQ(state(path), "unused|1|") << path;
  EXPECT_EQ(state(windows), "active|1|");
}

TEST_F(DbWatchedFolderCleanupTest, ResolverDecidesWherePortableFoldersAre) {
  const std::string unplugged = folder("unplugged", true, "active", true, true);  // stored path exists
  const std::string moved = folder("moved", false, "active", true, true);         // stored path gone
  const std::string not_dir = folder("not-dir", true, "active", true, true);
  const std::string local_gone = folder("local-gone", false);
  const std::string target = base_ + "/elsewhere";
  fs::create_directories(target);
  asset(moved + "/a.wav");
  quillmar::testing::write_file(fs::path(base_) / "file-not-dir", "x");

  std::vector<std::string> asked;
  // The return type is spelled out because the branches return an error and plain strings, from
  // which no single type could be deduced.
  LibraryRelativePathResolver resolver = [&](const std::string& root, const std::string& relative) -> Result<std::string> {
    asked.push_back(root + "/" + relative);
    if (relative == "unplugged") return err("素材根未连接或尚未重定位：" + root);
    if (relative == "moved") return target;
    return base_ + "/file-not-dir";
  };
  auto counts = cleanup_stale_watched_folders_with_resolver(db(), resolver);
  ASSERT_TRUE(counts) << counts.error();
  // The unplugged folder is part of the first count although its status becomes error: unplugged,
  // not-dir and local-gone make three.
  EXPECT_EQ(*counts, (WatchedFolderCleanupCounts{3, 0}));
  // One call for each portable folder; local-gone has no locator, so the resolver is not asked
  // about it.
  EXPECT_EQ(asked.size(), 3u);
  // The resolver's message is stored word for word, and the folder stays enabled even though its
  // stored path exists on disk.
  EXPECT_EQ(state(unplugged), std::string("error|1|素材根未连接或尚未重定位：") + kRootUuid);
  EXPECT_EQ(state(moved), "active|1|");  // assets are counted under the stored path
  // A portable folder found missing through the resolver stays enabled, unlike local-gone, which
  // is switched off.
  EXPECT_EQ(state(not_dir), std::string("missing|1|") + kMissing);
  EXPECT_EQ(state(local_gone), std::string("missing|0|") + kMissing);

  // Without a resolver the same portable folder is judged by its stored path and switched off.
  fs::remove(unplugged);
  counts = cleanup_stale_watched_folders(db());
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(state(unplugged), std::string("missing|0|") + kMissing);
}

TEST_F(DbWatchedFolderCleanupTest, AFailingUpdateRollsBackTheWholeRun) {
  const std::string first = folder("a-gone", false);
  const std::string second = folder("b-empty", true);
  // Refuses only the change to unused, so marking a-gone as missing would succeed by itself and
  // must be undone when b-empty fails.
  exec("CREATE TRIGGER refuse_unused BEFORE UPDATE ON watched_folders WHEN NEW.status = 'unused' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto counts = cleanup_stale_watched_folders(db());
  ASSERT_FALSE(counts);
  // The text after the colon is the one raised by the trigger.
  EXPECT_EQ(counts.error(), "failed to mark watched folder unused: refused");
  EXPECT_EQ(state(first), "active|1|");
  EXPECT_EQ(state(second), "active|1|");
}

TEST_F(DbWatchedFolderCleanupTest, UnreadableFolderListIsReturnedAsItIs) {
  folder("broken", true);
  // Sets one locator column and leaves the other three NULL, which makes the locator incomplete.
  exec("UPDATE watched_folders SET root_uuid = 'x'");
  auto counts = cleanup_stale_watched_folders(db());
  ASSERT_FALSE(counts);
  EXPECT_NE(counts.error().find("watched folder has an incomplete portable locator"), std::string::npos)
      << counts.error();
}

}  // namespace
}  // namespace quillmar::db
