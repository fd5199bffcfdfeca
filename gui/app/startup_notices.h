#pragma once
// What start-up and a library change tell the user through action notices (action_notices.h):
// the library that could not be opened (with the empty library that took its place, or with
// no library at all), the imports the last run left unfinished, and a waveform cache that
// cannot be opened, once per library.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/db/library_check.h"
#include "gui/app/app_state.h"
#include "gui/backend/backend_waveform_requests.h"
#include "gui/backend/import_service.h"

namespace quillmar::app {

// Start-up fell back to a new empty library: which library could not be opened, why, where
// the original is kept; the library list or the empty library. Imports wait meanwhile.
void report_library_open_failure(QuillmarApp& app, const db::LibraryOpenFailure& failure);

// What is known when no library could be opened: `attempted` the file start-up tried
// (none: the one it opens by default, looked up now), the error, and the other libraries
// of its folder.
LibraryUnavailable library_unavailable(const std::optional<std::filesystem::path>& attempted, std::string error);
// No library is open: says which could not be and why, offers the folder's other
// libraries, a retry and a new library elsewhere. Nothing is imported without a library.
void report_library_unavailable(QuillmarApp& app, LibraryUnavailable unavailable);

// One notice per run the last program did not finish: what it imported, what not, and its
// folders to import again.
void report_unfinished_import_runs(QuillmarApp& app, const std::vector<db::UnfinishedImportRun>& runs);

// The open library's waveform cache cannot be opened: said once per library.
void report_waveform_cache_trouble(QuillmarApp& app, const backend::WaveformCacheTrouble& trouble);

// A rollback journal left beside a library was set aside rather than played back into it
// (or played back on a copy with the library's bytes kept): what was done and where each
// file is.
void report_left_journal_outcome(QuillmarApp& app, const db::LeftJournalOutcome& outcome);

// What the open library has to tell: the journals set aside on the way to it, the runs
// left unfinished and a waveform cache that cannot be opened (start-up, and after every
// change of the library).
void collect_library_notices(QuillmarApp& app);

// "2026-12-19 16:51" in the system's time zone for a stored UTC time "YYYY-MM-DD HH:MM:SS";
// the text unchanged when it does not read as one.
std::string local_time_of_stored_utc(const std::string& stored);

}  // namespace quillmar::app
