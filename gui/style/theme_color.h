#pragma once
// Colour values of themes and styles: the toolkit colour (channels premultiplied by alpha),
// the unmultiplied form kept in stored styles and gradients, the conversions between them,
// and the one reader of colour texts in theme files.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmar::theme {

// Four bytes red, green, blue, alpha. Whether the channels are premultiplied depends on
// where the value lives: a toolkit colour is, an unmultiplied one is not.
struct Color32 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  bool operator==(const Color32&) const = default;
};

inline constexpr Color32 TRANSPARENT{0, 0, 0, 0};

// Unmultiplied → toolkit colour: alpha 0 is fully transparent, alpha 255 keeps the
// channels, otherwise c × (a / 255) + 0.5 in single precision, truncated.
Color32 premultiply(Color32 unmultiplied);
// Toolkit colour → unmultiplied: alpha 0 or 255 keeps all four bytes, otherwise
// trunc(clamp(c × (255 / a) + 0.5, 0, 255)).
Color32 unmultiply(Color32 premultiplied);
// Every channel (alpha included) × factor + 0.5, truncated and limited to 255.
Color32 scale_channels(Color32 color, float factor);

// "#rgb", "#rrggbb", "rgb(r, g, b)" and "rgba(r, g, b, alpha)" after trimming Unicode white
// space; anything else is nothing, and the caller falls back to its next source.
std::optional<Color32> parse_color(std::string_view text);
// The part between the parentheses of the functional forms.
std::optional<Color32> parse_rgb_fn(std::string_view inner, bool with_alpha);

}  // namespace quillmar::theme
