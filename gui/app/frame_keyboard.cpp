// Phase 16: keyboard shortcut dispatch.
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/frame_steps.h"
#include "gui/app/keyboard_dispatch.h"
#include "gui/app/keyboard_test_script.h"
#include "gui/app/settings_window.h"
#include "gui/app/theme_editor_mode.h"

namespace quillmar::app {

void dispatch_keyboard(QuillmarApp& app, FrameContext& frame) {
  poll_folder_watch_toggle(app);
  // While the theme editor is open its own keys replace the window's shortcuts.
  if (app.theme.editor.open) {
    handle_theme_editor_shortcuts(app, frame, read_keyboard_input());
    return;
  }
  // A key box of the shortcuts page waiting for a chord takes the keys for itself.
  if (shortcut_capture_running(app)) return;
  KeyboardInput input = read_keyboard_input();
  // The Escape that closes the settings window is theirs alone.
  if (close_settings_on_escape(app, frame, input.pressed, input.modifiers)) std::erase(input.pressed, shortcuts::Key::Escape);
  if (!dialog_holds_the_keys(app)) dispatch_key_presses(app, frame, input);
  run_test_key_script(app, frame);
}

}  // namespace quillmar::app
