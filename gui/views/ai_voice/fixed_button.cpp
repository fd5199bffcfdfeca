/*
 * Draws a text button from a copy of the given style, switching to the selected colours when
 * asked, and reports a click only while enabled.
 */
#include "gui/views/ai_voice/fixed_button.h"

#include "gui/widgets/styled_button.h"

namespace quillmar::views::ai_voice {

bool fixed_button(std::string_view label, ImVec2 size, const style::ResolvedStyle& style, bool selected, bool enabled) {
  style::ResolvedStyle s = style;
  if (selected) {
    s.fill = s.selected_fill;
    s.text_color = s.selected_text;
    // Left in place, the normal state's gradient would travel along with the selected fill.
    s.fill_gradient.reset();
  }
  if (!enabled) ImGui::BeginDisabled();
  const auto response = widgets::styled_fixed_size_button(s, size, {label, s.text_color, s.font_weight});
  if (!enabled) ImGui::EndDisabled();
  return enabled && response.clicked;
}

}  // namespace quillmar::views::ai_voice
