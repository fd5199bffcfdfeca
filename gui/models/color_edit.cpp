/*
 * Converts colours between the toolkit's premultiplied bytes and the picker's straight components,
 * with no state kept between calls; picker values reach a byte through one helper that limits and
 * rounds them.
 */
#include "gui/models/color_edit.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quillmar::color_manager {
namespace {

std::uint8_t unit_byte(double component) {
  // NaN has to be replaced before the clamp, which would let it through to an undefined integer
  // cast. A component of 0.5 becomes 127.5 and rounds to 128.
  const double limited = std::clamp(std::isnan(component) ? 0.0 : component, 0.0, 1.0);
  return static_cast<std::uint8_t>(std::clamp(std::round(limited * 255.0), 0.0, 255.0));
}

}  // namespace

PanelColour to_panel(Color32 toolkit) {
  const Color32 straight = theme::unmultiply(toolkit);
  return {straight.r / 255.0, straight.g / 255.0, straight.b / 255.0, straight.a / 255.0};
}

Color32 from_panel(PanelColour panel) {
  const Color32 straight{unit_byte(panel.r), unit_byte(panel.g), unit_byte(panel.b), unit_byte(panel.a)};
  if (straight.a == 0) return theme::TRANSPARENT;
  return theme::premultiply(straight);
}

Color32 opaque(Color32 toolkit) {
  Color32 straight = theme::unmultiply(toolkit);
  straight.a = 255;
  return straight;
}

std::string supertag_text(Color32 colour) { return fmt::format("#{:02x}{:02x}{:02x}", colour.r, colour.g, colour.b); }

}  // namespace quillmar::color_manager
