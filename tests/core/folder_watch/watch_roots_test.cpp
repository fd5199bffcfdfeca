// Resolving watched folders to roots (Linux mount layouts, empty mount points) and the
// discovery of watch roots when watching starts with none.
#include <gtest/gtest.h>

#include "core/folder_watch/root_registration.h"
#include "core/folder_watch/watch_roots.h"
#include "platform/volumes.h"
#include "tests/core/folder_watch/watch_fixture.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;

class WatchRootsTest : public WatchFixture {
 protected:
  folder_watch::WatchRootResolution resolve() const {
    auto records = db::list_enabled_watched_folder_records(db());
    EXPECT_TRUE(records);
    return folder_watch::resolve_watch_roots(app_, db(), *records);
  }
};

TEST_F(WatchRootsTest, RowsResolveOnceEachAndUnreachableOnesAreMarked) {
  const auto present = folder("Present");
  watch(present);
  ASSERT_TRUE(db::add_watched_folder_with_locator(db(), present.string() + "/", std::nullopt));
  watch(base_ / "Gone");
  const auto resolution = resolve();
  ASSERT_EQ(resolution.roots.size(), 1u);
  EXPECT_EQ(resolution.roots[0].stable_path, present.string());
  EXPECT_EQ(resolution.unavailable, folder_watch::WatchPathSet{(base_ / "Gone").string()});
  EXPECT_EQ(folder_error(base_ / "Gone"), std::string(folder_watch::ROOT_UNREACHABLE_SKIPPED_RESCAN));
}

TEST_F(WatchRootsTest, ADriveCountsOnlyWhileItsMountIsThere) {
  // Linux layouts: a drive under /mnt-like folders or a media folder, and a plain folder
  // on the root file system. The empty directory stands in for the unplugged drive.
  const auto drive = folder("mnt/usb");
  const auto on_drive = folder("mnt/usb/Sounds");
  const auto plain = folder("Local");
  const platform::MountEntry root_fs{"/", "ext4", "/dev/sda1"};
  const platform::MountEntry usb{drive, "exfat", "/dev/sdb1"};
  auto& mounts = manager_->root_mounts();
  {
    platform::ScopedVolumeTable table({{root_fs, usb}, {}});
    EXPECT_TRUE(mounts.reachable(on_drive.string(), on_drive));
    EXPECT_TRUE(mounts.reachable(plain.string(), plain));
    EXPECT_EQ(mounts.remembered_mount(on_drive.string()), drive);
    EXPECT_EQ(mounts.remembered_mount(plain.string()), std::nullopt);
  }
  platform::ScopedVolumeTable table({{root_fs}, {}});
  EXPECT_FALSE(mounts.reachable(on_drive.string(), on_drive));
  EXPECT_TRUE(mounts.reachable(plain.string(), plain));
  // The volume marker on the mount point says the drive is there after all.
  write_test_file(drive / ".quillmar-volume", "{}");
  EXPECT_TRUE(mounts.reachable(on_drive.string(), on_drive));
  fs::remove(drive / ".quillmar-volume");

  // Resolution lists the empty mount point as unavailable.
  watch(on_drive);
  watch(plain);
  const auto resolution = resolve();
  ASSERT_EQ(resolution.roots.size(), 1u);
  EXPECT_EQ(resolution.roots[0].physical_path, plain);
  EXPECT_EQ(resolution.unavailable, folder_watch::WatchPathSet{on_drive.string()});
}

TEST_F(WatchRootsTest, DiscoveryFromAssetPathsAndLibraryRoots) {
  struct Case {
    const char* name;
    std::vector<std::string> asset_folders;  // below the sound folder
    std::vector<std::string> watched;        // after discovery, below the sound folder
  };
  const std::vector<Case> cases = {
      {"each asset folder", {"A", "B"}, {"A", "B"}},
      {"nested folders keep the outer one", {"A", "A/Sub"}, {"A"}},
      {"eight siblings collapse into their parent", {"P/1", "P/2", "P/3", "P/4", "P/5", "P/6", "P/7", "P/8"}, {"P"}},
      {"seven siblings stay", {"Q/1", "Q/2", "Q/3", "Q/4", "Q/5", "Q/6", "Q/7"},
       {"Q/1", "Q/2", "Q/3", "Q/4", "Q/5", "Q/6", "Q/7"}},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM watched_folders");
    exec("DELETE FROM assets");
    int n = 0;
    for (const auto& name : c.asset_folders) {
      const auto dir = folder(name);
      insert_asset_row("id" + std::to_string(++n), (dir / "a.wav").string());
    }
    ASSERT_TRUE(folder_watch::ensure_database_watch_roots(app_, db())) << c.name;
    std::vector<std::string> expected;
    for (const auto& name : c.watched) expected.push_back((base_ / name).string());
    std::sort(expected.begin(), expected.end());
    auto listed = db::list_enabled_watched_folders(db());
    ASSERT_TRUE(listed);
    auto watched = *listed;
    std::sort(watched.begin(), watched.end());
    EXPECT_EQ(watched, expected) << c.name;
  }

  // Without a portable path resolver there are no library-root candidates.
  exec("DELETE FROM watched_folders");
  ASSERT_TRUE(folder_watch::ensure_library_root_watch_roots(app_, db()));
  EXPECT_TRUE(db::list_enabled_watched_folders(db())->empty());
}

TEST_F(WatchRootsTest, EnablingWithNoWatchedFolderDiscoversThem) {
  const auto dir = folder("Pack");
  insert_asset_row("id1", (dir / "a.wav").string());
  enable();
  const auto view = manager_->view();
  ASSERT_EQ(view.roots.size(), 1u);
  EXPECT_EQ(view.roots[0].stable_path, dir.string());
  EXPECT_TRUE(view.watching);
}

}  // namespace
}  // namespace quillmar::testing
