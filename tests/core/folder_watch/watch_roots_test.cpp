// Resolving watched folders to roots (Linux mount layouts, empty mount points, links), the
// mounts each root depends on as the library remembers them (also across a restart), and
// the discovery of watch roots when watching starts with none.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/folder_watch/root_mounts.h"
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
    EXPECT_TRUE(mounts.reachable(db(), on_drive.string(), on_drive));
    EXPECT_TRUE(mounts.reachable(db(), plain.string(), plain));
    EXPECT_EQ(mounts.remembered_mounts(db(), on_drive.string()), std::vector<fs::path>{drive});
    EXPECT_TRUE(mounts.remembered_mounts(db(), plain.string()).empty());
  }
  platform::ScopedVolumeTable table({{root_fs}, {}});
  EXPECT_FALSE(mounts.reachable(db(), on_drive.string(), on_drive));
  EXPECT_TRUE(mounts.reachable(db(), plain.string(), plain));
  // The volume marker on the mount point says the drive is there after all.
  write_test_file(drive / ".quillmar-volume", "{}");
  EXPECT_TRUE(mounts.reachable(db(), on_drive.string(), on_drive));
  fs::remove(drive / ".quillmar-volume");

  // Resolution lists the empty mount point as unavailable.
  watch(on_drive);
  watch(plain);
  const auto resolution = resolve();
  ASSERT_EQ(resolution.roots.size(), 1u);
  EXPECT_EQ(resolution.roots[0].physical_path, plain);
  EXPECT_EQ(resolution.unavailable, folder_watch::WatchPathSet{on_drive.string()});
}

TEST_F(WatchRootsTest, ALinkIsWatchedAtItsTargetUnderThePathTheUserGave) {
  const auto target = folder("Real/Sounds");
  const auto link = base_ / "Link";
  fs::create_directory_symlink(target, link);
  const auto chain = base_ / "LinkToLink";
  fs::create_directory_symlink(link, chain);
  const auto dangling = base_ / "Dangling";
  fs::create_directory_symlink(base_ / "Nowhere", dangling);
  watch(link);
  watch(dangling);

  const auto resolution = resolve();
  EXPECT_EQ(resolution.roots, (std::vector<folder_watch::ResolvedWatchRoot>{{link.string(), target}}));
  EXPECT_EQ(resolution.unavailable, folder_watch::WatchPathSet{dangling.string()});
  EXPECT_EQ(folder_watch::link_target_of_root(chain), target);
  EXPECT_EQ(folder_watch::link_target_of_root(target), target);
  EXPECT_EQ(folder_watch::link_target_of_root(dangling), dangling);

  enable();
  EXPECT_EQ(source_->watched(), std::vector<fs::path>{target});
  EXPECT_EQ(folder_watch::stable_watch_path_for_physical(manager_->view().roots, target / "a.wav"),
            (link / "a.wav").string());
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

TEST(RootMounts, TheMountHoldingARootAndEveryMountBelowIt) {
  const std::vector<platform::MountEntry> table = {{"/", "ext4", "/dev/sda1"},
                                                   {"/media/u/Disk", "exfat", "/dev/sdb1"},
                                                   {"/home/u/Sounds/Drive", "exfat", "/dev/sdc1"},
                                                   {"/home/u/Sounds/Drive/Inner", "tmpfs", "tmpfs"},
                                                   {"/home/u/SoundsOther", "tmpfs", "tmpfs"},
                                                   {"/proc", "proc", "proc"}};
  struct Case {
    const char* root;
    std::vector<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"/home/u/Sounds", {"/home/u/Sounds/Drive", "/home/u/Sounds/Drive/Inner"}},  // "/" is left out
      {"/media/u/Disk/Library", {"/media/u/Disk"}},
      {"/media/u/Disk", {"/media/u/Disk"}},
      {"/home/u/Sounds/Drive", {"/home/u/Sounds/Drive", "/home/u/Sounds/Drive/Inner"}},
      {"/srv/plain", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_watch::mounts_of_root(c.root, table), c.expected) << c.root;
}

TEST(RootMounts, TheRecordKeepsEveryPathByteForByte) {
  const folder_watch::RootMountRecord record = {
      {"/home/u/Sounds", {"/home/u/Sounds/Drive", std::string("/home/u/Sounds/\xff\xfe-raw")}},
      {"/media/u/Disk/声音", {"/media/u/Disk"}},
      {"/empty", {}},
  };
  auto back = folder_watch::root_mounts_from_json(folder_watch::root_mounts_to_json(record));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, record);

  for (const char* broken :
       {"", "[]", "{\"/a\": \"/b\"}", "{\"/a\": [1]}", "{\"/a\": [\"hex:zz\"]}", "{\"/a\": [\"hex:abc\"]}"}) {
    EXPECT_FALSE(folder_watch::root_mounts_from_json(broken)) << broken;
  }
}

class RootMountsLibraryTest : public WatchFixture {};

TEST_F(RootMountsLibraryTest, MountsSeenOnceAreKnownAfterARestart) {
  const fs::path root = folder("Lib");
  const fs::path inside = folder("Lib/Drive");
  const fs::path drive_root = folder("mnt/usb");
  const platform::MountEntry root_fs{"/", "ext4", "/dev/sda1"};
  const platform::MountEntry inner{inside, "exfat", "/dev/sdb1"};
  const platform::MountEntry usb{drive_root, "exfat", "/dev/sdc1"};
  {
    platform::ScopedVolumeTable plugged({{root_fs, inner, usb}, {}});
    EXPECT_TRUE(manager_->root_mounts().reachable(db(), root.string(), root));
    EXPECT_TRUE(manager_->root_mounts().reachable(db(), drive_root.string(), drive_root));
  }
  auto stored = folder_watch::read_root_mounts(db());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, (folder_watch::RootMountRecord{{root.string(), {inside}}, {drive_root.string(), {drive_root}}}));

  // A new run knows nothing but what the library holds; both drives are away now.
  platform::ScopedVolumeTable unplugged({{root_fs}, {}});
  folder_watch::WatchRootMounts after_restart;
  EXPECT_TRUE(after_restart.reachable(db(), root.string(), root));
  EXPECT_FALSE(after_restart.reachable(db(), drive_root.string(), drive_root)) << "an empty mount point is no drive";
  EXPECT_EQ(after_restart.offline_mount(db(), inside / "a.wav"), inside);
  EXPECT_EQ(after_restart.offline_mount(db(), inside), inside);
  EXPECT_EQ(after_restart.offline_mount(db(), root / "a.wav"), std::nullopt);
  EXPECT_EQ(after_restart.offline_mount(db(), drive_root / "Sub" / "b.wav"), drive_root);
  EXPECT_EQ(after_restart.offline_mounts(db(), root), std::vector<fs::path>{inside});

  // Back again: nothing is offline, and nothing new is written for what is known.
  platform::ScopedVolumeTable back({{root_fs, inner, usb}, {}});
  EXPECT_TRUE(after_restart.reachable(db(), drive_root.string(), drive_root));
  EXPECT_EQ(after_restart.offline_mount(db(), inside / "a.wav"), std::nullopt);
  EXPECT_TRUE(after_restart.offline_mounts(db(), root).empty());
  EXPECT_EQ(folder_watch::read_root_mounts(db()), stored);
}

// Whoever notes a drive away and then back (a status read, the mount watch, a rebuild),
// the watcher's next rebuild learns that it came back, until it forgets it.
TEST_F(RootMountsLibraryTest, ADriveNotedAwayAndThenBackIsReturnedUntilForgotten) {
  folder_watch::WatchRootMounts mounts;
  const fs::path usb = base_ / "mnt" / "usb";
  const fs::path other = base_ / "mnt" / "other";
  (void)mounts.note_absent(db(), {usb, other});
  EXPECT_TRUE(mounts.returned_mounts().empty()) << "away is not back";
  (void)mounts.note_absent(db(), {other});
  EXPECT_EQ(mounts.returned_mounts(), std::set<fs::path>{usb});
  (void)mounts.note_absent(db(), {other});
  EXPECT_EQ(mounts.returned_mounts(), std::set<fs::path>{usb}) << "kept until forgotten";
  mounts.forget_returned({usb});
  EXPECT_TRUE(mounts.returned_mounts().empty());
  (void)mounts.note_absent(db(), {});
  EXPECT_EQ(mounts.returned_mounts(), std::set<fs::path>{other});
}

// A note made while another caller is looking at the drives (the mount watch, a rebuild)
// lands after that caller's note: a look that saw a drive away and noted it only after a
// newer note had it back left the drive "away since" in the library though it was back.
TEST_F(RootMountsLibraryTest, ANoteMadeDuringAnotherLookLandsAfterThatLooksNote) {
  folder_watch::WatchRootMounts mounts;
  const fs::path usb = base_ / "mnt" / "usb";
  std::mutex m;
  std::condition_variable changed;
  bool looking = false;
  bool noting = false;
  std::thread look([&] {
    (void)mounts.note_absent_seen(db(), [&] {
      std::unique_lock lock(m);
      looking = true;
      changed.notify_all();
      changed.wait(lock, [&] { return noting; });
      return std::set<fs::path>{usb};  // what the mount table said before the drive came back
    });
  });
  {
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return looking; });
  }
  std::thread back([&] {
    {
      std::lock_guard lock(m);
      noting = true;
    }
    changed.notify_all();
    (void)mounts.note_absent(db(), {});
  });
  look.join();
  back.join();
  auto stored = folder_watch::read_offline_since(db());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->empty()) << "the drive noted back last is not away";
}

TEST_F(RootMountsLibraryTest, AnUnreadableRecordIsSaidAndReplaced) {
  exec("INSERT INTO meta(key, value) VALUES ('folder_watch_root_mounts', 'not json')");
  const fs::path drive_root = folder("mnt/usb");
  platform::ScopedVolumeTable plugged({{{"/", "ext4", "/dev/sda1"}, {drive_root, "exfat", "/dev/sdb1"}}, {}});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(manager_->root_mounts().reachable(db(), drive_root.string(), drive_root));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("remembered watch-root mounts are not a JSON object"), std::string::npos) << lines;
  auto stored = folder_watch::read_root_mounts(db());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, (folder_watch::RootMountRecord{{drive_root.string(), {drive_root}}}));
}

}  // namespace
}  // namespace quillmar::testing
