#pragma once
// 2^x in eight lanes at once, by the same steps as the C library's exp2f: x split into
// k/32 + r, 2^(k/32) from a 32-entry table, 2^r by a cubic, all in double and rounded to
// float once. Built into a loop for processors with FMA, the cubic's multiply-adds fuse as
// the library's own FMA build does; past the range each lane takes the library's answer.
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/instruments/cycle_sine.h"

namespace quillmar::instruments {

namespace exp2_detail {

inline constexpr std::size_t kTableBits = 5;
inline constexpr std::size_t kTableSize = std::size_t{1} << kTableBits;

// Entry i: the bits of 2^(i/32) less i/32 of the exponent field, so adding k << 47 puts
// the whole turns of k into the exponent.
inline constexpr std::array<std::uint64_t, kTableSize> kTable = [] {
  std::array<std::uint64_t, kTableSize> t{};
  for (std::size_t i = 0; i < kTableSize; ++i) {
    t[i] = std::bit_cast<std::uint64_t>(__builtin_exp2(static_cast<double>(i) / kTableSize)) -
           (static_cast<std::uint64_t>(i) << (52 - kTableBits));
  }
  return t;
}();

// 2^r ≈ 1 + r (c2 + r c1 + r² c0) for |r| ≤ 1/64.
inline constexpr double kC0 = 0x1.c6af84b912394p-5;
inline constexpr double kC1 = 0x1.ebfce50fac4f3p-3;
inline constexpr double kC2 = 0x1.62e42ff0c52d6p-1;
inline constexpr double kShift = 0x1.8p+52 / kTableSize;

}  // namespace exp2_detail

using Double8 = double __attribute__((vector_size(64)));
using ULong8 = unsigned long long __attribute__((vector_size(64)));

// (By reference, as sin_cycle_lanes: eight-lane values passed by value would change the
// baseline build's ABI.)
[[gnu::always_inline]] inline void exp2_lanes(const Float8& x, Float8& out) {
  using namespace exp2_detail;
  const Double8 xd = __builtin_convertvector(x, Double8);
  Double8 kd = xd + kShift;
  ULong8 ki;
  std::memcpy(&ki, &kd, sizeof ki);
  kd -= kShift;
  const Double8 r = xd - kd;
  // The table entries straight into a vector (lane by lane through memory, the vector
  // load waits on eight single stores).
  ULong8 t;
  [&]<std::size_t... L>(std::index_sequence<L...>) { t = ULong8{kTable[ki[L] % kTableSize]...}; }(
      std::make_index_sequence<8>{});
  t += ki << (52 - kTableBits);
  Double8 s;
  std::memcpy(&s, &t, sizeof s);
  const Double8 z = kC0 * r + kC1;
  const Double8 r2 = r * r;
  Double8 y = kC2 * r + 1.0;
  y = z * r2 + y;
  y = y * s;
  out = __builtin_convertvector(y, Float8);
  // The library's answers past the range: +∞ from 128 up, +0 from −150 down, NaN as x + x;
  // between −150 and −128 the steps above give its subnormals.
  const Float8 infinity = Float8{} + __builtin_inff();
  out = x >= 128.0f ? infinity : out;
  out = x <= -150.0f ? Float8{} : out;
  out = x != x ? x + x : out;
}

}  // namespace quillmar::instruments
