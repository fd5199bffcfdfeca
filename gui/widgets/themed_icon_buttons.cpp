// The icon controls and the player's record button.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "gui/widgets/control_parts.h"
#include "gui/widgets/repaint_wish.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::widgets {
namespace {

constexpr double kPulsePeriodSeconds = 1.15;
constexpr Color32 kRecRed{225, 29, 29, 255};  // unmultiplied
constexpr float kRecDotShare = 0.32f;         // of the surface's shorter side

// Joins class and icon, so the same icon under two classes gets two ids within one id scope.
std::string icon_id(ComponentClass component, Icon icon) {
  std::string id(style::name_of(component));
  id += '/';
  id += icons::asset_name(icon);
  return id;
}

std::uint8_t rounded_alpha(double value) {
  // Clamped before the cast, because converting a double outside the range of uint8_t is
  // undefined.
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

ImVec2 centre_of(const Response& r) { return {(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}; }

// The clickable icon button under an id of the caller's.
Response icon_button(const ResolvedStyle& s, Icon icon, bool selected, ImVec2 size, std::string_view id) {
  // Allocated first: surface, tint and icon size all depend on this frame's response. The surface
  // then goes under the icon and yields its tint.
  const Response r = allocate_exact(size, id, Sense::Click);
  const Color32 tint = paint_response_surface(*ImGui::GetWindowDrawList(), r.min, r.max, s, r, selected);
  const float side = icon_side(size, s.font_size, icon_surface_factor(s, r, selected));
  icons::paint_icon_centred(*ImGui::GetWindowDrawList(), icon, centre_of(r), side, tint);
  return r;
}

}  // namespace

// Copies the rest values over the hover ones and leaves the selected fields alone, so a selected
// control keeps its look.
ResolvedStyle without_hover_look(const ResolvedStyle& s) {
  ResolvedStyle out = s;
  out.hover_fill = s.fill;
  out.hover_text = s.text_color;
  out.hover_stroke = s.stroke_color;
  out.hover_stroke_width = s.stroke_width;
  out.hover_shadow_enabled = false;
  out.hover_scale = 1;
  return out;
}

float icon_surface_factor(const ResolvedStyle& s, const Response& response, bool selected) {
  // Tested first, so a disabled control does not grow even when it is selected or hovered.
  if (!response.enabled) return 1;
  if (selected) return s.selected_scale;
  if (response.hovered) return s.hover_scale;
  return 1;
}

float icon_side(ImVec2 size, float font_size, float factor) {
  // A 24 × 20 button with font size 16 and factor 1.25 gives the smallest of 30, 25 and 20, so 20.
  const float side = std::min({size.x * factor, size.y * factor, font_size * factor});
  // Written this way round so that a NaN side also becomes 1.
  return side > 1 ? side : 1.0f;
}

Response styled_stateful_icon_button_selected(const ResolvedStyle& s, Icon icon, bool selected, ImVec2 size) {
  // The id is the icon's name alone: two buttons with one icon in the same id scope need a pushed
  // id to tell them apart.
  return icon_button(s, icon, selected, size, icons::asset_name(icon));
}

Response themed_icon_no_hover(const StyleCtx& ctx, ComponentClass component, Icon icon, ImVec2 size) {
  const ResolvedStyle s = without_hover_look(ctx.resolve(component));
  const Response r = allocate_exact(size, 0, Sense::Hover);
  const Color32 tint = paint_response_surface(*ImGui::GetWindowDrawList(), r.min, r.max, s, r, false);
  icons::paint_icon_centred(*ImGui::GetWindowDrawList(), icon, centre_of(r), icon_side(size, s.font_size, 1), tint);
  record(ctx, r, component);
  return r;
}

Response themed_stateful_icon_button_no_hover(const StyleCtx& ctx, ComponentClass component, Icon icon,
                                              ImVec2 size) {
  const ResolvedStyle s = without_hover_look(ctx.resolve(component));
  const Response r = icon_button(s, icon, false, size, icon_id(component, icon));
  record(ctx, r, component);
  return r;
}

ResolvedStyle player_action_look(const ResolvedStyle& s, Color32 accent) {
  ResolvedStyle out = s;
  out.fill = theme::TRANSPARENT;
  out.fill_gradient.reset();
  out.focus_fill = theme::TRANSPARENT;
  out.stroke_width = out.hover_stroke_width = out.selected_stroke_width = 0;
  // Replaces just the selected text colour; an inactive icon keeps the style's own `text_color`.
  out.selected_text = accent;
  return out;
}

Response themed_player_action_icon_button(const StyleCtx& ctx, ComponentClass component, Icon icon, bool active,
                                          ImVec2 size) {
  const ResolvedStyle resolved = ctx.resolve(component);
  Response r;
  {
    // The accent is read and the button painted under one registry lock.
    const auto registry = ctx.registry->lock();
    r = icon_button(player_action_look(resolved, registry->effective_accent), icon, active, size,
                    icon_id(component, icon));
  }
  record(ctx, r, component);
  return r;
}

// Passing the style's own `selected_text` as the accent leaves that colour as it was, so only the
// fills and strokes change.
ResolvedStyle rec_button_look(const ResolvedStyle& s) { return player_action_look(s, s.selected_text); }

RecPulse rec_pulse(double t, float o) {
  // Shifts the sine from -1 … 1 to 0 … 1. The halo's radius then swings between 1.15 and 1.43
  // times `o`, its alpha between 28 and 98, and the core's alpha between 170 and 255. At t = 0, u
  // is 0.5: radius 1.29 * o, alphas 63 and 213 (212.5 rounded).
  const double u = std::sin(t * 2.0 * std::numbers::pi / kPulsePeriodSeconds) * 0.5 + 0.5;
  RecPulse pulse;
  pulse.halo_radius = static_cast<float>((1.15 + 0.28 * u) * o);
  // The alpha is set on the unmultiplied red first and multiplied in afterwards; the other order
  // would leave the red too strong for its alpha.
  pulse.halo = theme::premultiply({kRecRed.r, kRecRed.g, kRecRed.b, rounded_alpha(70 * u + 28)});
  pulse.core_radius = o;
  pulse.core = theme::premultiply({kRecRed.r, kRecRed.g, kRecRed.b, rounded_alpha(85 * u + 170)});
  return pulse;
}

Response themed_rec_button(const StyleCtx& ctx, ComponentClass component, bool recording) {
  const ResolvedStyle s = rec_button_look(ctx.resolve(component));
  const Response r = allocate_exact(ImVec2(kRecButtonSide, kRecButtonSide), icon_id(component, Icon::Rec), Sense::Click);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const Color32 tint = paint_response_surface(draw, r.min, r.max, s, r, recording);
  ImVec2 min = r.min;
  ImVec2 max = r.max;
  // Applies the surface's growth factor to a copy of the rectangle, so the dot grows with it. The
  // centre does not move, which is why `c` can come from the response.
  scale_about_centre(min, max, icon_surface_factor(s, r, recording));
  // At factor 1 the 25-point side gives o = 8: a resting icon 16 wide, or a halo of at most 11.44,
  // inside the 12.5 from centre to edge.
  const float o = kRecDotShare * std::min(max.x - min.x, max.y - min.y);
  const ImVec2 c = centre_of(r);
  if (recording) {
    const RecPulse pulse = rec_pulse(ImGui::GetTime(), o);
    // The translucent halo goes first so that the core lies on top.
    draw.AddCircleFilled(c, pulse.halo_radius, to_imgui(pulse.halo), 48);
    draw.AddCircleFilled(c, pulse.core_radius, to_imgui(pulse.core), 48);
    // Asked for again on each recording frame, which keeps the pulse moving without input; the
    // requests end once recording does.
    request_repaint_after(kRecPulseRepaint);
  } else {
    icons::paint_icon_centred(draw, Icon::Rec, c, std::max(2 * o, 1.0f), tint);
  }
  record(ctx, r, component);
  return r;
}

}  // namespace quillmar::widgets
