#include "core/base/leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "core/base/numbers.h"

namespace quillmar::leftover_files {

bool process_is_running(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return true;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;
}

std::optional<std::int64_t> parse_pid(std::string_view digits) {
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  auto value = numbers::parse_unsigned<std::uint64_t>(digits);
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

std::size_t remove_files_of_ended_writers(const std::filesystem::path& folder, const WriterPidOfName& pid_of) {
  const std::filesystem::path listed = folder.empty() ? std::filesystem::path(".") : folder;
  DIR* dir = ::opendir(listed.c_str());
  if (dir == nullptr) return 0;
  const int dir_fd = ::dirfd(dir);
  const std::int64_t self = ::getpid();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    const auto pid = pid_of(name);
    if (!pid || *pid == self || process_is_running(*pid)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace quillmar::leftover_files
