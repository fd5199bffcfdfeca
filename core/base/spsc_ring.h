#pragma once
// A fixed ring of trivially copyable items between one writing and one reading thread that
// moves whole spans at once: one acquire load, one copy and one release store per call, no
// lock, no allocation and no system call, so an audio callback may use either end. Each
// index is written by its own side only; what the other side sees of it is never more than
// is really there (the writer may see less room, the reader fewer items).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

namespace quillmar {

template <class T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit SpscRing(std::size_t capacity) : capacity_(capacity), items_(std::make_unique<T[]>(capacity)) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  // Exact for either side's own view: the writer's room only grows and the reader's items
  // only grow until that side acts. The read position is taken first so that, from any
  // thread, the write position seen is never behind it.
  std::size_t size() const noexcept {
    const std::size_t read = read_.load(std::memory_order_acquire);
    return written_.load(std::memory_order_acquire) - read;
  }

  // Writer: as many of `items` as there is room for; returns how many went in.
  std::size_t push(std::span<const T> items) noexcept {
    const std::size_t written = written_.load(std::memory_order_relaxed);
    const std::size_t room = capacity_ - (written - read_.load(std::memory_order_acquire));
    const std::size_t count = std::min(room, items.size());
    copy_around(written, count, [&](std::size_t at, std::size_t from, std::size_t n) {
      std::memcpy(items_.get() + at, items.data() + from, n * sizeof(T));
    });
    written_.store(written + count, std::memory_order_release);
    return count;
  }

  // Reader: fills `out` with as many items as are waiting; returns how many.
  std::size_t pop(std::span<T> out) noexcept {
    const std::size_t read = read_.load(std::memory_order_relaxed);
    const std::size_t waiting = written_.load(std::memory_order_acquire) - read;
    const std::size_t count = std::min(waiting, out.size());
    copy_around(read, count, [&](std::size_t at, std::size_t from, std::size_t n) {
      std::memcpy(out.data() + from, items_.get() + at, n * sizeof(T));
    });
    read_.store(read + count, std::memory_order_release);
    return count;
  }

 private:
  // The positions are counters that never wrap in practice (2^64 items); a slot is the
  // counter modulo the capacity, so a run may split in two at the ring's end.
  template <class Copy>
  void copy_around(std::size_t position, std::size_t count, Copy copy) const noexcept {
    if (count == 0) return;
    const std::size_t at = position % capacity_;
    const std::size_t first = std::min(count, capacity_ - at);
    copy(at, 0, first);
    if (first < count) copy(0, first, count - first);
  }

  const std::size_t capacity_;
  std::unique_ptr<T[]> items_;
  alignas(64) std::atomic<std::size_t> written_{0};
  alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace quillmar
