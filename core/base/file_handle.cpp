

#include "core/base/file_handle.h"
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quillmar {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() {
  const int fd = release();
  if (fd < 0 || ::close(fd) == 0) return 0;
  return errno;
}

void FileCloser::operator()(std::FILE* file) const {
  if (file) std::fclose(file);
}

int close(UniqueFile& file) {
  std::FILE* stream = file.release();
  if (stream == nullptr || std::fclose(stream) == 0) return 0;
  return errno;
}

int write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace quillmar
