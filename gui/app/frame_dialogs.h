#pragma once
// The modal dialogs' steps of the frame's window list (frame_windows.cpp): each draws its
// view from the state and then carries out the answers the view gave.
#include "gui/app/frame_context.h"

namespace quillmar::app {

struct QuillmarApp;

void draw_recovery_dialog_step(QuillmarApp& app, FrameContext& frame);
void draw_text_prompt_step(QuillmarApp& app, FrameContext& frame);
// The folder deletion's progress while one runs, else the confirmation.
void draw_deletion_progress_or_confirmation_step(QuillmarApp& app, FrameContext& frame);
void draw_notice_step(QuillmarApp& app, FrameContext& frame);
// The upgrade a library switch started, while it runs (100 ms repaints).
void draw_switch_upgrade_step(QuillmarApp& app, FrameContext& frame);
// The sync name clash. The settings window's library page draws it; until that window
// exists the main window does, above its panels.
void draw_sync_conflict_step(QuillmarApp& app, FrameContext& frame);
// The in-app file dialog, above everything else, while a question is open.
void draw_file_dialog_step(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
