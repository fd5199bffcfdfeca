#pragma once
// The settings window in the frame: opened from the toolbar's settings entry (and the
// screenshot preset), drawn while open, its requests carried out right after it drew
// through the settings setters (settings_setters.h), the routing editor's edits
// (models/settings_window_state.h) and the destructive confirmation before a reset; the
// folder question of a "选择文件夹" button is answered in a later frame.
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/settings_window_state.h"
#include "gui/views/settings/settings_window_view.h"

namespace quillmar::app {

// What the window draws from.
views::settings::SettingsView settings_view(const QuillmarApp& app);
// The window's frame step (step 7 of the windows): nothing while it is closed.
void draw_settings_window_step(QuillmarApp& app, FrameContext& frame);
void carry_out_settings_request(QuillmarApp& app, FrameContext& frame, settings_window::SettingsRequest request);
// The confirmation a reset asks for first.
dialogs::ConfirmationDialog reset_settings_confirmation();
// The shortcuts page: the confirmation before its reset, and the reset itself (every binding
// back to its default, stored through the debounced writer).
dialogs::ConfirmationDialog reset_shortcuts_confirmation();
void reset_shortcut_settings(QuillmarApp& app);
// The capture step of the shortcuts page: the first bindable press of the frame applied,
// refused or cancelling. While a capture runs the window's shortcuts stay quiet.
void capture_shortcut_presses(QuillmarApp& app, const std::vector<shortcuts::Key>& pressed,
                              const shortcuts::Modifiers& modifiers);
bool shortcut_capture_running(const QuillmarApp& app);
// Escape closes the window while it holds the keyboard and nothing in or over it takes the
// key first (a field being edited, an open list or popup, a dialog or prompt over it: each
// of those closes with its own Escape). Whether it closed; the caller then drops the key.
bool close_settings_on_escape(QuillmarApp& app, FrameContext& frame, const std::vector<shortcuts::Key>& pressed,
                              const shortcuts::Modifiers& modifiers);

}  // namespace quillmar::app
