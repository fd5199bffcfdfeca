/*
 * Picks colours that can be told apart from what they are drawn on, by measuring contrast and
 * changing a colour only when it falls short. Translucent colours are flattened onto their surface
 * first, and both text_on and mark_on rest on that measurement. The functions after them apply
 * those two to particular parts of the interface, and none keeps any state.
 */
#include "gui/style/legibility.h"

#include <algorithm>
#include <cmath>

#include "gui/style/style_resolve.h"

namespace quillmar::style::legible {
namespace {

constexpr Color32 kBlack{0, 0, 0, 255};
constexpr Color32 kWhite{255, 255, 255, 255};
// A mark moves toward black or white in steps of 1/64: fine enough that the colour found
// overshoots the ratio asked for by little, and a plain scan, since the ratio falls before
// it rises when the mark starts on the far side of the surface.
constexpr int kSteps = 64;

std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Alpha is ignored and the result is opaque, so callers must flatten a translucent colour first.
Color32 mix(Color32 a, Color32 b, float t) {
  return {channel(a.r * (1 - t) + b.r * t), channel(a.g * (1 - t) + b.g * t), channel(a.b * (1 - t) + b.b * t), 255};
}

Color32 opaque(Color32 c) { return {c.r, c.g, c.b, 255}; }

Color32 farther_of_black_and_white(Color32 surface) {
  return registry::contrast_ratio(kBlack, surface) >= registry::contrast_ratio(kWhite, surface) ? kBlack : kWhite;
}

}  // namespace

Color32 over(Color32 colour, Color32 surface) {
  // The colour is premultiplied, so its channels are added unscaled: white at alpha 128 is (128,
  // 128, 128, 128), and over white it gives 128 + 127 = 255.
  const float keep = 1.0f - static_cast<float>(colour.a) / 255.0f;
  return {channel(colour.r + surface.r * keep), channel(colour.g + surface.g * keep), channel(colour.b + surface.b * keep),
          255};
}

float contrast_over(Color32 colour, Color32 surface) {
  return registry::contrast_ratio(over(colour, opaque(surface)), opaque(surface));
}

Color32 text_on(Color32 preferred, Color32 fill, float minimum) {
  if (contrast_over(preferred, fill) >= minimum) return preferred;
  const Color32 on = registry::on_color(opaque(fill));
  if (contrast_over(on, fill) >= minimum) return on;
  // Returned without checking it against minimum.
  return farther_of_black_and_white(opaque(fill));
}

Color32 mark_on(Color32 mark, Color32 surface, float minimum) {
  if (contrast_over(mark, surface) >= minimum) return mark;
  const Color32 ground = opaque(surface);
  const Color32 start = over(mark, ground);
  const Color32 goal = farther_of_black_and_white(ground);
  for (int k = 1; k < kSteps; ++k) {
    const Color32 c = mix(start, goal, static_cast<float>(k) / kSteps);
    if (registry::contrast_ratio(c, ground) >= minimum) return c;
  }
  return goal;
}

Color32 placeholder_on(Color32 surface, Color32 dark_placeholder) {
  const Color32 ground = opaque(surface);
  if (farther_of_black_and_white(ground) == kWhite) return dark_placeholder;
  // Starts at a ratio of 1 and darkens. On white the scan stops at step 27 of 64, grey 147, the
  // first to reach 3:1.
  return mark_on(ground, ground, kLargeText);
}

SelectedRowLook selected_row_look(Color32 selected_fill, Color32 selected_text, Color32 waveform, Color32 played,
                                  Color32 list_fill) {
  SelectedRowLook look;
  // Must come first: the other three colours are measured against this flattened fill.
  look.fill = over(selected_fill, opaque(list_fill));
  look.text = text_on(selected_text, look.fill, kBodyText);
  look.waveform = mark_on(waveform, look.fill, kLargeText);
  look.played = mark_on(played, look.fill, kLargeText);
  return look;
}

Color32 active_tab_label(Color32 tab_colour) { return text_on(kWhite, tab_colour, kBodyText); }

std::optional<Color32> box_edge(Color32 box_fill, Color32 surface) {
  if (contrast_over(box_fill, surface) >= kLargeText) return std::nullopt;
  return mark_on(box_fill, surface, kLargeText);
}

}  // namespace quillmar::style::legible
