// The manager's rebuilds, generations and identity guards, the pending queue, and the
// whole road of a watched change (event → batch → confirmation → pending) on the fake
// stream and the hand-driven clock.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/periodic_rescan.h"
#include "core/folder_watch/watch_confirm.h"
#include "platform/volumes.h"
#include "tests/core/folder_watch/watch_fixture.h"
#include "tests/support/gate.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using folder_watch::WatchIdentity;
using platform::FsEvent;
using platform::FsEventKind;

class FolderWatchManagerTest : public WatchFixture {};

TEST_F(FolderWatchManagerTest, SecondIdenticalRebuildChangesNothing) {
  const auto root = folder("Lib");
  watch(root);
  enable();
  ASSERT_TRUE(manager_->set_enabled(app_, db(), true));
  const auto view = manager_->view();
  EXPECT_EQ(view.generation, 1u);
  EXPECT_TRUE(view.watching);
  EXPECT_EQ(source_->streams_made(), 1u);
  EXPECT_EQ(source_->watched(), std::vector<fs::path>{root});
  std::lock_guard lock(recorded_->mutex);
  ASSERT_EQ(recorded_->reconciled.size(), 1u);  // every root once, after the database "changed" from none
  EXPECT_EQ(recorded_->reconciled[0].front().stable_path, root.string());
}

TEST_F(FolderWatchManagerTest, ForcedRebuildStartsANewGenerationWithoutReconcilingKnownRoots) {
  watch(folder("Lib"));
  enable();
  ASSERT_TRUE(manager_->rebuild_inner(app_, db(), true, std::nullopt, true));
  EXPECT_EQ(manager_->view().generation, 2u);
  EXPECT_EQ(source_->live_streams(), 1u);  // the first stream was released
  std::lock_guard lock(recorded_->mutex);
  EXPECT_EQ(recorded_->reconciled.size(), 1u);
}

// Work that follows the watcher (a sync's end, a root gone or back, new folders of an
// import) rebuilds under the runtime's switch: the stored switch stays on throughout,
// as work that read it just before the user's switch-off sees it.
TEST_F(FolderWatchManagerTest, ARebuildFollowingTheWatcherKeepsItsSwitch) {
  watch(folder("Lib"));
  enable();
  struct Case {
    const char* what;
    std::optional<bool> enabled;  // set on the manager alone before the rebuild
    std::optional<bool> paused;
    bool watching;
  };
  const Case cases[] = {
      {"running", std::nullopt, std::nullopt, true},
      {"paused", std::nullopt, true, false},
      {"switched off", false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(manager_->set_enabled(app_, db(), true)) << c.what;
    ASSERT_TRUE(manager_->set_paused(app_, db(), false)) << c.what;
    if (c.enabled) {
      ASSERT_TRUE(manager_->set_enabled(app_, db(), *c.enabled)) << c.what;
    }
    if (c.paused) {
      ASSERT_TRUE(manager_->set_paused(app_, db(), *c.paused)) << c.what;
    }
    const auto before = manager_->view();
    ASSERT_TRUE(manager_->rebuild_following(app_, db(), true)) << c.what;
    const auto after = manager_->view();
    EXPECT_EQ(after.enabled, before.enabled) << c.what;
    EXPECT_EQ(after.paused, before.paused) << c.what;
    EXPECT_EQ(after.watching, c.watching) << c.what;
    EXPECT_EQ(source_->live_streams(), c.watching ? 1u : 0u) << c.what;
  }
}

TEST_F(FolderWatchManagerTest, PeriodicIntervalRules) {
  struct Case {
    std::int64_t stored;
    std::optional<std::chrono::seconds> interval;
  };
  const Case cases[] = {{0, std::nullopt},
                        {-5, std::nullopt},
                        {5, std::chrono::seconds(30)},
                        {10, std::chrono::seconds(30)},
                        {900, std::chrono::seconds(900)},
                        {100000, std::chrono::seconds(86400)}};
  for (const auto& c : cases) EXPECT_EQ(folder_watch::periodic_rescan_interval(c.stored), c.interval) << c.stored;

  watch(folder("Lib"));
  ASSERT_TRUE(db::set_folder_watch_enabled(db(), true));
  exec("UPDATE folder_watch_config SET periodic_rescan_interval_seconds = 0");
  ASSERT_TRUE(manager_->set_enabled(app_, db(), true));
  EXPECT_FALSE(manager_->view().periodic_rescan);
  exec("UPDATE folder_watch_config SET periodic_rescan_interval_seconds = 10");
  ASSERT_TRUE(manager_->set_enabled(app_, db(), true));
  EXPECT_EQ(manager_->view().periodic_interval, std::chrono::seconds(30));
  EXPECT_TRUE(recorded_soon([](Recorded& r) { return r.periodic.size() == 1; }));
}

TEST_F(FolderWatchManagerTest, StalePendingRowsArePrunedAndForceARebuild) {
  const auto root = folder("Lib");
  watch(root);
  const std::string ok_import = (root / "ok.wav").string();
  const std::string kept_delete = (root / "gone.wav").string();
  ASSERT_TRUE(db::add_folder_watch_pending_for_database(
      db(), db_path(), {ok_import, (root / "_draft.wav").string(), (root / ".cache" / "a.wav").string()},
      {kept_delete, "/elsewhere/x.wav"}));

  // Disabled: only the hidden imports go; a delete outside every folder stays.
  ASSERT_TRUE(manager_->set_enabled(app_, db(), false));
  EXPECT_EQ(pending_rows(), (std::vector<std::string>{"delete /elsewhere/x.wav", "delete " + kept_delete,
                                                      "import " + ok_import}));
  EXPECT_EQ(manager_->pending_count(), 3u);

  enable();
  EXPECT_EQ(pending_rows(), (std::vector<std::string>{"delete " + kept_delete, "import " + ok_import}));
  const auto view = manager_->view();
  EXPECT_EQ(view.pending_imports, folder_watch::WatchPathSet{ok_import});
  EXPECT_EQ(view.pending_deletes, folder_watch::WatchPathSet{kept_delete});
  // The rebuild announces what waits.
  const auto events = changed_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (nlohmann::json{{"path", ""}, {"kind", "pending"}, {"affected", 2}, {"pendingCount", 2}}));

  // A stale row found later forces a rebuild even though nothing else changed.
  const auto generation = manager_->view().generation;
  ASSERT_TRUE(db::add_folder_watch_pending_for_database(db(), db_path(), {"/elsewhere/y.wav"}, {}));
  ASSERT_TRUE(manager_->set_enabled(app_, db(), true));
  EXPECT_EQ(manager_->view().generation, generation + 1);
}

TEST_F(FolderWatchManagerTest, RootsThatCannotBeWatchedFallBackToThePeriodicRescan) {
  const auto missing = base_ / "Unplugged";
  const auto limited = folder("Huge");
  watch(missing);
  watch(limited);
  const std::string limit_text = std::string(platform::WATCH_LIMIT_ERROR_PREFIX) + " (fs.inotify.max_user_watches = 8192)";
  source_->fail_watch(limited, limit_text);
  enable();

  const auto view = manager_->view();
  EXPECT_FALSE(view.watching);  // nothing could be watched, so the stream was released
  EXPECT_TRUE(view.periodic_rescan);
  EXPECT_EQ(folder_error(missing), std::string(folder_watch::ROOT_UNREACHABLE_SKIPPED_RESCAN));
  EXPECT_EQ(folder_error(limited), limit_text);
  ASSERT_TRUE(recorded_soon([](Recorded& r) { return !r.periodic.empty(); }));
  std::lock_guard lock(recorded_->mutex);
  ASSERT_EQ(recorded_->periodic.size(), 1u);
  EXPECT_EQ(recorded_->periodic[0].interval, std::chrono::seconds(900));
  EXPECT_EQ(recorded_->periodic[0].unavailable, (folder_watch::WatchPathSet{missing.string(), limited.string()}));
  EXPECT_EQ(recorded_->periodic[0].unwatched, folder_watch::WatchPathSet{limited.string()});
}

TEST_F(FolderWatchManagerTest, ALastingWatchFailureIsRescannedNotRebuiltAgainAndAgain) {
  const auto refused = folder("Refused");
  const auto fine = folder("Fine");
  watch(refused);
  watch(fine);
  source_->fail_watch(refused, "Permission denied");
  enable();

  EXPECT_TRUE(manager_->view().watching);
  EXPECT_EQ(folder_error(refused), std::string("Permission denied"));
  ASSERT_TRUE(recorded_soon([](Recorded& r) { return !r.periodic.empty(); }));
  std::lock_guard lock(recorded_->mutex);
  // Still a folder: the periodic rescan looks at it on each tick and never takes it for a
  // root that came back (which would rebuild the watcher, and drop what other roots wait
  // for, on every tick).
  EXPECT_EQ(recorded_->periodic[0].unwatched, folder_watch::WatchPathSet{refused.string()});
  const auto tick = folder_watch::plan_periodic_rescan_tick(
      {manager_->view().roots, {}}, recorded_->periodic[0].unavailable, recorded_->periodic[0].unwatched,
      [](const fs::path&) { return false; });
  EXPECT_FALSE(tick.root_came_back);
  ASSERT_EQ(tick.to_reconcile.size(), 1u);
  EXPECT_EQ(tick.to_reconcile[0].stable_path, refused.string());
}

TEST_F(FolderWatchManagerTest, WatcherThatCannotBeCreatedLeavesTheNewGenerationIdle) {
  watch(folder("Lib"));
  source_->fail_create("no more instances");
  ASSERT_TRUE(db::set_folder_watch_enabled(db(), true));
  auto rebuilt = manager_->set_enabled(app_, db(), true);
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error(), "failed to create folder watcher: no more instances");
  const auto view = manager_->view();
  EXPECT_EQ(view.generation, 1u);
  EXPECT_FALSE(view.watching);
  EXPECT_FALSE(view.periodic_rescan);
}

TEST_F(FolderWatchManagerTest, EnsureRuntimeIdentityRebuildsOnce) {
  auto identity = folder_watch::ensure_runtime_identity(app_, db(), *manager_);
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->generation, 1u);
  EXPECT_TRUE(manager_->watch_identity_is_current(db(), *identity));
  EXPECT_FALSE(manager_->watch_identity_is_current(db(), WatchIdentity{identity->database_path, 2}));
  EXPECT_FALSE(manager_->watch_identity_is_current(db(), WatchIdentity{home() / "other.db", 1}));
  // A trailing or doubled separator names the same file.
  EXPECT_TRUE(manager_->watch_identity_is_current(db(), WatchIdentity{fs::path(db_path().string() + "/"), 1}));
}

TEST_F(FolderWatchManagerTest, LargeDatabaseThresholdIsFourGibibytes) {
  const auto file = home() / "big.db";
  std::ofstream(file).put('x');
  fs::resize_file(file, folder_watch::LARGE_DATABASE_BYTES - 1);
  EXPECT_FALSE(folder_watch::startup_auto_initialize_too_large(file));
  fs::resize_file(file, folder_watch::LARGE_DATABASE_BYTES);
  EXPECT_TRUE(folder_watch::startup_auto_initialize_too_large(file));
  EXPECT_FALSE(folder_watch::startup_auto_initialize_too_large(home() / "absent.db"));
}

TEST_F(FolderWatchManagerTest, QueueingHonoursIdentityCounterAndRunningSync) {
  const auto root = folder("Lib");
  watch(root);
  enable();
  const auto identity = *manager_->current_identity();
  const auto counter = manager_->view().sync_counter;
  const std::string a = (root / "a.wav").string();
  const std::string b = (root / "b.wav").string();

  auto queued = manager_->queue_pending_sync_for_identity_inner(app_, identity, {a}, {}, counter);
  ASSERT_TRUE(queued);
  EXPECT_EQ(*queued, 1u);
  EXPECT_EQ(changed_events().back(),
            (nlohmann::json{{"path", a}, {"kind", "pending"}, {"affected", 1}, {"pendingCount", 1}}));

  // A stale generation queues nothing and writes no row.
  auto stale = manager_->queue_pending_sync_for_identity_inner(app_, WatchIdentity{identity.database_path, 99}, {b}, {},
                                                               std::nullopt);
  ASSERT_TRUE(stale);
  EXPECT_FALSE(stale->has_value());
  EXPECT_EQ(pending_rows(), std::vector<std::string>{"import " + a});
}

class FolderWatchSyncTest : public WatchFixture {
 protected:
  void SetUp() override {
    // The sync holds at the gate until the test lets it finish.
    customize_ = [gate = gate_, synced = synced_](folder_watch::FolderWatchEnvironment& environment) {
      environment.follow_ups.run_folder_watch_sync = [gate, synced](const app_runtime::AppHandle& app,
                                                                    const WatchIdentity& identity,
                                                                    folder_watch::PendingFolderWatchSync work) {
        {
          std::lock_guard lock(synced->first);
          synced->second.push_back(std::move(work));
        }
        gate->pass();
        app.state<FolderWatchManager>()->finish_sync_for_identity(identity, false);
      };
    };
    ASSERT_NO_FATAL_FAILURE(WatchFixture::SetUp());
  }
  void TearDown() override {
    gate_->release();
    WatchFixture::TearDown();
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<std::pair<std::mutex, std::vector<folder_watch::PendingFolderWatchSync>>> synced_ =
      std::make_shared<std::pair<std::mutex, std::vector<folder_watch::PendingFolderWatchSync>>>();
};

TEST_F(FolderWatchSyncTest, ASyncTakesThePendingPathsAndHoldsBackSameStateRebuilds) {
  const auto root = folder("Lib");
  watch(root);
  enable();
  const auto identity = *manager_->current_identity();
  const std::string a = (root / "a.wav").string();
  ASSERT_TRUE(manager_->queue_pending_sync_for_identity_inner(app_, identity, {a}, {}, std::nullopt));

  // Stale identity and empty queues start nothing.
  ASSERT_TRUE(manager_->schedule_sync_for_identity(app_, WatchIdentity{identity.database_path, 42}));
  EXPECT_FALSE(manager_->sync_running());

  const auto counter = manager_->view().sync_counter;
  ASSERT_TRUE(manager_->schedule_sync_for_identity(app_, identity));
  gate_->wait_entered(1);
  EXPECT_TRUE(manager_->sync_running());
  EXPECT_EQ(manager_->view().sync_counter, counter + 1);
  EXPECT_EQ(manager_->view().syncing_imports, folder_watch::WatchPathSet{a});
  // A second schedule during the sync starts nothing.
  ASSERT_TRUE(manager_->schedule_sync_for_identity(app_, identity));

  // A path both pending and syncing counts once.
  auto again = manager_->queue_pending_sync_for_identity_inner(app_, identity, {a}, {}, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(manager_->pending_count(), 1u);
  // With the counter read before the sync began, nothing is queued.
  auto late = manager_->queue_pending_sync_for_identity_inner(app_, identity, {(root / "b.wav").string()}, {}, counter);
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->has_value());

  // A rebuild that keeps database, switch and pause waits for the sync; pausing does not.
  ASSERT_TRUE(manager_->rebuild_inner(app_, db(), true, std::nullopt, true));
  EXPECT_EQ(manager_->view().generation, identity.generation);
  ASSERT_TRUE(manager_->set_paused(app_, db(), true));
  const auto paused = manager_->view();
  EXPECT_EQ(paused.generation, identity.generation + 1);
  EXPECT_FALSE(paused.sync_running);
  EXPECT_FALSE(paused.watching);
  EXPECT_TRUE(paused.paused);
  EXPECT_EQ(paused.roots.size(), 1u);  // kept while paused

  gate_->release();
  std::lock_guard lock(synced_->first);
  ASSERT_EQ(synced_->second.size(), 1u);
  EXPECT_EQ(synced_->second[0].imports, std::vector<std::string>{a});
}

// The road of watched changes through the worker threads, on the fake stream.
class FolderWatchPipelineTest : public WatchFixture {};

TEST_F(FolderWatchPipelineTest, NewFileIsQueuedAfterItStopsChanging) {
  const auto root = folder("Lib");
  watch(root);
  enable();
  const auto file = root / "new.wav";
  write_test_file(file);
  ASSERT_TRUE(source_->deliver(FsEvent{FsEventKind::Create, {file}, false}));
  ASSERT_TRUE(source_->deliver(FsEvent{FsEventKind::Modify, {file}, false}));
  // The row is written before its event is sent: wait for both.
  ASSERT_TRUE(advance_until([&] { return !pending_rows().empty() && !changed_events().empty(); }));
  EXPECT_EQ(pending_rows(), std::vector<std::string>{"import " + file.string()});
  EXPECT_EQ(changed_events().back(),
            (nlohmann::json{{"path", file.string()}, {"kind", "pending"}, {"affected", 1}, {"pendingCount", 1}}));
  EXPECT_TRUE(text("SELECT last_event_at FROM watched_folders").has_value());
}

TEST_F(FolderWatchPipelineTest, VanishedFileIsQueuedForDeletion) {
  const auto root = folder("Lib");
  watch(root);
  enable();
  ASSERT_TRUE(source_->deliver(FsEvent{FsEventKind::Remove, {root / "old.wav"}, false}));
  ASSERT_TRUE(advance_until([&] { return !pending_rows().empty(); }));
  EXPECT_EQ(pending_rows(), std::vector<std::string>{"delete " + (root / "old.wav").string()});
}

// The same road before the mount table's watch told of a drive that went (it is off
// here): the confirmation itself must not take an empty mount point for deletions.
class FolderWatchPipelineBeforeTheMountWatchTest : public WatchFixture {
 protected:
  void SetUp() override {
    customize_ = [](folder_watch::FolderWatchEnvironment& environment) { environment.make_mount_watch = nullptr; };
    WatchFixture::SetUp();
  }
};

TEST_F(FolderWatchPipelineBeforeTheMountWatchTest, EmptyMountPointOfAnUnpluggedDriveDeletesNothing) {
  // The drive is mounted when the watcher starts; then it goes and leaves its empty mount
  // point behind.
  const auto drive = folder("mnt/drive");
  const auto root = folder("mnt/drive/Lib");
  std::optional<platform::ScopedVolumeTable> table;
  table.emplace(platform::VolumeTable{.mounts = {{"/", "ext4", "/dev/sda1"}, {drive, "ext4", "/dev/sdb1"}}, .parents = {}});
  watch(root);
  enable();
  ASSERT_TRUE(manager_->view().watching);
  table.reset();
  table.emplace(platform::VolumeTable{.mounts = {{"/", "ext4", "/dev/sda1"}}, .parents = {}});

  ASSERT_TRUE(source_->deliver(FsEvent{FsEventKind::Remove, {root / "a.wav"}, false}));
  ASSERT_TRUE(advance_until(
      [&] { return folder_error(root) == std::string(folder_watch::ROOT_UNREACHABLE_DELETE_DEFERRED); }));
  EXPECT_TRUE(pending_rows().empty());

  // With the drive back, the same vanished file is a real deletion.
  table.reset();
  table.emplace(platform::VolumeTable{.mounts = {{"/", "ext4", "/dev/sda1"}, {drive, "ext4", "/dev/sdb1"}}, .parents = {}});
  ASSERT_TRUE(source_->deliver(FsEvent{FsEventKind::Remove, {root / "a.wav"}, false}));
  ASSERT_TRUE(advance_until([&] { return !pending_rows().empty(); }));
  EXPECT_EQ(pending_rows(), std::vector<std::string>{"delete " + (root / "a.wav").string()});
}

TEST_F(FolderWatchPipelineTest, UnmountedRootIsResolvedAndWatchedAgain) {
  const auto root = folder("Lib");
  watch(root);
  enable();
  fs::remove_all(root);
  ASSERT_TRUE(source_->deliver(FsEvent{FsEventKind::Unmount, {root}, false}));
  // The new generation counts from the moment it is numbered; its periodic rescan follows.
  ASSERT_TRUE(advance_until([&] {
    const auto view = manager_->view();
    return view.generation == 2 && view.periodic_rescan;
  }));
  EXPECT_FALSE(manager_->view().watching);
  EXPECT_EQ(folder_error(root), std::string(folder_watch::ROOT_UNREACHABLE_SKIPPED_RESCAN));
}

TEST_F(FolderWatchPipelineTest, OverflowRescansEveryRoot) {
  const auto root = folder("Lib");
  watch(root);
  enable();
  ASSERT_TRUE(source_->deliver(FsEvent{FsEventKind::Other, {}, true}));
  ASSERT_TRUE(advance_until([&] {
    std::lock_guard lock(recorded_->mutex);
    return !recorded_->rescanned.empty();
  }));
  std::lock_guard lock(recorded_->mutex);
  ASSERT_EQ(recorded_->rescanned[0].size(), 1u);
  EXPECT_EQ(recorded_->rescanned[0][0].stable_path, root.string());
}

}  // namespace
}  // namespace quillmar::testing
