#pragma once
// What the player panel's painters share: colour scaling and making, texts in a font of a
// weight and size, and the panel's rectangles as ImGui vectors. Header-only so the unity
// batches see one definition.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "gui/models/player_panel.h"
#include "gui/style/style_def.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::player::panel {

using theme::Color32;

inline std::uint8_t scaled_byte(std::uint8_t c, float k) {
  return static_cast<std::uint8_t>(std::clamp(std::round(static_cast<float>(c) * k), 0.0f, 255.0f));
}

// A premultiplied colour with all four channels scaled (the look of a fainter stroke).
inline Color32 scale_all(Color32 c, float k) {
  return {scaled_byte(c.r, k), scaled_byte(c.g, k), scaled_byte(c.b, k), scaled_byte(c.a, k)};
}

// A straight opaque colour scaled channel-wise, made opaque.
inline Color32 scale_rgb(Color32 c, float k) { return {scaled_byte(c.r, k), scaled_byte(c.g, k), scaled_byte(c.b, k), 255}; }

// Straight (r, g, b) at alpha a, premultiplied as the toolkit colours are held.
inline Color32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return {static_cast<std::uint8_t>((r * a + 127) / 255), static_cast<std::uint8_t>((g * a + 127) / 255),
          static_cast<std::uint8_t>((b * a + 127) / 255), a};
}

inline ImU32 col(Color32 premultiplied) { return widgets::to_imgui(premultiplied); }
// A straight colour (opaque or with its own alpha) for ImGui.
inline ImU32 straight(Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

inline ImVec2 v2(float x, float y) { return ImVec2(x, y); }
inline ImVec2 min_of(const app::PanelRect& r) { return ImVec2(r.x0, r.y0); }
inline ImVec2 max_of(const app::PanelRect& r) { return ImVec2(r.x1, r.y1); }

struct Font {
  ImFont* font = nullptr;
  float size = 13;
};
inline Font font_of(style::FontWeight weight, float size) {
  const auto scaled = widgets::font_for(weight, size);
  if (scaled.font != nullptr) return {scaled.font, scaled.size};
  return {ImGui::GetFont(), size};
}
inline ImVec2 text_size(const Font& f, std::string_view text) {
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}
inline void text(ImDrawList& draw, const Font& f, ImVec2 pos, ImU32 colour, std::string_view t) {
  draw.AddText(f.font, f.size, pos, colour, t.data(), t.data() + t.size());
}

// The style's fill over the rectangle: its gradient when it has one, else its flat fill.
// Square corners, whatever the style's radius.
inline void style_fill(ImDrawList& draw, const app::PanelRect& r, const style::ResolvedStyle& s) {
  style::ResolvedStyle square = s;
  square.corner_radius = 0;
  widgets::paint_style_fill(draw, min_of(r), max_of(r), square);
}
inline void style_shadow(ImDrawList& draw, const app::PanelRect& r, const style::ResolvedStyle& s) {
  widgets::paint_shadow(draw, min_of(r), max_of(r), widgets::normal_shadow(s), 0.0f);
}

}  // namespace quillmar::views::player::panel
