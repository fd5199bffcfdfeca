#include "core/audio/file_reads.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmar::audio_convert {

std::expected<std::size_t, int> pread_full(int fd, unsigned char* out, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::string system_text(int code) { return std::strerror(code); }

}  // namespace quillmar::audio_convert
