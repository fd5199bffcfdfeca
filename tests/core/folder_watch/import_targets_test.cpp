// The shared answers about a changed file (import target, manual-delete and ignored
// matches) and the pruning of pending imports after a user import.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/folder_watch/ignored_paths.h"
#include "core/folder_watch/import_targets.h"
#include "core/folder_watch/root_registration.h"
#include "core/folder_watch/watch_confirm.h"
#include "tests/core/folder_watch/watch_fixture.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using db::ManualDeletedPath;
using db::ManualDeletedPathKind;

TEST(ManualDeleteExclusion, FilesMatchExactlyFoldersCoverWholeComponents) {
  // An entry of kind File matches its own path only; a Directory matches itself and what lies
  // below it. "/lib/bc/y.wav" begins with the text "/lib/b" but its second component is "bc", so a
  // plain prefix comparison would wrongly exclude it. "/lib/B" shows that case counts.
  const std::vector<ManualDeletedPath> entries{{"/lib/a.wav", ManualDeletedPathKind::File},
                                               {"/lib/b", ManualDeletedPathKind::Directory}};
  struct Case {
    const char* path;
    bool excluded;
  };
  for (const Case& c : std::vector<Case>{{"/lib/a.wav", true},
                                         {"/lib/a.wav.bak", false},
                                         {"/lib/b", true},
                                         {"/lib/b/x/y.wav", true},
                                         {"/lib/bc/y.wav", false},
                                         {"/lib/B/y.wav", false}}) {
    EXPECT_EQ(folder_watch::path_is_manual_delete_excluded(c.path, entries), c.excluded) << c.path;
  }
  EXPECT_FALSE(folder_watch::path_is_manual_delete_excluded("/lib/a.wav", {}));
}

TEST(IgnoredWatchPath, MatchesByStableOrPhysicalPathWithTheSameSizeAndTime) {
  // The second entry has no stored size. An absent size is a value to be equalled, not a wildcard:
  // below, "/mnt/b.wav" matches with no size given and fails with size 5.
  const auto index = folder_watch::index_ignored_paths(
      {{"/stable/a.wav", 10, 100}, {"/mnt/b.wav", std::nullopt, 200}});
  struct Case {
    const char* stable;
    const char* physical;
    std::optional<std::int64_t> size, mtime;
    bool ignored;
  };
  for (const Case& c : std::vector<Case>{{"/stable/a.wav", "/x", 10, 100, true},
                                         {"/stable/a.wav", "/x", 11, 100, false},
                                         {"/stable/b.wav", "/mnt/b.wav", std::nullopt, 200, true},
                                         {"/stable/b.wav", "/mnt/b.wav", 5, 200, false},
                                         {"/other.wav", "/other.wav", 10, 100, false}}) {
    EXPECT_EQ(folder_watch::ignored_watch_path_matches(index, c.stable, c.physical, c.size, c.mtime), c.ignored)
        << c.stable;
  }
}

class ImportTargetTest : public WatchFixture {
 protected:
  // Dereferences without a check, so the file must exist when this is called.
  folder_watch::FileStabilitySnapshot snapshot_of(const fs::path& path) const {
    return *folder_watch::file_stability_snapshot(path);
  }
  // The id is fixed, so a test can use this for one asset row only.
  void store(const fs::path& path, const AssetColumns& columns) const { insert_asset_row("id-a", path.string(), columns); }
  // Reads the file as it is at the call. Without `nanos` the row lacks file_mtime_ns, which makes
  // the comparison rest on size and whole seconds.
  AssetColumns signature_of(const fs::path& path, bool nanos) const {
    auto s = snapshot_of(path);
    AssetColumns columns{{"file_size", std::to_string(s.size)}, {"file_mtime", std::to_string(s.modified_secs)}};
    if (nanos) columns.emplace_back("file_mtime_ns", std::to_string(*s.modified_nanos));
    return columns;
  }
  // The target, or "error: ..." for a failed check.
  std::optional<std::string> target(const fs::path& path) const {
    // A failed check becomes text, so it cannot pass for the empty answer that means "nothing to
    // import" and it shows in the failure output.
    auto answer = folder_watch::watch_import_target_for_file(app_, path.string(), path, snapshot_of(path));
    return answer ? *answer : std::optional<std::string>("error: " + answer.error());
  }
};

// One file goes through a chain of states, and the expected answer flips at each. The order
// matters: an empty answer proves something only if the step before it gave the path or its cause
// was taken away again.
TEST_F(ImportTargetTest, AnswersByRecordSignatureManualDeleteAndIgnoredList) {
  const fs::path root = folder("Lib");
  const fs::path file = root / "a.wav";
  write_test_file(file);

  EXPECT_EQ(target(file), std::optional<std::string>(file.string())) << "no record: import under its own path";
  write_test_file(root / "_hidden.wav");
  EXPECT_EQ(target(root / "_hidden.wav"), std::optional<std::string>()) << "hidden files need nothing";

  store(file, signature_of(file, false));
  EXPECT_EQ(target(file), std::optional<std::string>());
  // Asking for the target also writes: the row stored without nanoseconds has them after an answer
  // of "unchanged".
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE file_mtime_ns IS NOT NULL"), 1) << "baseline stored";

  write_test_file(file, "RIFF....WAVE changed");
  EXPECT_EQ(target(file), std::optional<std::string>(file.string()));

  // Taken after the rewrite, because an ignored entry holds only for the size and time it was
  // stored with.
  auto s = snapshot_of(file);
  ASSERT_TRUE(db::upsert_folder_watch_ignored_paths(
      db(), {{file.string(), static_cast<std::int64_t>(s.size), s.modified_secs, "unreadable"}}));
  EXPECT_EQ(target(file), std::optional<std::string>());
  // Left in place, this entry would explain the next empty answer too, and the manual delete would
  // go untested.
  ASSERT_TRUE(db::remove_folder_watch_ignored_paths(db(), {file.string()}));

  // The entry names the parent folder, not the file, so the match has to come from the directory
  // rule.
  exec("INSERT INTO manual_deleted_paths (path, kind, created_at, updated_at) VALUES ('" + root.string() +
       "', 'directory', 0, 0)");
  EXPECT_EQ(target(file), std::optional<std::string>());
}

TEST_F(ImportTargetTest, AConfirmedHiddenFolderImportsNothingAndAFolderImportsWhole) {
  const fs::path root = folder("Lib");
  folder_watch::StableConfirmJob job;
  job.stable_path = (root / ".cache").string();
  job.physical_path = folder("Lib/.cache").string();
  EXPECT_EQ(folder_watch::stable_import_path_for_confirmed_job(app_, job, {}), std::nullopt);
  // The answer for a folder is its own path; the files in it are not listed one by one.
  job.stable_path = job.physical_path = folder("Lib/Sub").string();
  EXPECT_EQ(folder_watch::stable_import_path_for_confirmed_job(app_, job, {}), job.stable_path);
}

TEST_F(ImportTargetTest, PruningDropsPendingImportsTheUserImportMadeUnnecessary) {
  const fs::path root = folder("Lib");
  watch(root);
  enable();
  const fs::path done = root / "done.wav";
  const fs::path still = root / "still.wav";
  write_test_file(done);
  write_test_file(still);
  auto identity = manager_->current_identity();
  ASSERT_TRUE(identity);
  // Queued through the manager and not straight into the table, so that its own count starts at
  // two and can be checked after the pruning.
  ASSERT_TRUE(manager_->queue_pending_sync_for_identity_inner(app_, *identity, {done.string(), still.string()}, {},
                                                              std::nullopt));
  // The signature must be read after the file was written, or the row would describe other content
  // and the import would stay pending.
  store(done, signature_of(done, true));  // the user's import wrote it as it is now

  folder_watch::prune_unchanged_pending_after_import(app_);

  EXPECT_EQ(pending_rows(), (std::vector<std::string>{"import " + still.string()}));
  EXPECT_EQ(manager_->pending_count(), 1u);
  const auto events = changed_events();
  ASSERT_FALSE(events.empty());
  // Two were queued, one dropped and one left, hence 1 and 1. Only the last event is compared,
  // since earlier steps may have announced changes of their own.
  EXPECT_EQ(events.back(), nlohmann::json({{"path", ""}, {"kind", "pending"}, {"affected", 1}, {"pendingCount", 1}}));
}

}  // namespace
}  // namespace quillmar::testing
