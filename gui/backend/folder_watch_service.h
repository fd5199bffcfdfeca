#pragma once
// The watched-folder service: the synchroniser's commands on workers (one answer each,
// its status and refusal texts passed through as they are) or on the calling thread, and
// the queue of folder changes the event pump fills. Implemented in
// backend_folder_watch.cpp.
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/folder_watch/watch_commands.h"
#include "gui/backend/backend_events.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"
#include "gui/backend/slots.h"
#include "gui/models/call_options.h"

namespace quillmar::backend {

class ImportService;

class FolderWatchService {
 public:
  // `import` is the service whose slot a pending sync clears of finished watcher progress.
  FolderWatchService(CoreHandles core, ImportService& import);
  FolderWatchService(const FolderWatchService&) = delete;
  FolderWatchService& operator=(const FolderWatchService&) = delete;

  Rx<Result<folder_watch::FolderWatchStatus>> spawn_add_watched_folder(std::string path);
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_remove_watched_folder(std::string path);
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_set_folder_watch_enabled(Switch watching);
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_set_watched_folder_enabled(std::string path, Switch watching);
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_pause_folder_watch();
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_resume_folder_watch();
  // No list: every enabled watched folder.
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_folder_watch_rescan(std::optional<std::vector<std::string>> paths);
  // Clears finished watcher progress from the import slot first.
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_folder_watch_sync_pending();
  Rx<Result<folder_watch::FolderWatchCleanupResult>> spawn_cleanup_stale_watched_folders();
  // The F9 key: reads the status and resumes a paused watcher, else pauses it; none when
  // folder watching is switched off.
  Rx<Result<std::optional<folder_watch::FolderWatchStatus>>> spawn_toggle_folder_watch_pause();
  // On the calling thread.
  Result<folder_watch::FolderWatchStatus> pause_folder_watch();
  Result<folder_watch::FolderWatchStatus> resume_folder_watch();
  Result<folder_watch::FolderWatchStatus> folder_watch_status();

  // The changes the event pump queued, in arrival order.
  std::vector<FolderWatchChanged> take_folder_watch_changes() { return changes_.take_all(); }
  void push_change(FolderWatchChanged change) { changes_.push(std::move(change)); }
  // Stops the watch threads (waiting a moment for them to end) and clears the library's
  // folder-watch scan mark, so the next start does not take a scan that ended with this
  // backend for an interrupted one.
  void stop();

 private:
  CoreHandles core_;
  ImportService& import_;
  Queue<FolderWatchChanged> changes_;
};

}  // namespace quillmar::backend
