#pragma once
// Pushing the open library into the sync folder and pulling one back, the work that
// follows a change of the open library (index rebuild, background maintenance, folder
// watcher), and the sync status of the settings window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "gui/backend/backend_database_snapshot.h"
#include "gui/models/call_options.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime
namespace quillmar::portable_paths {
class PortablePathResolver;
}  // namespace quillmar::portable_paths

namespace quillmar::backend {

// The one answer of a sync request.
struct DatabaseSyncOutcome {
  std::string message;  // the sync's message, or the error text
  std::optional<DatabaseUiSnapshot> snapshot;  // only when a pull reloaded the UI state
  bool conflict = false;
};

// What the settings window shows of the sync; all empty when it cannot be read.
struct DbSyncStatus {
  std::optional<std::string> sync_folder;
  std::string database_name;
  std::optional<std::string> last_synced_at;
  bool operator==(const DbSyncStatus&) const = default;
};

// ---- Post-switch work ---------------------------------------------------------------

// The maintenance after the open library changed: asks for the in-memory index rebuild,
// starts the library's background maintenance and refreshes the folder watcher. The
// handle must carry the AppDb. The first error, else the folder watcher's result.
Result<void> database_post_switch_maintenance(const app_runtime::AppHandle& app);
// Runs it on the calling thread; a failure is only written as a diagnostic line.
void run_post_switch_maintenance(const app_runtime::AppHandle& app);
// Runs it on a detached backend worker.
void spawn_post_switch_maintenance(app_runtime::AppHandle app);

// ---- Sync ---------------------------------------------------------------------------

// A sync's answer as the worker weighs it. The core's push and pull report no clash of
// their own (a clash is settled before, by the name the caller passes), so `conflict`
// is false on that road.
struct DbSyncAnswer {
  std::string message;
  bool conflict = false;
};

// The steps a sync worker takes besides its bookkeeping; db_sync_steps_for gives the
// real ones, tests replace them.
struct DbSyncSteps {
  std::function<Result<DbSyncAnswer>()> sync;
  std::function<std::optional<std::string>()> active_path;
  std::function<void()> refresh_runtime;
  std::function<DatabaseUiSnapshot()> load_snapshot;
  std::function<void()> start_maintenance;
};

DbSyncSteps db_sync_steps_for(const app_runtime::AppHandle& app, std::shared_ptr<db::AppDb> db,
                              std::shared_ptr<portable_paths::PortablePathResolver> resolver, SyncDirection direction,
                              std::optional<std::string> target_name);

// A sync's operation id and start instant, taken when its start event is written.
struct DbSyncStart {
  std::uint64_t operation_id = 0;
  std::chrono::steady_clock::time_point started{};
};

// Takes the next database operation id and writes "database.sync.start".
DbSyncStart record_database_sync_start(SyncDirection direction, ReplaceExisting replace);

// The worker of a sync: runs it, refreshes and reloads after a pull that changed the
// library (or succeeded), writes "database.sync.finish" and answers.
DatabaseSyncOutcome run_db_sync(const DbSyncSteps& steps, SyncDirection direction, DbSyncStart start);

// The sync status of the open library; the empty status when it cannot be read.
DbSyncStatus read_db_sync_status(const app_runtime::AppHandle& app);
// Asks for the sync folder (a chosen one is stored); the status afterwards, also after a
// cancelled chooser; the current status, or the empty one, when the chooser fails.
DbSyncStatus choose_db_sync_folder(const app_runtime::AppHandle& app);

}  // namespace quillmar::backend
