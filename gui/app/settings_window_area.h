#pragma once
// The settings window's part of the application state: what the window keeps between
// frames (settings_window::SettingsWindowArea), the folder question a "选择文件夹" button
// posted and the folder it is for, and the screenshot preset's scroll to the routing section.
// The window's open flag is the toolbar's `settings_window_open`.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/channel.h"
#include "gui/models/settings_window_state.h"
#include "gui/style/font_catalog.h"
#include "platform/folder_chooser.h"

namespace quillmar::app {

struct SettingsWindowShellArea {
  settings_window::SettingsWindowArea window{};
  std::optional<Receiver<platform::FolderChoice>> folder_question{};
  settings_window::SettingsFolder folder_question_target = settings_window::SettingsFolder::DawDrag;
  // Frames left in which the audio page scrolls to its routing section.
  int scroll_to_section_frames = 0;
  // The toolkit's text-size hooks kept from start-up, so a new text size applies at once.
  std::function<std::optional<float>()> applied_font_size_offset{};
  std::function<void(float)> store_font_size_offset{};
  std::function<void(float)> enlarge_text_styles{};
};

}  // namespace quillmar::app
