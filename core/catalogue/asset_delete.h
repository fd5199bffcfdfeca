#pragma once
// Immediate (hard) deletion of assets and folders the user removes from the library, and
// the records of what was removed by hand (`manual_deleted_paths`), which keep the folder
// watcher from bringing those files back until the user imports them again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// Per-path result of a deletion for a path that names no visible asset (or one already
// deleted earlier in the same call).
inline constexpr std::string_view ASSET_NOT_FOUND_MESSAGE = "未找到素材";
// The folder deletion was given a blank path (or the file-system root).
inline constexpr std::string_view CHOOSE_FOLDER_FIRST_MESSAGE = "请先选择文件夹。";
// The pre-scan binds at most this many paths per statement.
inline constexpr std::size_t IMMEDIATE_DELETE_PRESCAN_CHUNK = 500;

enum class ManualDeletedPathKind { File, Directory };

// One record of `manual_deleted_paths`.
struct ManualDeletedPath {
  std::string path;
  ManualDeletedPathKind kind = ManualDeletedPathKind::File;
  bool operator==(const ManualDeletedPath&) const = default;
};

// "file" or "directory", as stored.
std::string_view manual_deleted_path_kind_text(ManualDeletedPathKind kind);

// Whether `path` lies under `folder`: it begins with `folder` followed by "/" or "\"
// (byte for byte, case-sensitive).
bool path_lies_under(std::string_view path, std::string_view folder);

// Whether the record concerns `path` (both normalised): a file record when it is the
// path or lies under it; a folder record also when the path lies under the folder.
bool manual_deleted_path_concerns(const ManualDeletedPath& entry, std::string_view path);

// Records the normalised path (inside the caller's transaction); a record of the same
// path takes the new kind and a new `updated_at` and keeps its `created_at`. A path that
// normalises to nothing records nothing.
Result<void> mark_manual_deleted_path(const Connection& conn, std::string_view path, ManualDeletedPathKind kind);

// Every record ordered by path; rows of an unknown kind are left out.
Result<std::vector<ManualDeletedPath>> list_manual_deleted_paths(const Connection& conn);

// Hard-deletes the visible assets stored under `paths`: one result per input path, in
// input order (a repeat of a path deleted earlier in the list gets "未找到素材"). A
// failure of the whole batch gives every path the same error and changes nothing.
// Deleted paths are recorded as removed by hand, folder counts follow, and the cached
// waveforms of the deleted assets are dropped after the commit (failures only logged).
std::vector<Result<void>> delete_assets_immediately(const AppDb& db, const std::vector<std::string>& paths);

// Hard-deletes the visible assets stored as `paths` whose files are gone from under them (a
// folder stands at the path now, say), without recording them as removed by hand: a file
// that comes back under the path is imported again. Folder counts follow and the cached
// waveforms are dropped after the commit, as above. Returns how many assets went.
Result<uint64_t> delete_assets_no_longer_files(const AppDb& db, const std::vector<std::string>& paths);

// Hard-deletes every visible asset whose path is the folder or lies under it (exact range
// test, so "%" and "_" in names match only themselves), removes the folder counts of the
// folder and everything under it, and records the folder as removed by hand even when it
// held no assets. Returns the number of assets deleted.
Result<uint64_t> delete_asset_directory_immediately(const AppDb& db, std::string_view folder);

// The records that concern at least one of the watched folders, ordered by path.
Result<std::vector<ManualDeletedPath>> manual_deleted_paths_for_watch_roots(const AppDb& db,
                                                                           const std::vector<std::string>& roots);

// Removes the records that concern at least one of the paths the user is importing, so
// the imported files are watched again. Returns the number of records removed.
Result<uint64_t> clear_manual_deleted_paths_for_import(const AppDb& db, const std::vector<std::string>& paths);

}  // namespace quillmar::db
