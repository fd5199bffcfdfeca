// Dear ImGui's own parts (text, windows, text fields, selections, buttons, scroll bars)
// follow the theme. Each call starts again from ImGui's stock light or dark colours, so
// nothing of an earlier theme survives a change.
#include <imgui.h>

#include "gui/style/theme.h"

namespace quillmar::theme {
namespace {

ImVec4 to_imgui(Color32 premultiplied) {
  const Color32 c = unmultiply(premultiplied);
  return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

}  // namespace

void Theme::apply_with_accent(ImGuiContext* context, Color32 accent_color) const {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  if (context) ImGui::SetCurrentContext(context);
  ImGuiStyle stock;
  if (is_light) {
    ImGui::StyleColorsLight(&stock);
  } else {
    ImGui::StyleColorsDark(&stock);
  }
  ImGuiStyle& style = ImGui::GetStyle();
  ImVec4* colors = style.Colors;
  for (int i = 0; i < ImGuiCol_COUNT; ++i) colors[i] = stock.Colors[i];

  colors[ImGuiCol_Text] = to_imgui(text_primary);
  colors[ImGuiCol_WindowBg] = to_imgui(surface_root);
  colors[ImGuiCol_ChildBg] = to_imgui(surface_root);
  // The deepest background: behind text fields and other input areas.
  colors[ImGuiCol_FrameBg] = to_imgui(advanced_list_bg);
  colors[ImGuiCol_TextSelectedBg] = to_imgui(list_selected_bg);
  colors[ImGuiCol_Header] = to_imgui(list_selected_bg);
  // The selection's stroke; ImGui 1.86 has no link colour of its own.
  colors[ImGuiCol_NavHighlight] = to_imgui(accent_color);

  // Widgets at rest; scroll handles take the same fills.
  if (const auto thumb = chrome.find("thumb"); thumb != chrome.end()) {
    colors[ImGuiCol_Button] = colors[ImGuiCol_ScrollbarGrab] = to_imgui(thumb->second);
  }
  // Hovered and pressed widgets; without "thumbHover" pressed ones look hovered.
  struct StatePair {
    ImGuiCol hovered, active;
  };
  const StatePair pairs[] = {{ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive},
                             {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive},
                             {ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive},
                             {ImGuiCol_ScrollbarGrabHovered, ImGuiCol_ScrollbarGrabActive}};
  const auto hover = chrome.find("thumbHover");
  for (const auto& pair : pairs) {
    const ImVec4 fill = hover != chrome.end() ? to_imgui(hover->second) : stock.Colors[pair.hovered];
    colors[pair.hovered] = colors[pair.active] = fill;
  }

  // No outline on separators and frame lines, nor on hovered and pressed widgets.
  colors[ImGuiCol_Separator] = ImVec4(0, 0, 0, 0);
  style.FrameBorderSize = 0.0f;

  if (context) ImGui::SetCurrentContext(previous);
}

}  // namespace quillmar::theme
