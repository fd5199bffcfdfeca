#pragma once
// The theme page's requests over the application: a theme picked by hand (automatic mode
// off), the automatic presets applied at once, layout and grid choices, the text size
// applied to the toolkit at once, the interface font stored, the theme actions (the theme
// editor entered with the window closed, import, export) and the save-as and delete
// dialogs with their outcome lines; and what the page draws from (custom themes, fonts).
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/settings_window_state.h"

namespace quillmar::app {

settings_window::ThemePageData theme_page_data(const QuillmarApp& app);
// Asks for the installed-font list once (the frame polls take it when it arrives).
void poll_theme_page_fonts(QuillmarApp& app);

void pick_theme_by_hand(QuillmarApp& app, FrameContext& frame, const std::string& name);
void set_auto_theme(QuillmarApp& app, FrameContext& frame, bool on);
// The automatic light or dark preset, the list layout, the grid colours and the font.
bool set_theme_page_choice(QuillmarApp& app, FrameContext& frame, settings_window::SettingsChoice which,
                           const std::string& value);
void set_text_size(QuillmarApp& app, FrameContext& frame, std::uint64_t step);
void run_theme_action(QuillmarApp& app, FrameContext& frame, settings_window::ThemeAction action);
// Save-as or delete, whichever dialog is open; a failure keeps it open with the reason.
void confirm_theme_dialog(QuillmarApp& app, FrameContext& frame);
void close_theme_dialog(QuillmarApp& app);

}  // namespace quillmar::app
