/*
 * Thin wrappers over Linux calls that share no state and can be used in any order; a failure comes
 * back as text in a Result, an errno, a plain false or not at all, depending on the function.
 */
#include "platform/update_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"

namespace quillmar::platform {

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return err(system_errors::error_text(error));
  return path;
}

bool process_answers(std::uint32_t pid) {
  // To kill, 0 means the caller's own process group and a negative id a group or, at -1, every
  // process it may signal; 4294967295 cast to pid_t would be that -1.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

int full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void flush_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)full_flush(fd.get());
}

Result<EntryOwnership> entry_ownership(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return err(text::errno_text(errno));
  return EntryOwnership{.owner = info.st_uid, .mode = info.st_mode};
}

uid_t current_user() { return ::getuid(); }

}  // namespace quillmar::platform
