#pragma once
// What killed library operations leave behind: the private files of backups, restores,
// sync pushes and pulls whose process no longer runs. Each operation removes them from its
// own folder before it writes; after a start the program removes them from the folders it
// knows.
#include <cstddef>

namespace quillmar::db {
class AppDb;

// Removes the stale private files of those operations from the open library's folder, from
// the sync folder recorded for it (a missing or unreadable record is skipped) and from the
// folders that operations of ended processes recorded as in progress
// (operations_in_progress.h). Files whose writer still runs stay. Never fails; returns how
// many files went.
std::size_t remove_stale_library_operation_leftovers(const AppDb& db);

}  // namespace quillmar::db
