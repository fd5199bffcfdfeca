/*
 * Carries out the settings commands: each makes its change in the database, in the manager or in
 * both, then answers with a status read afresh from the two. A command that alters the stored
 * folders or the stored switch writes first, because the manager is then told to apply what is
 * stored. The first step that fails ends the command with its error, and earlier writes stay: a
 * folder already added remains stored if the manager then fails. Rescan and sync obtain the
 * runtime identity before they hand over work, so that the work is tied to it.
 */
#include "core/folder_watch/watch_commands.h"

#include <system_error>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/folder_watch/folder_cleanup.h"
#include "core/folder_watch/reconciliation.h"
#include "core/folder_watch/root_registration.h"
#include "core/folder_watch/watch_events.h"
#include "core/folder_watch/watch_manager.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/path_utils.h"

namespace quillmar::folder_watch {

namespace {

// The stored switch, handed to the manager (which rebuilds when anything changed).
Result<void> apply_stored_switch(const app_runtime::AppHandle& app, const db::AppDb& db, FolderWatchManager& manager) {
  // Read from the database and not taken from the caller, so adding or removing a folder while
  // watching is off leaves it off.
  auto enabled = db::folder_watch_enabled(db);
  if (!enabled) return err(enabled.error());
  return manager.set_enabled(app, db, *enabled);
}

// Only the step's error matters here; its value is dropped, whatever its type. The step is an
// argument and so has run before this body starts, which is why the status already shows its
// effect.
template <typename Step>
Result<FolderWatchStatus> then_status(Result<Step> step, const db::AppDb& db, FolderWatchManager& manager) {
  if (!step) return err(step.error());
  return folder_watch_status_for(db, manager);
}

}  // namespace

Result<FolderWatchStatus> folder_watch_status_for(const db::AppDb& db, FolderWatchManager& manager) {
  FolderWatchStatus status;
  auto enabled = db::folder_watch_enabled(db);
  if (!enabled) return err(enabled.error());
  status.enabled = *enabled;
  auto folders = db::list_watched_folders(db);
  if (!folders) return err(folders.error());
  status.watched_folders = std::move(*folders);
  // One view supplies both `running` and `paused`, so the two agree with each other. The pending
  // count is asked for separately and may belong to a slightly later moment.
  const FolderWatchRuntimeView view = manager.view();
  // `enabled` above is the stored wish, while this is the manager's actual state: with the switch
  // on but no live watcher, the answer is enabled = true, running = false.
  status.running = view.enabled && !view.paused && view.watching;
  status.paused = view.paused;
  status.pending_count = manager.pending_count();
  auto offline = offline_mounts_for_status(db, manager);
  if (!offline) return err(offline.error());
  status.offline_mounts = std::move(*offline);
  return status;
}

Result<FolderWatchStatus> folder_watch_add(const app_runtime::AppHandle& app, const db::AppDb& db,
                                           FolderWatchManager& manager, std::string_view path) {
  const std::string trimmed(text::trim_unicode_white_space(path));
  std::error_code error;
  // The error_code overload returns false where the other would throw, so an unreadable path gets
  // the same answer as a missing one. A path of nothing but white space is empty after trimming
  // and ends here too.
  if (trimmed.empty() || !std::filesystem::is_directory(trimmed, error)) return err(std::string(WATCH_FOLDER_NOT_FOUND));
  if (path_utils::is_overly_broad_watch_root(trimmed)) return err(std::string(WATCH_FOLDER_TOO_BROAD));
  auto locator = watch_locator_for_path(app, db, trimmed);
  if (!locator) return err(locator.error());
  // The locator is worked out from the path's own bytes; only the text to be stored goes through
  // to_valid.
  if (auto added = db::add_watched_folder_with_locator(db, utf8::to_valid(trimmed), watched_locator(*locator)); !added) {
    return err(added.error());
  }
  return then_status(apply_stored_switch(app, db, manager), db, manager);
}

Result<FolderWatchStatus> folder_watch_remove(const app_runtime::AppHandle& app, const db::AppDb& db,
                                              FolderWatchManager& manager, std::string_view path) {
  // The path goes on as given, with no trimming and no look at the disk, so a folder whose drive
  // is away is not refused here.
  if (auto removed = db::remove_watched_folder(db, path); !removed) return err(removed.error());
  return then_status(apply_stored_switch(app, db, manager), db, manager);
}

Result<FolderWatchStatus> folder_watch_set_path_enabled(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                        FolderWatchManager& manager, std::string_view path,
                                                        bool enabled) {
  if (auto set = db::set_watched_folder_enabled(db, path, enabled); !set) return err(set.error());
  return then_status(apply_stored_switch(app, db, manager), db, manager);
}

Result<FolderWatchStatus> folder_watch_set_enabled(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                   FolderWatchManager& manager, bool enabled) {
  // Stored before the manager acts, since later commands re-apply the stored value and would
  // otherwise undo this one.
  if (auto stored = db::set_folder_watch_enabled(db, enabled); !stored) return err(stored.error());
  return then_status(manager.set_enabled(app, db, enabled), db, manager);
}

Result<FolderWatchStatus> folder_watch_pause(const app_runtime::AppHandle& app, const db::AppDb& db,
                                             FolderWatchManager& manager) {
  // The stored switch is not written here: the status takes `paused` from the manager and
  // `enabled` from the database, so both can be true at once.
  return then_status(manager.set_paused(app, db, true), db, manager);
}

Result<FolderWatchStatus> folder_watch_resume(const app_runtime::AppHandle& app, const db::AppDb& db,
                                              FolderWatchManager& manager) {
  return then_status(manager.set_paused(app, db, false), db, manager);
}

Result<FolderWatchStatus> folder_watch_rescan(const app_runtime::AppHandle& app, const db::AppDb& db,
                                              FolderWatchManager& manager,
                                              const std::optional<std::vector<std::string>>& paths) {
  auto enabled = db::folder_watch_enabled(db);
  if (!enabled) return err(enabled.error());
  // Only the stored switch is tested; a pause does not refuse the rescan at this point.
  if (!*enabled) return err(std::string(WATCHING_IS_OFF));
  auto identity = ensure_runtime_identity(app, db, manager);
  if (!identity) return err(identity.error());
  std::vector<std::string> roots;
  // A missing list and an empty one both mean every enabled folder. Folders named by the caller
  // are taken as they are, without a check here that they are enabled.
  if (paths && !paths->empty()) {
    roots = *paths;
  } else {
    auto listed = db::list_enabled_watched_folders(db);
    if (!listed) return err(listed.error());
    roots = std::move(*listed);
  }
  WatchRootResolution resolution = classify_rescan_roots(app, db, roots);
  // When no root is left after classification, no reconciliation is started, and the command still
  // succeeds with the current status.
  if (!resolution.roots.empty()) {
    manager.environment().follow_ups.spawn_incremental_reconciliation(app, std::move(resolution.roots), *identity,
                                                                      DeleteGuard::UserConfirmed);
  }
  return folder_watch_status_for(db, manager);
}

Result<FolderWatchStatus> folder_watch_sync_pending(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                    FolderWatchManager& manager) {
  if (manager.pending_count() > 0) {
    auto identity = ensure_runtime_identity(app, db, manager);
    if (!identity) return err(identity.error());
    return then_status(manager.schedule_sync_for_identity(app, *identity, {DeleteGuard::UserConfirmed}), db, manager);
  }
  // With nothing pending no sync is scheduled, so this event gives listeners their answer, with an
  // empty path and zero counts. It is held back while a sync runs, as it would announce the end
  // too early.
  if (!manager.sync_running()) emit_folder_watch_changed(app, "", "synced", 0, 0);
  return folder_watch_status_for(db, manager);
}

Result<FolderWatchCleanupResult> folder_watch_cleanup_stale(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                            FolderWatchManager& manager) {
  // Called on the spot, so that both branches yield one result. The resolver is optional app
  // state; without it the plain cleanup runs.
  Result<db::WatchedFolderCleanupCounts> counts = [&] {
    if (auto resolver = app.try_state<portable_paths::PortablePathResolver>()) {
      return db::cleanup_stale_watched_folders_with_resolver(
          db, [resolver](const std::string& root_uuid, const std::string& relative_path) -> Result<std::string> {
            auto resolved = resolver->resolve_library_relative_path(root_uuid, relative_path);
            if (!resolved) return err(resolved.error());
            // The same conversion that add applies to the path it stores.
            return utf8::to_valid(resolved->native());
          });
    }
    return db::cleanup_stale_watched_folders(db);
  }();
  if (!counts) return err(counts.error());
  if (auto applied = apply_stored_switch(app, db, manager); !applied) return err(applied.error());
  auto status = folder_watch_status_for(db, manager);
  if (!status) return err(status.error());
  // Filled by position: `unavailable` becomes missing_count and `unused` becomes unused_count.
  return FolderWatchCleanupResult{std::move(*status), counts->unavailable, counts->unused};
}

}  // namespace quillmar::folder_watch
