// Phase 16: keyboard shortcut dispatch.
#include "gui/app/app_state.h"
#include "gui/app/frame_steps.h"
#include "gui/app/theme_editor_mode.h"

namespace quillmar::app {

void dispatch_keyboard(QuillmarApp& app, FrameContext& frame) {
  // While the theme editor is open its own keys replace the window's shortcuts.
  if (app.theme.editor.open) {
    handle_theme_editor_shortcuts(app, frame);
    return;
  }
}

}  // namespace quillmar::app
