/*
 * Checks which file system type names count as network mounts and which mount entry decides for a
 * path. The fixture makes real folders in a temporary directory and an invented mount table whose
 * mount points name them, so lookups meet existing paths with made-up types. Its tests hand that
 * table to the lookup, while the last test passes a path alone.
 */
#include "core/runtime/network_filesystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::network_filesystem {
namespace {

namespace fs = std::filesystem;
using platform::MountEntry;

TEST(NetworkFilesystem, TypeNames) {
  struct Case {
    std::string name;
    bool network;
  };
  // Names match whole, after trimming and case folding: "nfs4" counts but "nfsd" does not, and the
  // inner space of "n fs" is kept. A "fuse." prefix proves nothing by itself.
  const Case cases[] = {
      {"smb", true},       {"nfs", true},         {"ftp", true},          {"cifs", true},
      {"smbfs", true},     {"afpfs", true},       {"webdav", true},       {"SMBFS", true},
      {" nfs\n", true},    {"smb3", true},        {"nfs4", true},         {"davfs", true},
      {"fuse.davfs2", true}, {"fuse.curlftpfs", true},
      {"ext4", false},     {"tmpfs", false},      {"apfs", false},        {"fuse.sshfs", false},
      {"fuse", false},     {"nfsd", false},       {"", false},            {"n fs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_network_filesystem_type(c.name), c.network) << c.name;
}

class InjectedMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lookups resolve links, so the mount points must be written in resolved form too, or a linked
    // temporary folder would match no entry.
    root_ = fs::canonical(dir_.path());
    for (const char* name : {"cifs", "nfs4", "smbfs", "upper", "ext4", "tmpfs", "over", "nfs4x"}) {
      fs::create_directories(root_ / name / "sub");
    }
    std::string r;  // as the kernel writes it: spaces escaped
    for (char c : root_.native()) r += c == ' ' ? std::string("\\040") : std::string(1, c);
    mounts_ = platform::parse_mountinfo(
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "50 28 0:60 / " + r + "/cifs rw,relatime shared:7 - cifs //srv/share rw,vers=3.1.1\n"
        "51 28 0:61 / " + r + "/nfs4 rw - nfs4 srv:/export rw\n"
        "52 28 0:62 / " + r + "/smbfs rw - smbfs //srv/s rw\n"
        "53 28 0:63 / " + r + "/upper rw - SMBFS //srv/u rw\n"
        "54 28 0:64 / " + r + "/tmpfs rw - tmpfs tmpfs rw\n"
        "55 28 0:65 / " + r + "/over rw - nfs srv:/old rw\n"
        "56 55 8:17 / " + r + "/over rw - ext4 /dev/sdb1 rw\n");  // mounted over the share
    // A line dropped by the parser could let the negative checks pass for the wrong reason.
    ASSERT_EQ(mounts_.size(), 8u);
  }
  bool on_network(const fs::path& p) const { return path_is_network_filesystem(p.native(), mounts_); }

  testing::TempDir dir_;
  fs::path root_;
  std::vector<MountEntry> mounts_;
};

TEST_F(InjectedMounts, AnswersByTheMountHoldingThePath) {
  for (const char* name : {"cifs", "nfs4", "smbfs", "upper"}) {
    EXPECT_TRUE(on_network(root_ / name)) << name;
    EXPECT_TRUE(on_network(root_ / name / "sub")) << name;
  }
  // "ext4" and "nfs4x" have no entry and fall back to "/"; "nfs4x" also shows that "/nfs4" must
  // not match as a mere text prefix.
  for (const char* name : {"ext4", "tmpfs", "over", "nfs4x"}) EXPECT_FALSE(on_network(root_ / name / "sub")) << name;
}

TEST_F(InjectedMounts, MissingPathGivesFalse) {
  // Its parent is on a share, so matching the text alone would give true.
  EXPECT_FALSE(on_network(root_ / "cifs" / "missing"));
  EXPECT_FALSE(on_network(""));
}

TEST_F(InjectedMounts, PathThroughALinkIsResolved) {
  fs::create_directory_symlink(root_ / "cifs" / "sub", root_ / "link");
  EXPECT_TRUE(on_network(root_ / "link"));
}

TEST_F(InjectedMounts, NulByteGivesFalse) {
  mounts_ = {{"/", "nfs", "srv:/"}};  // everything would be on the network
  EXPECT_TRUE(on_network(root_ / "cifs"));
  std::string with_nul = (root_ / "cifs").native();
  // Cut at the NUL, this would be the existing folder that just gave true.
  with_nul.push_back('\0');
  with_nul += "x";
  EXPECT_FALSE(path_is_network_filesystem(with_nul, mounts_));
}

TEST(NetworkFilesystem, LiveMountTable) {
  EXPECT_FALSE(path_is_network_filesystem("/proc"));
  EXPECT_FALSE(path_is_network_filesystem("/proc/quillmar-no-such-entry"));
}

}  // namespace
}  // namespace quillmar::network_filesystem
