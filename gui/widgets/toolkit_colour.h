#pragma once
// Our colours and Dear ImGui's: styles and themes hold toolkit colours with premultiplied
// channels, ImGui draws with straight alpha (ImU32, red in the low byte).
#include <imgui.h>

#include "gui/style/theme_color.h"

namespace quillmar::widgets {

using theme::Color32;

inline ImU32 to_imgui(Color32 premultiplied) {
  const Color32 c = theme::unmultiply(premultiplied);
  return IM_COL32(c.r, c.g, c.b, c.a);
}

// Straight bytes of an ImGui colour.
inline Color32 straight_of(ImU32 colour) {
  return {static_cast<std::uint8_t>(colour >> IM_COL32_R_SHIFT), static_cast<std::uint8_t>(colour >> IM_COL32_G_SHIFT),
          static_cast<std::uint8_t>(colour >> IM_COL32_B_SHIFT), static_cast<std::uint8_t>(colour >> IM_COL32_A_SHIFT)};
}

inline bool is_transparent(Color32 c) { return c == theme::TRANSPARENT; }

}  // namespace quillmar::widgets
