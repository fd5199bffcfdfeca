#pragma once
// The folder watcher's soft deletions: files that vanished under a watched folder keep
// their asset rows (with tags, ratings and play counts) for a day, marked with
// `deleted_at` and `deletion_source` = 'folder_watch', so a restore or a re-import can
// bring them back; after 1440 minutes they are purged. A hard limit refuses to mark more
// than QUILLMAR_WATCH_SOFT_DELETE_LIMIT assets at once, so an unreachable watched root
// never empties the library in one stroke.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/folder_watch/watch_types.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

inline constexpr std::string_view FOLDER_WATCH_DELETION_SOURCE = "folder_watch";
inline constexpr uint64_t DEFAULT_WATCH_SOFT_DELETE_LIMIT = 10000;
// Above this many candidates a soft delete writes a warning line.
inline constexpr uint64_t WATCH_SOFT_DELETE_WARNING_THRESHOLD = 1000;
// Watcher soft deletions older than this are purged.
inline constexpr int64_t WATCHED_SOFT_DELETE_PURGE_MINUTES = 1440;
// Restore windows are clamped to 1..1440 minutes.
inline constexpr int64_t WATCHED_RESTORE_WINDOW_MAX_MINUTES = 1440;

// QUILLMAR_WATCH_SOFT_DELETE_LIMIT, read on every call: trimmed, an optional "+" and
// decimal digits. Unset, unparsable (negative, text, overflow, empty) or 0 gives 10000.
uint64_t watched_soft_delete_hard_limit();

// An expired watcher soft deletion, as the purge sees it before deleting it for good.
struct WatchedSoftDeletedAsset {
  std::string id;
  std::string path;
  std::optional<std::string> root_uuid;      // set when the asset has a portable locator
  std::optional<std::string> relative_path;  // path relative to its library root
  // The deepest watched folder (any status) that holds the path, when one does.
  std::optional<std::string> watch_root;
};

// Whether the storage that holds an asset is currently reachable. The purge deletes only
// assets for which this answers true: an unplugged drive must never cost the user the
// tags, ratings and play counts of everything on it.
using AssetRootReachable = std::function<bool(const WatchedSoftDeletedAsset&)>;

// The default reachability test, from the stored path alone. The asset's anchor folder is
// its watch root when it has one, else its library root folder (the path without its
// relative path), else its parent folder. The storage counts as reachable when the anchor
// is an existing directory (links followed) that is not empty: a removable volume that is
// not mounted leaves either no mount folder or an empty one. Assets with a portable
// locator are judged by the same rule until a resolver of library roots is passed in its
// place (one that answers false when the root cannot be resolved to an existing folder).
bool asset_root_reachable_on_disk(const WatchedSoftDeletedAsset& asset);

// Deletes for good the watcher's soft deletions older than 1440 minutes whose storage is
// reachable (`reachable`, empty: `asset_root_reachable_on_disk`); runs inside the caller's
// transaction. Returns the number of rows deleted. Tags, metadata values and playback
// statistics go with them through the schema's cascades.
Result<uint64_t> purge_expired_watched_soft_deleted_assets(const Connection& conn,
                                                           const AssetRootReachable& reachable = {});

// Soft-deletes every visible asset under `path` in a transaction of its own, after the
// purge. More than the hard limit of candidates: nothing is marked, the watched folders
// that are or contain the path get status 'error', and the error
// "soft delete batch too large path=<path> count><limit>" is returned. A path that
// normalises to nothing (blank, "/") would cover the whole library: it marks nothing and
// returns 0. With `guard` UserConfirmed (the user confirmed this mass delete) the hard
// limit does not apply.
Result<uint64_t> soft_delete_assets_under_path_on_conn(
    const Connection& conn, std::string_view path, const AssetRootReachable& reachable = {},
    folder_watch::DeleteGuard guard = folder_watch::DeleteGuard::Enforce);

// The number of visible assets stored as `path` or under it (0 for a path that normalises
// to nothing).
Result<uint64_t> count_visible_assets_under_path(const AppDb& db, std::string_view path);

struct SoftDeleteForDatabaseResult {
  bool written = false;  // false: `database_path` is no longer the open database
  uint64_t count = 0;
  bool operator==(const SoftDeleteForDatabaseResult&) const = default;
};

// The soft delete, only while `database_path` is still the open database file (compared
// component by component). On an error the watched folders that are or contain `path`
// get status 'error' with the error text (best effort) and the error is returned.
Result<SoftDeleteForDatabaseResult> soft_delete_assets_under_path_for_database(
    const AppDb& db, const std::filesystem::path& database_path, std::string_view path,
    const AssetRootReachable& reachable = {}, folder_watch::DeleteGuard guard = folder_watch::DeleteGuard::Enforce);

// The stored paths of the watcher's soft deletions of the last `window_minutes` (clamped
// to 1..1440) under the enabled watched folders, narrowed to `scope` when it is given and
// not blank, without those the user deleted by hand; ordered by path. Purges first.
Result<std::vector<std::string>> recent_watched_soft_deleted_candidates(const AppDb& db,
                                                                        const std::optional<std::string>& scope,
                                                                        int64_t window_minutes,
                                                                        const AssetRootReachable& reachable = {});

// Clears the watcher's soft deletion of each path (rows deleted by another source, or
// live, are left alone) and raises the folder counts. Returns the number restored.
Result<uint64_t> restore_recent_watched_soft_deleted_candidates(const AppDb& db,
                                                                const std::vector<std::string>& paths);

// Where the file of a stored asset path is now: the absolute path, or an error text when
// its location cannot be resolved (for example a library root that is not connected).
using AssetLocationResolver = std::function<Result<std::filesystem::path>(const std::string& stored_path)>;

// The location of an asset without a resolver of portable roots: its stored path.
Result<std::filesystem::path> stored_asset_location(const std::string& stored_path);

// Restores the recent candidates whose file exists again as a regular file at the
// location `resolve` gives. An unresolvable candidate is skipped with the line
// "[Quillmar][folder-watch] skipped restore path=<path> reason=<error>"; a missing file is
// skipped silently. Returns the number restored.
Result<uint64_t> restore_recent_watched_soft_deleted_assets_with_resolver(const AppDb& db,
                                                                          const AssetLocationResolver& resolve,
                                                                          const std::optional<std::string>& scope,
                                                                          int64_t window_minutes,
                                                                          const AssetRootReachable& reachable = {});

}  // namespace quillmar::db
