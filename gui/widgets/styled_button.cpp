#include "gui/widgets/styled_button.h"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "gui/widgets/toolkit_colour.h"

namespace quillmar::widgets {

Response styled_fixed_size_button(const ResolvedStyle& s, ImVec2 size, const StyledButtonLabel& label, bool flat) {
  return styled_scope(s, [&] {
    // Inside the style's scope, so the flat strokes and the label's look end with the button.
    FontScope font(label.weight, std::max(s.font_size, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(label.colour));
    if (flat) ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    const std::string text(label.text);
    const bool pressed = ImGui::Button(text.c_str(), size);
    if (flat) ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    Response out = last_item_response();
    out.clicked = pressed;
    return out;
  });
}

}  // namespace quillmar::widgets
