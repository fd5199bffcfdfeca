/*
 * Paints the toolbar's icon button, count badge and simple marks straight into a draw list, and
 * wraps toolbar requests for the queue. A button first claims its layout space and its pointer
 * item, then turns the resulting response and the style into one set of colours, and paints
 * shadow, fill, outline and icon in that order. Nothing is kept between calls: selection and
 * disabling come from the caller, hover and focus from ImGui. Clicks are only returned, so the
 * caller decides which request to push.
 */
#include <algorithm>
#include <cmath>

#include "gui/views/toolbar/toolbar_parts.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::toolbar {

namespace {

constexpr float kButtonSide = 26;
constexpr float kSurfaceGrowth = 2;
constexpr ImU32 kBadgeRed = IM_COL32(0xD9, 0x3F, 0x4F, 0xFF);

// A state whose shadow is switched off in the style falls through to the next one: a selected
// button under the pointer can show the hover shadow when the selected shadow is off. A disabled
// button gets the normal shadow.
widgets::DropShadow button_shadow(const style::ResolvedStyle& s, bool selected, bool hovered, bool disabled) {
  if (!disabled && selected && s.selected_shadow_enabled) return widgets::selected_shadow(s);
  if (!disabled && hovered && s.hover_shadow_enabled) return widgets::hover_shadow(s);
  return widgets::normal_shadow(s);
}

}  // namespace

void push_toolbar(requests::RequestQueue& queue, requests::ToolbarRequest request) {
  queue.push(requests::Request{std::move(request)});
}

widgets::Response icon_button_styled(icons::Icon icon, const style::ResolvedStyle& s, bool selected, bool disabled) {
  // The layout takes the 26-point square; the item, which takes the pointer, is the whole
  // painted surface, so a press on its rim lands too.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // With the cursor at (100, 50) the square runs to (126, 76) and the painted surface from (98,
  // 48) to (128, 78).
  const ImRect square(at, ImVec2(at.x + kButtonSide, at.y + kButtonSide));
  const ImVec2 min(square.Min.x - kSurfaceGrowth, square.Min.y - kSurfaceGrowth);
  const ImVec2 max(square.Max.x + kSurfaceGrowth, square.Max.y + kSurfaceGrowth);
  // The ID comes from the icon alone, so two buttons with the same icon in one window need
  // different ID scopes around the calls.
  ImGui::PushID(static_cast<int>(icon));
  const ImGuiID id = ImGui::GetID("icon-button");
  ImGui::PopID();
  // Layout advances by the small square while ItemAdd registers the larger surface; neighbours are
  // therefore spaced as if the rim did not exist.
  ImGui::ItemSize(square.GetSize());
  // ItemAdd returns false when the surface is clipped away; the pointer logic is skipped then, and
  // both flags are only needed by ButtonBehavior.
  if (ImGui::ItemAdd(ImRect(min, max), id)) {
    bool hovered = false;
    bool held = false;
    (void)ImGui::ButtonBehavior(ImRect(min, max), id, &hovered, &held);
  }
  widgets::Response r = widgets::last_item_response();
  r.min = square.Min;
  r.max = square.Max;
  r.enabled = !disabled;
  // Only the click is withheld, so a caller can still show a tooltip on a disabled button.
  if (disabled) r.clicked = false;

  theme::Color32 fill = s.fill;
  theme::Color32 tint = s.text_color;
  theme::Color32 stroke = s.stroke_color;
  float stroke_width = s.stroke_width;
  if (disabled) {
    // The stroke width is left at the resting value here and for focus; only the selected and
    // hovered looks bring their own.
    fill = s.disabled_fill, tint = s.disabled_text, stroke = s.disabled_stroke;
  } else if (selected) {
    fill = s.selected_fill, tint = s.selected_text, stroke = s.selected_stroke, stroke_width = s.selected_stroke_width;
  } else if (r.hovered) {
    fill = s.hover_fill, tint = s.hover_text, stroke = s.hover_stroke, stroke_width = s.hover_stroke_width;
  } else if (r.focused) {
    fill = s.focus_fill, tint = s.focus_text, stroke = s.focus_stroke;
  }
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  widgets::paint_shadow(draw, min, max, button_shadow(s, selected, r.hovered, disabled), s.corner_radius);
  const float radius = widgets::rounded_radius(s.corner_radius);
  if (!widgets::is_transparent(fill)) draw.AddRectFilled(min, max, widgets::to_imgui(fill), radius);
  if (stroke_width > 0) draw.AddRect(min, max, widgets::to_imgui(stroke), radius, 0, stroke_width);
  const float side = std::clamp(s.font_size, 10.0f, 26.0f);
  icons::paint_icon_centred(draw, icon, ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), side, tint);
  return r;
}

// h is half the extent: 4 gives strokes spanning 8 in each direction.
void paint_cross(ImDrawList& draw, ImVec2 c, float h, ImU32 colour) {
  draw.AddLine(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), colour, 1.4f);
  draw.AddLine(ImVec2(c.x - h, c.y + h), ImVec2(c.x + h, c.y - h), colour, 1.4f);
}

// Points down, or to the right when down is false. The tip lies a little further from c than the
// base: with h = 10 the base is 6 before it and the tip 7 beyond.
void paint_arrow(ImDrawList& draw, ImVec2 c, float h, bool down, ImU32 colour) {
  if (down) {
    draw.AddTriangleFilled(ImVec2(c.x - h, c.y - h * 0.6f), ImVec2(c.x + h, c.y - h * 0.6f), ImVec2(c.x, c.y + h * 0.7f),
                           colour);
  } else {
    draw.AddTriangleFilled(ImVec2(c.x - h * 0.6f, c.y - h), ImVec2(c.x - h * 0.6f, c.y + h), ImVec2(c.x + h * 0.7f, c.y),
                           colour);
  }
}

ImRect paint_toolbar_count_badge(ImDrawList& draw, const ImRect& button, std::uint64_t count, theme::Color32 outline) {
  const std::string text = quillmar::toolbar::badge_text(count);
  const float half_width = quillmar::toolbar::badge_half_width(count);
  // Centred almost on the corner, so part of the badge lies outside the button: for a button from
  // (0, 0) to (26, 26) the centre is (25, 2) and the badge spans -5 to 9 vertically.
  const ImVec2 centre(button.Max.x - 1, button.Min.y + 2);
  const ImRect badge(centre.x - half_width, centre.y - 7, centre.x + half_width, centre.y + 7);
  draw.AddRectFilled(badge.Min, badge.Max, kBadgeRed, 7);
  draw.AddRect(badge.Min, badge.Max, widgets::to_imgui(outline), 7, 0, 1);
  // Set before measuring, as the text is centred by its size in this font.
  const widgets::FontScope font(style::FontWeight::Regular, 9);
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  draw.AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(centre.x - size.x / 2, centre.y - size.y / 2),
               IM_COL32_WHITE, text.c_str());
  return badge;
}

}  // namespace quillmar::views::toolbar
