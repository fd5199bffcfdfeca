#include "core/folder_watch/watch_follow_ups.h"

#include "core/folder_watch/watch_manager.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::folder_watch {

FolderWatchFollowUps default_follow_ups() {
  FolderWatchFollowUps follow_ups;
  // Nothing is imported or deleted yet: the paths wait in the pending sets (and their
  // rows) for the sync that does.
  follow_ups.run_folder_watch_sync = [](const app_runtime::AppHandle& app, const WatchIdentity& identity,
                                        PendingFolderWatchSync) {
    app.state<FolderWatchManager>()->finish_sync_for_identity(identity, true);
  };
  follow_ups.spawn_incremental_reconciliation = [](const app_runtime::AppHandle&, std::vector<ResolvedWatchRoot>,
                                                   const WatchIdentity&) {};
  follow_ups.run_incremental_reconciliation = [](const app_runtime::AppHandle&, const std::vector<ResolvedWatchRoot>&,
                                                 const WatchIdentity&) {};
  follow_ups.run_periodic_rescan_worker = [](const app_runtime::AppHandle&, std::chrono::seconds, WatchPathSet,
                                             WatchPathSet, Receiver<StopMessage>, const WatchIdentity&) {};
  follow_ups.stable_import_path_for_confirmed_job = [](const app_runtime::AppHandle&, const StableConfirmJob& job,
                                                       const FileStabilitySnapshot&) {
    return std::optional<std::string>(job.stable_path);
  };
  follow_ups.watched_asset_resolves_to_existing_path = [](const app_runtime::AppHandle&, const std::string&,
                                                          const std::string&) { return false; };
  return follow_ups;
}

}  // namespace quillmar::folder_watch
