#pragma once
// Byte-level helpers the format readers share: fixed-width integers read from a byte
// buffer, the ID3 synchsafe size, the system error text and UTF-8 encoding of one code
// point. Callers guarantee the bytes they read are there.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::probe_reader {

inline uint8_t byte_at(std::string_view b, std::size_t at) { return static_cast<uint8_t>(b[at]); }

inline uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<uint16_t>(byte_at(b, at) | (byte_at(b, at + 1) << 8));
}
inline uint32_t le32(std::string_view b, std::size_t at) {
  return uint32_t{byte_at(b, at)} | (uint32_t{byte_at(b, at + 1)} << 8) | (uint32_t{byte_at(b, at + 2)} << 16) |
         (uint32_t{byte_at(b, at + 3)} << 24);
}
inline uint64_t le64(std::string_view b, std::size_t at) {
  return uint64_t{le32(b, at)} | (uint64_t{le32(b, at + 4)} << 32);
}

inline uint32_t be16(std::string_view b, std::size_t at) {
  return (uint32_t{byte_at(b, at)} << 8) | byte_at(b, at + 1);
}
inline uint32_t be24(std::string_view b, std::size_t at) { return (be16(b, at) << 8) | byte_at(b, at + 2); }
inline uint32_t be32(std::string_view b, std::size_t at) { return (be24(b, at) << 8) | byte_at(b, at + 3); }
inline uint64_t be64(std::string_view b, std::size_t at) {
  return (uint64_t{be32(b, at)} << 32) | be32(b, at + 4);
}

// An ID3v2 size: four bytes of seven bits each.
inline uint32_t synchsafe32(std::string_view b, std::size_t at) {
  return (uint32_t{byte_at(b, at) & 0x7Fu} << 21) | (uint32_t{byte_at(b, at + 1) & 0x7Fu} << 14) |
         (uint32_t{byte_at(b, at + 2) & 0x7Fu} << 7) | (byte_at(b, at + 3) & 0x7Fu);
}

inline std::string system_text(int error) { return std::strerror(error); }

// Appends the UTF-8 encoding of `cp` (a Unicode scalar value).
void append_utf8(std::string& out, char32_t cp);

// The UTF-8 decoding rules of the whole program (the core reaches them through
// core/base/utf8.h, since the probe may include nothing of ours): no overlong forms, no
// surrogates, nothing above U+10FFFF. Decodes one sequence at `i`; on success returns the
// code point and advances `i` past it; on failure returns nothing, leaves `i` and sets
// `bad` to the length of the maximal invalid subpart (at least 1).
std::optional<char32_t> decode_utf8_at(std::string_view s, std::size_t& i, std::size_t* bad = nullptr);

// The Unicode White_Space property (also the core's, through core/base/text.h).
bool is_unicode_white_space(char32_t c);

}  // namespace quillmar::probe_reader
