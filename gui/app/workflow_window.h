#pragma once
// The batch metadata editor and the AI metadata translation window from the application's
// side: opening them, drawing the one shown each frame (an in-app window, 1280 × 800, at
// least 1020 × 620), carrying out what their views asked, and the workflow log.
#include <string_view>

#include "gui/app/frame_context.h"

namespace quillmar::app {

struct QuillmarApp;

// The state at start, in the interface language, with the debug switches applied.
void build_workflow_state(QuillmarApp& app);
// The toolbar's editor tab: opens the window in editor mode (an open editor stays as it is).
void open_workflow_editor(QuillmarApp& app);
// The translation tab, the settings page and the file-name command: opens the window in
// translation mode and has the language pair read again.
void open_workflow_translation(QuillmarApp& app);
// The toolbar's buttons: an open window in the button's mode comes to the front;
// otherwise the window opens (or turns) into that mode.
void press_workflow_editor_button(QuillmarApp& app);
void press_workflow_translation_button(QuillmarApp& app);
// Before every drawn frame: the scope and field invariants, the parameters of the chosen
// action, the translation's language pair and histories, the editor's debug preview.
void prepare_workflow_state(QuillmarApp& app);
// The batch editor's unwritten edits dropped (its action, parameters and preview), and the
// window closed.
void discard_workflow_edits(QuillmarApp& app);
// Carries out the requests the workflow views pushed.
void carry_out_workflow_requests(QuillmarApp& app);
// Frame step: the editor's answers, then the window while `open` is set, then its requests.
void draw_workflow_window(QuillmarApp& app, FrameContext& frame);
// While the theme editor shows the editor or the translation page, the window's surface is
// drawn in the main window's content area in that mode, its controls only recording where
// they were painted.
bool theme_editor_previews_workflow(const QuillmarApp& app);
void draw_workflow_preview_step(QuillmarApp& app, FrameContext& frame);
// Appends "[hh:mm:ss] message" (UTC) to the workflow log, keeping the 200 newest lines.
void wf_log(QuillmarApp& app, std::string_view message);

}  // namespace quillmar::app
