// The watcher hearing the mount table: a drive below a watched folder, or holding one,
// that goes away or comes back is acted on at once (a rebuild, the window told, the
// folders of a returned drive reconciled) and not at the next periodic rescan, which the
// fixture never runs. The mount table is injected, so these run everywhere; the end-to-end
// test (watch_end_to_end_test.cpp) does the same with a real mount.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/folder_watch/mount_watch.h"
#include "core/folder_watch/offline_drives.h"
#include "core/folder_watch/watch_commands.h"
#include "platform/volumes.h"
#include "tests/core/folder_watch/watch_fixture.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
namespace fw = folder_watch;
using Roots = std::vector<fw::ResolvedWatchRoot>;

const platform::MountEntry kRootFs{"/", "ext4", "/dev/sda1"};

class MountWatchTest : public WatchFixture {
 protected:
  void TearDown() override {
    table_.reset();
    WatchFixture::TearDown();
  }

  // The injected table: the root file system and, while plugged in, the drive at `point`.
  void plug(const fs::path& point) {
    table_.reset();
    table_.emplace(platform::VolumeTable{{kRootFs, {point, "exfat", "/dev/sdb1"}}, {}});
  }
  void unplug() {
    table_.reset();
    table_.emplace(platform::VolumeTable{{kRootFs}, {}});
  }

  // Whether a "quillmar-folder-watch-changed" of `kind` for `path` came.
  bool told(std::string_view kind, const fs::path& path) {
    for (const auto& event : changed_events()) {
      if (event["kind"] == kind && event["path"] == path.string()) return true;
    }
    return false;
  }

  std::size_t reconciliations_of(const fs::path& root) {
    std::lock_guard lock(recorded_->mutex);
    return static_cast<std::size_t>(std::count(recorded_->reconciled.begin(), recorded_->reconciled.end(),
                                               Roots{{root.string(), root}}));
  }

  // "Lib" watched, with a drive plugged in at "Lib/Drive", and watching switched on.
  struct LibWithDrive {
    fs::path lib;
    fs::path drive;
  };
  LibWithDrive watch_lib_with_drive() {
    LibWithDrive made{folder("Lib"), folder("Lib/Drive")};
    plug(made.drive);
    watch(made.lib);
    enable();
    return made;
  }

  std::optional<platform::ScopedVolumeTable> table_;
};

TEST_F(MountWatchTest, ADriveBelowAWatchedFolderThatGoesAndReturnsIsActedOnAtOnce) {
  const auto [lib, drive] = watch_lib_with_drive();
  ASSERT_EQ(reconciliations_of(lib), 1u) << "the first start reconciles the folder";
  const auto started = manager_->view();
  ASSERT_TRUE(started.offline_mounts.empty());

  // Away: the watcher is rebuilt (its watches under the drive are dead), knows the drive
  // is away and tells the window; nothing is reconciled for a drive that went.
  unplug();
  EXPECT_TRUE(advance_until([&] { return manager_->view().generation > started.generation; }));
  EXPECT_EQ(manager_->view().offline_mounts, std::set<fs::path>{drive});
  EXPECT_TRUE(advance_until([&] { return told("offline", drive); }));
  EXPECT_EQ(reconciliations_of(lib), 1u);

  // Back: watched again, the window told, and the folder it lies in reconciled now.
  const auto away = manager_->view().generation;
  plug(drive);
  EXPECT_TRUE(advance_until([&] { return reconciliations_of(lib) == 2; }));
  EXPECT_GT(manager_->view().generation, away);
  EXPECT_TRUE(manager_->view().offline_mounts.empty());
  EXPECT_TRUE(advance_until([&] { return told("online", drive); }));
  EXPECT_EQ(source_->watched(), std::vector<fs::path>{lib});
}

TEST_F(MountWatchTest, AWatchedFolderOnADriveThatReturnsIsWatchedAgainAtOnce) {
  const fs::path usb = folder("mnt/usb");
  plug(usb);
  watch(usb);
  enable();
  ASSERT_EQ(manager_->view().roots, (Roots{{usb.string(), usb}}));

  unplug();
  EXPECT_TRUE(advance_until([&] { return manager_->view().roots.empty(); }));
  EXPECT_FALSE(manager_->view().watching);

  plug(usb);
  EXPECT_TRUE(advance_until([&] { return manager_->view().roots == Roots{{usb.string(), usb}}; }));
  EXPECT_TRUE(advance_until([&] { return reconciliations_of(usb) == 2; }));
  EXPECT_TRUE(manager_->view().watching);
}

TEST_F(MountWatchTest, AMountOfNoWatchedFolderChangesNothing) {
  const auto [lib, drive] = watch_lib_with_drive();
  const fs::path elsewhere = folder("Elsewhere");
  const auto generation = manager_->view().generation;

  // Another mount comes and goes; then the drive goes: one rebuild, for the drive.
  table_.reset();
  table_.emplace(platform::VolumeTable{{kRootFs, {drive, "exfat", "/dev/sdb1"}, {elsewhere, "ext4", "/dev/sdc1"}}, {}});
  plug(drive);
  unplug();
  EXPECT_TRUE(advance_until([&] { return manager_->view().generation > generation; }));
  EXPECT_EQ(manager_->view().generation, generation + 1);
  EXPECT_EQ(manager_->view().offline_mounts, std::set<fs::path>{drive});
}

TEST_F(MountWatchTest, ARebuildHeldBackByARunningSyncIsAskedForAgain) {
  const auto [lib, drive] = watch_lib_with_drive();
  const auto generation = manager_->view().generation;
  // A sync runs: a rebuild for the same library and switch waits for it.
  manager_->with_runtime([](fw::FolderWatchRuntime& runtime) { runtime.sync_running = true; });

  unplug();
  // The window hears of the drive while the sync holds the rebuild back.
  EXPECT_TRUE(advance_until([&] { return told("offline", drive); }));
  EXPECT_EQ(manager_->view().generation, generation);

  manager_->with_runtime([](fw::FolderWatchRuntime& runtime) { runtime.sync_running = false; });
  EXPECT_TRUE(advance_until([&] { return manager_->view().generation > generation; }));
  EXPECT_EQ(manager_->view().offline_mounts, std::set<fs::path>{drive});
}

TEST_F(MountWatchTest, ADriveAwayAndBackBeforeTheRebuildStillHasItsFolderReconciled) {
  const auto [lib, drive] = watch_lib_with_drive();
  const auto identity = manager_->current_identity();
  ASSERT_TRUE(identity);
  // Seen away by this generation (its worker or the periodic rescan), back before the rebuild.
  fw::note_mounts_seen_away(app_, *identity, {drive});
  ASSERT_TRUE(manager_->rebuild_following(app_, db(), true));
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return reconciliations_of(lib) == 2; }));
}

}  // namespace
}  // namespace quillmar::testing
