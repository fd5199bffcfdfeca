#pragma once
// The modal dialogs' steps of the frame's window list (frame_windows.cpp): each draws its
// view from the state and then carries out the answers the view gave.
#include <cstdint>
#include <functional>

#include "gui/app/frame_context.h"

namespace quillmar::app {

struct QuillmarApp;

void draw_recovery_dialog_step(QuillmarApp& app, FrameContext& frame);
void draw_text_prompt_step(QuillmarApp& app, FrameContext& frame);
// The overlay while a plug-in editor is being opened.
void draw_plugin_editor_opening_step(QuillmarApp& app, FrameContext& frame);
// The folder deletion's progress while one runs, else the confirmation.
void draw_deletion_progress_or_confirmation_step(QuillmarApp& app, FrameContext& frame);
void draw_notice_step(QuillmarApp& app, FrameContext& frame);
// The upgrade a library switch started, while it runs (100 ms repaints).
void draw_switch_upgrade_step(QuillmarApp& app, FrameContext& frame);
// The sync name clash. The settings window's library page draws it; until that window
// exists the main window does, above its panels.
void draw_sync_conflict_step(QuillmarApp& app, FrameContext& frame);
// Whether one of the dialogs here or an action notice is up, or a folder deletion or a
// switch's upgrade runs:
// the folder-watch prompt waits while any is (beside the import overlay and the settings
// window, which their own parts know).
bool library_modal_up(const QuillmarApp& app);
// The folder-watch prompt with `pending` queued changes; the answer goes to `ignore`
// (Escape, a click outside, "忽略") or `sync_now`. The prompt's state and its rules belong
// to the folder watching's part of the shell, which calls this from its window step.
struct FolderWatchPromptActions {
  std::function<void(QuillmarApp&)> ignore{};
  std::function<void(QuillmarApp&)> sync_now{};
};
void draw_folder_watch_prompt_step(QuillmarApp& app, std::uint64_t pending, FolderWatchPromptActions actions);
// The in-app file dialog, above everything else, while a question is open.
void draw_file_dialog_step(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
