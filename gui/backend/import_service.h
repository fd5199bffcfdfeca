#pragma once
// The import service: the user's import of files and folders (backend_import.h), which
// answers only through its progress events, kept in the import slot by the event pump;
// batch workflow changes; and the latest import's failure report. Implemented in
// backend_import.cpp.
#include <optional>
#include <string>
#include <vector>

#include "core/annotations/asset_fields.h"
#include "core/base/result.h"
#include "core/catalogue/import_runs.h"
#include "gui/backend/backend_events.h"
#include "gui/backend/backend_import.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"
#include "gui/backend/slots.h"

namespace quillmar::backend {

class ImportService {
 public:
  // An empty runner means the import command; tests hand in their own.
  ImportService(CoreHandles core, ImportRunner runner);
  ImportService(const ImportService&) = delete;
  ImportService& operator=(const ImportService&) = delete;

  // Starts a user import of files and folders; it reports only through progress events
  // (the import slot) and the assets-changed flag.
  void import_with_progress(std::vector<std::string> paths);
  // Asks the running import to stop; nothing when none runs.
  void cancel_import();
  // Applies a batch workflow's field changes in one transaction; exactly one answer.
  Rx<Result<db::WorkflowApplyResultDto>> spawn_workflow_apply_changes(std::vector<db::WorkflowApplyItemDto> items);
  // Finds (or writes) the latest import's failure report and opens it with the desktop's
  // default application; its path, or a text to show. Blocks the caller.
  Result<std::string> open_import_failure_report();

  // The runs of the open library that started and never ended (their program was killed
  // or crashed), oldest first; a run of a program still running is not among them.
  // Quick: one small read on the calling thread.
  Result<std::vector<db::UnfinishedImportRun>> unfinished_import_runs() const;
  // Marks such a run as seen, so it is not reported again.
  Result<void> dismiss_unfinished_import_run(const std::string& run_id) const;

  std::optional<ImportProgress> import_progress() const { return progress_.get(); }
  void clear_import_progress() { progress_.clear(); }
  // Clears only progress that came from the folder watcher and is no longer running.
  void clear_import_progress_for_folder_watch();
  // The event pump's part: an incoming progress record replaces the held one by the
  // slot's rule (import_progress_replaces).
  void offer_progress(ImportProgress incoming);

 private:
  CoreHandles core_;
  ImportRunner runner_;
  Slot<ImportProgress> progress_;
};

}  // namespace quillmar::backend
