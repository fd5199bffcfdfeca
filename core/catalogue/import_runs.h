#pragma once
// One summary row per import run (`import_runs`) with the files that failed
// (`import_run_failures`), and the failures of the latest run that had any, which the
// GUI shows to the user.
#include <cstdint>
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

// The failures of the newest run with `failed` > 0, in their recorded order; empty when
// no run had failures.
Result<std::vector<ImportRunFailureRecord>> latest_import_run_failures(const AppDb& db);

// The failure report of the newest run with `failed` > 0, when it has one.
Result<std::optional<std::string>> latest_import_failure_report_path(const AppDb& db);

}  // namespace quillmar::db
