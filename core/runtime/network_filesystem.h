#pragma once
// Whether a path lies on a network file system (SMB/CIFS, NFS, AFP, FTP or WebDAV). Local
// disks, removable drives, disk images, tmpfs and other FUSE mounts (sshfs among them)
// count as local.
#include <string_view>
#include <vector>

#include "platform/filesystem_type.h"

namespace quillmar::network_filesystem {

// True when the file system holding the path is a network one. Never fails: a path with a
// NUL byte, a missing path and any failed query give false. One query per call, no cache.
bool path_is_network_filesystem(std::string_view path_bytes);

// The same against a given mount table instead of the live one.
bool path_is_network_filesystem(std::string_view path_bytes, const std::vector<platform::MountEntry>& mounts);

// Whether a file-system type name names a network file system, after trimming white space
// and lower-casing ASCII letters.
bool is_network_filesystem_type(std::string_view type_name);

}  // namespace quillmar::network_filesystem
