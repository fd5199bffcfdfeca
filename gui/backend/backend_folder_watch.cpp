// The watched-folder commands for the settings window and the application shell. The
// backend only supplies the handle and the two shared states; the commands' results and
// error texts pass through unchanged.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/app_db.h"
#include "core/folder_watch/watch_commands.h"
#include "core/folder_watch/watch_manager.h"
#include "core/runtime/app_runtime.h"
#include "gui/backend/backend.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

namespace {

using folder_watch::FolderWatchCleanupResult;
using folder_watch::FolderWatchStatus;

// Runs `command(app, db, manager)` with the states looked up in `app`.
template <typename Command>
auto run_watch_command(const app_runtime::AppHandle& app, Command& command) {
  std::shared_ptr<db::AppDb> db = app.state<db::AppDb>();
  std::shared_ptr<FolderWatchManager> manager = app.state<FolderWatchManager>();
  return command(app, *db, *manager);
}

// The request pattern for one command; a dropped receiver loses only the answer.
template <typename T, typename Command>
Rx<T> spawn_watch_command(const app_runtime::AppHandle& app, const Repaint& repaint, Command command) {
  return spawn_request<T>(repaint, RepaintAfter::Now,
                          [app = app, command = std::move(command)]() mutable { return run_watch_command(app, command); });
}

using StatusResult = Result<FolderWatchStatus>;

}  // namespace

Rx<StatusResult> Backend::spawn_add_watched_folder(std::string path) {
  return spawn_watch_command<StatusResult>(app, repaint, [path = std::move(path)](auto& a, auto& d, auto& m) {
    return folder_watch::folder_watch_add(a, d, m, path);
  });
}

Rx<StatusResult> Backend::spawn_remove_watched_folder(std::string path) {
  return spawn_watch_command<StatusResult>(app, repaint, [path = std::move(path)](auto& a, auto& d, auto& m) {
    return folder_watch::folder_watch_remove(a, d, m, path);
  });
}

Rx<StatusResult> Backend::spawn_set_folder_watch_enabled(bool enabled) {
  return spawn_watch_command<StatusResult>(
      app, repaint, [enabled](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_set_enabled(a, d, m, enabled); });
}

Rx<StatusResult> Backend::spawn_set_watched_folder_enabled(std::string path, bool enabled) {
  return spawn_watch_command<StatusResult>(app, repaint, [path = std::move(path), enabled](auto& a, auto& d, auto& m) {
    return folder_watch::folder_watch_set_path_enabled(a, d, m, path, enabled);
  });
}

Rx<StatusResult> Backend::spawn_pause_folder_watch() {
  return spawn_watch_command<StatusResult>(
      app, repaint, [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_pause(a, d, m); });
}

Rx<StatusResult> Backend::spawn_resume_folder_watch() {
  return spawn_watch_command<StatusResult>(
      app, repaint, [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_resume(a, d, m); });
}

Rx<StatusResult> Backend::spawn_folder_watch_rescan(std::optional<std::vector<std::string>> paths) {
  return spawn_watch_command<StatusResult>(app, repaint, [paths = std::move(paths)](auto& a, auto& d, auto& m) {
    return folder_watch::folder_watch_rescan(a, d, m, paths);
  });
}

Rx<StatusResult> Backend::spawn_folder_watch_sync_pending() {
  clear_import_progress_for_folder_watch();
  return spawn_watch_command<StatusResult>(
      app, repaint, [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_sync_pending(a, d, m); });
}

Rx<Result<FolderWatchCleanupResult>> Backend::spawn_cleanup_stale_watched_folders() {
  return spawn_watch_command<Result<FolderWatchCleanupResult>>(
      app, repaint, [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_cleanup_stale(a, d, m); });
}

StatusResult Backend::pause_folder_watch() {
  auto command = [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_pause(a, d, m); };
  return run_watch_command(app, command);
}

StatusResult Backend::resume_folder_watch() {
  auto command = [](auto& a, auto& d, auto& m) { return folder_watch::folder_watch_resume(a, d, m); };
  return run_watch_command(app, command);
}

StatusResult Backend::folder_watch_status() {
  auto command = [](const app_runtime::AppHandle&, const db::AppDb& d, const FolderWatchManager& m) {
    return folder_watch::folder_watch_status_for(d, m);
  };
  return run_watch_command(app, command);
}

}  // namespace quillmar::backend
