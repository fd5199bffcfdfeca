#pragma once
// Byte builders for the probe tests: integers in both byte orders, RIFF/RF64 chunks, ID3v2
// frames and tags, FLAC metadata blocks. Everything returns bytes as std::string so
// fixtures read as concatenations.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::probe_fixtures {

inline std::string le16(uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
inline std::string le64(uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
inline std::string be16(uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
inline std::string be24(uint32_t v) {
  return {static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
inline std::string be32(uint32_t v) {
  std::string out;
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}
inline std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }
// `value` in `bytes` bytes, most significant first.
inline std::string be(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}
// ID3v2 syncsafe: seven bits per byte, most significant first.
inline std::string synchsafe32(uint32_t v) {
  std::string out;
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (7 * i)) & 0x7F);
  return out;
}

// `text` NUL-padded (or cut) to exactly `width` bytes, as fixed-width chunk fields are.
inline std::string padded(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, '\0');
  return out;
}

// One RIFF chunk: identifier, 32-bit little-endian size, data, and the pad byte when odd.
inline std::string chunk(std::string_view id, std::string_view data) {
  std::string out(id);
  out += le32(static_cast<uint32_t>(data.size()));
  out += data;
  if (data.size() % 2 == 1) out += '\0';
  return out;
}
// A chunk header with any declared size, followed by `data` as given (no pad byte).
inline std::string chunk_raw(std::string_view id, uint32_t declared_size, std::string_view data = {}) {
  std::string out(id);
  out += le32(declared_size);
  out += data;
  return out;
}

// A whole RIFF/WAVE file around `chunks` (the RIFF size counts "WAVE" and the chunks).
inline std::string riff_wave(std::string_view chunks, std::string_view form = "RIFF") {
  std::string out(form);
  out += le32(static_cast<uint32_t>(4 + chunks.size()));
  out += "WAVE";
  out += chunks;
  return out;
}
// An RF64/WAVE file: the header size is 0xFFFFFFFF; the real sizes live in ds64.
inline std::string rf64_wave(std::string_view chunks) {
  std::string out = "RF64";
  out += le32(0xFFFFFFFFu);
  out += "WAVE";
  out += chunks;
  return out;
}

// Data of a 16-byte fmt chunk; byte rate and block align follow from the other values.
inline std::string fmt_data(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  uint16_t block_align = static_cast<uint16_t>(channels * bits / 8);
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * block_align) + le16(block_align) + le16(bits);
}
// Data of a 40-byte WAVE_FORMAT_EXTENSIBLE fmt chunk.
inline std::string fmt_extensible_data(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t mask,
                                       uint16_t sub_format) {
  std::string out = fmt_data(0xFFFE, channels, rate, bits);
  out += le16(22) + le16(bits) + le32(mask) + le16(sub_format);
  out += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  return out;
}

// Data of a ds64 chunk with its size table.
inline std::string ds64_data(uint64_t riff_size, uint64_t data_size, uint64_t sample_count,
                             const std::vector<std::pair<std::string, uint64_t>>& table = {}) {
  std::string out = le64(riff_size) + le64(data_size) + le64(sample_count) +
                    le32(static_cast<uint32_t>(table.size()));
  for (const auto& [id, size] : table) out += padded(id, 4) + le64(size);
  return out;
}

// One ID3v2 frame: version 2 has 3-character identifiers and 24-bit sizes, version 3 plain
// 32-bit sizes, version 4 syncsafe sizes; versions 3 and 4 carry two flag bytes.
inline std::string id3_frame(int version, std::string_view id, std::string_view data, uint16_t flags = 0) {
  std::string out(id);
  auto size = static_cast<uint32_t>(data.size());
  if (version == 2) {
    out += be24(size);
  } else {
    out += version == 4 ? synchsafe32(size) : be32(size);
    out += be16(flags);
  }
  out += data;
  return out;
}
// A text frame: encoding byte then the text bytes as given.
inline std::string id3_text_frame(int version, std::string_view id, std::string_view text, uint8_t encoding = 3) {
  std::string data(1, static_cast<char>(encoding));
  data += text;
  return id3_frame(version, id, data);
}
// A whole tag: 10-byte header with a syncsafe size, then `body` (extended header and frames).
inline std::string id3_tag(int version, std::string_view body, uint8_t flags = 0) {
  std::string out = "ID3";
  out += static_cast<char>(version);
  out += '\0';
  out += static_cast<char>(flags);
  out += synchsafe32(static_cast<uint32_t>(body.size()));
  out += body;
  return out;
}

// One FLAC metadata block: last-block flag and type, 24-bit big-endian length, data.
inline std::string flac_block(uint8_t type, std::string_view data, bool last = false) {
  std::string out(1, static_cast<char>((last ? 0x80 : 0) | (type & 0x7F)));
  out += be24(static_cast<uint32_t>(data.size()));
  out += data;
  return out;
}

// Data of a 34-byte STREAMINFO block (block sizes 4096, frame sizes unknown, MD5 zero).
inline std::string flac_streaminfo_data(uint32_t sample_rate, uint8_t channels, uint8_t bits, uint64_t total_samples) {
  uint64_t packed = (static_cast<uint64_t>(sample_rate & 0xFFFFF) << 44) |
                    (static_cast<uint64_t>((channels - 1) & 0x7) << 41) |
                    (static_cast<uint64_t>((bits - 1) & 0x1F) << 36) | (total_samples & 0xFFFFFFFFFull);
  return be16(4096) + be16(4096) + be24(0) + be24(0) + be64(packed) + std::string(16, '\0');
}

// Writes `bytes` as `name` inside `dir` and returns the path text.
inline std::string write_fixture(const quillmar::testing::TempDir& dir, std::string_view name,
                                 std::string_view bytes) {
  auto path = dir.path() / std::string(name);
  quillmar::testing::write_file(path, std::string(bytes));
  return path.string();
}

}  // namespace quillmar::probe_fixtures
