#include "core/audio/sample_vector.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/base/huge_pages.h"

namespace quillmar::audio_convert::sample_memory {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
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

}  // namespace quillmar::audio_convert::sample_memory
