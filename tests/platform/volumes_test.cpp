/*
 * Checks how mounted volumes are found: the user's name gives the parent folders, the text of a
 * mountinfo table gives the mount points, and the roots are those mount points that lie below a
 * parent. The first two tests feed these steps by hand. The last one injects a whole table and
 * asks for the result through the call that otherwise reads the live system.
 */
#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

TEST(Volumes, MountParentsFollowTheUser) {
  testing::ScopedEnv env;
  env.set("USER", "ann");
  EXPECT_EQ(volume_mount_parents(), (Paths{"/media/ann", "/run/media/ann", "/mnt", "/Volumes"}));
  env.set("USER", "");
  // An empty USER counts as unset: both per-user parents drop out, rather than becoming "/media/"
  // and taking in other users' folders.
  EXPECT_EQ(volume_mount_parents(), (Paths{"/mnt", "/Volumes"}));
  env.unset("USER");
  EXPECT_EQ(volume_mount_parents(), (Paths{"/mnt", "/Volumes"}));
}

TEST(Volumes, RootsAreMountPointsStrictlyBelowAParent) {
  // In mountinfo \040 is an octal escape for a space. Rows 3 and 6 are parents themselves, so they
  // are not roots; rows 4 and 12 share only leading letters with a parent, not a whole path
  // component. Row 8 counts although it is nested in another root, and rows 9 and 10 name one
  // mount point, reported once.
  const auto mounts = parse_mountinfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:17 / /media/ann/SFX\\040Drive rw - exfat /dev/sdb1 rw\n"
      "3 1 8:33 / /media/ann rw - tmpfs tmpfs rw\n"
      "4 1 8:49 / /media/annabel/Other rw - vfat /dev/sdd1 rw\n"
      "5 1 8:65 / /run/media/ann/Field rw - ntfs3 /dev/sde1 rw\n"
      "6 1 8:81 / /mnt rw - ext4 /dev/sdf1 rw\n"
      "7 6 8:97 / /mnt/backup rw - ext4 /dev/sdg1 rw\n"
      "8 7 8:98 / /mnt/backup/inner rw - ext4 /dev/sdg2 rw\n"
      "9 1 8:113 / /Volumes/Sounds rw - hfsplus /dev/sdh1 rw\n"
      "10 1 8:114 / /Volumes/Sounds rw - hfsplus /dev/sdh1 rw\n"
      "11 1 0:5 / /home/ann/mnt rw - ext4 /dev/sdi1 rw\n"
      "12 1 0:6 / /VolumesX/y rw - ext4 /dev/sdj1 rw\n");
  // The slash ending "/Volumes/" must make no difference to the match.
  const Paths parents = {"/media/ann", "/run/media/ann", "/mnt", "/Volumes/"};
  EXPECT_EQ(volume_roots_from_mounts(mounts, parents),
            (Paths{"/media/ann/SFX Drive", "/run/media/ann/Field", "/mnt/backup", "/mnt/backup/inner",
                   "/Volumes/Sounds"}));
  EXPECT_TRUE(volume_roots_from_mounts(mounts, {}).empty());
}

TEST(Volumes, InjectedTableStandsInForTheSystem) {
  testing::TempDir dir;
  const fs::path media = dir.path() / "media";
  fs::create_directories(media / "A");
  fs::create_directories(media / "B");
  const std::vector<MountEntry> mounts = {
      {"/", "ext4", "/dev/a"}, {media / "A", "exfat", "/dev/b"}, {media / "B", "vfat", "/dev/c"}};
  {
    ScopedVolumeTable outer({mounts, {media}});
    EXPECT_EQ(mounted_volume_roots(), (Paths{media / "A", media / "B"}));
    {
      // Tables nest: the inner one hides the outer until its scope ends, then the outer answers
      // again.
      ScopedVolumeTable inner({{mounts[1]}, {media}});
      EXPECT_EQ(mounted_volume_roots(), (Paths{media / "A"}));
    }
    EXPECT_EQ(mounted_volume_roots(), (Paths{media / "A", media / "B"}));
  }
  // The live table never holds our temp folder.
  for (const auto& root : mounted_volume_roots()) EXPECT_NE(root.parent_path(), media);
}

}  // namespace
}  // namespace quillmar::platform
