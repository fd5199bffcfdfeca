#pragma once
// Transparent huge pages for large, freshly written buffers.
#include <cstddef>
#include <string_view>

namespace quillmar::memory {

// Marks the whole 2 MiB pages inside [data, data + bytes) for transparent huge pages: one
// fault per 4 KiB page of fresh memory (costly on virtual machines) can take longer than
// writing the buffer. Advice only: without huge pages the buffer works the same.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// Bytes of memory the kernel holds free in whole 2 MiB blocks or larger right now
// (/proc/buddyinfo), the most a huge-page fault can take without first compacting memory;
// SIZE_MAX when the kernel does not say. Compaction stalls the faulting thread: a fresh
// gigabyte advised for huge pages on a machine whose memory is in small pieces took
// seconds to fault in, four kilobyte pages a fraction of that.
std::size_t free_huge_page_bytes() noexcept;

// Parses the text of /proc/buddyinfo (free blocks per order, 4 KiB pages) as above.
std::size_t free_huge_page_bytes_in(std::string_view buddyinfo) noexcept;

}  // namespace quillmar::memory
