#pragma once
// The growable float array of a whole decoded file. Decoded files run to gigabytes, and
// the first touch of fresh memory (one fault per 4 KiB page, each costly on virtual
// machines) then outweighs the decoding itself. So large blocks are 2 MiB-aligned and
// marked for transparent huge pages (one fault per 2 MiB), and new elements are left
// uninitialised, so the decoder's own writes are the only touch.
#include <atomic>
#include <cstddef>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace quillmar::audio_convert {

namespace sample_memory {
// Blocks of at least this many bytes take the huge-page route.
inline constexpr std::size_t kLargeBlock = std::size_t{8} << 20;
void* allocate_large(std::size_t bytes);  // throws std::bad_alloc
void free_large(void* block) noexcept;
// Faults in the pages of [data, data + bytes) in one system call, ahead of the writes:
// one fault per page taken by the writer itself costs a trap each, which on virtual
// machines outweighs the work. For a block whose final size is known. Advice only.
void populate(const void* data, std::size_t bytes) noexcept;

// Faults in [data, data + bytes) front to back on a thread of its own while the writer
// fills it, a few mebibytes at a time. Faulting a large block in before the first write
// makes the writer wait for the kernel to clear every page first (most of a compressed
// file's decode on a busy machine); beside the writer that clearing takes another core
// instead, and the writer finds its pages ready. Whatever the thread has not reached yet
// the writer faults itself. The block must stay where it is until `stop` (or the
// destructor) returns. Advice only: without a thread to spare the writer faults.
class BackgroundPopulate {
 public:
  BackgroundPopulate() = default;
  BackgroundPopulate(const BackgroundPopulate&) = delete;
  BackgroundPopulate& operator=(const BackgroundPopulate&) = delete;
  ~BackgroundPopulate() { stop(); }

  void start(const void* data, std::size_t bytes) noexcept;
  // Ends the thread (it stops between steps) and waits for it.
  void stop() noexcept;

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
}  // namespace sample_memory

template <typename T>
struct SampleAllocator {
  using value_type = T;

  SampleAllocator() = default;
  template <typename U>
  SampleAllocator(const SampleAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= sample_memory::kLargeBlock) return static_cast<T*>(sample_memory::allocate_large(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* block, std::size_t n) noexcept {
    if (n * sizeof(T) >= sample_memory::kLargeBlock) {
      sample_memory::free_large(block);
    } else {
      ::operator delete(block);
    }
  }
  // Default-initialised elements (no zero fill); explicit values as usual.
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const SampleAllocator<U>&) const noexcept {
    return true;
  }
};

using SampleVector = std::vector<float, SampleAllocator<float>>;

}  // namespace quillmar::audio_convert
