#pragma once
// What a file that changed on disk means for the catalogue: whether it needs an import
// and under which stored path, whether the user removed it by hand or the watcher gave up
// on it, and whether an asset whose file vanished lives on somewhere else. Shared by the
// sync, the reconciliation and the confirmations; plus the pruning of pending imports
// that a user import made unnecessary.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/catalogue/asset_delete.h"
#include "core/folder_watch/ignored_paths.h"
#include "core/folder_watch/watch_types.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

// Ignored entries by their path.
using IgnoredPathIndex = std::map<std::string, db::FolderWatchIgnoredPath, std::less<>>;

IgnoredPathIndex index_ignored_paths(std::vector<db::FolderWatchIgnoredPath> entries);

// Whether an entry covers `path`: a folder entry when the path is it or lies under it, a
// file entry when its text is exactly the path.
bool path_is_manual_delete_excluded(std::string_view path, const std::vector<db::ManualDeletedPath>& entries);

// Whether the stable path, else the physical path, is ignored with exactly this size and
// time (an absent value matches only an absent one).
bool ignored_watch_path_matches(const IgnoredPathIndex& ignored, std::string_view stable_path,
                                std::string_view physical_path, std::optional<std::int64_t> file_size,
                                std::optional<std::int64_t> file_mtime);

// Nothing to import, or the stored path to import the file under; an error text when a
// catalogue read fails. `key_path` is the stored form, `file_path` the file on disk now.
// A stored signature without nanoseconds that otherwise matches gains them here.
Result<std::optional<std::string>> watch_import_target_for_file(const app_runtime::AppHandle& app,
                                                                std::string_view key_path,
                                                                const std::filesystem::path& file_path,
                                                                const FileStabilitySnapshot& snapshot);

// What a confirmed stable job imports: a folder as a whole (unless hidden), a file when it
// needs it; a failed signature check imports the file anyway.
std::optional<std::string> stable_import_path_for_confirmed_job(const app_runtime::AppHandle& app,
                                                                const StableConfirmJob& job,
                                                                const FileStabilitySnapshot& snapshot);

// Whether the asset stored under `stable_path` resolves, through its portable locator, to
// another existing regular file than the vanished `physical_path`. Any failure: false.
bool watched_asset_resolves_to_existing_path(const app_runtime::AppHandle& app, const std::string& stable_path,
                                             const std::string& physical_path);

}  // namespace quillmar::folder_watch
