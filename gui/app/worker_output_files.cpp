/*
 * Deletes files written by workers and lists the folders the program writes into. The two wrappers
 * that take the application gather their allowed folders from defaults and trimmed settings, then
 * hand them to the general delete_worker_output with a callback that asks library_holds_source.
 * That function runs its checks in a fixed order, folder first, library second and file type last,
 * and the first failing check decides the result. output_folders deletes nothing and only returns
 * a sorted list without repeats.
 */
#include "gui/app/worker_output_files.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/temporary_files.h"
#include "gui/app/app_state.h"
#include "gui/app/channel_previews.h"
#include "gui/backend/backend_playback_render.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;

void log_kept_output(std::string_view why, const std::string& path) {
  diagnostic_log_commands::write_stderr("[Quillmar][worker-output] kept {} ({})", path, why);
}

// Whether the open library has an asset stored under `path`; true when it cannot be asked.
bool library_holds_source(const QuillmarApp& app, const std::string& path) {
  // The loaded rows are looked through first, so a match there answers without a database read.
  for (const auto& row : app.list.rows) {
    if (row.path == path) return true;
  }
  if (!app.backend || !app.backend->core().db) return false;
  auto held = app.backend->core().db->with_read_connection(
      "worker output check", [&](const db::Connection& conn) -> Result<bool> {
        auto stmt = conn.prepare("SELECT 1 FROM assets WHERE path = ?1 LIMIT 1");
        if (!stmt) return err(stmt.error());
        if (auto bound = stmt->bind(1, std::string_view(path)); !bound) return err(bound.error());
        auto row = stmt->step();
        if (!row) return err(row.error());
        return *row;
      });
  // A failed prepare, bind or step arrives here as an error and counts as held, so a query that
  // breaks keeps the file instead of letting it be removed.
  return !held || *held;
}

}  // namespace

// Being inside one of the folders is enough, and an empty span refuses every non-empty path. The
// callback runs only for paths that passed the folder check, so a path from elsewhere costs no
// library query.
WorkerOutputDeletion delete_worker_output(const std::string& path, std::span<const fs::path> own_folders,
                                          const std::function<bool(const std::string&)>& is_library_source) {
  if (path.empty()) return WorkerOutputDeletion::not_a_file;
  const fs::path file(path);
  bool inside = false;
  for (const fs::path& folder : own_folders) inside = inside || is_inside_temp_folder(file, folder);
  if (!inside) {
    log_kept_output("outside the program's own folders", path);
    return WorkerOutputDeletion::outside_own_folders;
  }
  if (is_library_source(path)) {
    log_kept_output("a library source", path);
    return WorkerOutputDeletion::library_source;
  }
  std::error_code ec;
  // symlink_status looks at the entry itself and does not follow it, so a symbolic link, a
  // directory or a missing file ends as not_a_file and stays untouched.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return WorkerOutputDeletion::not_a_file;
  fs::remove(file, ec);
  return WorkerOutputDeletion::deleted;
}

WorkerOutputDeletion delete_worker_output(const QuillmarApp& app, const std::string& path) {
  std::vector<fs::path> folders{preview_temp_root(), fs::path(sidebar_tree::default_render_directory())};
  const std::string render = text::trimmed(app.settings.settings.render_directory);
  // A blank setting adds no folder, while "  /out " adds "/out".
  if (!render.empty()) folders.emplace_back(render);
  return delete_worker_output(path, folders, [&](const std::string& p) { return library_holds_source(app, p); });
}

std::vector<fs::path> output_folders(const QuillmarApp& app) {
  std::vector<fs::path> folders{fs::path(sidebar_tree::default_daw_drag_directory()),
                                fs::path(sidebar_tree::default_render_directory())};
  for (const std::string& chosen : {app.settings.settings.daw_drag_directory, app.settings.settings.render_directory}) {
    const std::string trimmed = text::trimmed(chosen);
    if (!trimmed.empty()) folders.emplace_back(trimmed);
  }
  // Targets whose settings resolve to no transfer path add nothing to the list.
  for (const auto& [target, settings] : app.polls.transfers.export_settings) {
    if (auto transfer = settings.resolved_transfer_path()) folders.emplace_back(*transfer);
  }
  const fs::path temp = preview_temp_root();
  for (const std::string_view name : temporary_files::MANAGED_TEMP_DIRS) folders.push_back(temp / name);
  folders.push_back(temp / backend::kPlaybackRenderTempFolder);
  // unique drops only neighbouring equals, so the sort has to come first. A setting equal to its
  // default then appears once.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

// The render folders and the temporary root are not in this list, so a path there is kept unless
// it also lies in a drag folder.
WorkerOutputDeletion delete_superseded_drag_render(const QuillmarApp& app, const std::string& path) {
  std::vector<fs::path> folders{fs::path(sidebar_tree::default_daw_drag_directory())};
  const std::string drag = text::trimmed(app.settings.settings.daw_drag_directory);
  if (!drag.empty()) folders.emplace_back(drag);
  return delete_worker_output(path, folders, [&](const std::string& p) { return library_holds_source(app, p); });
}

}  // namespace quillmar::app
