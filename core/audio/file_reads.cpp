/*
 * Reads at explicit offsets, leaving the descriptor's file position alone, and supplies errno
 * texts and file name extensions.
 */
#include "core/audio/file_reads.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/system_errors.h"
#include "core/base/utf8.h"

namespace quillmar::audio_convert {

std::expected<std::size_t, int> pread_full(int fd, unsigned char* out, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    // Both the pointer and the offset advance by what has arrived, so a short read continues
    // without a gap.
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

std::string system_text(int code) { return system_errors::errno_text(code); }

std::optional<std::string> file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz" and ".wav" gives nothing, while "name." gives an empty extension.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!utf8::is_valid(extension)) return std::nullopt;
  return extension;
}

}  // namespace quillmar::audio_convert
