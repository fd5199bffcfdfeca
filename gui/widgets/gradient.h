#pragma once
// Gradient fills and gradient text. ImGui fills a shape with one colour; here the shape or
// the text is tessellated by ImGui exactly as for a plain fill (rounded corners, the 1 px
// anti-aliasing fringe, glyph quads), and each new vertex is then recoloured by the
// gradient colour at its position along the gradient's direction.
//
// Stops hold unmultiplied colours; every colour is premultiplied once, and a vertex's own
// alpha (0 on the fringe, 255 inside and on glyph quads) is its coverage, so a translucent
// gradient keeps its alpha. Opaque gradients come out exactly as interpolated.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gui/style/style_def.h"
#include "gui/style/theme_color.h"

namespace quillmar::gradient {

using theme::Color32;

struct GradientStop {
  float t = 0;     // 0 at the gradient's start, 1 at its end; stops ascend (unchecked)
  Color32 color;   // unmultiplied
};

// Where a point lies along the gradient over the reference rectangle: 0..1. The angle is
// in degrees in screen coordinates (0 runs left to right, 90 top to bottom).
class GradientAxis {
 public:
  GradientAxis(ImVec2 ref_min, ImVec2 ref_max, float angle_degrees);
  float t_at(ImVec2 point) const;

 private:
  float cos_ = 1;
  float sin_ = 0;
  float pmin_ = 0;
  float range_ = 1;
};

// The toolkit (premultiplied) colour of the stops at t: the first stop's colour up to its
// t, the last one's beyond the last t, between two stops each byte interpolated and rounded
// half away from zero.
Color32 color_at(std::span<const GradientStop> stops, float t);

// A vertex of gradient colour `c` (toolkit) with coverage `coverage` (its tessellated
// alpha): transparent at 0, `c` at 255, else `c` scaled by the coverage.
Color32 covered(Color32 c, std::uint8_t coverage);

// Recolours vertices in place; no stops or no vertices change nothing.
void shade_vertices_at_stops(std::span<ImDrawVert> vertices, ImVec2 ref_min, ImVec2 ref_max,
                             std::span<const GradientStop> stops, float angle_degrees);

// A rounded rectangle (radius in whole points, the same on every corner) shaded from
// `from` to `to` (toolkit colours) at the angle, added to the draw list.
void gradient_rect_with_corners(ImDrawList& draw, ImVec2 min, ImVec2 max, std::uint8_t radius, Color32 from,
                                Color32 to, float angle_degrees);

// One line of text (top-left at `pos`) whose glyphs run from `from` to `to` (toolkit
// colours) over the text's box at the angle.
void gradient_text_at(ImDrawList& draw, const ImFont* font, float font_size, std::string_view text, Color32 from,
                      ImVec2 pos, float angle_degrees, Color32 to);

// The toolbar logo text: in the gradient when one is given (its own angle); else in the
// plain colour when `solid`; else in the caller's stops from top to bottom.
void paint_toolbar_logo_text(ImDrawList& draw, const ImFont* font, float font_size, std::string_view text,
                             const std::optional<style::Gradient>& gradient, ImVec2 pos, bool solid,
                             Color32 color, std::span<const GradientStop> stops);

}  // namespace quillmar::gradient
