#pragma once
// The import thread's body, apart from the import service so that a test can hand it an
// import that fails before its first progress record.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::backend {

// Runs one user import of `paths` to its end.
using ImportRunner = std::function<void(const std::vector<std::string>& paths, const app_runtime::AppHandle& app)>;

// The import command itself; its result is dropped (the window follows the progress events).
void run_import_command(const std::vector<std::string>& paths, const app_runtime::AppHandle& app);

// The import command with every file's read held back by `per_file`: an import that stays
// in flight long enough to be looked at (the window's screenshot runs).
ImportRunner slowed_import_runner(std::chrono::milliseconds per_file);

// Runs `runner`. An import that ends by an error instead of a result (it may not have
// emitted a single progress record) gets a last "failed" record on the progress event, so
// the window shows the failure rather than nothing or a run that seems to go on.
void run_import_reporting_failure(const std::vector<std::string>& paths, const app_runtime::AppHandle& app,
                                  const ImportRunner& runner);

}  // namespace quillmar::backend
