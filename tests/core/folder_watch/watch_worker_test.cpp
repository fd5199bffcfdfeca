// The watch worker's batch rules and the confirmation workers' checks, driven step by
// step with explicit times (no worker threads, no sleeping).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "core/folder_watch/watch_confirm.h"
#include "core/folder_watch/watch_roots.h"
#include "core/folder_watch/watch_worker.h"
#include "tests/core/folder_watch/watch_fixture.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using folder_watch::ConfirmInput;
using folder_watch::MissingConfirmJob;
using folder_watch::StableConfirmJob;
using folder_watch::WatchBatch;
using folder_watch::WatchWorkerMessage;
using Change = WatchWorkerMessage::Change;

// The three flags follow the order of `Change`: the path may exist, may be removed, is new. Both
// of the first two set means the event does not tell which happened, as with either name of a
// rename.
WatchWorkerMessage change(std::string path, bool may_exist, bool may_be_removed, bool is_new) {
  return WatchWorkerMessage{Change{std::move(path), may_exist, may_be_removed, is_new}};
}

// The path sets are filled from messages alone. The `/r/...` paths need not exist on disk, so what
// a batch holds depends on the order of events and not on the file system.
TEST(WatchBatchTest, LaterMessagesOverrideEarlierOnes) {
  struct Case {
    const char* name;
    std::vector<WatchWorkerMessage> messages;
    folder_watch::WatchPathSet present, removed, ambiguous, new_entries;
  };
  // In the first case the create puts `/r/a.wav` in `present` and `new_entries`, and the later
  // remove must take it out of both, or the batch would claim a file that is gone. In the third a
  // modify clears the removal, but since the modify is not marked new, `new_entries` stays empty.
  const std::vector<Case> cases = {
      {"create then remove leaves only removed", {change("/r/a.wav", true, false, true), change("/r/a.wav", false, true, false)},
       {}, {"/r/a.wav"}, {}, {}},
      {"rename is ambiguous and new", {change("/r/b.wav", true, true, true)}, {}, {}, {"/r/b.wav"}, {"/r/b.wav"}},
      {"remove then modify is present", {change("/r/c.wav", false, true, false), change("/r/c.wav", true, false, false)},
       {"/r/c.wav"}, {}, {}, {}},
      {"trailing separators are dropped", {change("/r/d/", true, false, true)}, {"/r/d"}, {}, {}, {"/r/d"}},
      {"a path of separators is ignored", {change("///", true, false, true)}, {}, {}, {}, {}},
      {"neither flag is ignored", {change("/r/e.wav", false, false, true)}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    WatchBatch batch;
    for (const auto& message : c.messages) EXPECT_FALSE(batch.remember(message)) << c.name;
    EXPECT_EQ(batch.present, c.present) << c.name;
    EXPECT_EQ(batch.removed, c.removed) << c.name;
    EXPECT_EQ(batch.ambiguous, c.ambiguous) << c.name;
    EXPECT_EQ(batch.new_entries, c.new_entries) << c.name;
  }
  WatchBatch batch;
  // A rescan request makes `remember` answer true, unlike the changes above, and its paths are
  // collected apart from the four path sets.
  EXPECT_TRUE(batch.remember(WatchWorkerMessage{WatchWorkerMessage::Rescan{{"/r/x"}}}));
  EXPECT_EQ(batch.rescan_paths, (std::set<fs::path>{"/r/x"}));
}

TEST(WatchRootPathsTest, StableAndPhysicalPathsMapThroughTheDeepestRoot) {
  // The second root lies inside the first by stable path but on a different physical volume, so
  // picking the wrong root gives a visibly wrong path: `/Volumes/A/Sub/x.wav` through the outer
  // root would become `/Volumes/A 1/Sub/x.wav`.
  const std::vector<folder_watch::ResolvedWatchRoot> roots = {{"/Volumes/A", "/Volumes/A 1"},
                                                              {"/Volumes/A/Sub", "/Volumes/B/Sub"}};
  EXPECT_EQ(folder_watch::physical_watch_path_for_stable(roots, "/Volumes/A/Sub/x.wav"), fs::path("/Volumes/B/Sub/x.wav"));
  EXPECT_EQ(folder_watch::physical_watch_path_for_stable(roots, "/Volumes/A/y.wav"), fs::path("/Volumes/A 1/y.wav"));
  // `/Volumes/AB` begins with the text `/Volumes/A` but is not below that folder; matching has to
  // stop at a path separator.
  EXPECT_EQ(folder_watch::physical_watch_path_for_stable(roots, "/Volumes/AB/x.wav"), std::nullopt);
  EXPECT_EQ(folder_watch::stable_watch_path_for_physical(roots, "/Volumes/B/Sub/x.wav"), "/Volumes/A/Sub/x.wav");
  // The root itself maps too, and its trailing separator is dropped before the match.
  EXPECT_EQ(folder_watch::stable_watch_path_for_physical(roots, "/Volumes/A 1/"), "/Volumes/A");
  EXPECT_EQ(folder_watch::stable_watch_path_for_physical(roots, "/Volumes/C/x.wav"), std::nullopt);
  EXPECT_EQ(folder_watch::normalize_path("/"), "");
}

// Runs one batch by hand against a real watched folder. The test owns both channels, so whatever
// the batch sends on for confirmation can be read back without confirmation workers.
class WatchBatchHandlingTest : public WatchFixture {
 protected:
  // The folder must be registered before `enable()`, and the identity and roots are read after it,
  // because they describe the watch that enabling set up. Both are copies: a later rebuild leaves
  // them as they were, which the stale generation test relies on.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WatchFixture::SetUp());
    root_ = folder("Lib");
    watch(root_);
    enable();
    identity_ = *manager_->current_identity();
    roots_ = manager_->view().roots;
  }

  // Handles a batch of `messages` and answers the stable and the missing paths sent.
  std::pair<std::vector<std::string>, std::vector<std::string>> handle(const std::vector<WatchWorkerMessage>& messages) {
    auto [stable_tx, stable_rx] = unbounded_channel<ConfirmInput<StableConfirmJob>>();
    auto [missing_tx, missing_rx] = unbounded_channel<ConfirmInput<MissingConfirmJob>>();
    WatchBatch batch;
    // `remember` stands left of `||` on purpose. The other way round, once a rescan was seen the
    // short circuit would skip `remember`, and later changes would never enter the batch.
    for (const auto& message : messages) batch.rescan = batch.remember(message) || batch.rescan;
    folder_watch::handle_watch_batch(app_, roots_, identity_, batch, stable_tx, missing_tx);
    // `handle_watch_batch` has returned by now, so draining with `try_recv` until it comes back
    // empty collects everything that was sent, in the order it was sent.
    std::pair<std::vector<std::string>, std::vector<std::string>> sent;
    while (auto job = stable_rx.try_recv()) sent.first.push_back(std::get<StableConfirmJob>(*job).stable_path);
    while (auto job = missing_rx.try_recv()) sent.second.push_back(std::get<MissingConfirmJob>(*job).stable_path);
    return sent;
  }

  std::string at(std::string_view name) const { return (root_ / std::string(name)).string(); }

  fs::path root_;
  folder_watch::WatchIdentity identity_;
  std::vector<folder_watch::ResolvedWatchRoot> roots_;
};

// The files are written first because the outcome depends on the disk as well as on the flags:
// both rename halves carry identical flags, and it is the existing `new.wav` and the absent
// `old-name.wav` that send them different ways.
TEST_F(WatchBatchHandlingTest, ClassifiesCreatesRemovesRenamesAndFolders) {
  write_test_file(root_ / "kept.wav");
  write_test_file(root_ / "new.wav");
  write_test_file(root_ / "notes.txt");
  write_test_file(root_ / "_draft.wav");
  fs::create_directories(root_ / "Pack");
  fs::create_directories(root_ / "Old");
  fs::create_directories(root_ / ".hidden");
  write_test_file(root_ / ".hidden" / "a.wav");

  auto [stable, missing] = handle({
      change(at("flash.wav"), true, false, true), change(at("flash.wav"), false, true, false),  // created, removed
      change(at("old-name.wav"), true, true, true), change(at("new.wav"), true, true, true),    // a rename
      change(at("Pack"), true, false, true),       // a new folder
      change(at("Old"), true, false, false),       // a folder only modified
      change(at("notes.txt"), true, false, false), change(at("_draft.wav"), true, false, false),
      change(at(".hidden/a.wav"), true, false, false),
      change(at("kept.wav"), false, true, false),  // removed, but there again
  });
  // `Pack` comes first although its message arrived after `new.wav`: paths leave the batch in byte
  // order, where capitals sort before small letters. `Old` is missing because a folder that was
  // merely modified is not sent, and `kept.wav` because its removal is contradicted by the file on
  // disk.
  EXPECT_EQ(stable, (std::vector<std::string>{at("Pack"), at("new.wav")}));
  EXPECT_EQ(missing, (std::vector<std::string>{at("flash.wav"), at("old-name.wav")}));
}

TEST_F(WatchBatchHandlingTest, AStaleGenerationDropsItsChanges) {
  // The rebuild moves the manager to a new generation while `identity_` still holds the one from
  // `SetUp`. Both an existing new file and a missing one are then tried, so neither channel may
  // receive anything from the old watch.
  ASSERT_TRUE(manager_->rebuild_inner(app_, db(), true, std::nullopt, true));
  write_test_file(root_ / "new.wav");
  auto [stable, missing] = handle({change(at("new.wav"), true, false, true), change(at("gone.wav"), false, true, false)});
  EXPECT_TRUE(stable.empty());
  EXPECT_TRUE(missing.empty());
}

TEST_F(WatchBatchHandlingTest, RescansCoverTheNearestExistingFolders) {
  fs::create_directories(root_ / "A");
  fs::create_directories(root_ / "C" / "D");
  // `A/B` does not exist, so the deleted file climbs to `A`. `C/D` is already covered by `C` and
  // folds into it, and `/elsewhere/x` lies under no root and drops out: four paths become two
  // folders.
  const std::set<fs::path> paths = {root_ / "A" / "B" / "deleted.wav", root_ / "C" / "D", root_ / "C", "/elsewhere/x"};
  const auto list = folder_watch::rescan_scan_list(roots_, paths);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].physical_path, root_ / "A");
  EXPECT_EQ(list[1].physical_path, root_ / "C");
  EXPECT_EQ(list[1].stable_path, at("C"));
  // An empty set of paths means everything: the single root comes back, not an empty list.
  EXPECT_EQ(folder_watch::rescan_scan_list(roots_, {}).size(), 1u);
}

class ConfirmationTest : public WatchBatchHandlingTest {
 protected:
  using Schedule = folder_watch::ConfirmSchedule<StableConfirmJob>;
  using MissingSchedule = folder_watch::ConfirmSchedule<MissingConfirmJob>;

  // One string serves for both path fields, which fits here because the watched folder is not
  // reached through a link. A fresh job carries no earlier snapshot, so its first check has
  // nothing to compare with.
  StableConfirmJob stable_job(const fs::path& path) const {
    return StableConfirmJob{std::nullopt, identity_, path.string(), path.string(), 0};
  }
  MissingConfirmJob missing_job(const std::string& path) const {
    return MissingConfirmJob{identity_, path, path, root_.string(), root_.string()};
  }

  // Runs the stable checks that fall due until the schedule is empty; the number of checks.
  int run_stable(Schedule& schedule, const std::function<void(int)>& before_check = {}) {
    int checks = 0;
    // `take_due` removes the due jobs before the check sees them, and the check puts back those
    // that need another look. The loop therefore ends once no job is put back, and the count tells
    // how many rounds that took.
    while (!schedule.empty()) {
      clock_->advance(folder_watch::STABLE_CONFIRM_DELAY);
      // Called after the clock moved and before the check, with a number counting from 0, so a
      // test can change the file between two snapshots.
      if (before_check) before_check(checks);
      ++checks;
      folder_watch::process_stable_confirm_jobs(app_, identity_, schedule.take_due(clock_->now()), schedule,
                                                clock_->now());
    }
    return checks;
  }
};

// The check at 3 s can just record a snapshot; the one at 6 s finds it unchanged and queues the
// import.
TEST_F(ConfirmationTest, StableFileNeedsTwoEqualSnapshots) {
  const auto file = root_ / "a.wav";
  write_test_file(file);
  Schedule schedule;
  folder_watch::enqueue_stable_confirm_job(schedule, stable_job(file), clock_->now());
  EXPECT_EQ(schedule.earliest(), clock_->now() + std::chrono::seconds(3));
  EXPECT_EQ(run_stable(schedule), 2);  // ≈ 6 s after the job arrived
  EXPECT_EQ(pending_rows(), std::vector<std::string>{"import " + file.string()});
}

TEST_F(ConfirmationTest, GrowingFileIsImportedAtItsThirdCheckAndAVanishedOneGivenUp) {
  const auto growing = root_ / "growing.wav";
  write_test_file(growing);
  Schedule schedule;
  folder_watch::enqueue_stable_confirm_job(schedule, stable_job(growing), clock_->now());
  // The file is 100, 101 and 102 bytes long at the three checks, so no two snapshots match. The
  // third check queues it all the same, which keeps a file that never settles from being checked
  // forever.
  EXPECT_EQ(run_stable(schedule, [&](int check) { write_test_file(growing, std::string(100 + check, 'x')); }), 3);
  EXPECT_EQ(pending_rows(), std::vector<std::string>{"import " + growing.string()});

  // This file was never written. It uses up its three checks too, but leaves no row: the one still
  // pending is that of `growing.wav`.
  folder_watch::enqueue_stable_confirm_job(schedule, stable_job(root_ / "vanished.wav"), clock_->now());
  EXPECT_EQ(run_stable(schedule), 3);
  EXPECT_EQ(pending_rows().size(), 1u);
}

TEST_F(ConfirmationTest, JobsOfAnotherGenerationAreDropped) {
  const auto file = root_ / "a.wav";
  write_test_file(file);
  Schedule schedule;
  auto job = stable_job(file);
  // One check is enough to drop the job. Were it put back instead, `run_stable` would count more
  // rounds.
  job.identity.generation = identity_.generation + 1;
  folder_watch::enqueue_stable_confirm_job(schedule, job, clock_->now());
  EXPECT_EQ(run_stable(schedule), 1);
  EXPECT_TRUE(pending_rows().empty());
}

// A sync may run beside a check of the catalogue, and import the file the check found new.
class ConfirmationBesideASyncTest : public ConfirmationTest {
 protected:
  void SetUp() override {
    // The hook is set before the base `SetUp`, which enables watching. It captures the shared
    // pointer and not the function, so a test can still fill in `*during_check_` afterwards.
    customize_ = [during = during_check_](folder_watch::FolderWatchEnvironment& environment) {
      auto check = environment.follow_ups.stable_import_path_for_confirmed_job;
      environment.follow_ups.stable_import_path_for_confirmed_job =
          [check, during](const app_runtime::AppHandle& app, const StableConfirmJob& job,
                          const folder_watch::FileStabilitySnapshot& snapshot) {
            // The real check answers first and the sync starts after, so the answer is already out
            // of date when the caller gets it.
            auto target = check(app, job, snapshot);
            // The function is taken out before it is called, so it runs once; the second check of
            // the same file then goes through without starting another sync.
            if (*during) std::exchange(*during, {})();
            return target;
          };
    };
    ASSERT_NO_FATAL_FAILURE(ConfirmationTest::SetUp());
  }

  // What the manager does when a sync begins (`running`) or ends.
  void set_sync(bool running) {
    manager_->with_runtime([&](folder_watch::FolderWatchRuntime& runtime) {
      // The counter goes up at each begin and never down. A sync that began and ended during a
      // check leaves `sync_running` false as before, and the counter is the trace that remains of
      // it.
      if (running) ++runtime.sync_counter;
      runtime.sync_running = running;
    });
  }

  std::shared_ptr<std::function<void()>> during_check_ = std::make_shared<std::function<void()>>();
};

TEST_F(ConfirmationBesideASyncTest, AFileCheckedDuringASyncIsCheckedAgainAfterItNotQueuedAtOnce) {
  enum class Sync { RunningAtTheCheck, BeganDuringTheCheck, RanDuringTheCheck };
  const struct {
    Sync sync;
    const char* name;
  } cases[] = {{Sync::RunningAtTheCheck, "running.wav"},
               {Sync::BeganDuringTheCheck, "began.wav"},
               {Sync::RanDuringTheCheck, "ran.wav"}};
  // Rows of earlier rounds stay in the database, so the expected list grows across the cases
  // instead of starting over.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = root_ / c.name;
    write_test_file(file);
    auto job = stable_job(file);
    job.last_snapshot = folder_watch::file_stability_snapshot(file);  // stable: the catalogue is asked next
    if (c.sync == Sync::RunningAtTheCheck) set_sync(true);
    if (c.sync == Sync::BeganDuringTheCheck) *during_check_ = [&] { set_sync(true); };
    if (c.sync == Sync::RanDuringTheCheck) *during_check_ = [&] {
      set_sync(true);
      set_sync(false);
    };
    Schedule schedule;
    folder_watch::enqueue_stable_confirm_job(schedule, job, clock_->now());
    clock_->advance(folder_watch::STABLE_CONFIRM_DELAY);
    folder_watch::process_stable_confirm_jobs(app_, identity_, schedule.take_due(clock_->now()), schedule,
                                              clock_->now());
    // Queued now, the row would outlive a sync that imported the file meanwhile.
    EXPECT_EQ(pending_rows(), expected);
    // Ends the sync of the first two cases; in the third it is already over and this changes
    // nothing.
    set_sync(false);
    // Still new to the catalogue after the sync (nothing imported here): queued then.
    EXPECT_EQ(run_stable(schedule), 1);
    expected.push_back("import " + file.string());
    // The cases run as running, began, ran, but the rows are compared in sorted order, so each new
    // row has to be sorted into place.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pending_rows(), expected);
  }
}

TEST_F(ConfirmationBesideASyncTest, AFileBackDuringASyncIsQueuedAfterItNotAtOnce) {
  write_test_file(root_ / "back.wav");
  MissingSchedule schedule;
  set_sync(true);
  // The job is handed over directly, not through the schedule, so the one entry found there
  // afterwards must have been put back by the check.
  folder_watch::process_missing_confirm_jobs(app_, identity_, {missing_job(at("back.wav"))}, schedule, clock_->now());
  // Queued now, the row would outlive a sync that took the file in meanwhile.
  EXPECT_TRUE(pending_rows().empty());
  ASSERT_EQ(schedule.size(), 1u) << "looked at again later";
  set_sync(false);
  clock_->advance(folder_watch::MISSING_CONFIRM_DELAY);
  folder_watch::process_missing_confirm_jobs(app_, identity_, schedule.take_due(clock_->now()), schedule, clock_->now());
  EXPECT_EQ(pending_rows(), std::vector<std::string>{"import " + at("back.wav")});
  EXPECT_TRUE(schedule.empty());
}

// The files' presence decides at the single check: `gone.wav` is deleted, `back.wav` is queued for
// import, and `back.txt` exists but is no sound file, so it gets neither row. With no sync
// running, nothing is put back.
TEST_F(ConfirmationTest, MissingFileIsDeletedUnlessItCameBack) {
  write_test_file(root_ / "back.wav");
  write_test_file(root_ / "back.txt");
  MissingSchedule schedule;
  folder_watch::process_missing_confirm_jobs(
      app_, identity_, {missing_job(at("gone.wav")), missing_job(at("back.wav")), missing_job(at("back.txt"))}, schedule,
      clock_->now());
  EXPECT_EQ(pending_rows(), (std::vector<std::string>{"delete " + at("gone.wav"), "import " + at("back.wav")}));
  EXPECT_TRUE(schedule.empty());
}

}  // namespace
}  // namespace quillmar::testing
