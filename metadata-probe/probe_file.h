#pragma once
// A file opened for the readers: one descriptor, its size from one status call, and reads by
// position through a block kept in memory. The position is ours, so telling it costs no
// system call and a seek into the block costs none either; a read the block does not hold
// costs one positioned read, and a large one goes straight into the caller's memory. No
// stdio stream: opening and closing one takes the C library's process-wide list lock, which
// the import's metadata workers would queue on.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace quillmar::probe_reader {

class ProbeFile {
 public:
  // The block size; reads at least this large bypass the block.
  static constexpr std::size_t kBlockSize = 16384;

  // Opens read-only (close-on-exec), or the system error number. A path text with a NUL
  // byte is refused with EINVAL rather than silently cut short.
  static std::expected<std::unique_ptr<ProbeFile>, int> open(const std::string& path_text);

  ProbeFile(const ProbeFile&) = delete;
  ProbeFile& operator=(const ProbeFile&) = delete;
  ~ProbeFile();

  // The file's size: from its status when it is a regular file, else where a seek to its
  // end lands; the system error text on failure.
  std::expected<uint64_t, std::string> size();

  uint64_t tell() const { return position_; }
  // Only moves our position; EINVAL's text for an offset no file offset can hold.
  std::expected<void, std::string> seek(uint64_t offset);

  // Up to `count` bytes from the position, fewer only at the end of the file (the file may
  // have shrunk since its size was taken); the position moves past what was read. The system
  // error text when a read fails; interrupted reads are retried.
  std::expected<std::size_t, std::string> read(char* out, std::size_t count);
  // Exactly `count` bytes, or false (end of file or a failed read; errno tells which).
  bool read_exact(char* out, std::size_t count);

  // Up to `count` bytes from `offset`, straight into `out`, past the block and without
  // moving the position; fewer only at the end of the file.
  std::expected<std::size_t, std::string> pread_fully(uint64_t offset, char* out, std::size_t count);

 private:
  explicit ProbeFile(int fd) : fd_(fd) {}

  // Reads from `offset` until at least `needed` bytes (or the end of the file) are in hand,
  // at most `count`; one system call when the file has them.
  std::expected<std::size_t, std::string> pread_at_least(uint64_t offset, char* out, std::size_t needed,
                                                         std::size_t count);

  int fd_ = -1;
  bool status_known_ = false;  // a regular file whose size came from its status
  uint64_t status_size_ = 0;
  uint64_t position_ = 0;
  uint64_t block_start_ = 0;
  std::size_t block_length_ = 0;  // bytes of the file held, from block_start_
  uint64_t sequential_offset_ = 0;  // how far a file that cannot be read by position was read
  char block_[kBlockSize];        // left uninitialised: only the held bytes are ever read
};

}  // namespace quillmar::probe_reader
