#include "gui/views/settings/settings_pages.h"

namespace quillmar::views::settings {

// Stand-ins until the folder-watch and artwork sections are drawn.
void draw_database_folder_watch_rows(const SettingsKit&, const SettingsView&, SettingsRequests&) {}
void draw_database_artwork_rows(const SettingsKit&, const SettingsView&, SettingsRequests&) {}

}  // namespace quillmar::views::settings
