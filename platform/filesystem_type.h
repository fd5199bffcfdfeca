#pragma once
// The type name of the file system that holds a path ("ext4", "nfs4", "cifs",
// "fuse.sshfs", ...), as the kernel lists it in /proc/self/mountinfo.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::platform {

struct MountEntry {
  std::filesystem::path mount_point;
  std::string type;    // with the FUSE subtype when there is one: "fuse.curlftpfs"
  std::string source;  // the device or share: "/dev/sda1", "//server/share"
};

// Parses the text of a mountinfo file, in its order; malformed lines are skipped.
// Octal escapes (\040 for a space, ...) are decoded.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mounts of this process (/proc/self/mountinfo); nothing when it cannot be read.
std::optional<std::vector<MountEntry>> read_mount_table();

// The type name for an existing path: the mount whose mount point is the longest prefix
// of the path's canonical form (the later of equal mount points, which covers the
// earlier). Nothing when the path does not exist or no mount holds it.
std::optional<std::string> filesystem_type_name(const std::filesystem::path& path,
                                                const std::vector<MountEntry>& mounts);

// The same against the live mount table; when that cannot be read, the statfs magic
// number of the file system is mapped to a name (only well-known kinds are named).
std::optional<std::string> filesystem_type_name(const std::filesystem::path& path);

}  // namespace quillmar::platform
