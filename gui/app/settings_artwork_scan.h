#pragma once
// The artwork scan of the settings window's database page: the missing-cover count and the
// two extractions (missing only, everything after a confirmation) as background jobs, their
// poll (every frame from the main window and from the page) with the finished lines, the
// per-library "nothing left to extract" record ("artwork-missing-scan", written at once),
// and what the page's rows draw from.
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/dialog_state.h"
#include "gui/models/folder_watch_settings.h"

namespace quillmar::app {

void poll_artwork_actions(QuillmarApp& app, backend::RepaintHandle& repaint);
void run_artwork_command(QuillmarApp& app, FrameContext& frame, const settings_window::ArtworkCommand& command);
// The confirmations' effects: each starts its extraction unless one runs.
void start_missing_artwork_extraction(QuillmarApp& app);
void start_all_artwork_extraction(QuillmarApp& app);
dialogs::ConfirmationDialog reload_all_artwork_confirmation();
// The page's part before it draws: a count once per library, the poll, a frame every
// 200 ms while an extraction runs (its progress line).
void database_page_artwork_step(QuillmarApp& app, FrameContext& frame);
settings_window::ArtworkScanPageData artwork_scan_page_data(const QuillmarApp& app);

}  // namespace quillmar::app
