/*
 * Shows a floating window around ImGui's colour picker and keeps the chosen colour between frames.
 * open() stores a colour and raises two flags; draw(), called every frame, shows the window while
 * visible_ holds and lets the picker write straight into colour_. The appearing flag lasts for one
 * draw: it centres and focuses the window and keeps Escape from closing it in that frame. Escape,
 * the close button and the done button all end in a true result, so the caller reads the final
 * colour.
 */
#include "gui/widgets/color_picker_panel.h"

#include <imgui_internal.h>

#include <string>

#include "gui/widgets/chrome_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::widgets {
namespace {

constexpr theme::Color32 kCard{0x30, 0x36, 0x3F, 0xFF};
constexpr float kPickerWidth = 240.0f;

}  // namespace

void ColorPickerPanel::open(const PickerRgba& colour, bool shows_alpha) {
  colour_ = colour;
  shows_alpha_ = shows_alpha;
  // With no opacity control the user could not see or change a lower alpha, so {0.2, 0.4, 0.6,
  // 0.5} is kept as {0.2, 0.4, 0.6, 1}.
  if (!shows_alpha_) colour_[3] = 1.0f;
  visible_ = true;
  appearing_ = true;
}

bool ColorPickerPanel::draw(std::string_view title, std::string_view done_label) {
  if (!visible_) return false;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Escape closes the picker as its close button does (the colour chosen so far stays).
  if (!appearing_ && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    visible_ = false;
    return true;
  }
  if (appearing_) {
    // A new edit brings the picker up in the middle of the window, above everything.
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                   viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowFocus();
    appearing_ = false;
  }
  for (const theme_editor::ChromeColour& c : theme_editor::chrome_combo_colours(false)) {
    ImGui::PushStyleColor(c.which, to_imgui(c.colour));
  }
  ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui(kCard));
  ImGui::PushStyleColor(ImGuiCol_TitleBg, to_imgui(kCard));
  ImGui::PushStyleColor(ImGuiCol_TitleBgActive, to_imgui(kCard));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 14));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 5.0f);

  bool changed = false;
  bool open = true;
  // ImGui takes the identity from the part after ###, so a title in another language still names
  // the same window.
  const std::string window_title = std::string(title) + "###quillmar-colour-picker";
  if (ImGui::Begin(window_title.c_str(), &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_AlwaysAutoResize)) {
    // Above the theme editor's layers, which keep their own place.
    widgets::bring_current_window_to_display_front();
    ImGuiColorEditFlags flags = ImGuiColorEditFlags_PickerHueBar | ImGuiColorEditFlags_DisplayRGB |
                                ImGuiColorEditFlags_DisplayHex | ImGuiColorEditFlags_Uint8;
    flags |= shows_alpha_ ? (ImGuiColorEditFlags_AlphaBar | ImGuiColorEditFlags_AlphaPreviewHalf)
                          : ImGuiColorEditFlags_NoAlpha;
    ImGui::SetNextItemWidth(kPickerWidth);
    changed = ImGui::ColorPicker4("##picker", colour_.data(), flags);
    ImGui::Spacing();
    const std::string done(done_label);
    const Response pressed =
        theme_editor::chrome_button(theme_editor::chrome_button_style(theme_editor::kChromePrimary), done,
                                    ImVec2(kPickerWidth, 28));
    // The done button clears the same flag as the title bar's close button, so both take the one
    // closing path below.
    if (pressed.clicked) open = false;
  }
  // End() is due even when Begin() returned false. The pops below must match the pushes: four
  // variables, and 14 combo colours plus three card colours.
  ImGui::End();
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor(3 + static_cast<int>(theme_editor::chrome_combo_colours(false).size()));
  if (!open) {
    visible_ = false;
    changed = true;
  }
  return changed;
}

}  // namespace quillmar::widgets
