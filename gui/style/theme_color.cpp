/*
 * Turns colour texts into four-byte colours and converts between the premultiplied and
 * unmultiplied forms. A text is trimmed, told apart by its first characters and length, and handed
 * to the hex helpers or the comma-splitting reader; a needed piece that does not parse makes the
 * whole result nothing. Only the form with alpha goes through premultiplication, since the others
 * come out opaque, where both forms are the same bytes. The lookup table is the one piece of
 * shared state and is built on first use.
 */
#include "gui/style/theme_color.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/numbers.h"
#include "core/base/text.h"

namespace quillmar::theme {
namespace {

// alpha × 256 + channel → premultiplied channel, built once: translucent colours are
// converted for nearly every painted widget.
const std::array<std::uint8_t, 65536>& premultiply_table() {
  static const auto table = [] {
    std::array<std::uint8_t, 65536> t{};
    for (int a = 0; a < 256; ++a) {
      const float factor = static_cast<float>(a) / 255.0f;
      for (int c = 0; c < 256; ++c) {
        // Adding 0.5 before the truncating cast rounds to nearest: alpha 128 and channel 100 give
        // 50.2 + 0.5, stored as 50. At alpha 255 and channel 255 the sum is 255.5, which the limit
        // brings back to 255.
        const float v = static_cast<float>(c) * factor + 0.5f;
        t[static_cast<std::size_t>(a * 256 + c)] = static_cast<std::uint8_t>(std::min(v, 255.0f));
      }
    }
    return t;
  }();
  return table;
}

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// A pair of digits as an unsigned number; a leading "+" is read like a number's sign, so
// "+f" is 15.
std::optional<std::uint8_t> hex_pair(char first, char second) {
  const auto low = hex_digit(second);
  if (!low) return std::nullopt;
  if (first == '+') return *low;
  const auto high = hex_digit(first);
  if (!high) return std::nullopt;
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

std::optional<std::uint8_t> channel(std::string_view piece) {
  const auto value = numbers::parse_unsigned<unsigned>(piece);
  if (!value || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<double> float_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  // Infinity and not-a-number spellings the standard float parser takes.
  const std::string lower = text::ascii_lowercase(piece);
  const std::string_view body = std::string_view(lower).substr(lower.starts_with('-') ? 1 : 0);
  if (body == "inf" || body == "infinity") return lower.starts_with('-') ? -INFINITY : INFINITY;
  if (body == "nan") return NAN;
  double value = 0;
  const auto* end = piece.data() + piece.size();
  const auto [ptr, ec] = std::from_chars(piece.data(), end, value);
  // Trailing characters, as in "0.5x", stop the parse short of the end and refuse the piece. An
  // out-of-range number still reports its full length, so it passes this test and reaches the next
  // one.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: an infinity or zero in the standard parser.
    return std::strtod(std::string(piece).c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

Color32 premultiply(Color32 c) {
  if (c.a == 0) return TRANSPARENT;
  if (c.a == 255) return c;
  const auto* row = premultiply_table().data() + static_cast<std::size_t>(c.a) * 256;
  return {row[c.r], row[c.g], row[c.b], c.a};
}

Color32 unmultiply(Color32 c) {
  // Rounding to bytes loses detail, so the round trip is not exact: 200 at alpha 127 is
  // premultiplied to 100, and 100 × 255 / 127 + 0.5 comes back as 201.
  if (c.a == 0 || c.a == 255) return c;
  const float factor = 255.0f / static_cast<float>(c.a);
  auto channel = [factor](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * factor + 0.5f, 0.0f, 255.0f));
  };
  return {channel(c.r), channel(c.g), channel(c.b), c.a};
}

Color32 scale_channels(Color32 c, float factor) {
  auto channel = [factor](std::uint8_t v) {
    return static_cast<std::uint8_t>(std::min(static_cast<float>(v) * factor + 0.5f, 255.0f));
  };
  return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

std::optional<Color32> parse_rgb_fn(std::string_view inner, bool with_alpha) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto comma = inner.find(',', start);
    // After the last comma the length is npos - start, which substr cuts to what is left, so a
    // trailing comma gives an empty last piece.
    pieces.push_back(text::trim_unicode_white_space(inner.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (pieces.size() < 3) return std::nullopt;
  const auto r = channel(pieces[0]);
  const auto g = channel(pieces[1]);
  const auto b = channel(pieces[2]);
  if (!r || !g || !b) return std::nullopt;
  if (!with_alpha) return Color32{*r, *g, *b, 255};
  if (pieces.size() < 4) return std::nullopt;
  const auto alpha = float_piece(pieces[3]);
  if (!alpha) return std::nullopt;
  // NaN passes through std::clamp unchanged and has no defined byte value, so it counts as alpha
  // 0. Otherwise the product is truncated, not rounded: 0.5 gives 127.5 and then 127.
  const double scaled = std::isnan(*alpha) ? 0.0 : std::clamp(*alpha * 255.0, 0.0, 255.0);
  return premultiply({*r, *g, *b, static_cast<std::uint8_t>(scaled)});
}

std::optional<Color32> parse_color(std::string_view raw) {
  const std::string_view s = text::trim_unicode_white_space(raw);
  if (s.empty()) return std::nullopt;
  if (s.front() == '#') {
    if (s.size() == 4) {
      std::uint8_t v[3];
      for (int i = 0; i < 3; ++i) {
        const auto d = hex_digit(s[static_cast<std::size_t>(i) + 1]);
        if (!d) return std::nullopt;
        // A single digit stands for itself doubled, and 17 is 16 + 1: "a" is 10, giving 170, the
        // same as "aa".
        v[i] = static_cast<std::uint8_t>(*d * 17);
      }
      return Color32{v[0], v[1], v[2], 255};
    }
    if (s.size() == 7) {
      std::uint8_t v[3];
      for (int i = 0; i < 3; ++i) {
        const auto pair = hex_pair(s[static_cast<std::size_t>(2 * i) + 1], s[static_cast<std::size_t>(2 * i) + 2]);
        if (!pair) return std::nullopt;
        v[i] = *pair;
      }
      return Color32{v[0], v[1], v[2], 255};
    }
    return std::nullopt;
  }
  if (s.starts_with("rgba(") && s.size() > 5 && s.back() == ')') return parse_rgb_fn(s.substr(5, s.size() - 6), true);
  if (s.starts_with("rgb(") && s.back() == ')') return parse_rgb_fn(s.substr(4, s.size() - 5), false);
  return std::nullopt;
}

}  // namespace quillmar::theme
