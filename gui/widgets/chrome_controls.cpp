/*
 * Draws buttons and drop-downs in one fixed dark palette held as constants here. A button takes a
 * complete ResolvedStyle, which a scope applies around a single ImGui button. Drop-downs instead
 * use a table of ImGui colours, either written into an ImGuiStyle to stay or pushed for one combo
 * and popped again. Both controls hand back a Response read from the last ImGui item, so nothing
 * may be submitted between the control and that read.
 */
#include "gui/widgets/chrome_controls.h"

#include <imgui_internal.h>

#include "gui/widgets/toolkit_colour.h"

namespace quillmar::theme_editor {
namespace {

constexpr Color32 kText{0xF1, 0xF3, 0xF6, 0xFF};
constexpr Color32 kIdleFill{0x26, 0x2B, 0x33, 0xFF};
constexpr Color32 kIdleStroke{0x4C, 0x54, 0x5F, 0xFF};
constexpr Color32 kBlue{0x6E, 0xA8, 0xFE, 0xFF};
// Opaque forms of 2E 34 3D FF and 27 60 59 59.
constexpr Color32 kHoverFill{0x2E, 0x34, 0x3D, 0xFF};
constexpr Color32 kTeal{0x44, 0x9D, 0x92, 0xFF};
// Alpha 4D is 77 of 255, about 30%, so the background shows through this fill.
constexpr Color32 kOnFill{0x21, 0x32, 0x4C, 0x4D};
constexpr Color32 kDisabledFill{0x17, 0x1A, 0x1F, 0x99};
constexpr Color32 kDisabledText{0x55, 0x59, 0x5F, 0x80};
constexpr Color32 kDisabledStroke{0x26, 0x2A, 0x30, 0x80};
constexpr Color32 kPlayedText{0xF5, 0xC8, 0x42, 0xFF};
constexpr Color32 kTagColour{0xE0, 0xE7, 0xEA, 0xFF};
constexpr Color32 kNone{0, 0, 0, 0};

struct KindColours {
  Color32 fill, text, stroke;
};
// On and primary look the same; a kind without a case of its own gets the idle colours.
KindColours kind_colours(std::uint8_t kind) {
  switch (kind) {
    case kChromeOn:
    case kChromePrimary:
      return {kOnFill, kText, kBlue};
    case kChromeDisabled:
      return {kDisabledFill, kDisabledText, kDisabledStroke};
    default:
      return {kIdleFill, kText, kIdleStroke};
  }
}

}  // namespace

// The kind picks the resting fill, text and stroke. Hovering keeps that text and stroke but swaps
// the fill, so an "on" button goes from translucent blue to the opaque hover fill. kChromeDisabled
// changes colours only; input is blocked by the enabled argument of chrome_button.
ResolvedStyle chrome_button_style(std::uint8_t kind) {
  const KindColours k = kind_colours(kind);
  ResolvedStyle s;
  s.fill_gradient.reset();
  s.fill = k.fill;
  s.text_color = k.text;
  s.stroke_color = k.stroke;
  s.stroke_width = 1;
  s.corner_radius = 6;
  s.font_size = 12;
  s.padding = {8, 4};
  s.box_size = {0, 0};
  s.hover_fill = kHoverFill;
  s.hover_text = k.text;
  s.hover_stroke = k.stroke;
  s.hover_stroke_width = 1;
  s.hover_shadow_color = kNone;
  s.hover_shadow_blur = 0;
  s.hover_shadow_offset = {0, 0};
  s.selected_fill = kTeal;
  s.selected_text = kText;
  s.played_text = kPlayedText;
  s.selected_stroke = kBlue;
  s.selected_stroke_width = 0;
  s.selected_shadow_color = kNone;
  s.selected_shadow_blur = 0;
  s.selected_shadow_offset = {0, 0};
  s.tag_color = kTagColour;
  s.selected_tag_color = kNone;
  s.row_height = 30;
  s.highlight = 0;
  s.opacity = 1;
  s.scale = s.hover_scale = s.selected_scale = 1;
  s.shadow_color = kNone;
  s.shadow_blur = 0;
  s.shadow_offset = {0, 0};
  s.pressed_fill = kTeal;
  s.pressed_text = kText;
  s.pressed_stroke = kBlue;
  s.focus_fill = kHoverFill;
  s.focus_text = kText;
  s.focus_stroke = kBlue;
  s.disabled_fill = kDisabledFill;
  s.disabled_text = kDisabledText;
  s.disabled_stroke = kDisabledStroke;
  s.hover_shadow_enabled = false;
  s.selected_shadow_enabled = false;
  s.font_weight = style::FontWeight::Regular;
  return s;
}

// Both variants list the same 14 entries and differ only in the three hovered ones. In a popup
// these equal PopupBg, so a hovered row blends into the list.
std::array<ChromeColour, 14> chrome_combo_colours(bool popup) {
  // ImGui has one border colour for every state and for windows: the idle stroke.
  const Color32 hovered = popup ? kIdleFill : kHoverFill;
  return {{{ImGuiCol_Text, kText},
           {ImGuiCol_Border, kIdleStroke},
           {ImGuiCol_FrameBg, kIdleFill},
           {ImGuiCol_Button, kIdleFill},
           {ImGuiCol_FrameBgHovered, hovered},
           {ImGuiCol_ButtonHovered, hovered},
           {ImGuiCol_HeaderHovered, hovered},
           {ImGuiCol_FrameBgActive, kTeal},
           {ImGuiCol_ButtonActive, kTeal},
           {ImGuiCol_HeaderActive, kTeal},
           {ImGuiCol_Header, kTeal},
           {ImGuiCol_TextSelectedBg, kTeal},
           {ImGuiCol_NavHighlight, kText},
           {ImGuiCol_PopupBg, kIdleFill}}};
}

void apply_chrome_combo_style(ImGuiStyle& style) {
  for (const ChromeColour& c : chrome_combo_colours(false)) {
    style.Colors[c.which] = ImGui::ColorConvertU32ToFloat4(widgets::to_imgui(c.colour));
  }
  // ImGui draws a frame's border only when this size is above zero.
  style.FrameBorderSize = 1;
  style.PopupBorderSize = 1;
}

Response chrome_button(const ResolvedStyle& style, std::string_view text, ImVec2 size, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const Response r = widgets::styled_scope(style, [&] {
    // ImGui needs a terminated string, which a string_view does not promise. The label also forms
    // the ImGui id, so equal texts in one id scope need different "##" suffixes.
    const std::string label(text);
    const bool pressed = ImGui::Button(label.c_str(), size);
    Response out = widgets::last_item_response();
    // ImGui's own result decides the click, which includes keyboard activation and stays false
    // while disabled.
    out.clicked = pressed;
    return out;
  });
  ImGui::EndDisabled();
  return r;
}

namespace {
// Keeps pushes and pops balanced over a scope; a copy would pop the same entries twice.
class ChromeColours {
 public:
  explicit ChromeColours(bool popup) {
    for (const ChromeColour& c : chrome_combo_colours(popup)) ImGui::PushStyleColor(c.which, widgets::to_imgui(c.colour));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1.0f);
  }
  ~ChromeColours() {
    ImGui::PopStyleVar(2);
    // The array size is fixed at 14, so the count also fits the popup variant.
    ImGui::PopStyleColor(static_cast<int>(chrome_combo_colours(false).size()));
  }
  ChromeColours(const ChromeColours&) = delete;
  ChromeColours& operator=(const ChromeColours&) = delete;
};
}  // namespace

Response ChromeCombo::show(const std::function<void()>& contents) const {
  ChromeColours closed(false);
  // Applies to the next item only; zero or less leaves ImGui's default width.
  if (width_ > 0) ImGui::SetNextItemWidth(width_);
  // The identity names the combo and is never shown.
  const std::string id = "##" + identity_;
  if (ImGui::BeginCombo(id.c_str(), selected_text_.c_str())) {
    {
      // This scope must close before EndCombo, because ImGui expects colours pushed inside a popup
      // window to be popped there.
      ChromeColours popup(true);
      contents();
    }
    ImGui::EndCombo();  // gives the combo back as the last item
  }
  // Describes the combo box, not the row picked; contents has to report a choice itself.
  return widgets::last_item_response();
}

}  // namespace quillmar::theme_editor
