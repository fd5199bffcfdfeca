#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::testing {

// The POSIX locks this process holds on `path`, as the kernel lists them in /proc/locks
// (by process and inode; reading it opens no file of the locked one): "MODE start-end",
// sorted, each range once. Empty when the file is not there.
std::vector<std::string> own_posix_locks_on(const std::filesystem::path& path);

}  // namespace quillmar::testing
