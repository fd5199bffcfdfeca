

#include "core/base/file_handle.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "core/base/log.h"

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

namespace {

// Reads what is left of `fd` into `bytes`, at most `max_bytes` (EFBIG past them). The size
// is a first guess only: the file may grow while read, and some files (under /proc) report 0.
int read_fd_within(int fd, std::size_t max_bytes, std::string& bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return EFBIG;
  // One byte more than the bound tells a file that grew past it while read.
  const std::size_t limit = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
  std::size_t capacity = std::min(limit, info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 65536);
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {
      if (used > max_bytes) break;
      capacity = capacity > limit / 2 ? limit : capacity * 2;
    }
    bytes.resize(capacity);
    const ssize_t got = ::read(fd, bytes.data() + used, capacity - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      bytes.clear();
      return error;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > max_bytes) {
    bytes.clear();
    return EFBIG;
  }
  bytes.resize(used);
  return 0;
}

}  // namespace

int read_file_to_string(const char* path, std::string& bytes) {
  bytes.clear();
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  return read_fd_within(fd.get(), SIZE_MAX, bytes);
}

namespace {

// Opens without following a link and without waiting on a pipe or a device, then gives the
// descriptor of a regular file its blocking reads and writes back: -1 with errno ELOOP for
// a link, EINVAL for what is not a regular file (EISDIR for a folder).
int open_regular_no_follow(const char* path, int flags, mode_t mode) {
  UniqueFd fd(::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) {
    // A pipe without a reader refuses a non-blocking writer.
    if (errno == ENXIO) errno = EINVAL;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
  return fd.release();
}

}  // namespace

OwnFileKind own_file_kind(const char* path) {
  struct stat info {};
  if (::lstat(path, &info) != 0) return OwnFileKind::missing;
  if (S_ISLNK(info.st_mode)) return OwnFileKind::link;
  return S_ISREG(info.st_mode) ? OwnFileKind::regular : OwnFileKind::not_regular;
}

const char* own_file_kind_text(OwnFileKind kind) {
  switch (kind) {
    case OwnFileKind::missing:
      return "nothing";
    case OwnFileKind::regular:
      return "a regular file";
    case OwnFileKind::link:
      return "a link";
    case OwnFileKind::not_regular:
      break;
  }
  return "not a regular file";
}

int read_own_file(const char* path, std::size_t max_bytes, std::string& bytes) {
  bytes.clear();
  UniqueFd fd(open_regular_no_follow(path, O_RDONLY, 0));
  if (!fd.valid()) return errno == EISDIR ? EINVAL : errno;
  return read_fd_within(fd.get(), max_bytes, bytes);
}

int read_own_file_noted(const char* path, std::size_t max_bytes, std::string& bytes) {
  const int error = read_own_file(path, max_bytes, bytes);
  if (error == ELOOP || error == EINVAL || error == EFBIG) {
    const char* what = error == EFBIG ? "larger than the program writes" : own_file_kind_text(own_file_kind(path));
    log::write_stderr(std::string("[Quillmar][own-files] ") + path + " not read: " + what);
  }
  return error;
}

int open_own_file_for_append(const char* path, OwnFileKind* replaced) {
  if (replaced) *replaced = OwnFileKind::regular;
  const int flags = O_WRONLY | O_APPEND | O_CREAT;
  const int fd = open_regular_no_follow(path, flags, 0600);
  if (fd >= 0 || (errno != ELOOP && errno != EINVAL)) return fd;
  const OwnFileKind kind = own_file_kind(path);
  if (kind != OwnFileKind::link && kind != OwnFileKind::not_regular) {
    errno = EINVAL;
    return -1;
  }
  // Removing the name removes a link itself, never the file it points to.
  if (::unlink(path) != 0 && errno != ENOENT) return -1;
  if (replaced) *replaced = kind;
  // Made anew here; another name put in its place meanwhile is not opened either.
  return open_regular_no_follow(path, flags | O_EXCL, 0600);
}

int create_private_directories(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    if (part.empty()) continue;  // the empty piece after a trailing slash
    prefix /= part;
    struct stat info {};
    if (::stat(prefix.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return ENOTDIR;
      continue;
    }
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      // The umask may have taken owner bits away; a folder made here is exactly 0700.
      if (::chmod(prefix.c_str(), 0700) != 0) return errno;
      continue;
    }
    const int error = errno;
    // Another thread or process made it in the meantime.
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return error;
  }
  return 0;
}

}  // namespace quillmar
