/*
 * Draws a dropdown button and, while its popup is open, the option list beneath it. ImGui holds
 * the open state under an id derived from the button's, so nothing is kept here between frames.
 * Each call reads that state, adds and paints the button, opens the popup on a click, then runs
 * the list, whose clicked row travels back up as the picked index. Colours are chosen separately
 * from painting, as a plain value computed from the style and the button's state. The combo box
 * scope at the end is independent of this path and only pushes and pops ImGui style entries.
 */
#include "gui/widgets/dropdown.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cfloat>

#include "core/base/text.h"
#include "gui/widgets/control_parts.h"
#include "gui/widgets/repaint_wish.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::widgets {
namespace {

constexpr float kTextInset = 10;
constexpr float kLabelRoom = 42;  // the label's inset and the arrow's place
constexpr float kSelectedRowRadius = 4;
constexpr float kMinArrowSize = 11;
constexpr std::uint8_t kSettingsOverlayAlpha = 24;
constexpr const char* kArrowClosed = "\u25BC";
constexpr const char* kArrowOpen = "\u25B2";

// Font and size are passed explicitly, so the font ImGui has current does not matter. The end
// pointer is needed because a string_view need not be zero-terminated.
void draw_text(const fonts::ScaledFont& f, ImVec2 at, Color32 colour, std::string_view text) {
  if (f.font == nullptr) return;
  ImGui::GetWindowDrawList()->AddText(f.font, f.size, at, to_imgui(colour), text.data(), text.data() + text.size());
}

ImVec2 text_size(const fonts::ScaledFont& f, std::string_view text) {
  if (f.font == nullptr) return {0, 0};
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0, text.data(), text.data() + text.size());
}

// "▼" or "▲" right-aligned at `right_mid`; a triangle of the glyph's size when the bold
// font has no such glyph.
void paint_arrow(float size, bool open, ImVec2 right_mid, Color32 colour) {
  const fonts::ScaledFont f = font_for(style::FontWeight::Bold, size);
  const char* arrow = open ? kArrowOpen : kArrowClosed;
  // The lookup without fallback matters: the ordinary one would return the font's replacement
  // glyph, and the triangle below would never be used.
  if (f.font != nullptr && f.font->FindGlyphNoFallback(open ? 0x25B2 : 0x25BC) != nullptr) {
    const ImVec2 box = text_size(f, arrow);
    draw_text(f, ImVec2(right_mid.x - box.x, right_mid.y - box.y * 0.5f), colour, arrow);
    return;
  }
  const float w = size * 0.62f;
  const float h = size * 0.5f;
  const float top = right_mid.y - h * 0.5f;
  const float bottom = right_mid.y + h * 0.5f;
  const ImVec2 left{right_mid.x - w, open ? bottom : top};
  const ImVec2 right{right_mid.x, open ? bottom : top};
  const ImVec2 tip{right_mid.x - w * 0.5f, open ? top : bottom};
  // Clockwise on screen either way, so the anti-aliased edge lies outside.
  if (open) {
    ImGui::GetWindowDrawList()->AddTriangleFilled(right, left, tip, to_imgui(colour));
  } else {
    ImGui::GetWindowDrawList()->AddTriangleFilled(left, right, tip, to_imgui(colour));
  }
}

void paint_button(const DropdownArgs& a, const Response& r, bool open) {
  const ResolvedStyle& s = a.style;
  const DropdownLook look = dropdown_look(s, open, r.enabled, r.hovered, r.focused);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  ImVec2 min = r.min;
  ImVec2 max = r.max;
  // Only the painted copy is scaled. The response keeps the layout rectangle, so the clickable
  // area and the popup's position do not move when hovering enlarges the button.
  scale_about_centre(min, max, look.size_factor);
  paint_shadow(draw, min, max, look.shadow, s.corner_radius);
  if (look.style_fill) {
    paint_style_fill(draw, min, max, s);
  } else if (!is_transparent(look.fill)) {
    draw.AddRectFilled(min, max, to_imgui(look.fill), rounded_radius(s.corner_radius));
  }
  if (look.stroke_width > 0) {
    // AddRect centres its line on the path, so moving the path in by half the width keeps the
    // border inside the button: a 2 point stroke is inset by 1.
    const float half = look.stroke_width * 0.5f;
    draw.AddRect(ImVec2(min.x + half, min.y + half), ImVec2(max.x - half, max.y - half), to_imgui(look.stroke),
                 rounded_radius(s.corner_radius), 0, look.stroke_width);
  }
  const float label_size = look.size_factor * s.font_size;
  const float mid = (min.y + max.y) * 0.5f;
  const fonts::ScaledFont label_font = font_for(s.font_weight, std::max(label_size, 1.0f));
  if (label_font.font != nullptr) {
    // An unscaled button 120 wide leaves 78 points for the label; longer text is shortened before
    // it can reach the arrow.
    const std::string shown = truncate_to_width(label_font.font, label_font.size, a.label, max.x - min.x - kLabelRoom);
    draw_text(label_font, ImVec2(min.x + kTextInset, mid - text_size(label_font, shown).y * 0.5f), look.text, shown);
  }
  paint_arrow(dropdown_arrow_size(label_size), open, ImVec2(max.x - kTextInset, mid), look.text);
  // Painted last, so it tints the label and arrow as well, and over the unscaled rectangle.
  if (a.hover_overlay && a.hover_overlay->a != 0 && r.enabled && r.hovered) {
    draw.AddRectFilled(r.min, r.max, to_imgui(*a.hover_overlay), rounded_radius(s.corner_radius));
  }
}

// One option's row; true when it was clicked.
bool option_row(const DropdownArgs& a, std::size_t i, float width) {
  const ResolvedStyle& s = a.style;
  // All rows share the id text "option", so the index is what keeps their ids apart, even when two
  // options have the same text.
  ImGui::PushID(static_cast<int>(i));
  const Response r = allocate_exact(ImVec2(width, kDropdownRowHeight), "option", Sense::Click);
  ImGui::PopID();
  if (shows_option_tooltip(a.tooltips, i)) tooltip(r, a.tooltips[i]);
  // An empty optional equals no index, and an index past the end matches no row, so both leave the
  // list without a highlight.
  const bool selected = a.selected == i;
  const float factor = selected ? s.selected_scale : 1.0f;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  if (selected) {
    ImVec2 min = r.min;
    ImVec2 max = r.max;
    scale_about_centre(min, max, factor);
    draw.AddRectFilled(min, max, to_imgui(s.selected_fill), kSelectedRowRadius);
    if (s.selected_stroke_width > 0) {
      const float half = s.selected_stroke_width * 0.5f;
      draw.AddRect(ImVec2(min.x + half, min.y + half), ImVec2(max.x - half, max.y - half), to_imgui(s.selected_stroke),
                   kSelectedRowRadius, 0, s.selected_stroke_width);
    }
  }
  const fonts::ScaledFont f = font_for(s.font_weight, std::max(factor * s.font_size, 1.0f));
  if (f.font != nullptr) {
    // The 20 is the text inset on both sides; the floor of 1 keeps the width positive in very
    // narrow lists.
    const std::string shown = truncate_to_width(f.font, f.size, a.options[i], std::max(width - 20, 1.0f));
    const float mid = (r.min.y + r.max.y) * 0.5f;
    draw_text(f, ImVec2(r.min.x + kTextInset, mid - text_size(f, shown).y * 0.5f),
              selected ? s.selected_text : s.text_color, shown);
  }
  return r.clicked;
}

// The rows in a scroll area at most 240 points high; the index clicked, if any. The area
// holds whole rows only: a row cut by the list's edge would be drawn across the control
// under the list.
std::optional<std::size_t> option_list(const DropdownArgs& a, float width) {
  std::optional<std::size_t> picked;
  const float rows_height = kDropdownRowHeight * static_cast<float>(a.options.size());
  // Eight rows fit: 240 / 28 is 8.57, floored to 8, giving 224 points. Three options need only 84
  // and do not scroll.
  const float most = std::floor(kDropdownListMaxHeight / kDropdownRowHeight) * kDropdownRowHeight;
  // Must come before BeginChild, which takes a height of 0 to mean all the remaining space rather
  // than an empty area.
  if (a.options.empty()) {
    ImGui::Dummy(ImVec2(width, 0));
    return picked;
  }
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::BeginChild("options", ImVec2(width, std::min(rows_height, most)), false);
  // Measured inside the child, so a scrollbar's width is already taken off and rows do not run
  // beneath it.
  const float row_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  for (std::size_t i = 0; i < a.options.size(); ++i) {
    if (option_row(a, i, row_width)) picked = i;
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  return picked;
}

// The open list under the button; the option picked, if any.
std::optional<std::size_t> show_popup(const DropdownArgs& a, ImGuiID popup_id, const Response& button, float width,
                                      bool close_now) {
  std::optional<std::size_t> picked;
  ImGui::SetNextWindowPos(ImVec2(button.min.x, button.max.y + kDropdownGap));
  ImGui::SetNextWindowSize(ImVec2(width, 0));
  // Begin reads the padding, border and background, so they are pushed before it and popped
  // straight after. Popping ahead of the early return keeps the style stacks balanced when the
  // popup is not shown, and the rows do not inherit the values.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(0, 0, 0, 0));
  const bool shown = ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  if (!shown) return picked;
  // Rows must touch, because the list's height is computed as row height times count with no gaps.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  styled_frame(a.style, InnerMargin{}, [&] { picked = option_list(a, width); });
  ImGui::PopStyleVar();
  // Runs after the list is drawn, so a pick made in the closing frame is still returned.
  // CloseCurrentPopup acts on the popup being built and therefore has to precede EndPopup.
  if (close_now || picked || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    ImGui::CloseCurrentPopup();
    request_repaint();
  }
  ImGui::EndPopup();
  return picked;
}

void set_colours(DropdownLook& look, Color32 fill, Color32 text, Color32 stroke) {
  look.fill = fill;
  look.text = text;
  look.stroke = stroke;
}

}  // namespace

DropdownLook dropdown_look(const ResolvedStyle& s, bool open, bool enabled, bool hovered, bool focused) {
  DropdownLook look;
  if (open && enabled) {
    set_colours(look, s.focus_fill, s.focus_text, s.focus_stroke);
  } else if (enabled && hovered) {
    set_colours(look, s.hover_fill, s.hover_text, s.hover_stroke);
  } else if (enabled && focused) {
    set_colours(look, s.focus_fill, s.focus_text, s.focus_stroke);
  } else if (enabled) {
    set_colours(look, s.fill, s.text_color, s.stroke_color);
    // Makes paint_button use the style's own fill painter; the flat fill set above is then not
    // used.
    look.style_fill = true;
  } else {
    set_colours(look, s.disabled_fill, s.disabled_text, s.disabled_stroke);
  }
  // Decided apart from the colours: an open, hovered button has focus colours with the hover
  // stroke width, scale and, if enabled, shadow. A disabled one keeps the normal values.
  const bool lit = enabled && hovered;
  look.stroke_width = lit ? s.hover_stroke_width : s.stroke_width;
  look.size_factor = lit ? s.hover_scale : 1.0f;
  look.shadow = lit && s.hover_shadow_enabled ? hover_shadow(s) : normal_shadow(s);
  return look;
}

float dropdown_arrow_size(float label_size) { return std::max(label_size, kMinArrowSize); }

bool shows_option_tooltip(std::span<const std::string> tooltips, std::size_t index) {
  // The bounds test comes first, as the tooltip span may be shorter than the options or empty.
  return index < tooltips.size() && !text::trim_unicode_white_space(tooltips[index]).empty();
}

// Depends on the current window and id stack, so the same key gives another id elsewhere.
ImGuiID dropdown_id(std::string_view key) {
  return ImGui::GetCurrentWindow()->GetID(key.data(), key.data() + key.size());
}

// Hashed from the button's id alone, not the id stack, so the result is the same wherever it is
// computed.
ImGuiID dropdown_popup_id(ImGuiID button_id) { return ImHashStr("popup", 0, button_id); }

DropdownResult database_dropdown_impl(ImGuiID id, const DropdownArgs& args) {
  const ImGuiID popup_id = dropdown_popup_id(id);
  // The state before this frame's click. It decides whether the click opens the list or closes it,
  // so it must be read before OpenPopupEx.
  const bool open = ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None);
  const float width = std::max(args.width, 1.0f);
  DropdownResult out;
  out.response = allocate_exact(ImVec2(width, kDropdownHeight), id, Sense::Click);
  const Response& r = out.response;
  if (r.enabled && r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  paint_button(args, r, open);
  if (r.clicked) {
    // The button was already painted with the earlier state, so another frame is needed for its
    // arrow and colours to catch up.
    request_repaint();
    if (!open) ImGui::OpenPopupEx(popup_id);
  }
  // Asked again rather than reusing the earlier value, so a list opened by this click appears in
  // the same frame.
  if (ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) {
    out.picked = show_popup(args, popup_id, r, width, r.clicked && open);
  }
  return out;
}

Color32 settings_hover_overlay_color(Color32 appearance_colour) {
  // The given colour's own alpha is dropped.
  return theme::premultiply({appearance_colour.r, appearance_colour.g, appearance_colour.b, kSettingsOverlayAlpha});
}

std::array<ColourSetting, 11> combo_popup_colours(const ResolvedStyle& s) {
  return {{{ImGuiCol_Text, s.text_color},
           {ImGuiCol_PopupBg, s.fill},
           {ImGuiCol_Border, s.stroke_color},
           {ImGuiCol_FrameBg, s.fill},
           {ImGuiCol_Header, s.selected_fill},
           {ImGuiCol_TextSelectedBg, s.selected_fill},
           {ImGuiCol_NavHighlight, s.selected_text},
           {ImGuiCol_Button, s.fill},
           {ImGuiCol_ButtonHovered, s.fill},
           {ImGuiCol_FrameBgHovered, s.fill},
           {ImGuiCol_HeaderHovered, s.fill}}};
}

// Scopes must end in the reverse order of their creation, since ImGui's style stacks are last in,
// first out.
ComboPopupStyle::ComboPopupStyle(const ResolvedStyle& s) {
  for (const auto& [which, colour] : combo_popup_colours(s)) ImGui::PushStyleColor(which, to_imgui(colour));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, std::max(s.stroke_width, 0.0f));
}

ComboPopupStyle::~ComboPopupStyle() {
  ImGui::PopStyleVar();
  // The count comes from the table's return type, so it follows a change in the table's length.
  // The call inside decltype is never run.
  ImGui::PopStyleColor(static_cast<int>(std::tuple_size_v<decltype(combo_popup_colours(ResolvedStyle{}))>));
}

}  // namespace quillmar::widgets
