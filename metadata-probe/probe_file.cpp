/*
 * Answers small reads from a 16384-byte block in memory and sends large ones straight to the
 * caller's buffer. read() first copies what the block holds at position_, then either reloads the
 * block from there or bypasses it. Both routes, like pread_fully(), end in pread_at_least(), which
 * does the retrying and the pipe fallback. seek() changes position_ alone, so the block stays
 * usable across it.
 */
#include "metadata-probe/probe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::probe_reader {

std::expected<std::unique_ptr<ProbeFile>, int> ProbeFile::open(const std::string& path_text) {
  if (path_text.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  const int fd = ::open(path_text.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // Not make_unique: that would zero the block.
  std::unique_ptr<ProbeFile> file(new ProbeFile(fd));
  struct stat status {};
  // A failed status call does not fail the open; size() then asks lseek instead.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    file->status_known_ = true;
    file->status_size_ = static_cast<uint64_t>(status.st_size);
  }
  return file;
}

ProbeFile::~ProbeFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<uint64_t, std::string> ProbeFile::size() {
  if (status_known_) return status_size_;
  // A device or the like: where its end is, as a stream's seek to the end would say.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return std::unexpected(std::string(std::strerror(errno)));
  return static_cast<uint64_t>(end);
}

std::expected<void, std::string> ProbeFile::seek(uint64_t offset) {
  // A larger offset would turn negative when pread_at_least() casts it to off_t.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(std::string(std::strerror(EINVAL)));
  }
  position_ = offset;
  return {};
}

std::expected<std::size_t, std::string> ProbeFile::pread_at_least(uint64_t offset, char* out, std::size_t needed,
                                                                  std::size_t count) {
  std::size_t got = 0;
  while (got < needed) {
    ssize_t n = ::pread(fd_, out + got, count - got, static_cast<off_t>(offset + got));
    // Bytes taken from a pipe cannot be read again, so any offset but the next unread one keeps
    // the ESPIPE error.
    if (n < 0 && errno == ESPIPE && offset + got == sequential_offset_) {
      // A pipe cannot be read by position, but it can still be read in order from its start.
      n = ::read(fd_, out + got, count - got);
      if (n > 0) sequential_offset_ += static_cast<uint64_t>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::expected<std::size_t, std::string> ProbeFile::read(char* out, std::size_t count) {
  std::size_t done = 0;
  // With 16384 bytes held from 0, a read of 10 at 16380 copies 4 here and reloads the block from
  // 16384 for the other 6. The first test keeps the unsigned subtraction from wrapping.
  if (position_ >= block_start_ && position_ - block_start_ < block_length_) {
    const std::size_t at = static_cast<std::size_t>(position_ - block_start_);
    done = std::min(count, block_length_ - at);
    std::memcpy(out, block_ + at, done);
    position_ += done;
  }
  if (done == count) return done;
  const std::size_t rest = count - done;
  if (rest >= kBlockSize) {
    auto got = pread_at_least(position_, out + done, rest, rest);
    if (!got) return std::unexpected(std::move(got.error()));
    position_ += *got;
    return done + *got;
  }
  // The block is loaded from here, so the next small reads after this one cost nothing.
  auto got = pread_at_least(position_, block_, rest, kBlockSize);
  if (!got) {
    // The failed load may have overwritten part of the block, so its old range no longer holds.
    block_length_ = 0;
    return std::unexpected(std::move(got.error()));
  }
  block_start_ = position_;
  block_length_ = *got;
  const std::size_t taken = std::min(rest, *got);
  std::memcpy(out + done, block_, taken);
  position_ += taken;
  return done + taken;
}

bool ProbeFile::read_exact(char* out, std::size_t count) {
  auto got = read(out, count);
  return got && *got == count;
}

std::expected<std::size_t, std::string> ProbeFile::pread_fully(uint64_t offset, char* out, std::size_t count) {
  return pread_at_least(offset, out, count, count);
}

}  // namespace quillmar::probe_reader
