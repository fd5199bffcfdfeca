#pragma once
// The settings frame drawn inside the theme editor's preview instead of a window of its
// own: the same header, navigation, page and footer, filling the current window, so the
// editor can pick and restyle the settings classes where the user sees them.
#include "gui/views/settings/settings_window_view.h"

namespace quillmar::views::settings {

// The frame over the current window's content region; the view's style context records
// what it paints when the editor previews the settings page.
void draw_settings_preview(const SettingsView& view, SettingsRequests& requests);

}  // namespace quillmar::views::settings
