#pragma once
// The theme editor's preview of the settings page: while the editor is open on that page
// the main window shows the settings frame in the area its dock and inspector leave, in
// place of the panels, windows and overlays, so the settings classes can be picked.
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

bool theme_editor_previews_settings(const QuillmarApp& app);
// Draws the preview and carries out what its controls asked for (the editor's operate
// mode lets them be used), as the settings window does.
void draw_settings_preview_step(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
