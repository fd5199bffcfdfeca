#pragma once
// The folder watcher's start with the program: binds the watcher to the library in use,
// takes a short route for very large libraries, tidies and checks the watched folders,
// and notices (through the sentinel left set by a run that did not shut down) that the
// last run died in the middle of its work.
#include <string>

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

// Runs once at start-up on the calling thread and records "folder_watch.initialize.finish";
// the finish status is also returned ("ready", "ready_disabled", "ready_large_database",
// "setting_read_failed", "disabled_bind_failed", "large_database_bind_failed").
std::string initialize(const app_runtime::AppHandle& app);

}  // namespace quillmar::folder_watch
