#pragma once
// A raw input file read through a memory mapping of the page cache instead of copies into a
// buffer. A file cut short while it is mapped turns the next touch of a lost page into
// SIGBUS; reads from the mapping therefore go through `copy`, which answers such a fault
// as a failed read instead of letting it end the process.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace quillmar {

class MappedInput {
 public:
  // Maps a window over the regular file behind `fd` that holds at least one block of
  // `block_bytes`. The file is mapped a window at a time (at most `block_bytes` +
  // `window_bytes`), so the mapping's page tables stay small however long the file is.
  MappedInput(int fd, std::size_t block_bytes, std::size_t window_bytes = std::size_t{64} << 20);
  ~MappedInput();
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;

  // False when the file is no regular file, is empty, or cannot be mapped: read it instead.
  bool usable() const { return usable_; }
  // The next block: its bytes (whole blocks but at the end of the file) or 0 at the end,
  // -1 when the next window could not be mapped.
  ssize_t next(const float*& samples);
  // Runs `read()`, which may read the block `next` gave; false when that read found the file
  // cut short underneath (SIGBUS on the mapping), in which case `read` was left by a jump:
  // it must hold nothing that would leak. A SIGBUS anywhere else goes where it went before.
  template <class Read>
  bool copy(Read& read) {
    return copy_with([](void* context) { (*static_cast<Read*>(context))(); }, &read);
  }
  // After the last block: whether the file still has the length it had when it was mapped
  // (a cut inside the last page raises no SIGBUS, the lost bytes read as zeros).
  bool intact() const;

 private:
  bool map_window(std::uint64_t from);
  bool copy_with(void (*read)(void* context), void* context);

  int fd_;
  std::size_t block_, window_;
  std::uint64_t size_ = 0;      // of the file when it was opened
  std::uint64_t position_ = 0;  // of the next block in the file
  std::uint64_t mapped_from_ = 0;
  char* base_ = nullptr;
  std::size_t mapped_ = 0;
  bool usable_ = false;
  bool handling_ = false;  // the SIGBUS handler is installed
};

}  // namespace quillmar
