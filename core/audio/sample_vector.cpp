#include "core/audio/sample_vector.h"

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
  memory::advise_huge_pages(block, rounded);
  return block;
}

void free_large(void* block) noexcept { std::free(block); }

}  // namespace quillmar::audio_convert::sample_memory
