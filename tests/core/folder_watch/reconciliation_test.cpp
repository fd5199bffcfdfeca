// The incremental reconciliation on a real temporary tree: what it queues as imports and
// deletes, what it protects (links, hidden folders, manual deletes, ignored files), when
// it refuses to delete (incomplete or vanished roots, too many deletes at once) and when
// its result is dropped (a sync running).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/folder_watch/ignored_paths.h"
#include "core/folder_watch/reconciliation.h"
#include "tests/core/folder_watch/watch_fixture.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using folder_watch::DeleteGuard;

// Builds asset rows that agree or disagree with the files on disk, then runs one reconciliation
// pass over a single root. What the pass decided is read back from the pending rows, the folder's
// error and the emitted events.
class ReconciliationTest : public WatchFixture {
 protected:
  // An asset row for `path` whose signature matches the file now (or is made up when the
  // file does not exist); `with_nanos` false leaves the nanosecond time out.
  void store(const fs::path& path, bool with_nanos = true, std::optional<std::int64_t> size = std::nullopt) const {
    // A failed stat is expected for files a test wants to be gone; the row then gets size 12 and
    // time 1000 in place of real values.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    AssetColumns columns{{"file_size", std::to_string(size.value_or(exists ? st.st_size : 12))},
                         {"file_mtime", std::to_string(exists ? st.st_mtim.tv_sec : 1000)}};
    if (with_nanos) {
      // Seconds and nanoseconds are joined in one number: 1000 s and 5 ns give 1000000000005. The
      // LL suffix keeps the factor in 64 bits.
      columns.emplace_back("file_mtime_ns",
                           std::to_string(exists ? st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec : 1));
    }
    // The running number keeps ids apart when two folders hold a file of the same name.
    insert_asset_row("id-" + path.filename().string() + std::to_string(++stored_), path.string(), columns);
  }

  void reconcile(const fs::path& root, DeleteGuard guard = DeleteGuard::Enforce) {
    // Fetched for each pass, since a result is tied to the identity it was started with. A failed
    // ASSERT here leaves only this helper, not the calling test.
    auto identity = manager_->current_identity();
    ASSERT_TRUE(identity);
    folder_watch::run_incremental_reconciliation(app_, {{root.string(), root}}, *identity, guard);
  }

  // Mutable because store() is const but still has to count its rows.
  mutable int stored_ = 0;
};

TEST_F(ReconciliationTest, QueuesNewChangedAndVanishedFilesAndProtectsWhatItDoesNotWalk) {
  const fs::path root = folder("Lib");
  watch(root);
  enable();
  write_test_file(root / "kept.wav");
  store(root / "kept.wav");
  write_test_file(root / "changed.wav");
  // The stored size of 999 disagrees with the file, which alone must make it count as changed; its
  // times still match.
  store(root / "changed.wav", true, 999);
  write_test_file(root / "new.wav");
  // Neither this text file nor the underscore file below has an asset row, and neither may turn up
  // as an import.
  write_test_file(root / "notes.txt");
  write_test_file(root / "_scratch.wav");
  store(root / "gone.wav");
  fs::create_directories(root / ".cache");
  // The folder exists but the file does not, so the row looks vanished. It must survive because
  // the walk skips hidden folders and so cannot tell.
  store(root / ".cache" / "hidden.wav");
  const fs::path elsewhere = folder("Elsewhere");
  fs::create_directory_symlink(elsewhere, root / "linked");
  // Same idea behind a symbolic link: the target is empty, yet a folder that is not followed gives
  // no proof that its files are gone.
  store(root / "linked" / "via-link.wav");
  fs::create_directories(root / "Sub");
  write_test_file(root / "Sub" / "deep.wav");
  for (int i = 0; i < 4; ++i) {  // enough visible assets that one delete is not "too many"
    write_test_file(root / ("ok" + std::to_string(i) + ".wav"));
    store(root / ("ok" + std::to_string(i) + ".wav"));
  }

  reconcile(root);

  const std::string r = root.string();
  // Listed in byte order: "delete" comes before "import", and "/Sub" before "/changed.wav" because
  // capitals sort first. The kept and "ok" files match their rows and are absent.
  EXPECT_EQ(pending_rows(), (std::vector<std::string>{"delete " + r + "/gone.wav", "import " + r + "/Sub/deep.wav",
                                                      "import " + r + "/changed.wav", "import " + r + "/new.wav"}));
}

TEST_F(ReconciliationTest, MatchingSignatureWithoutNanosGainsThemAndIsNotQueued) {
  const fs::path root = folder("Lib");
  watch(root);
  enable();
  write_test_file(root / "a.wav");
  // Size and seconds match the file; only the nanosecond column is left empty.
  store(root / "a.wav", false);

  reconcile(root);

  EXPECT_TRUE(pending_rows().empty());
  // The pass fills the column in place. Without that, a match would rest on whole seconds again at
  // the next pass.
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE file_mtime_ns IS NOT NULL"), 1);
}

TEST_F(ReconciliationTest, ManualDeletesAndIgnoredFilesAreLeftAloneUntilTheyChange) {
  const fs::path root = folder("Lib");
  watch(root);
  enable();
  write_test_file(root / "removed.wav");
  // The file is on disk without an asset row, which would normally make it an import; only this
  // record holds it back.
  exec("INSERT INTO manual_deleted_paths (path, kind, created_at, updated_at) VALUES ('" + (root / "removed.wav").string() +
       "', 'file', 0, 0)");
  write_test_file(root / "bad.wav");
  struct stat st {};
  ASSERT_EQ(::stat((root / "bad.wav").c_str(), &st), 0);
  // The entry stores the file's size and time as they are now, so it applies just as long as both
  // stay the same.
  ASSERT_TRUE(db::upsert_folder_watch_ignored_paths(
      db(), {{(root / "bad.wav").string(), st.st_size, st.st_mtim.tv_sec, "unreadable"}}));

  reconcile(root);
  EXPECT_TRUE(pending_rows().empty());

  // Different content gives the file a new signature, which ends the ignore entry's hold. The
  // manually removed file stays out in the second pass too.
  write_test_file(root / "bad.wav", "RIFF....WAVE and more");
  reconcile(root);
  EXPECT_EQ(pending_rows(), (std::vector<std::string>{"import " + (root / "bad.wav").string()}));
}

TEST_F(ReconciliationTest, AVanishedRootDeletesNothingAndIsMarkedIncomplete) {
  const fs::path root = folder("Lib");
  watch(root);
  enable();
  store(root / "a.wav");
  // Removed only after watching was enabled, so the pass meets a root it knows but cannot walk. An
  // absent root must not read as a folder whose files were all deleted.
  fs::remove_all(root);

  reconcile(root);

  EXPECT_TRUE(pending_rows().empty());
  EXPECT_EQ(folder_error(root), std::string(folder_watch::ROOT_WALK_INCOMPLETE));
}

TEST_F(ReconciliationTest, TooManyDeletesAtOnceWaitForTheUsersRescan) {
  const fs::path root = folder("Lib");
  watch(root);
  enable();
  // 5 of 8: more than half of a folder large enough for the guard.
  for (int i = 0; i < 3; ++i) {
    const fs::path kept = root / ("stays" + std::to_string(i) + ".wav");
    write_test_file(kept);
    store(kept);
  }
  std::vector<std::string> gone;
  for (int i = 0; i < 5; ++i) {
    gone.push_back((root / ("gone" + std::to_string(i) + ".wav")).string());
    store(gone.back());
  }

  reconcile(root);
  EXPECT_TRUE(pending_rows().empty());
  // The batch is held as a whole: no part of the five is queued, and the folder's error tells why.
  EXPECT_EQ(folder_error(root), std::string(folder_watch::ROOT_DELETES_HELD));
  const auto events = changed_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "delete_held");
  // The event carries the number of deletes held back, here all five, not the eight visible
  // assets.
  EXPECT_EQ(events.back()["affected"], 5);

  // Nothing changed on disk or in the rows since the held pass, so the guard mode alone makes the
  // difference.
  reconcile(root, DeleteGuard::UserConfirmed);
  std::vector<std::string> expected;
  for (const auto& path : gone) expected.push_back("delete " + path);
  EXPECT_EQ(pending_rows(), expected);
}

TEST_F(ReconciliationTest, TheOnlySoundOfASmallFolderIsQueuedAtOnce) {
  const fs::path root = folder("Lib");
  watch(root);
  enable();
  // One of one is more than half, but a folder with fewer than eight visible assets is not
  // measured by that rule.
  store(root / "only.wav");

  reconcile(root);
  EXPECT_EQ(pending_rows(), (std::vector<std::string>{"delete " + (root / "only.wav").string()}));
  EXPECT_NE(folder_error(root), std::string(folder_watch::ROOT_DELETES_HELD));
}

TEST_F(ReconciliationTest, NothingIsQueuedWhileASyncRuns) {
  const fs::path root = folder("Lib");
  watch(root);
  enable();
  write_test_file(root / "new.wav");
  // Set by hand in place of a real sync. The new file would be an import in any other pass, so an
  // empty queue shows that the flag was honoured.
  manager_->with_runtime([](folder_watch::FolderWatchRuntime& runtime) { runtime.sync_running = true; });

  reconcile(root);

  EXPECT_TRUE(pending_rows().empty());
  manager_->with_runtime([](folder_watch::FolderWatchRuntime& runtime) { runtime.sync_running = false; });
}

// Both limits are exclusive. Of 8 visible assets 4 deletes are exactly half and pass, while 5
// exceed it; 7 of 7 pass because the half rule starts at eight. With a hard limit of 10, 10 of 100
// pass and 11 do not, and 4 of 5 fail against a limit of 3 although the folder is small.
TEST(DeleteGuard, CountsAgainstTheHardLimitAndHalfOfEightOrMoreVisibleAssets) {
  struct Case {
    std::size_t deletes, visible;
    std::uint64_t limit;
    bool exceeded;
  };
  for (const Case& c : std::vector<Case>{// small folders: the half rule is left out
                                         {1, 1, 10, false},
                                         {1, 2, 10, false},
                                         {2, 3, 10, false},
                                         {7, 7, 10, false},
                                         // from eight visible assets up it holds as before
                                         {4, 8, 10, false},
                                         {5, 8, 10, true},
                                         {5, 10, 10, false},
                                         {6, 10, 10, true},
                                         // the hard limit counts whatever the size
                                         {4, 5, 3, true},
                                         {11, 100, 10, true},
                                         {10, 100, 10, false}}) {
    EXPECT_EQ(folder_watch::deletes_exceed_guard(c.deletes, c.visible, c.limit), c.exceeded)
        << c.deletes << " of " << c.visible << " limit " << c.limit;
  }
}

}  // namespace
}  // namespace quillmar::testing
