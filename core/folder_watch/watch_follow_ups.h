#pragma once
// The seam between the watcher (manager, event stream, watch worker, confirmations) and
// the work built on top of it: the sync of confirmed changes, the incremental
// reconciliation of roots, the periodic rescan and the choice of what a confirmed change
// imports. The manager calls these and nothing else of that work.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/folder_watch/watch_types.h"
#include "core/portable_paths/portable_paths.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

enum class WatchImportStatus { Completed, Busy, Failed };

// What the import answers for the files of one sync.
struct WatchImportOutcome {
  std::vector<std::string> unreadable_paths;            // failed for good (not audio we can read)
  std::optional<std::vector<std::string>> retry_paths;  // worth retrying; absent: cannot tell which
  WatchImportStatus status = WatchImportStatus::Completed;
};

struct FolderWatchFollowUps {
  // Body of the one sync thread: imports and soft-deletes `work`, then ends the sync
  // through FolderWatchManager::finish_sync_for_identity.
  std::function<void(const app_runtime::AppHandle&, const WatchIdentity&, PendingFolderWatchSync work)>
      run_folder_watch_sync;
  // Imports files and folders of a sync (the import lies above the watcher, which gets it
  // here); unset, the sync leaves its imports pending.
  std::function<WatchImportOutcome(const app_runtime::AppHandle&, std::vector<std::string> paths, bool progress)>
      import_watched_paths;
  // Reconciles `roots` with the catalogue on a thread of its own.
  std::function<void(const app_runtime::AppHandle&, std::vector<ResolvedWatchRoot> roots, const WatchIdentity&,
                     DeleteGuard)>
      spawn_incremental_reconciliation;
  // Reconciles `roots` on the calling thread (the watch worker's rescans).
  std::function<void(const app_runtime::AppHandle&, const std::vector<ResolvedWatchRoot>& roots,
                     const WatchIdentity&)>
      run_incremental_reconciliation;
  // Body of the periodic rescan thread. `unavailable`: stable paths of the roots that are
  // not watched (unreachable, or refused by the stream); `unwatched` is the part of them
  // that is reachable but could not be watched (the system's watch limit), which a tick
  // rescans rather than counting as "come back". Ends on a message or a closed channel.
  std::function<void(const app_runtime::AppHandle&, std::chrono::seconds interval, WatchPathSet unavailable,
                     WatchPathSet unwatched, Receiver<StopMessage> stop, const WatchIdentity&)>
      run_periodic_rescan_worker;
  // What a confirmed stable job imports: a path, or nothing.
  std::function<std::optional<std::string>(const app_runtime::AppHandle&, const StableConfirmJob&,
                                           const FileStabilitySnapshot&)>
      stable_import_path_for_confirmed_job;
  // Whether the asset stored under a vanished stable path now resolves to another
  // existing file (it lives on elsewhere and must not be deleted).
  std::function<bool(const app_runtime::AppHandle&, const std::string& stable_path, const std::string& physical_path)>
      watched_asset_resolves_to_existing_path;
  // The stored path of the asset with this portable locator (the catalogue's query side
  // answers it); unset, files are matched by their stored path alone.
  std::function<Result<std::optional<std::string>>(const db::AppDb&, const portable_paths::PortableLocator&)>
      stored_path_for_locator;
};

// The watcher's own work: the pending-change sync, reconciliations, the periodic rescan,
// import targets. Without an import (the import floor supplies it: import_watch_entry.h)
// a sync applies deletes and leaves imports pending.
FolderWatchFollowUps default_follow_ups();

}  // namespace quillmar::folder_watch
