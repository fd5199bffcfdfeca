#pragma once
// The few system calls the in-place update needs beyond files and processes: the running
// program's own path, whether a process id still answers, the full flush of a file and of
// its folder, and an entry's owner and permission bits.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

#include "core/base/result.h"

namespace quillmar::platform {

// The running program's file (/proc/self/exe), links resolved.
Result<std::filesystem::path> running_executable();

// Whether a process with this id exists and this user may signal it (kill with signal 0).
bool process_answers(std::uint32_t pid);

// Flushes the open file to stable storage, retried while a signal interrupts it: 0 or the
// errno of the failure.
int full_flush(int fd);

// Opens the folder for reading and flushes it, so a rename or a creation in it survives a
// power cut; failures are ignored (not every file system flushes folders).
void flush_folder(const std::filesystem::path& folder);

// The entry itself, links not followed.
struct EntryOwnership {
  uid_t owner = 0;
  mode_t mode = 0;  // type and permission bits, as stat reports them
};
Result<EntryOwnership> entry_ownership(const std::filesystem::path& path);

// The real user id of this process.
uid_t current_user();

}  // namespace quillmar::platform
