#pragma once
// One summary row per import run (`import_runs`) with the files that failed
// (`import_run_failures`), and the failures of the latest run that had any, which the
// GUI shows to the user. A run's row is written when it starts (status "running", its
// folders, the writing process), its counts move as its batches land, and its end closes
// it; a row still running whose process is gone is a run that never ended.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// One failed file of a run.
struct ImportRunFailureRecord {
  std::string path;
  std::string error;

  bool operator==(const ImportRunFailureRecord&) const = default;
};

// What the import pipeline hands over when a run ends.
struct ImportRunInput {
  std::string source;  // what started the run, as the pipeline names it
  int64_t requested_paths = 0;
  int64_t filesystem_entries_seen = 0;
  int64_t discovered = 0;
  int64_t processed = 0;
  int64_t imported = 0;
  int64_t failed = 0;
  int64_t parsed_ok = 0;
  int64_t parse_failed = 0;
  int64_t db_inserted = 0;
  int64_t db_updated = 0;
  int64_t duplicate_paths = 0;
  int64_t db_failed = 0;
  int64_t unprocessed = 0;
  std::vector<ImportRunFailureRecord> failures;  // in the order the pipeline collected them
  std::optional<std::string> failure_report_path;
  int64_t scan_ms = 0;
  int64_t processing_ms = 0;
  int64_t metadata_ms = 0;
  int64_t db_ms = 0;
  int64_t db_batches = 0;
  int64_t total_ms = 0;
};

// The failure list shown when a run counted failures but stored none of them.
inline constexpr std::string_view UNRECORDED_FAILURES_PATH = "<unrecorded failures>";

// Stores the run and its failures in one transaction; returns the new run id
// ("import-" + a random UUID).
Result<std::string> record_import_run(const AppDb& db, const ImportRunInput& input);

// A run's status as stored.
inline constexpr std::string_view IMPORT_RUN_RUNNING = "running";
inline constexpr std::string_view IMPORT_RUN_FINISHED = "finished";
inline constexpr std::string_view IMPORT_RUN_CANCELED = "canceled";
// A run whose process ended without closing it, once the user has seen it.
inline constexpr std::string_view IMPORT_RUN_INTERRUPTED = "interrupted";

// The process that writes a run: its id and the boot it runs in (a process id is reused
// after a restart, the boot id is not).
struct ImportRunWriter {
  int64_t pid = 0;
  std::string boot_id;
  bool operator==(const ImportRunWriter&) const = default;
};
// This process.
ImportRunWriter this_import_run_writer();
// Whether the writer runs: this process, or a process of this boot with that id. A
// writer of another boot has ended.
bool import_run_writer_alive(const ImportRunWriter& writer);
using ImportRunWriterAlive = std::function<bool(const ImportRunWriter&)>;

// What a run records when it starts.
struct ImportRunStart {
  std::string source;
  std::vector<std::string> folders;  // what the user asked to import, in order
  int64_t requested_paths = 0;
  ImportRunWriter writer = this_import_run_writer();
};

// Writes the row of a run that starts now (status running); returns its id.
Result<std::string> begin_import_run(const AppDb& db, const ImportRunStart& start);
// The scan's findings and the files it left as unchanged.
Result<void> note_import_run_scanned(const AppDb& db, std::string_view run_id, int64_t discovered,
                                     int64_t skipped_unchanged);
// One batch written: `imported` rows stored and `failed` refused of `processed` files.
Result<void> note_import_run_batch(const AppDb& db, std::string_view run_id, int64_t processed, int64_t imported,
                                   int64_t failed);
// Closes the run begun as `run_id` with its summary and failures (status finished, or
// canceled), in one transaction.
Result<void> finish_import_run(const AppDb& db, std::string_view run_id, const ImportRunInput& input,
                               std::string_view status);

// A run that started and never ended: its process is gone.
struct UnfinishedImportRun {
  std::string id;
  std::string source;
  std::vector<std::string> folders;
  int64_t requested_paths = 0;
  int64_t discovered = 0;  // 0 while the scan had not finished
  int64_t processed = 0;
  int64_t imported = 0;
  int64_t failed = 0;
  std::string started_at;  // "YYYY-MM-DD HH:MM:SS", UTC
  bool operator==(const UnfinishedImportRun&) const = default;
};
// The runs still marked running whose writer is not alive, oldest first.
Result<std::vector<UnfinishedImportRun>> list_unfinished_import_runs(
    const AppDb& db, const ImportRunWriterAlive& alive = import_run_writer_alive);
// Marks an unfinished run as seen (status interrupted); a run that is not running is left
// as it is.
Result<void> dismiss_unfinished_import_run(const AppDb& db, std::string_view run_id);

// The failures of the newest run with `failed` > 0, in their recorded order; empty when
// no run had failures.
Result<std::vector<ImportRunFailureRecord>> latest_import_run_failures(const AppDb& db);

// The failure report of the newest run with `failed` > 0, when it has one.
Result<std::optional<std::string>> latest_import_failure_report_path(const AppDb& db);

}  // namespace quillmar::db
