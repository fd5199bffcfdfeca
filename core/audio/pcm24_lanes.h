#pragma once
// 24-bit PCM four samples at a time: the compiler's generic vectors map to SSE on x86 and
// NEON on ARM, so encoding or decoding a block costs a few instructions per four samples
// and needs no table. The 3-byte forms move as three 32-bit words.
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/base/bytes.h"

namespace quillmar::audio_convert::pcm24_lanes {

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));

inline Floats4 splat(float value) { return Floats4{value, value, value, value}; }

inline Floats4 select(Ints4 mask, Floats4 yes, Floats4 no) {
  return std::bit_cast<Floats4>((mask & std::bit_cast<Ints4>(yes)) | (~mask & std::bit_cast<Ints4>(no)));
}

inline std::uint32_t get_le32(const unsigned char* in) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t value;
    std::memcpy(&value, in, 4);
    return value;
  } else {
    return bytes::read_le32(in);
  }
}

inline void put_le32(unsigned char* out, std::uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, 4);
  } else {
    bytes::write_le32(out, value);
  }
}

// Stored values: NaN → 0, clamped to −1…1, negative values × 8,388,608 and others
// × 8,388,607, halves rounded away from zero (the difference to the truncated value is
// exact in float).
inline Ints4 encode(Floats4 x) {
  const Floats4 zero = splat(0.0f);
  const Floats4 low = splat(-1.0f);
  const Floats4 high = splat(1.0f);
  x = select(x == x, x, zero);
  x = select(x < low, low, x);
  x = select(x > high, high, x);
  const Floats4 scaled = x * select(x < zero, splat(8388608.0f), splat(8388607.0f));
  const Ints4 truncated = __builtin_convertvector(scaled, Ints4);
  const Floats4 rest = scaled - __builtin_convertvector(truncated, Floats4);
  // Comparisons give −1 where true.
  return truncated - (rest >= splat(0.5f)) + (rest <= splat(-0.5f));
}

// Four values as their twelve little-endian bytes.
inline void pack(Ints4 v, unsigned char* out) {
  const auto a = static_cast<std::uint32_t>(v[0]);
  const auto b = static_cast<std::uint32_t>(v[1]);
  const auto c = static_cast<std::uint32_t>(v[2]);
  const auto d = static_cast<std::uint32_t>(v[3]);
  put_le32(out, (a & 0xFFFFFFu) | (b << 24));
  put_le32(out + 4, ((b >> 8) & 0xFFFFu) | (c << 16));
  put_le32(out + 8, ((c >> 16) & 0xFFu) | (d << 8));
}

// Twelve stored bytes as four samples in −1…1: each value moved to the top of a 32-bit
// integer (keeping its sign) and scaled by 2^-31.
inline Floats4 decode(const unsigned char* in) {
  const std::uint32_t w0 = get_le32(in);
  const std::uint32_t w1 = get_le32(in + 4);
  const std::uint32_t w2 = get_le32(in + 8);
  const Ints4 top = {static_cast<std::int32_t>(w0 << 8), static_cast<std::int32_t>(((w0 >> 24) << 8) | (w1 << 16)),
                     static_cast<std::int32_t>(((w1 >> 16) << 8) | (w2 << 24)),
                     static_cast<std::int32_t>(w2 & 0xFFFFFF00u)};
  return __builtin_convertvector(top, Floats4) * splat(1.0f / 2147483648.0f);
}

}  // namespace quillmar::audio_convert::pcm24_lanes
