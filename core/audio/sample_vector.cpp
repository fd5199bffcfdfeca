#include "core/audio/sample_vector.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "core/base/huge_pages.h"

namespace quillmar::audio_convert::sample_memory {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// What the faulting thread asks for at a time: small enough that the writer rarely catches
// up with a step in flight, large enough that the calls cost nothing beside the clearing.
constexpr std::size_t kPopulateStep = 2 * kHugePage;
}

void* allocate_large(std::size_t bytes) {
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block == nullptr) throw std::bad_alloc();
  // Huge pages for as much as the kernel holds free in whole 2 MiB blocks: past that a
  // huge-page fault waits for memory to be compacted, which costs more than 4 KiB faults.
  memory::advise_huge_pages(block, std::min(rounded, memory::free_huge_page_bytes()));
  return block;
}

void free_large(void* block) noexcept { std::free(block); }

void populate(const void* data, std::size_t bytes) noexcept {
  // MADV_POPULATE_WRITE (Linux 5.14); older kernels refuse it and the writer faults.
  constexpr int kPopulateWrite = 23;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  if (bytes == 0 || end <= begin) return;
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
}

void BackgroundPopulate::start(const void* data, std::size_t bytes) noexcept {
  stop();
  if (bytes == 0) return;
  // A small block is faulted in at once: a thread would cost more than its pages.
  if (bytes < kLargeBlock) {
    populate(data, bytes);
    return;
  }
  stopping_.store(false, std::memory_order_relaxed);
  try {
    thread_ = std::thread([this, begin = static_cast<const char*>(data), bytes] {
      for (std::size_t done = 0; done < bytes && !stopping_.load(std::memory_order_relaxed); done += kPopulateStep) {
        populate(begin + done, std::min(kPopulateStep, bytes - done));
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the writer faults its pages as it goes.
  }
}

void BackgroundPopulate::stop() noexcept {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_relaxed);
  thread_.join();
}

}  // namespace quillmar::audio_convert::sample_memory
