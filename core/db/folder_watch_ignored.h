#pragma once
// Files the folder watcher must not import again while their size and modification time
// are unchanged (`folder_watch_ignored_paths`): the first filling of the table for a
// database that predates it.
#include <string_view>

#include "core/db/sqlite.h"
#include "core/result.h"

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
