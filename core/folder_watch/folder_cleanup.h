#pragma once
// Re-checks every watched folder once and brings its status up to date: 'error' when a
// portable folder cannot be located, 'missing' when it is not an existing directory,
// 'unused' when no visible asset lies under it, and back to 'active' when it has visible
// assets again. Never deletes a watched folder. The run is all or nothing.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// The text stored in `last_error` of a folder that is not an existing directory.
inline constexpr std::string_view WATCHED_FOLDER_MISSING_ERROR = "目录不存在或无法访问";

struct WatchedFolderCleanupCounts {
  uint64_t unavailable = 0;  // folders set to 'error' or 'missing' by this run
  uint64_t unused = 0;       // folders that became 'unused' in this run
  bool operator==(const WatchedFolderCleanupCounts&) const = default;
};

// The current absolute path of a location given as a library root uuid and a path
// relative to that root, or an error text when the root cannot be located.
using LibraryRelativePathResolver =
    std::function<Result<std::string>(const std::string& root_uuid, const std::string& relative_path)>;

// Without a resolver every folder is checked at its stored path, and a missing one is
// switched off. With one, folders with a portable locator are checked where the resolver
// places them; a missing portable folder keeps its switch (its volume may come back).
Result<WatchedFolderCleanupCounts> cleanup_stale_watched_folders_inner(const AppDb& db,
                                                                       const LibraryRelativePathResolver* resolver);
Result<WatchedFolderCleanupCounts> cleanup_stale_watched_folders(const AppDb& db);
Result<WatchedFolderCleanupCounts> cleanup_stale_watched_folders_with_resolver(
    const AppDb& db, const LibraryRelativePathResolver& resolver);

}  // namespace quillmar::db
