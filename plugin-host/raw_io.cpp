/*
 * Loops over partial transfers so callers see whole reads and writes, and keeps in g_answer_fd the
 * descriptor for answers, which stays 1 until take_answer_channel succeeds.
 */
#include "plugin-host/raw_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillmar::raw_io {

ssize_t read_full(int fd, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes + got, size - got);
    // A signal that arrives before any data is no failure; the same call is repeated at the same
    // offset.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool write_full(int fd, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quillmar::raw_io

namespace quillmar::raw_io {

namespace {
int g_answer_fd = STDOUT_FILENO;
}  // namespace

int take_answer_channel() {
  // Takes the lowest free descriptor from 3 up, so the standard three are never chosen even if one
  // is closed.
  const int channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (channel < 0) return -1;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0) {
      if (null_fd >= 0) ::close(null_fd);
      ::close(channel);
      return -1;
    }
    ::close(null_fd);
  }
  // Set last, so a failed call leaves answer_fd() unchanged.
  g_answer_fd = channel;
  return channel;
}

int answer_fd() { return g_answer_fd; }

}  // namespace quillmar::raw_io
