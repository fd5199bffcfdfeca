#pragma once
// What a file that changed on disk means for the catalogue: whether it needs an import
// and under which stored path, whether the user removed it by hand or the watcher gave up
// on it, and whether an asset whose file vanished lives on somewhere else. Shared by the
// sync, the reconciliation and the confirmations; plus the pruning of pending imports
// that a user import made unnecessary.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/catalogue/asset_delete.h"
#include "core/catalogue/asset_file_records.h"
#include "core/portable_paths/portable_paths.h"
#include "core/sqlite/sqlite.h"
#include "core/folder_watch/ignored_paths.h"
#include "core/folder_watch/watch_types.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::portable_paths {
class PortablePathResolver;
}  // namespace quillmar::portable_paths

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

// watch_import_target_for_file for many files: every look-up on one read connection of
// its own (the single-file form opens one per look-up), and what the files share (the
// library roots' locator candidates, the hand-deleted paths) read once, when first
// needed. Stored signatures that only lack their nanoseconds are gathered and given them
// by `refresh_gathered_signatures`, in one transaction. For one thread at a time.
class WatchImportTargetBatch {
 public:
  // Opens the connection; an in-memory library is read on its write connection.
  static Result<WatchImportTargetBatch> open(const app_runtime::AppHandle& app, std::shared_ptr<db::AppDb> db);

  // The same answer as watch_import_target_for_file.
  Result<std::optional<std::string>> target_for_file(std::string_view key_path, const std::filesystem::path& file_path,
                                                     const FileStabilitySnapshot& snapshot);
  // Where the portable path resolver places the asset stored under `key_path` now (the
  // stored path when it has no locator, the path itself when there is no such asset).
  Result<std::filesystem::path> resolved_location(const portable_paths::PortablePathResolver& resolver,
                                                  std::string_view key_path);
  // Gives the rows gathered by target_for_file the nanoseconds of their files. On failure
  // nothing is written and `left`, when given, gets the files concerned (key path, file).
  Result<void> refresh_gathered_signatures(
      std::vector<std::pair<std::string, std::filesystem::path>>* left = nullptr);

 private:
  WatchImportTargetBatch(const app_runtime::AppHandle& app, std::shared_ptr<db::AppDb> db,
                         std::unique_ptr<db::Connection> conn);
  // The asset stored under exactly `trimmed`; the last answer is kept, as the location
  // and the target of one file ask for the same row.
  Result<std::optional<db::AssetFileRecord>> record(const std::string& trimmed);
  Result<bool> ignored(std::string_view path, std::optional<std::int64_t> size, std::int64_t mtime);
  Result<std::optional<std::string>> stored_path_by_locator(const std::filesystem::path& file_path);

  const app_runtime::AppHandle* app_;
  std::shared_ptr<db::AppDb> db_;
  // Nothing: an in-memory library, read on its write connection statement by statement.
  std::unique_ptr<db::Connection> conn_;
  std::optional<db::AssetFileRecordsByPath> records_;
  std::optional<db::FolderWatchIgnoredPathMatcher> ignored_;
  std::optional<std::pair<std::string, std::optional<db::AssetFileRecord>>> last_record_;
  std::optional<portable_paths::FolderRootLocator> locator_;  // empty: no locators this batch
  bool locator_read_ = false;
  std::optional<std::vector<db::ManualDeletedPath>> manual_deletes_;
  struct Refresh {
    std::string key_path;
    std::string stored_path;
    std::filesystem::path file;
  };
  std::vector<Refresh> refresh_;
};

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
