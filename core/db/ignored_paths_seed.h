#pragma once
// The one-time seed of the folder watcher's ignored paths from earlier import failures,
// run by the schema upgrade (the ignored-path store itself lives in core/folder_watch).
#include <string_view>

#include "core/base/result.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {

// Whether an import failure's error text says the file's audio cannot be read (as
// opposed to a passing problem such as a missing permission). Compared after trimming
// white space and lower-casing ASCII letters.
bool failure_marks_unreadable_audio(std::string_view error);

// Lists the unreadable-audio failures of the newest folder-watch import run that had
// failures (and of every folder-watch run created in the same second) as ignored paths,
// with each file's current size and modification time (NULL when they cannot be read).
// An existing entry for the same path is replaced whole. Runs once per database, inside
// the schema upgrade's transaction; opens none of its own.
Result<void> seed_folder_watch_ignored_paths_from_latest_failures(const Connection& conn);

}  // namespace quillmar::db
