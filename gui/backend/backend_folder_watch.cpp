// The watched-folder commands for the settings window and the application shell. The
// service only supplies the handle and the two shared states; the commands' results and
// error texts pass through unchanged.
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/app_db.h"
#include "core/folder_watch/watch_commands.h"
#include "core/folder_watch/watch_manager.h"
#include "core/runtime/app_runtime.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/folder_watch/watched_folders.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/folder_watch_service.h"
#include "gui/backend/import_service.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

using namespace std::chrono_literals;

namespace {

using folder_watch::FolderWatchCleanupResult;
using folder_watch::FolderWatchStatus;

// Runs `command(app, db, manager)` with the states looked up in `app`.
template <typename Command>
auto run_watch_command(const app_runtime::AppHandle& app, Command& command) {
  // Both shared pointers stay in locals until the command returns, so the database and the manager
  // can't be destroyed under it even if the app drops its own references meanwhile.
  std::shared_ptr<db::AppDb> db = app.state<db::AppDb>();
  std::shared_ptr<FolderWatchManager> manager = app.state<FolderWatchManager>();
  return command(app, *db, *manager);
}

// The request pattern for one command; a dropped receiver loses only the answer.
template <typename T, typename Command>
Rx<T> spawn_watch_command(const app_runtime::AppHandle& app, const Repaint& repaint, Command command) {
  // The closure owns a copy of the handle and the moved command, so it needs nothing from the
  // caller's stack when it runs. It is mutable because run_watch_command takes the command by
  // non-const reference.
  return spawn_request<T>(repaint, RepaintAfter::Now,
                          [app = app, command = std::move(command)]() mutable { return run_watch_command(app, command); });
}

using StatusResult = Result<FolderWatchStatus>;

}  // namespace

FolderWatchService::FolderWatchService(CoreHandles core, ImportService& import)
    : core_(std::move(core)), import_(import) {}

// The threads are told to stop before the scan mark is cleared, so the mark is written once the
// wait for them is over. Neither step needs the other to succeed: with no manager, or with threads
// that outlast the wait, the mark is still cleared.
void FolderWatchService::stop() {
  // The watch threads end before the program does: one still at work while the process
  // exits would use libraries already torn down.
  if (auto manager = core_.app.try_state<FolderWatchManager>(); manager && !manager->stop_for_shutdown(2s)) {
    // Reached when a manager exists and its stop, given two seconds, returned false. The shutdown
    // reports this and goes on instead of waiting longer.
    diagnostic_log_commands::write_stderr("[Quillmar][folder-watch] watch threads still running after the stop");
  }
  // Without a database there is no mark to clear.
  if (!core_.db) return;
  // A failure here ends in the log alone: stop returns nothing, so its caller can't learn of it.
  if (auto cleared = db::try_mark_folder_watch_scan_finished(*core_.db); !cleared) {
    diagnostic_log_commands::write_stderr(
        fmt::format(fmt::runtime(messages::SCAN_MARK_CLEAR_FAILED), cleared.error()));
  }
}

// The path is moved into the command, which then owns it for as long as the request lives; the
// receiver gets the command's new status or its error.
Rx<StatusResult> FolderWatchService::spawn_add_watched_folder(std::string path) {
  return spawn_watch_command<StatusResult>(core_.app, core_.repaint, [path = std::move(path)](auto& a, auto& d, auto& m) {
    return folder_watch::folder_watch_add(a, d, m, path);
  });
}

Rx<StatusResult> FolderWatchService::spawn_remove_watched_folder(std::string path) {
  return spawn_watch_command<StatusResult>(core_.app, core_.repaint, [path = std::move(path)](auto& a, auto& d, auto& m) {
    return folder_watch::folder_watch_remove(a, d, m, path);
  });
}

// The switch becomes a plain bool while the request is built, so the command carries the choice
// made at the time of the call.
Rx<StatusResult> FolderWatchService::spawn_set_folder_watch_enabled(Switch watching) {
  return spawn_watch_command<StatusResult>(
      core_.app, core_.repaint, [enabled = is_on(watching)](auto& a, auto& d, auto& m) {
        return folder_watch::folder_watch_set_enabled(a, d, m, enabled);
      });
}

Rx<StatusResult> FolderWatchService::spawn_set_watched_folder_enabled(std::string path, Switch watching) {
  return spawn_watch_command<StatusResult>(
      core_.app, core_.repaint, [path = std::move(path), enabled = is_on(watching)](auto& a, auto& d, auto& m) {
    return folder_watch::folder_watch_set_path_enabled(a, d, m, path, enabled);
  });
}

Rx<StatusResult> FolderWatchService::spawn_pause_folder_watch() {
  return spawn_watch_command<StatusResult>(
      core_.app, core_.repaint, [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_pause(a, d, m); });
}

Rx<StatusResult> FolderWatchService::spawn_resume_folder_watch() {
  return spawn_watch_command<StatusResult>(
      core_.app, core_.repaint, [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_resume(a, d, m); });
}

// Reads the status and then does the opposite of what it finds, inside one request. The receiver
// gets one of three answers: an error from either step, an empty optional when watching is off, or
// the status after the change.
Rx<Result<std::optional<FolderWatchStatus>>> FolderWatchService::spawn_toggle_folder_watch_pause() {
  using Toggle = Result<std::optional<FolderWatchStatus>>;
  return spawn_watch_command<Toggle>(core_.app, core_.repaint, [](auto& a, auto& d, auto& m) -> Toggle {
    // The status is read when the request runs, not when it is queued, so the direction follows
    // the state at that moment and not what the window last showed.
    StatusResult status = folder_watch::folder_watch_status_for(d, m);
    if (!status) return err(status.error());
    // Watching that is off can be neither paused nor resumed; the empty optional tells this apart
    // from a failure, and nothing is changed.
    if (!status->enabled) return std::optional<FolderWatchStatus>{};
    // For example, enabled with paused = true calls resume, and enabled with paused = false calls
    // pause.
    StatusResult changed = status->paused ? folder_watch::folder_watch_resume(a, d, m)
                                          : folder_watch::folder_watch_pause(a, d, m);
    if (!changed) return err(changed.error());
    return std::optional<FolderWatchStatus>(std::move(*changed));
  });
}

// No list and an empty list stay distinct: the optional reaches the rescan command just as the
// caller gave it.
Rx<StatusResult> FolderWatchService::spawn_folder_watch_rescan(std::optional<std::vector<std::string>> paths) {
  return spawn_watch_command<StatusResult>(core_.app, core_.repaint, [paths = std::move(paths)](auto& a, auto& d, auto& m) {
    return folder_watch::folder_watch_rescan(a, d, m, paths);
  });
}

Rx<StatusResult> FolderWatchService::spawn_folder_watch_sync_pending() {
  // This runs on the calling thread before the request is spawned. Done afterwards, it could wipe
  // progress that the sync itself had already reported. The slot is emptied only if
  // folder_watch_may_clear_import allows it.
  import_.clear_import_progress_for_folder_watch();
  return spawn_watch_command<StatusResult>(
      core_.app, core_.repaint, [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_sync_pending(a, d, m); });
}

Rx<Result<FolderWatchCleanupResult>> FolderWatchService::spawn_cleanup_stale_watched_folders() {
  return spawn_watch_command<Result<FolderWatchCleanupResult>>(
      core_.app, core_.repaint, [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_cleanup_stale(a, d, m); });
}

// Unlike the spawn_ variant, this runs the command on the calling thread and returns its result
// directly, so the caller waits for it and no repaint is requested.
StatusResult FolderWatchService::pause_folder_watch() {
  // The lambda needs a name because run_watch_command takes a non-const reference, which can't
  // bind to a temporary.
  auto command = [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_pause(a, d, m); };
  return run_watch_command(core_.app, command);
}

StatusResult FolderWatchService::resume_folder_watch() {
  auto command = [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_resume(a, d, m); };
  return run_watch_command(core_.app, command);
}

StatusResult FolderWatchService::folder_watch_status() {
  // The status query doesn't use the handle, but the parameter must stay because run_watch_command
  // passes all three arguments to each command.
  auto command = [](const app_runtime::AppHandle&, const db::AppDb& d, FolderWatchManager& m) {
    return folder_watch::folder_watch_status_for(d, m);
  };
  return run_watch_command(core_.app, command);
}

}  // namespace quillmar::backend
