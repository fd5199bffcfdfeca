/*
 * Feeds hand-written mount tables to the parser and to the type lookup, then asks both about the
 * running system. The lookup tests pass their table as an argument and need real folders only for
 * the paths they ask about, while the live test relies on a mounted /proc.
 */
#include "platform/filesystem_type.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;

// Eight lines go in and four come out: a missing " - " separator, too few fields, a relative mount
// point or an empty line drops that line alone. Octal escapes are decoded in mount point and
// source, so \040 becomes a space and \134 a backslash.
TEST(Mountinfo, ParsesEveryWellFormedLine) {
  const std::string text =
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "36 28 98:0 /mnt1 /mnt/my\\040share rw,noatime shared:1 master:2 - cifs //srv/a\\134b rw,vers=3.1.1\n"
      "40 28 0:50 / /home/u/ftp rw,nosuid - fuse.curlftpfs curlftpfs#ftp://h/ rw\n"
      "41 28 0:51 / /no/separator rw ext4 /dev/x rw\n"
      "short line\n"
      "42 28 0:52 / relative rw - ext4 /dev/y rw\n"
      "\n"
      "43 28 0:53 / /last rw - nfs4 srv:/export rw";
  const auto mounts = parse_mountinfo(text);
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].type, "ext4");
  EXPECT_EQ(mounts[0].source, "/dev/vda");
  EXPECT_EQ(mounts[1].mount_point, "/mnt/my share");
  EXPECT_EQ(mounts[1].type, "cifs");
  EXPECT_EQ(mounts[1].source, "//srv/a\\b");
  EXPECT_EQ(mounts[2].type, "fuse.curlftpfs");
  EXPECT_EQ(mounts[3].mount_point, "/last");
  EXPECT_EQ(mounts[3].type, "nfs4");
}

TEST(FilesystemType, LongestMountPointOnAComponentBoundaryWins) {
  testing::TempDir dir;
  // Resolved first, so a symlink in the temporary path cannot make the table's mount points differ
  // from the resolved folders.
  const fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "a" / "b" / "c");
  fs::create_directories(root / "ab");
  const std::vector<MountEntry> mounts = {
      {"/", "ext4", ""},
      {root / "a", "nfs", ""},
      {root / "a" / "b", "tmpfs", ""},
      {root / "a" / "b", "cifs", ""},  // the later of two equal mount points covers the earlier
  };
  EXPECT_EQ(filesystem_type_name(root / "a", mounts), "nfs");
  EXPECT_EQ(filesystem_type_name(root / "a" / "b" / "c", mounts), "cifs");
  EXPECT_EQ(filesystem_type_name(root / "a" / "b" / ".." / "b", mounts), "cifs");
  // "ab" begins with the text of "a" but is not inside it, so "/" is its longest match.
  EXPECT_EQ(filesystem_type_name(root / "ab", mounts), "ext4");
  // A path that does not exist has no type, although "/" would cover it.
  EXPECT_EQ(filesystem_type_name(root / "missing", mounts), std::nullopt);
  EXPECT_EQ(filesystem_type_name(root / "ab", std::vector<MountEntry>{}), std::nullopt);
}

TEST(FilesystemType, LiveQuery) {
  EXPECT_EQ(filesystem_type_name("/proc"), "proc");
  EXPECT_EQ(filesystem_type_name("/proc/quillmar-no-such-entry"), std::nullopt);
  ASSERT_TRUE(read_mount_table());
  EXPECT_FALSE(read_mount_table()->empty());
}

}  // namespace
}  // namespace quillmar::platform
