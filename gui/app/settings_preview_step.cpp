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
  begin_theme_editor_preview_area(app, "theme-editor-settings-preview", ImGuiWindowFlags_NoBackground);
  settings_window::SettingsRequests requests;
  views::settings::draw_settings_preview(settings_view(app), requests);
  ImGui::End();
  for (auto& request : requests.take_all()) carry_out_settings_request(app, frame, std::move(request));
}

}  // namespace quillmar::app
