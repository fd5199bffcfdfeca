#pragma once
// File access shared by the WAV writer (wav.h) and its clone-and-patch update
// (clone_patch.h): exact reads, buffered writes and little-endian fields over descriptors
// the callers own (base's UniqueFd). Every failure carries the system error text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::metadata_writer::wav {

inline constexpr std::size_t IO_BUFFER_LEN = 1'048'576;
inline constexpr std::uint64_t U32_LIMIT = 0x1'0000'0000ULL;

std::string errno_text(int error);

std::uint32_t le32(std::string_view bytes, std::size_t at);

// Reads exactly `len` bytes at `offset`; the system error text, or "unexpected end of file".
Result<void> read_at(int fd, std::uint64_t offset, char* out, std::size_t len);

// Writes all of `bytes` at the current position.
Result<void> write_all(int fd, std::string_view bytes);

// Output through a 1 MiB buffer.
class BufferedOut {
 public:
  explicit BufferedOut(int fd);

  Result<void> write(std::string_view bytes);
  Result<void> flush();
  // Writes past the buffer; only after a flush, so the order of bytes holds.
  Result<void> write_direct(std::string_view bytes) { return write_all(fd_, bytes); }
  // For writes done beside this writer (in-kernel copies) after a flush.
  int fd() const { return fd_; }
  // Leaves `len` bytes unwritten (they read as zeros), so a hole of the source stays a
  // hole instead of being filled with written zeros.
  Result<void> skip(std::uint64_t len);
  // Flushes and, after a skip at the very end, gives the file its full length.
  Result<void> finish();

 private:
  int fd_;
  std::string buffer_;
  bool skipped_ = false;
};

}  // namespace quillmar::metadata_writer::wav
