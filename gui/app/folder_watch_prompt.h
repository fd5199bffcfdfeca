#pragma once
// The folder watcher as the window follows it: its change events move the counters, raise
// or update the sync prompt by the acknowledged-count rule and write the status text; the
// prompt's two buttons (ignore, sync now); and the status-line record of the player panel.
#include <cstdint>
#include <optional>

#include "gui/app/app_state.h"
#include "gui/backend/backend_events.h"
#include "gui/backend/repaint.h"

namespace quillmar::app {

// Shows the prompt for the pending count unless the user already answered that many, a
// sync runs or an import is on screen; hides it at 0.
void maybe_open_folder_watch_prompt(QuillmarApp& app);
// A pending count the watcher reported (a change event or a status read): the count is
// taken, the answered count never stays above it, and the prompt closes at 0, follows the
// count while shown and opens for more than was answered (not while a sync runs or an
// import is on screen).
void apply_pending_folder_watch_count(QuillmarApp& app, std::uint64_t pending);
// The prompt's "ignore": the count is remembered as answered; the changes stay queued.
void ignore_folder_watch_changes(QuillmarApp& app);
// The prompt's and the settings window's "sync now": starts one sync of what is pending.
void sync_pending_folder_watch_changes(QuillmarApp& app, backend::RepaintHandle& repaint, Instant now);
// One "quillmar-folder-watch-changed" event (the backend drain's step).
void apply_folder_watch_change(QuillmarApp& app, const backend::FolderWatchChanged& change, Instant now);
// Ends the sync job when its answer arrives (an error becomes the status text).
void poll_folder_watch_sync_job(QuillmarApp& app);
// The record the player panel's status line draws: a sync's progress or its finished
// line, else the drives away; none when there is nothing of these.
FolderWatchTransportStatus folder_watch_transport_status(const QuillmarApp& app, Instant now);

}  // namespace quillmar::app
