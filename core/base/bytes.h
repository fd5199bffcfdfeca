/*
 * Values are assembled and split with shifts on a 64-bit integer, so the host's byte order and the
 * pointer's alignment don't matter. Four loops handle reading and writing in place, and two more
 * append to a container. The fixed-width functions only choose a width and narrow the result. No
 * state is kept between calls.
 */
#pragma once
// Fixed-width integers read from and written to byte buffers, little- and big-endian.
// Readers take a pointer to any byte type (char, unsigned char, std::uint8_t, std::byte)
// or a string_view and an offset; callers guarantee the bytes are there. The metadata
// probe keeps its own readers: it may include nothing of ours.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmar::bytes {

template <typename B>
concept Byte = sizeof(B) == 1;

// Widths of 0 to 8 fit the result; 0 yields 0.
template <Byte B>
constexpr std::uint64_t read_le(const B* p, int width) {
  std::uint64_t v = 0;
  // Starts at the last byte, the most significant: 34 12 gives 0x12, then 0x1234. Without the
  // cast, a negative char would widen to set bits that overwrite the bytes already gathered.
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

template <Byte B>
constexpr std::uint64_t read_be(const B* p, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

template <Byte B>
constexpr void write_le(B* p, std::uint64_t v, int width) {
  // Bits of `v` beyond `width` bytes are dropped silently: 0x12345 at width 2 writes 45 23.
  for (int i = 0; i < width; ++i, v >>= 8) p[i] = static_cast<B>(v & 0xFF);
}

template <Byte B>
constexpr void write_be(B* p, std::uint64_t v, int width) {
  // Fills from the end, because the low byte is the one at hand: 0x1234 sets p[1] to 34, then p[0]
  // to 12.
  for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<B>(v & 0xFF);
}

// clang-format off
template <Byte B> constexpr std::uint16_t read_le16(const B* p) { return static_cast<std::uint16_t>(read_le(p, 2)); }
// Zero-extended, with no sign: FF FF FF gives 16777215, not -1.
template <Byte B> constexpr std::uint32_t read_le24(const B* p) { return static_cast<std::uint32_t>(read_le(p, 3)); }
template <Byte B> constexpr std::uint32_t read_le32(const B* p) { return static_cast<std::uint32_t>(read_le(p, 4)); }
template <Byte B> constexpr std::uint64_t read_le64(const B* p) { return read_le(p, 8); }
template <Byte B> constexpr std::uint16_t read_be16(const B* p) { return static_cast<std::uint16_t>(read_be(p, 2)); }
template <Byte B> constexpr std::uint32_t read_be24(const B* p) { return static_cast<std::uint32_t>(read_be(p, 3)); }
template <Byte B> constexpr std::uint32_t read_be32(const B* p) { return static_cast<std::uint32_t>(read_be(p, 4)); }
template <Byte B> constexpr std::uint64_t read_be64(const B* p) { return read_be(p, 8); }

// Nothing compares `at` with the view's size, so `at` plus the width must not exceed it.
constexpr std::uint16_t read_le16(std::string_view b, std::size_t at) { return read_le16(b.data() + at); }
constexpr std::uint32_t read_le32(std::string_view b, std::size_t at) { return read_le32(b.data() + at); }
constexpr std::uint64_t read_le64(std::string_view b, std::size_t at) { return read_le64(b.data() + at); }
constexpr std::uint16_t read_be16(std::string_view b, std::size_t at) { return read_be16(b.data() + at); }
constexpr std::uint32_t read_be32(std::string_view b, std::size_t at) { return read_be32(b.data() + at); }
constexpr std::uint64_t read_be64(std::string_view b, std::size_t at) { return read_be64(b.data() + at); }

template <Byte B> constexpr void write_le16(B* p, std::uint16_t v) { write_le(p, v, 2); }
template <Byte B> constexpr void write_le32(B* p, std::uint32_t v) { write_le(p, v, 4); }
template <Byte B> constexpr void write_le64(B* p, std::uint64_t v) { write_le(p, v, 8); }
template <Byte B> constexpr void write_be16(B* p, std::uint16_t v) { write_be(p, v, 2); }
template <Byte B> constexpr void write_be32(B* p, std::uint32_t v) { write_be(p, v, 4); }
template <Byte B> constexpr void write_be64(B* p, std::uint64_t v) { write_be(p, v, 8); }
// clang-format on

// Appends to any growable byte container (std::string, std::vector<std::uint8_t>, ...).
template <typename Out>
void append_le(Out& out, std::uint64_t v, int width) {
  // Growth may reallocate, so pointers into `out` taken earlier may dangle.
  for (int i = 0; i < width; ++i, v >>= 8) out.push_back(static_cast<typename Out::value_type>(v & 0xFF));
}

template <typename Out>
void append_be(Out& out, std::uint64_t v, int width) {
  // `push_back` only moves forward, so the high byte is shifted out first: 0x1234 appends 12, then
  // 34. A width above 8 would shift by 64 bits or more, which is undefined.
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<typename Out::value_type>((v >> (8 * i)) & 0xFF));
}

// clang-format off
template <typename Out> void append_le16(Out& out, std::uint16_t v) { append_le(out, v, 2); }
template <typename Out> void append_le32(Out& out, std::uint32_t v) { append_le(out, v, 4); }
template <typename Out> void append_le64(Out& out, std::uint64_t v) { append_le(out, v, 8); }
template <typename Out> void append_be16(Out& out, std::uint16_t v) { append_be(out, v, 2); }
template <typename Out> void append_be32(Out& out, std::uint32_t v) { append_be(out, v, 4); }
// Leading zeros are kept: 1 appends seven 00 bytes, then 01.
template <typename Out> void append_be64(Out& out, std::uint64_t v) { append_be(out, v, 8); }
// clang-format on

}  // namespace quillmar::bytes
