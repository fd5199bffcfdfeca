#pragma once
// Files the folder watcher must not import again while their size and modification time
// are unchanged (`folder_watch_ignored_paths`): audio that could not be read. A file that
// changed no longer matches its entry and is tried again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// An entry as the watcher reads it (the reason is not read back).
struct FolderWatchIgnoredPath {
  std::string path;
  std::optional<int64_t> file_size;
  std::optional<int64_t> file_mtime;  // whole seconds since the Unix epoch

  bool operator==(const FolderWatchIgnoredPath&) const = default;
};

// An entry to store.
struct FolderWatchIgnoredPathEntry {
  std::string path;
  std::optional<int64_t> file_size;
  std::optional<int64_t> file_mtime;
  std::string reason;
};

// Every entry, ordered by path bytes.
Result<std::vector<FolderWatchIgnoredPath>> list_folder_watch_ignored_paths(const AppDb& db);
// Whether `path` (exactly as given) is listed with this size and time; an absent value
// matches only an entry stored without one.
Result<bool> folder_watch_ignored_path_matches(const AppDb& db, std::string_view path, std::optional<int64_t> file_size,
                                               std::optional<int64_t> file_mtime);
// The same with one statement prepared once, for a batch of paths on one connection; the
// connection outlives it.
class FolderWatchIgnoredPathMatcher {
 public:
  static Result<FolderWatchIgnoredPathMatcher> prepare(const Connection& conn);
  Result<bool> matches(std::string_view path, std::optional<int64_t> file_size, std::optional<int64_t> file_mtime);

 private:
  explicit FolderWatchIgnoredPathMatcher(Statement stmt) : stmt_(std::move(stmt)) {}
  Statement stmt_;
};
// Stores each entry under its path trimmed of surrounding white space (blank paths are
// skipped); an existing entry gets the new size, time and reason and keeps its creation
// time. One transaction; an empty list does not touch the database.
Result<void> upsert_folder_watch_ignored_paths(const AppDb& db,
                                               const std::vector<FolderWatchIgnoredPathEntry>& entries);
// Removes the entries of the paths exactly as given. One transaction; an empty list does
// not touch the database.
Result<void> remove_folder_watch_ignored_paths(const AppDb& db, const std::vector<std::string>& paths);

}  // namespace quillmar::db
