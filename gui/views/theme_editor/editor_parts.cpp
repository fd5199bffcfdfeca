/*
 * Draws and measures text for the theme editor, either at the ImGui cursor through the font and
 * colour stacks or on a draw list with the font looked up directly.
 */
#include "gui/views/theme_editor/editor_parts.h"

#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::theme_editor {
namespace {

// Both callers dereference the font, so a missing one is replaced by ImGui's current font at the
// requested size.
fonts::ScaledFont font_or_default(style::FontWeight weight, float size) {
  fonts::ScaledFont f = widgets::font_for(weight, size);
  if (f.font == nullptr) f = {ImGui::GetFont(), size};
  return f;
}

}  // namespace

void text_line(std::string_view text, float size, theme::Color32 colour, style::FontWeight weight) {
  widgets::FontScope font(weight, size);
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(colour));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

float text_width(std::string_view text, float size, style::FontWeight weight) {
  const fonts::ScaledFont f = font_or_default(weight, size);
  // FLT_MAX and a wrap width of 0 mean the text is never wrapped.
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

void centred_text(ImDrawList& draw, ImVec2 min, ImVec2 max, std::string_view text, float size, theme::Color32 colour,
                  style::FontWeight weight) {
  const fonts::ScaledFont f = font_or_default(weight, size);
  const ImVec2 extent = f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  // Between x 10 and 110, text 40 wide starts at 40. Text larger than the rectangle sticks out
  // equally on both sides.
  const ImVec2 at{(min.x + max.x - extent.x) * 0.5f, (min.y + max.y - extent.y) * 0.5f};
  draw.AddText(f.font, f.size, at, widgets::to_imgui(colour), text.data(), text.data() + text.size());
}

void gap(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

}  // namespace quillmar::views::theme_editor
