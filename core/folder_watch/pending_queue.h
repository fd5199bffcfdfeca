#pragma once
// The folder watcher's pending queue (`folder_watch_pending`): paths waiting for an
// import or for removal from the catalogue, kept in the library database so queued work
// survives a restart. An entry is (path, kind) and is queued at most once per kind; the
// queue order is the time of queuing, then the path.
//
// The watcher's workers may still run for a library the user has switched away from:
// the `_for_database` writes name the database file their work belongs to and write
// only while that file is the open library.
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// The queue in memory: import paths and delete paths, each in queue order.
struct FolderWatchPending {
  std::vector<std::string> imports;
  std::vector<std::string> deletes;

  bool operator==(const FolderWatchPending&) const = default;
};

// Each one transaction on `conn`, rolled back on any failure.

// Queues every path that is not blank, trimmed of surrounding white space; an entry
// already queued keeps its place.
Result<void> add_folder_watch_pending_on_conn(const Connection& conn, const std::vector<std::string>& imports,
                                              const std::vector<std::string>& deletes);
// Removes the entries of the paths exactly as given (not trimmed).
Result<void> remove_folder_watch_pending_on_conn(const Connection& conn, const std::vector<std::string>& imports,
                                                 const std::vector<std::string>& deletes);
// Removes the completed entries and queues the preserved ones, which move to the end of
// the queue when they were among the completed.
Result<void> complete_folder_watch_pending_on_conn(const Connection& conn,
                                                   const std::vector<std::string>& completed_imports,
                                                   const std::vector<std::string>& completed_deletes,
                                                   const std::vector<std::string>& preserved_imports,
                                                   const std::vector<std::string>& preserved_deletes);

Result<FolderWatchPending> list_folder_watch_pending(const AppDb& db);
// No busy retry; two empty lists do not touch the database.
Result<void> remove_folder_watch_pending(const AppDb& db, const std::vector<std::string>& imports,
                                         const std::vector<std::string>& deletes);
// True when written; false, writing nothing, when `database_path` is not the open
// library. With two empty lists: only whether it is. Busy errors are retried 3 times.
Result<bool> add_folder_watch_pending_for_database(const AppDb& db, const std::filesystem::path& database_path,
                                                   const std::vector<std::string>& imports,
                                                   const std::vector<std::string>& deletes,
                                                   const BusyRetrySleep& sleep = sleep_between_busy_attempts);
Result<bool> complete_folder_watch_pending_for_database(const AppDb& db, const std::filesystem::path& database_path,
                                                        const std::vector<std::string>& completed_imports,
                                                        const std::vector<std::string>& completed_deletes,
                                                        const std::vector<std::string>& preserved_imports,
                                                        const std::vector<std::string>& preserved_deletes,
                                                        const BusyRetrySleep& sleep = sleep_between_busy_attempts);

// Whether two paths name the same file by their components: repeated and trailing
// separators and "." components do not count.
bool same_database_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quillmar::db
