#pragma once
// Positioned reads shared by the native reader and the decoder input: the chunk walks
// read headers at known offsets without moving a file position.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::audio_convert {

// Up to `size` bytes at `offset`, retrying interrupted and short reads; the count (short
// only at the end of the file) or the errno.
std::expected<std::size_t, int> pread_full(int fd, unsigned char* out, std::size_t size, std::uint64_t offset);

// The cause of an errno as system_errors says it.
std::string system_text(int code);

// The text after the last dot of the file name, as written; nothing for a name without
// one (or with only a leading one) or an extension that is not valid UTF-8.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// What a read reports when the file ends before the wanted bytes.
inline constexpr std::string_view kEndOfFileText = "failed to fill whole buffer";

}  // namespace quillmar::audio_convert
