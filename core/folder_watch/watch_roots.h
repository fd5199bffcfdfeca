#pragma once
// From watched-folder rows to the folders the watcher observes: resolving rows (portable
// ones through the resolver) to reachable roots, telling whether a root's drive is really
// there, and mapping paths between the stored (stable) form and the form under which the
// folder is mounted now (physical).
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "core/folder_watch/root_mounts.h"
#include "core/folder_watch/watch_types.h"
#include "core/folder_watch/watched_folders.h"
#include "platform/filesystem_type.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

// Stored on a row whose folder cannot be reached when the roots are resolved.
inline constexpr std::string_view ROOT_UNREACHABLE_SKIPPED_RESCAN = "监听根目录暂不可访问，已跳过本次重扫";

// Lossy UTF-8 text of `path` without its trailing "/" and "\" (possibly empty).
std::string normalize_path(const std::filesystem::path& path);

// The deepest root whose stable path is `stable_path` or holds it (whole components; the
// later root on a tie); nothing outside every root.
const ResolvedWatchRoot* watch_root_for_stable(const std::vector<ResolvedWatchRoot>& roots,
                                               std::string_view stable_path);
// The physical path of a stable path under the deepest root whose stable path holds it
// (whole components; the later root on a tie); nothing outside every root.
std::optional<std::filesystem::path> physical_watch_path_for_stable(const std::vector<ResolvedWatchRoot>& roots,
                                                                    std::string_view stable_path);
// The mirror: the stable path (normalised) of a physical path.
std::optional<std::string> stable_watch_path_for_physical(const std::vector<ResolvedWatchRoot>& roots,
                                                          const std::filesystem::path& physical_path);
// Whether `path` is a directory now (links followed); false on any error.
bool path_is_directory(const std::filesystem::path& path);

// The folder a root that is a symbolic link points to (links resolved all the way); any
// other path, or a link that leads nowhere, as it is.
std::filesystem::path link_target_of_root(const std::filesystem::path& physical_path);

// Whether `path` is `base` or lies below it, by whole components.
bool physical_path_is_same_or_below(const std::filesystem::path& path, const std::filesystem::path& base);

// The root whose physical path is, or holds, `physical_path` (deepest; later on a tie).
const ResolvedWatchRoot* containing_watch_root(const std::vector<ResolvedWatchRoot>& roots,
                                               const std::filesystem::path& physical_path);

// Whether a root's folder is really there, and which files below it lie on a file system
// that went away. On Linux an absent drive often leaves its mount point behind as an
// empty folder (or a folder that is now on another device), which must not read as
// "every file was deleted". While a root is reachable the mounts it depends on (the one
// that holds it, every one below it: `root_mounts`) are remembered in the library, so
// that they are known after a restart too. A root counts as reachable when its folder is
// a directory and no remembered mount that holds it is missing; a file is offline when a
// remembered mount that holds it is missing.
// Each call may read and write the library: never call it with the database lock held.
class WatchRootMounts {
 public:
  bool reachable(const db::AppDb& db, const std::string& stable_path, const std::filesystem::path& physical_path);
  // A remembered mount (of any root: a mount point is one place) that holds
  // `physical_path` and is not there now.
  std::optional<std::filesystem::path> offline_mount(const db::AppDb& db, const std::filesystem::path& physical_path);
  // Every remembered mount that holds `physical_path` or lies below it and is not there now.
  std::vector<std::filesystem::path> offline_mounts(const db::AppDb& db, const std::filesystem::path& physical_path);
  // The mounts remembered for a root.
  std::vector<std::filesystem::path> remembered_mounts(const db::AppDb& db, const std::string& stable_path);
  // The mounts remembered for the watched folders `stable_paths` that are not there now,
  // each once with the folders (of those given) that remember it, in the order first met.
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> absent_mounts(
      const db::AppDb& db, const std::vector<std::string>& stable_paths);
  // Takes `absent` as the mounts away now: since when each has been away (now for one seen
  // away for the first time); a mount not in it is back and leaves the record, which the
  // library keeps, so that the time survives a restart.
  OfflineSinceRecord note_absent(const db::AppDb& db, const std::set<std::filesystem::path>& absent);
  // The same with the mounts away as `look` finds them, looked at and noted as one step: of
  // two looks, the later one's note is the one kept (a look that read the mount table before
  // a drive came back never writes after one that saw it back). `look` must not note.
  OfflineSinceRecord note_absent_seen(const db::AppDb& db,
                                      const std::function<std::set<std::filesystem::path>()>& look);
  // The mounts a note found back after an earlier one saw them away, whoever noted them
  // (a status read may see a drive go and come back before the watcher looks); kept until
  // a rebuild that reconciles their folders forgets them.
  std::set<std::filesystem::path> returned_mounts() const;
  void forget_returned(const std::set<std::filesystem::path>& mounts);

 private:
  // Reads the library's record when another library (or none) was read last.
  void ensure_loaded(const db::AppDb& db);
  // Writes the newest record; one write at a time.
  void store(const db::AppDb& db);

  mutable std::mutex mutex_;
  std::mutex store_mutex_;
  std::optional<std::filesystem::path> loaded_for_;  // the library the record belongs to
  RootMountRecord mounts_;
  OfflineSinceRecord offline_since_;  // read with the record
  std::set<std::filesystem::path> returned_;
};

// The mount point that holds `path` (the deepest listed one, by whole components).
std::optional<std::filesystem::path> mount_point_holding(const std::filesystem::path& path,
                                                         const std::vector<platform::MountEntry>& mounts);

// Resolves enabled rows to roots, in row order, each stable path once. A row whose folder
// cannot be reached (or whose portable locator cannot be resolved) is stored with its
// error and listed as unavailable; a reachable row is marked active. Never fails.
WatchRootResolution resolve_watch_roots(const app_runtime::AppHandle& app, const db::AppDb& db,
                                        std::vector<db::WatchedFolderRecord> records);

// Whether the root is reachable by the rule above, using the manager's memory of mounts
// when the handle has a manager (a plain directory test otherwise).
bool watch_root_reachable(const app_runtime::AppHandle& app, const std::string& stable_path,
                          const std::filesystem::path& physical_path);

// Whether the stored path (a file or folder below a watched folder) lay on a remembered
// mount that is not there now: its absence is then no delete. `roots` are the roots
// resolved now; a path under none of them is judged at its watched folder's stored path.
// False without a manager.
bool watched_path_offline(const app_runtime::AppHandle& app, const std::vector<ResolvedWatchRoot>& roots,
                          std::string_view stable_path);

}  // namespace quillmar::folder_watch
