/*
 * Draws the settings frame in a borderless, unscrolled child that fills the current window, from a
 * kit built afresh on each call, and then the add-bus dialog.
 */
#include "gui/views/settings/settings_preview.h"

#include <imgui.h>

#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::settings {

void draw_settings_preview(const SettingsView& view, SettingsRequests& requests) {
  const SettingsKit kit = build_kit(*view.theme, view.style, view.settings->font_size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, widgets::to_imgui(kit.style(ComponentClass::SettingsContentBg).fill));
  const bool shown = ImGui::BeginChild("settings-preview", ImVec2(0, 0), false,
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  if (shown) draw_settings_frame(kit, view, requests);
  // EndChild must pair with BeginChild even when that returned false, so the frame alone depends
  // on `shown`.
  ImGui::EndChild();
  draw_add_bus_dialog(kit, view, requests);
}

}  // namespace quillmar::views::settings
