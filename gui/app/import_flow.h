#pragma once
// The shell's side of a library import: starting one with a snapshot of the selection,
// turning the backend's progress slot into the overlay's texts and fraction once a frame,
// the search-index phase that may follow, what the list, the selection and the caches do
// when the import ends, and the overlay's buttons (close, cancel, failure report).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/backend/backend_events.h"

namespace quillmar::app {

enum class ImportPostBehavior { none, select_first, keep_selection, show_all };

// Applies only to a finished import that imported something while the list's query
// context stayed what it was at the start.
ImportPostBehavior import_post_behavior_for_progress(std::string_view setting, const backend::ImportProgress& progress,
                                                     std::uint64_t context_at_start, std::uint64_t context_now);
bool import_terminal_should_refresh(const backend::ImportProgress& progress);
// Whether `path` may be one of the files the run imported.
bool may_include_path(const backend::ImportProgress& progress, std::string_view path);
// The overlay's phase line for a record (the scanning line needs the whole seconds since
// the start).
std::string import_phase_text(const backend::ImportProgress& progress, std::uint64_t elapsed_secs);
// "finished", "canceled" and the backend's "failed" for an import that ended by an error.
bool is_terminal_import_phase(std::string_view phase);

// Starts an import of `paths`; false when nothing started: an empty list, one runs
// already, or nothing may be imported now (no library is open, or a notice that holds
// imports back is up), each refusal said where the user looks.
bool do_import(QuillmarApp& app, std::vector<std::string> paths, Instant now);
// Hands `paths` to the import the way a drop does, through the pending import the frame
// starts (phase 14): the one entry for every way a user chooses what to import (the menus'
// folder dialog, a re-import). Several before that frame add up; a frame is asked for.
void queue_import(QuillmarApp& app, std::vector<std::string> paths);
// "导入文件夹…": asks the in-app folder dialog for one or more folders to import; a question
// already open is kept. With no library open, or while a notice holds imports back, it asks
// nothing and says why (`refuse_import_now`).
void choose_folders_to_import(QuillmarApp& app);
// The dialog's answer once there (phase 12): the chosen folders go to `queue_import`; a
// cancel does nothing; a dialog that failed says why in the notice line.
void poll_import_folder_choice(QuillmarApp& app, FrameContext& frame);
// The frame's import phase: the progress slot into the state, the end of a run, the
// automatic close and the search-index phase's readiness check.
void poll_import(QuillmarApp& app, FrameContext& frame);
// Recomputes the remaining time of the index phase.
void update_index_remaining(ImportState& state, Instant now);

// The overlay's close: hides it, clears the progress slot and lets the folder-watch prompt
// open.
void dismiss_import_dialog(QuillmarApp& app);
// The overlay's "取消": stops a running import (the overlay closes itself at its end), or
// closes the overlay when no import runs.
void cancel_or_dismiss_import(QuillmarApp& app);
// The failure report button: opens the report, the outcome in the overlay's notice line.
void open_import_failure_report(QuillmarApp& app);

// The overlay's window step: draws it while an import is shown and carries its buttons out.
void show_import_overlay(QuillmarApp& app, FrameContext& frame);

// Drops what the caches hold of files the run may have imported.
void invalidate_imported_path_caches(QuillmarApp& app, const backend::ImportProgress& progress);
// The show-all reset after an import: every filter and scope cleared, all sounds listed.
void clear_view_for_post_import_show_all(QuillmarApp& app);

}  // namespace quillmar::app
