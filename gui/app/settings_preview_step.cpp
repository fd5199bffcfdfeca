#include "gui/app/settings_preview_step.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "gui/app/settings_window.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/views/settings/settings_preview.h"

namespace quillmar::app {

bool theme_editor_previews_settings(const QuillmarApp& app) {
  return app.theme.editor.open && app.theme.editor.page == style::Page::Settings;
}

void draw_settings_preview_step(QuillmarApp& app, FrameContext& frame) {
  const EditorInsets insets = theme_editor_insets(app);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, insets.top));
  ImGui::SetNextWindowSize(ImVec2(std::max(display.x - insets.right, 1.0f), std::max(display.y - insets.top, 1.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  constexpr ImGuiWindowFlags kArea = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBackground;
  ImGui::Begin("theme-editor-settings-preview", nullptr, kArea);
  ImGui::PopStyleVar(2);
  settings_window::SettingsRequests requests;
  views::settings::draw_settings_preview(settings_view(app), requests);
  ImGui::End();
  for (auto& request : requests.take_all()) carry_out_settings_request(app, frame, std::move(request));
}

}  // namespace quillmar::app
