#include "gui/widgets/gradient.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gui/widgets/toolkit_colour.h"

namespace quillmar::gradient {
namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kMinimumRange = 0.001f;

// Rounded half away from zero, limited to 0..255.
std::uint8_t byte_of(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

std::uint8_t lerp_byte(std::uint8_t a, std::uint8_t b, float u) {
  return byte_of(static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * u);
}

// ImGui draws straight alpha: a covered vertex is the straight form of its covered
// colour; a fringe vertex keeps the colour's channels at alpha 0, so the edge fades out
// without darkening.
ImU32 imgui_vertex(Color32 premultiplied_gradient, std::uint8_t coverage) {
  if (coverage == 0) {
    const Color32 c = theme::unmultiply(premultiplied_gradient);
    return IM_COL32(c.r, c.g, c.b, 0);
  }
  return widgets::to_imgui(covered(premultiplied_gradient, coverage));
}

}  // namespace

GradientAxis::GradientAxis(ImVec2 ref_min, ImVec2 ref_max, float angle_degrees) {
  const float radians = angle_degrees * kDegreesToRadians;
  cos_ = std::cos(radians);
  sin_ = std::sin(radians);
  const std::array<ImVec2, 4> corners{ref_min, ImVec2(ref_max.x, ref_min.y), ImVec2(ref_min.x, ref_max.y), ref_max};
  float pmin = corners[0].x * cos_ + corners[0].y * sin_;
  float pmax = pmin;
  for (const ImVec2& c : corners) {
    const float p = c.x * cos_ + c.y * sin_;
    pmin = std::min(pmin, p);
    pmax = std::max(pmax, p);
  }
  pmin_ = pmin;
  range_ = std::max(pmax - pmin, kMinimumRange);
}

float GradientAxis::t_at(ImVec2 point) const {
  return std::clamp((point.x * cos_ + point.y * sin_ - pmin_) / range_, 0.0f, 1.0f);
}

Color32 color_at(std::span<const GradientStop> stops, float t) {
  if (stops.empty()) return theme::TRANSPARENT;
  if (t <= stops.front().t) return theme::premultiply(stops.front().color);
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const GradientStop& a = stops[i - 1];
    const GradientStop& b = stops[i];
    if (b.t < t) continue;
    const float u = b.t > a.t ? std::clamp((t - a.t) / (b.t - a.t), 0.0f, 1.0f) : 1.0f;
    const std::uint8_t alpha = lerp_byte(a.color.a, b.color.a, u);
    if (alpha == 0) return theme::TRANSPARENT;
    return theme::premultiply({lerp_byte(a.color.r, b.color.r, u), lerp_byte(a.color.g, b.color.g, u),
                               lerp_byte(a.color.b, b.color.b, u), alpha});
  }
  return theme::premultiply(stops.back().color);
}

Color32 covered(Color32 c, std::uint8_t coverage) {
  if (coverage == 0) return theme::TRANSPARENT;
  if (coverage == 255) return c;
  return theme::scale_channels(c, static_cast<float>(coverage) / 255.0f);
}

void shade_vertices_at_stops(std::span<ImDrawVert> vertices, ImVec2 ref_min, ImVec2 ref_max,
                             std::span<const GradientStop> stops, float angle_degrees) {
  if (stops.empty() || vertices.empty()) return;
  const GradientAxis axis(ref_min, ref_max, angle_degrees);
  for (ImDrawVert& v : vertices) {
    const auto coverage = static_cast<std::uint8_t>(v.col >> IM_COL32_A_SHIFT);
    v.col = imgui_vertex(color_at(stops, axis.t_at(v.pos)), coverage);
  }
}

namespace {

std::span<ImDrawVert> vertices_since(ImDrawList& draw, int begin) {
  return {draw.VtxBuffer.Data + begin, static_cast<std::size_t>(draw.VtxBuffer.Size - begin)};
}

std::array<GradientStop, 2> two_stops(Color32 from, Color32 to) {
  return {GradientStop{0, theme::unmultiply(from)}, GradientStop{1, theme::unmultiply(to)}};
}

void shaded_text(ImDrawList& draw, const ImFont* font, float font_size, std::string_view text, ImVec2 pos,
                 std::span<const GradientStop> stops, float angle_degrees) {
  if (font == nullptr || text.empty()) return;
  const ImVec2 size = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  const int begin = draw.VtxBuffer.Size;
  draw.AddText(font, font_size, pos, IM_COL32_WHITE, text.data(), text.data() + text.size());
  shade_vertices_at_stops(vertices_since(draw, begin), pos, ImVec2(pos.x + size.x, pos.y + size.y), stops,
                          angle_degrees);
}

}  // namespace

void gradient_rect_with_corners(ImDrawList& draw, ImVec2 min, ImVec2 max, std::uint8_t radius, Color32 from,
                                Color32 to, float angle_degrees) {
  // Tessellated opaque, so each vertex's alpha is its coverage alone.
  const int begin = draw.VtxBuffer.Size;
  draw.AddRectFilled(min, max, IM_COL32_WHITE, static_cast<float>(radius));
  const auto stops = two_stops(from, to);
  shade_vertices_at_stops(vertices_since(draw, begin), min, max, stops, angle_degrees);
}

void gradient_text_at(ImDrawList& draw, const ImFont* font, float font_size, std::string_view text, Color32 from,
                      ImVec2 pos, float angle_degrees, Color32 to) {
  const auto stops = two_stops(from, to);
  shaded_text(draw, font, font_size, text, pos, stops, angle_degrees);
}

void paint_toolbar_logo_text(ImDrawList& draw, const ImFont* font, float font_size, std::string_view text,
                             const std::optional<style::Gradient>& gradient, ImVec2 pos, bool solid,
                             Color32 color, std::span<const GradientStop> stops) {
  if (gradient) {
    gradient_text_at(draw, font, font_size, text, theme::premultiply(gradient->from), pos, gradient->angle,
                     theme::premultiply(gradient->to));
  } else if (solid) {
    gradient_text_at(draw, font, font_size, text, color, pos, 90.0f, color);
  } else {
    shaded_text(draw, font, font_size, text, pos, stops, 90.0f);
  }
}

}  // namespace quillmar::gradient
