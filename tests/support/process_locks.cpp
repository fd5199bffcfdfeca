#include "tests/support/process_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace quillmar::testing {

std::vector<std::string> own_posix_locks_on(const std::filesystem::path& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return {};
  // One large read: the kernel builds the list afresh for each read call, so a list read
  // in pieces while other processes lock and unlock can repeat or skip a line. Ranges are
  // kept once for the same reason.
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text(std::size_t{4} << 20, '\0');
  std::size_t used = 0;
  for (ssize_t got; (got = ::read(fd, text.data() + used, text.size() - used)) > 0;) used += static_cast<std::size_t>(got);
  ::close(fd);
  text.resize(used);
  const std::string pid = std::to_string(::getpid());
  const std::string inode = ":" + std::to_string(file.st_ino);
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, owner, device, start, end;
    fields >> number >> kind >> advisory >> mode >> owner >> device >> start >> end;
    if (kind == "POSIX" && owner == pid && device.ends_with(inode)) found.push_back(mode + " " + start + "-" + end);
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace quillmar::testing
