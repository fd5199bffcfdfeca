#include "core/base/huge_pages.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <limits>

namespace quillmar::memory {

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::size_t free_huge_page_bytes_in(std::string_view buddyinfo) noexcept {
  // "Node 0, zone   Normal   c0 c1 … c10": free blocks of 2^k pages, order k from 0.
  constexpr std::size_t kPage = 4096;
  constexpr unsigned kHugeOrder = 9;  // 2 MiB
  std::size_t total = 0;
  bool any = false;
  while (!buddyinfo.empty()) {
    const std::size_t end = buddyinfo.find('\n');
    std::string_view line = buddyinfo.substr(0, end);
    buddyinfo.remove_prefix(end == std::string_view::npos ? buddyinfo.size() : end + 1);
    const std::size_t zone = line.find("zone");
    if (zone == std::string_view::npos) continue;
    line.remove_prefix(zone + 4);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    line.remove_prefix(std::min(line.find(' '), line.size()));  // the zone's name
    for (unsigned order = 0;; ++order) {
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      if (line.empty()) break;
      std::size_t count = 0;
      const auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), count);
      if (ec != std::errc() || order > 20) break;
      line.remove_prefix(static_cast<std::size_t>(next - line.data()));
      any = true;
      if (order >= kHugeOrder) total += count * (kPage << order);
    }
  }
  return any ? total : std::numeric_limits<std::size_t>::max();
}

std::size_t free_huge_page_bytes() noexcept {
  const int fd = ::open("/proc/buddyinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::numeric_limits<std::size_t>::max();
  char text[8192];
  std::size_t size = 0;
  for (ssize_t got; size < sizeof text && (got = ::read(fd, text + size, sizeof text - size)) > 0;) {
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return free_huge_page_bytes_in(std::string_view(text, size));
}

}  // namespace quillmar::memory
