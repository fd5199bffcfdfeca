#include "core/base/utf8.h"
#include "core/base/text.h"
#include "core/runtime/network_filesystem.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>


namespace quillmar::network_filesystem {
namespace {

// The names other systems report, then the names Linux gives the same kinds of mount:
// the kernel's SMB 3 and NFS 4 types, the davfs2 WebDAV client (type "davfs", or
// "fuse.davfs2" through FUSE) and curlftpfs for FTP.
constexpr std::array<std::string_view, 12> kNetworkTypes = {
    "smb", "nfs", "ftp", "cifs", "smbfs", "afpfs", "webdav",
    "smb3", "nfs4", "davfs", "fuse.davfs2", "fuse.curlftpfs",
};

// `mounts` null: ask the live mount table.
bool answer(std::string_view path_bytes, const std::vector<platform::MountEntry>* mounts) {
  if (path_bytes.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path path{std::string(path_bytes)};
  const auto type = mounts ? platform::filesystem_type_name(path, *mounts) : platform::filesystem_type_name(path);
  return type && is_network_filesystem_type(*type);
}

}  // namespace

bool path_is_network_filesystem(std::string_view path_bytes) { return answer(path_bytes, nullptr); }

bool path_is_network_filesystem(std::string_view path_bytes, const std::vector<platform::MountEntry>& mounts) {
  return answer(path_bytes, &mounts);
}

bool is_network_filesystem_type(std::string_view type_name) {
  const std::string name = text::ascii_lowercase(text::trim_unicode_white_space(utf8::to_valid(type_name)));
  return std::find(kNetworkTypes.begin(), kNetworkTypes.end(), name) != kNetworkTypes.end();
}

}  // namespace quillmar::network_filesystem
