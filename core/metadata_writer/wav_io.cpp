#include "core/metadata_writer/wav_io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/text.h"

namespace quillmar::metadata_writer::wav {

std::string errno_text(int error) { return text::errno_text(error); }

std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

Result<void> read_at(int fd, std::uint64_t offset, char* out, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, out + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) return err("unexpected end of file");
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

BufferedOut::BufferedOut(int fd) : fd_(fd) { buffer_.reserve(IO_BUFFER_LEN); }

Result<void> BufferedOut::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > IO_BUFFER_LEN) {
    if (auto r = flush(); !r) return r;
  }
  if (bytes.size() >= IO_BUFFER_LEN) return write_all(fd_, bytes);
  buffer_.append(bytes);
  return ok();
}

Result<void> BufferedOut::flush() {
  auto r = write_all(fd_, buffer_);
  buffer_.clear();
  return r;
}

Result<void> BufferedOut::skip(std::uint64_t len) {
  if (auto r = flush(); !r) return r;
  if (::lseek(fd_, static_cast<off_t>(len), SEEK_CUR) < 0) return err(errno_text(errno));
  skipped_ = true;
  return ok();
}

Result<void> BufferedOut::finish() {
  if (auto r = flush(); !r) return r;
  if (!skipped_) return ok();
  off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end < 0 || ::ftruncate(fd_, end) != 0) return err(errno_text(errno));
  return ok();
}

}  // namespace quillmar::metadata_writer::wav
