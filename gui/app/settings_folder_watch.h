#pragma once
// Folder watching from the settings window: one function applies every answer of the
// watcher (status or error) to the counters, the prompt and the status line; the poll of
// the running clean-up and action (every frame from the drain, and from the database page
// and the dialog); the rows' commands; the database page's first read; and what the page
// and the dialog draw from. One action and one clean-up run at a time: while either runs,
// the commands that would start another are refused (the view shows them disabled).
#include <string_view>

#include "core/base/result.h"
#include "core/folder_watch/watch_commands.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/folder_watch_settings.h"

namespace quillmar::app {

// `success_text` (translated; may be empty) becomes the status line when a status arrives.
void apply_folder_watch_result(QuillmarApp& app, const Result<folder_watch::FolderWatchStatus>& result,
                               std::string_view success_text);
// Clean-up first, then the action, then the folder question of "添加监听目录…"; a job that
// ends without an answer says so. Asks for a frame 80 ms later while one runs.
void poll_folder_watch_action(QuillmarApp& app, backend::RepaintHandle& repaint);
// An action or a clean-up (or the add question) runs.
bool folder_watch_action_busy(const QuillmarApp& app);
void run_folder_watch_command(QuillmarApp& app, FrameContext& frame, const settings_window::FolderWatchCommand& command);
// The database page's part before it draws: the status read once per library, the poll,
// a frame 80 ms later while a sync of pending changes runs.
void database_page_folder_watch_step(QuillmarApp& app, FrameContext& frame);
// While the dialog is open: the poll, and the status read while none is loaded (or the
// watcher reported changes since).
void folder_watch_dialog_step(QuillmarApp& app, FrameContext& frame);

settings_window::FolderWatchStatusRow folder_watch_status_row(const folder_watch::FolderWatchStatus& status);
// Reads the status again when the watcher told of a drive that went or came back, so the
// database page, the dialog and the player's line show the drives away at once.
void refresh_folder_watch_drives(QuillmarApp& app);
settings_window::FolderWatchPageData folder_watch_page_data(const QuillmarApp& app, Instant now);

#ifdef QUILLMAR_TEST_HOOKS
// Test builds only: QUILLMAR_TEST_FOLDER_WATCH ("page" or "dialog") opens the database page
// with three watched folders (one missing, one switched off) and three pending changes;
// "page-offline" and "dialog-offline" add a drive away below the first folder, and
// "player-offline" shows the main window with that drive away and a play on it refused.
void apply_folder_watch_test_preset(QuillmarApp& app);
#endif

}  // namespace quillmar::app
