#pragma once
// The database page in the shell: its first-draw reads (the sync status, the waveform
// cache size), the per-frame polls of its folder choice, cache measurement and prune or
// clear (a job that ends without an answer is said as a failure, never left running), the
// page's requests carried out (prune age, prune, the clear that asks first, the folder
// choice, the syncs in either direction and the forced sync after a diverged one), and the
// view data the page draws from. The sync's own answer is taken by poll_database_sync
// (database_actions.h), which offers the forced sync through `note_database_sync_outcome`.
#include <cstdint>
#include <string>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/database_page.h"
#include "gui/models/dialog_state.h"
#include "gui/models/settings_window_state.h"

namespace quillmar::app {

// With a backend, the open library's name, sync folder and last sync, read on the calling
// thread; without one nothing changes.
void refresh_db_status(QuillmarApp& app);
// Once per library while the page is shown: the sync status and the cache size. The
// folder-watch and artwork rows start their own reads.
void database_page_first_draw(QuillmarApp& app);
// The answers of the page's jobs; `shown`: the page is on screen (it then repaints while
// a job runs). Run every frame, so a prune finished while the window was closed still
// empties the player's waveforms.
void poll_database_page(QuillmarApp& app, FrameContext& frame, bool shown);
// A sync's answer as the page sees it: a diverged one offers the forced sync in its
// direction and says so; any other withdraws the offer and reads the status again.
// Returns the line to show.
std::string note_database_sync_outcome(QuillmarApp& app, backend::SyncDirection direction, std::string message,
                                       bool diverged);
// Starts a size measurement unless one runs (and only with a backend).
void start_waveform_cache_measurement(QuillmarApp& app);
// The confirmed full clear, answered like a prune.
void clear_all_waveform_cache(QuillmarApp& app);
dialogs::ConfirmationDialog clear_waveform_cache_confirmation();
// The page's requests.
void set_wave_prune_days(QuillmarApp& app, std::uint32_t days);
void prune_waveform_cache(QuillmarApp& app);
void ask_clear_waveform_cache(QuillmarApp& app);
void choose_sync_folder(QuillmarApp& app);
// 0 pulls from the data disk, 1 pushes to it; through the name-clash check.
void start_page_database_sync(QuillmarApp& app, std::uint8_t direction);
void force_database_sync(QuillmarApp& app);

settings_window::DatabasePageData database_page_data(const QuillmarApp& app);

}  // namespace quillmar::app
