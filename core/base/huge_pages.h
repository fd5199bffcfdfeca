#pragma once
// Transparent huge pages for large, freshly written buffers.
#include <cstddef>

namespace quillmar::memory {

// Marks the whole 2 MiB pages inside [data, data + bytes) for transparent huge pages: one
// fault per 4 KiB page of fresh memory (costly on virtual machines) can take longer than
// writing the buffer. Advice only: without huge pages the buffer works the same.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace quillmar::memory
