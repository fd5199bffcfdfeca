#pragma once
// The folder watcher's way into the import: one call imports the new or changed files of
// a pending-change sync under the source "folder-watch", with the same one-run flag,
// records and events as the user's import, runs the post-import work in line, and tells
// the watcher which files may be retried and which are permanently unreadable.
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_watch/watch_follow_ups.h"
#include "core/import/import_commands.h"
#include "core/import/import_run.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::import_commands {

// Whether a failure with this error text is worth retrying: every text but those saying
// the file is not readable audio (an empty text included).
bool is_retryable_watcher_failure(std::string_view error);

// The answer for a run that ended (its retry flag, kept failures and failed count) over
// `requested_paths`: failed with the retry set when the run asks for a retry, else
// completed with an empty one; the non-retryable failures as unreadable paths.
WatcherImportOutcome watcher_import_outcome_from_run(const std::vector<std::string>& requested_paths,
                                                     const ImportRunOutcome& run);

// Imports `paths` for the watcher through the shared import envelope (import_run.h) and
// blocks until the run and its post-import work are done. Busy when another import holds
// the one-run flag. Progress events only when `progress_enabled`.
WatcherImportOutcome import_audio_paths_from_watcher_with_progress_outcome(const app_runtime::AppHandle& app,
                                                                           std::vector<std::string> paths,
                                                                           bool progress_enabled,
                                                                           const ImportRunHooks& hooks = {});

// The entry as the folder watcher's sync calls it, answered in the watcher's terms.
folder_watch::WatchImportOutcome import_watched_paths(const app_runtime::AppHandle& app, std::vector<std::string> paths,
                                                      bool progress_enabled, const ImportRunHooks& hooks = {});

// Makes this entry the import of the watcher's sync. The watcher lies below the import,
// so whoever builds the FolderWatchManager hands it over this way.
void use_watcher_import_entry(folder_watch::FolderWatchFollowUps& follow_ups, ImportRunHooks hooks = {});

}  // namespace quillmar::import_commands
