#pragma once
// Integer helpers that never overflow: sums and products clamped to the type's range, a
// strict decimal parser, and the 80-bit extended sample rate of AIFF files.
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace quillmar::numbers {

// a + b, clamped to the range of T.
template <std::integral T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
  T sum{};
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

// a * b, clamped to the range of T.
template <std::integral T>
constexpr T saturating_mul(T a, std::type_identity_t<T> b) {
  T product{};
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) != (b < 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// Decimal digits with an optional leading "+" whose value fits T; anything else (white
// space, a sign "-", no digits, overflow) is nothing.
template <typename T>
  requires std::unsigned_integral<T> || std::same_as<T, unsigned __int128>
constexpr std::optional<T> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr T max = static_cast<T>(~T(0));
  T value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<T>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

// The double nearest the shortest decimal text that reads back as `value`, so a stored
// 0.2f is written as 0.2, not 0.20000000298023224. Not-finite values come back as they are.
double float_as_shortest_double(float value);

// The 80-bit extended sample rate of an AIFF COMM chunk, rounded and clamped to 32 bits
// (the sign bit is ignored; a zero exponent or mantissa is 0). The metadata probe's
// reader holds the one conversion; the import's fallback reader and the waveform's AIFF
// route both ask here.
std::uint32_t aiff_extended_sample_rate_to_u32(const std::array<unsigned char, 10>& bytes);

}  // namespace quillmar::numbers
