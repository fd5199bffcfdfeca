#pragma once
// The toolbar's part of the application state: the search field's menu and focus, its
// last known selection and the edits asked of it, and the windows and menus its
// navigation buttons open (held here until those windows and menus draw themselves).
// The committed search, its input, its history and the scope live with the list
// (`ListArea`, `ListRoadArea`), whose query they drive.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "gui/models/toolbar_state.h"

namespace quillmar::app {

struct ToolbarArea {
  bool search_history_open = false;
  bool search_focus_requested = false;
  // What search-term translation typed into the field and what the user had typed.
  std::optional<std::string> search_translation_source{};
  std::optional<std::string> search_translation_display{};
  // The field's selection in characters as it last reported it; none without one.
  std::optional<toolbar::CharRange> search_selection{};
  // An edit action's cursor range and paste, for the field to take on its next frame.
  std::optional<toolbar::CharRange> search_cursor_request{};
  bool search_paste_requested = false;
  // Where cut and copy put their text: the system clipboard through SDL (tests listen).
  std::function<void(const std::string&)> clipboard_writer{};

  // The windows and menus the navigation opens.
  bool settings_window_open = false;
  bool plugin_picker_transient = false;
  float plugin_picker_anchor_x = 0;
  float plugin_picker_anchor_y = 0;
  std::optional<toolbar::ToolbarMenu> open_menu{};
  float menu_x = 0;
  float menu_y = 0;
  // Under the library button, where the window opens the library menu itself.
  float database_menu_anchor_x = 0;
  float database_menu_anchor_y = 0;
  // Unread notifications the settings button counts (its folder-watch dot reads the
  // watcher's pending count, `FolderWatchArea::pending_count`).
  std::uint64_t unread_notifications = 0;
};

}  // namespace quillmar::app
