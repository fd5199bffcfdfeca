#include "gui/backend/backend_database_sync.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/folder_watch/watch_manager.h"
#include "core/lifecycle/database_commands.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "gui/backend/library_service.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/database_operations.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

namespace msg = messages;
namespace dbc = database_commands;

namespace {

std::string_view flag_text(bool value) { return value ? "true" : "false"; }
std::string_view direction_text(SyncDirection direction) {
  return direction == SyncDirection::push ? msg::SYNC_DIRECTION_PUSH : msg::SYNC_DIRECTION_PULL;
}

DbSyncStatus status_of(const db::SyncStatusDto& dto) {
  return DbSyncStatus{dto.sync_folder, dto.database_name, dto.last_synced_at};
}

}  // namespace

// ---- Post-switch work ---------------------------------------------------------------

Result<void> database_post_switch_maintenance(const app_runtime::AppHandle& app) {
  auto db = app.state<db::AppDb>();
  db->schedule_asset_memory_index_prewarm(msg::POST_SWITCH_PREWARM_REASON);
  auto handle = dbc::maintenance_app_handle(*db);
  if (!handle) return err(handle.error());
  if (auto started = db->start_background_maintenance(*handle); !started) return err(started.error());
  return folder_watch::refresh(app, *db);
}

void run_post_switch_maintenance(const app_runtime::AppHandle& app) {
  if (auto done = database_post_switch_maintenance(app); !done) {
    diagnostic_log_commands::write_stderr(
        fmt::format(fmt::runtime(msg::POST_SWITCH_MAINTENANCE_FAILED), msg::GUI_DIAGNOSTIC_TAG, done.error()));
  }
}

void spawn_post_switch_maintenance(app_runtime::AppHandle app) {
  spawn_detached([app = std::move(app)] { run_post_switch_maintenance(app); });
}

void LibraryService::spawn_post_switch_maintenance() { backend::spawn_post_switch_maintenance(core_.app); }

void LibraryService::spawn_post_switch_background_work() {
  spawn_detached([app = core_.app, db = core_.db, resolver = core_.path_resolver] {
    refresh_database_path_runtime_logged(app, *db, *resolver);
    run_post_switch_maintenance(app);
  });
}

// ---- Sync ---------------------------------------------------------------------------

DbSyncSteps db_sync_steps_for(const app_runtime::AppHandle& app, std::shared_ptr<db::AppDb> db,
                              std::shared_ptr<portable_paths::PortablePathResolver> resolver, SyncDirection direction,
                              std::optional<std::string> target_name) {
  DbSyncSteps steps;
  steps.sync = [app, direction, target_name = std::move(target_name)]() -> Result<DbSyncAnswer> {
    auto synced = direction == SyncDirection::push ? dbc::database_sync_push_with_target_name(app, target_name)
                       : dbc::database_sync_pull_with_target_name(app, target_name);
    if (!synced) return err(std::move(synced.error()));
    return DbSyncAnswer{std::move(synced->message), false};
  };
  steps.active_path = [db] { return active_database_path(*db); };
  steps.refresh_runtime = [app, db, resolver] { refresh_database_path_runtime_logged(app, *db, *resolver); };
  steps.load_snapshot = [db] { return load_database_ui_snapshot(*db); };
  steps.start_maintenance = [app] { spawn_post_switch_maintenance(app); };
  return steps;
}

DbSyncStart record_database_sync_start(SyncDirection direction, ReplaceExisting replace) {
  DbSyncStart start{next_database_operation_id(), std::chrono::steady_clock::now()};
  record_database_named_event(msg::DATABASE_SYNC_START_EVENT, start.operation_id, msg::DATABASE_SYNC_ACTION,
                              {{"direction", std::string(direction_text(direction))},
                               {"force", std::string(flag_text(replace == ReplaceExisting::yes))}});
  return start;
}

DatabaseSyncOutcome run_db_sync(const DbSyncSteps& steps, SyncDirection direction, DbSyncStart start) {
  const auto before = steps.active_path();
  auto answer = steps.sync();
  const bool path_changed = steps.active_path() != before;
  const bool conflict = answer && answer->conflict;

  DatabaseSyncOutcome outcome;
  outcome.message = answer ? std::move(answer->message) : std::move(answer.error());
  outcome.conflict = conflict;
  if (direction == SyncDirection::pull) {
    steps.refresh_runtime();
    // A pull that failed or clashed without touching the open library leaves the window's
    // state as it is; any other pull has a library to show afresh.
    if ((answer && !conflict) || path_changed) {
      outcome.snapshot = steps.load_snapshot();
      steps.start_maintenance();
    }
  }
  const std::string_view status = conflict ? msg::STATUS_CONFLICT : answer ? msg::STATUS_SUCCESS : msg::STATUS_FAILED;
  record_database_named_event(msg::DATABASE_SYNC_FINISH_EVENT, start.operation_id, msg::DATABASE_SYNC_ACTION,
                              {{"direction", std::string(direction_text(direction))},
                               {"status", std::string(status)},
                               {"conflict", std::string(flag_text(conflict))},
                               {"path_changed", std::string(flag_text(path_changed))},
                               {"snapshot_reloaded", std::string(flag_text(outcome.snapshot.has_value()))},
                               {"duration_ms", std::to_string(clock::elapsed_ms(start.started))}});
  return outcome;
}

DbSyncStatus read_db_sync_status(const app_runtime::AppHandle& app) {
  auto status = dbc::database_sync_status(app);
  return status ? status_of(*status) : DbSyncStatus{};
}

DbSyncStatus choose_db_sync_folder(const app_runtime::AppHandle& app) {
  auto chosen = dbc::database_sync_choose_folder(app);
  return chosen ? status_of(*chosen) : read_db_sync_status(app);
}

Rx<DatabaseSyncOutcome> LibraryService::spawn_db_sync_with_target_name(SyncDirection direction,
                                                                       ReplaceExisting replace,
                                                                       std::optional<std::string> target_name) {
  const auto start = record_database_sync_start(direction, replace);
  auto steps = db_sync_steps_for(core_.app, core_.db, core_.path_resolver, direction, std::move(target_name));
  return spawn_request<DatabaseSyncOutcome>(core_.repaint, RepaintAfter::Now,
                                            [steps = std::move(steps), direction, start] {
                                              return run_db_sync(steps, direction, start);
                                            });
}

DbSyncStatus LibraryService::db_sync_status() { return read_db_sync_status(core_.app); }

Rx<DbSyncStatus> LibraryService::spawn_db_choose_folder() {
  return spawn_request<DbSyncStatus>(core_.repaint, RepaintAfter::Now,
                                     [app = core_.app] { return choose_db_sync_folder(app); });
}

}  // namespace quillmar::backend
