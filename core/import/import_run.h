#pragma once
// One import run from end to end, and the envelope every import entry point shares: the
// one-run lock, the start and busy events, the failure report, the run summary record,
// the assets-changed event, the entry point's own post-import work and the work the
// application installs after imports (ImportControl). The user's import command lives here; the folder watcher's entry
// (import_watch_entry.h) goes through the same envelope.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/app_runtime.h"
#include "core/catalogue/asset_delete.h"
#include "core/import/import_commands.h"
#include "core/import/import_pipeline.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::import_commands {

// What tests may replace in a run: the per-file reader, the clock that decides when
// a progress record is due by time, and the listing of folders (to make one unreadable
// whatever the user's rights).
struct ImportRunHooks {
  ImportMetadataReader reader{};  // empty = the default reader
  ImportClock now{};              // empty = steady_clock::now
  // The errno a folder's listing fails with, or nothing for a real listing; empty = real.
  std::function<std::optional<int>(const std::filesystem::path& folder)> folder_open_error{};
};

// One run's request. The caller holds the lock of `control`.
struct ImportRunRequest {
  const std::vector<std::string>& requested_paths;
  const db::AppDb& db;
  ImportControl& control;
  // Without a handle no progress is emitted and no failure report is streamed.
  std::optional<app_runtime::AppHandle> app{};
  // Files and folders the user deleted by hand; the walk leaves them out.
  std::vector<db::ManualDeletedPath> skip_list{};
  // Re-import the requested files themselves even when their signature is unchanged.
  bool force_requested_files = false;
  // Without an id the run records no events of its own.
  std::optional<std::uint64_t> operation_id{};
  std::string_view source = IMPORT_SOURCE_COMMAND;
  ImportRunHooks hooks{};
  // The locators the rows are written with; empty = none (the registration backfills them).
  ImportLocator locate{};
  // Whether the outcome lists the artwork candidate paths. An entry point that never
  // starts the artwork job leaves them out: on a large unchanged library they are
  // 100,000 copied paths.
  bool artwork_candidates = true;
  // Writes the run's row in `import_runs` (db::begin_import_run) and returns its id, or
  // nothing when it could not. Called on a thread of its own as the walk starts and waited
  // for before the run's first write, so the row is on record before anything the run
  // writes; the scan's findings and every batch written are counted into it. Empty: no
  // row, nothing is counted.
  std::function<std::optional<std::string>()> begin_run_record{};
};

// The next import operation id (process-wide counter; the first is 1).
std::uint64_t next_import_operation_id();

// Takes the one-run flag of `control`. When another run holds it, emits the "busy"
// progress record (carrying the holder's operation id) with `source` and returns nothing.
std::optional<ImportRunLock> try_start_import(ImportControl& control, const std::optional<app_runtime::AppHandle>& app,
                                              std::uint64_t requested_paths, std::string_view source,
                                              std::uint64_t operation_id);

// One import run. Never fails; problems become failures.
ImportRunOutcome import_audio_paths_inner(const ImportRunRequest& request);

// How an entry point runs its import inside the shared envelope.
struct ImportEntry {
  std::string_view source = IMPORT_SOURCE_COMMAND;
  // Without progress the run gets no event handle: no progress records and no streamed
  // report; the assets-changed event then comes only when something was imported or failed.
  bool progress_enabled = true;
  bool force_requested_files = false;
  ImportRunHooks hooks{};
  // The locators the run's rows are written with; empty = none.
  ImportLocator locate{};
  // Whether the run's outcome lists the artwork candidate paths.
  bool artwork_candidates = true;
  // With the lock held, before the scan: the paths to skip, or nothing when the run
  // cannot go on (the step logs and records why). Empty = nothing to skip.
  std::function<std::optional<std::vector<db::ManualDeletedPath>>(const db::AppDb& db, std::uint64_t operation_id)>
      prepare{};
  // After the lock is released: the entry point's own post-import work (empty = none).
  std::function<void(ImportRunOutcome& run, std::uint64_t operation_id)> after_release{};
};

enum class ImportEntryStatus { Ran, Busy, NotStarted };

struct ImportEntryResult {
  ImportEntryStatus status = ImportEntryStatus::Ran;
  ImportRunOutcome run{};                    // only when the run ran
  std::optional<std::string> report_path{};  // the streamed or end-of-run failure report
};

// Runs one import of `paths` for an entry point: takes AppDb and ImportControl from
// `app`, runs under the one-run flag, records the run as it starts (its row open while it
// runs, its counts moving with each batch), closes and reports it, releases the flag,
// then runs the entry's post-import work and the work installed after imports.
ImportEntryResult run_import_entry(const app_runtime::AppHandle& app, const std::vector<std::string>& paths,
                                   const ImportEntry& entry);

// The user's import command: one run under the one-run flag (the hand-deleted marks of
// the requested paths are cleared first); afterwards the requested folders are
// registered as roots in the background.
ImportCommandResultDto import_audio_paths(const std::vector<std::string>& requested_paths,
                                          const app_runtime::AppHandle& app, const ImportRunHooks& hooks = {});

}  // namespace quillmar::import_commands
