/*
 * Starts user imports on a detached thread and holds the progress slot that the window reads.
 * import_with_progress hands the paths to run_import_reporting_failure, which calls the runner and
 * turns an exception into a log line and a final progress record. Progress comes back separately,
 * through offer_progress, which lets import_progress_replaces decide whether a record enters the
 * slot. The remaining methods pass cancel, workflow, failure report and unfinished-run requests on
 * to the core.
 */
#include "gui/backend/backend_import.h"

#include <exception>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/annotations/asset_fields.h"
#include "core/db/app_db.h"
#include "core/import/import_commands.h"
#include "core/import/import_events.h"
#include "core/import/import_pipeline.h"
#include "core/import/import_run.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/app_runtime.h"
#include "gui/backend/import_service.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

namespace msg = messages;

void run_import_command(const std::vector<std::string>& paths, const app_runtime::AppHandle& app) {
  (void)import_commands::import_audio_paths(paths, app);
}

ImportRunner slowed_import_runner(std::chrono::milliseconds per_file) {
  // The delay is captured by value because the runner is stored and called after this function has
  // returned.
  return [per_file](const std::vector<std::string>& paths, const app_runtime::AppHandle& app) {
    import_commands::ImportRunHooks hooks;
    hooks.reader = [per_file, reader = import_commands::default_import_metadata_reader()](
                       const std::filesystem::path& path, std::optional<std::int64_t> size,
                       std::optional<std::int64_t> modified) {
      // The wait comes before each call of the real reader, whose result is returned unchanged;
      // with 200 ms, a read that takes 5 ms takes at least 205 ms.
      std::this_thread::sleep_for(per_file);
      return reader(path, size, modified);
    };
    (void)import_commands::import_audio_paths(paths, app, hooks);
  };
}

void run_import_reporting_failure(const std::vector<std::string>& paths, const app_runtime::AppHandle& app,
                                  const ImportRunner& runner) {
  std::string error;
  try {
    runner(paths, app);
    // A normal return sends no extra record: what follows the try block is reached only after an
    // exception.
    return;
  } catch (const std::exception& e) {
    // The text is copied out because the exception object is gone once the handler ends.
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  diagnostic_log_commands::write_stderr(fmt::format(fmt::runtime(msg::IMPORT_FAILED_LINE), msg::GUI_DIAGNOSTIC_TAG, paths.size(), error));
  import_commands::emit_import_progress(
      app, ImportProgressDto{.phase = std::string(msg::IMPORT_PHASE_FAILED), .requested_paths = paths.size()},
      msg::IMPORT_SOURCE_COMMAND);
}

ImportService::ImportService(CoreHandles core, ImportRunner runner) : core_(std::move(core)), runner_(std::move(runner)) {}

void ImportService::import_with_progress(std::vector<std::string> paths) {
  // The thread gets its own copies of the handle and the runner, so it doesn't reach back into
  // this service.
  spawn_detached([paths = std::move(paths), app = core_.app, runner = runner_]() {
    // An empty runner falls back to the real import command; calling an empty std::function would
    // throw.
    run_import_reporting_failure(paths, app, runner ? runner : ImportRunner(run_import_command));
  });
}

void ImportService::cancel_import() { (void)core_.app.state<ImportControl>()->request_cancel(); }

Rx<Result<db::WorkflowApplyResultDto>> ImportService::spawn_workflow_apply_changes(
    std::vector<db::WorkflowApplyItemDto> items) {
  // The batch-workflow window polls its receiver while open: no repaint.
  return spawn_request<Result<db::WorkflowApplyResultDto>>(
      core_.repaint, RepaintAfter::None, [app = core_.app, items = std::move(items)]() mutable {
        // The items can be moved out only because the lambda is mutable, and this leaves it fit
        // for a single call.
        return workflow_commands::workflow_apply_changes(app, std::move(items));
      });
}

Result<std::string> ImportService::open_import_failure_report() {
  return import_commands::open_import_failure_report(core_.app);
}

Result<std::vector<db::UnfinishedImportRun>> ImportService::unfinished_import_runs() const {
  return db::list_unfinished_import_runs(*core_.db);
}

Result<void> ImportService::dismiss_unfinished_import_run(const std::string& run_id) const {
  return db::dismiss_unfinished_import_run(*core_.db, run_id);
}

void ImportService::clear_import_progress_for_folder_watch() {
  // Test and reset share one `with` call, so the slot that is cleared is the one that was judged.
  progress_.with([](std::optional<ImportProgress>& current) {
    if (current && folder_watch_may_clear_import(*current)) current.reset();
  });
}

void ImportService::offer_progress(ImportProgress incoming) {
  progress_.with([&](std::optional<ImportProgress>& current) {
    // A rejected record is dropped and the slot keeps its old value.
    if (import_progress_replaces(current, incoming)) current = std::move(incoming);
  });
}

}  // namespace quillmar::backend
