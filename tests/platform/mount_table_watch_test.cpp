// The mount-table watch: an injected table's change and a real mount (where the test may
// mount) are both told; a released watch tells nothing more.
#include "platform/mount_table_watch.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/volumes.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

// A watch and the number of changes it told.
struct CountingWatch {
  std::shared_ptr<std::atomic<int>> changes = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<MountTableWatch> watch;

  CountingWatch() {
    auto made = make_mount_table_watch([changes = changes] { changes->fetch_add(1); });
    EXPECT_TRUE(made) << made.error();
    if (made) watch = std::move(*made);
  }
  // Waits (real time) until more than `seen` changes were told.
  bool told_after(int seen) const {
    return quillmar::testing::wait_until([&] { return changes->load() > seen; });
  }
};

TEST(MountTableWatch, AnInjectedTableChangeIsTold) {
  CountingWatch counting;
  ASSERT_TRUE(counting.watch);
  int seen = counting.changes->load();
  {
    ScopedVolumeTable table({{{"/", "ext4", "/dev/sda1"}, {"/mnt/usb", "exfat", "/dev/sdb1"}}, {}});
    EXPECT_TRUE(counting.told_after(seen)) << "set";
    seen = counting.changes->load();
  }
  EXPECT_TRUE(counting.told_after(seen)) << "restored";

  // Released: nothing more reaches it (the count it had stays).
  const auto changes = counting.changes;
  counting.watch.reset();
  seen = changes->load();
  set_volume_table_override(VolumeTable{});
  set_volume_table_override(std::nullopt);
  EXPECT_EQ(changes->load(), seen);
}

TEST(MountTableWatch, AMissingTableFileIsRefusedWithItsReason) {
  auto made = make_mount_table_watch_of("/proc/self/no-such-mountinfo", [] {});
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("failed to watch the mount table: ")) << made.error();
}

// A tmpfs mounted on a temporary folder and unmounted again: the kernel's own notices.
TEST(MountTableWatch, ARealMountAndUnmountAreTold) {
  testing::TempDir dir;
  const fs::path point = dir.path() / "drive";
  fs::create_directory(point);
  CountingWatch counting;
  ASSERT_TRUE(counting.watch);
  int seen = counting.changes->load();
  if (::mount("quillmar-test", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
    const int code = errno;
    if (code == EPERM || code == EACCES) GTEST_SKIP() << "mounting is not permitted here: " << std::strerror(code);
    FAIL() << "mount: " << std::strerror(code);
  }
  struct Unmount {
    fs::path point;
    bool mounted = true;
    ~Unmount() {
      if (mounted) (void)::umount2(point.c_str(), MNT_DETACH);
    }
  } unmount{point};
  EXPECT_TRUE(counting.told_after(seen)) << "mounted";
  seen = counting.changes->load();
  ASSERT_EQ(::umount2(point.c_str(), 0), 0) << std::strerror(errno);
  unmount.mounted = false;
  EXPECT_TRUE(counting.told_after(seen)) << "unmounted";
}

}  // namespace
}  // namespace quillmar::platform
