/*
 * Fills the table of functions through which the watcher starts its syncs, reconciliations and
 * rescans. import_watched_paths and stored_path_for_locator stay empty here, and calling an empty
 * std::function throws, so users of the table have to test those two first.
 */
#include "core/folder_watch/watch_follow_ups.h"

#include "core/folder_watch/import_targets.h"
#include "core/folder_watch/pending_sync.h"
#include "core/folder_watch/periodic_rescan.h"
#include "core/folder_watch/reconciliation.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::folder_watch {

FolderWatchFollowUps default_follow_ups() {
  FolderWatchFollowUps follow_ups;
  follow_ups.run_folder_watch_sync = run_folder_watch_sync;
  follow_ups.spawn_incremental_reconciliation = spawn_incremental_reconciliation;
  // This field's signature has no delete guard, so the lambda fixes it to Enforce; a rescan that
  // goes through here cannot pass UserConfirmed.
  follow_ups.run_incremental_reconciliation = [](const app_runtime::AppHandle& app,
                                                 const std::vector<ResolvedWatchRoot>& roots,
                                                 const WatchIdentity& identity) {
    run_incremental_reconciliation(app, roots, identity, DeleteGuard::Enforce);
  };
  follow_ups.run_periodic_rescan_worker = run_periodic_rescan_worker;
  follow_ups.stable_import_path_for_confirmed_job = stable_import_path_for_confirmed_job;
  follow_ups.watched_asset_resolves_to_existing_path = watched_asset_resolves_to_existing_path;
  return follow_ups;
}

}  // namespace quillmar::folder_watch
