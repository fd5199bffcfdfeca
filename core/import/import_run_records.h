#pragma once
// The traces an import leaves besides its assets: "audio_import.*" events in the event
// log (each starting with operation_id and source; frequent ones throttled to one a
// second per run and event), the end-of-run summary event and the run record stored in
// the library database. Recording never fails an import.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/log.h"
#include "core/catalogue/import_runs.h"
#include "core/import/import_commands.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::import_commands {

using ImportEventFields = log::Fields;

inline constexpr std::chrono::seconds IMPORT_EVENT_THROTTLE_WINDOW{1};

// operation_id and source followed by `fields`.
ImportEventFields import_event_fields(std::uint64_t operation_id, std::string_view source,
                                      const ImportEventFields& fields);

// Records the event with operation_id, source and then `fields`.
void record_import_event(std::string_view event, std::uint64_t operation_id, std::string_view source,
                         const ImportEventFields& fields);

// "audio_import:<id>:<event>".
std::string import_event_throttle_key(std::uint64_t operation_id, std::string_view event);

// Records through the 1-second throttle of (operation id, event); nothing without an id.
void record_import_phase_event_throttled(std::optional<std::uint64_t> operation_id, std::string_view event,
                                         std::string_view source, const ImportEventFields& fields);
void record_import_phase_event_throttled(std::optional<std::uint64_t> operation_id, std::string_view event,
                                         std::string_view source, const ImportEventFields& fields,
                                         std::chrono::steady_clock::time_point now);

// The error_category of an item failure: cancelled, permission, decode, database, path
// or import_error (first matching rule).
std::string import_error_category(std::string_view error);

// Throttled "audio_import.item_failed" with failure_index, path_hash (never the path)
// and error_category.
void record_import_item_failure_event(std::optional<std::uint64_t> operation_id, std::string_view source,
                                      std::uint64_t failure_index, std::string_view path, std::string_view error);
void record_import_item_failure_event(std::optional<std::uint64_t> operation_id, std::string_view source,
                                      std::uint64_t failure_index, std::string_view path, std::string_view error,
                                      std::chrono::steady_clock::time_point now);

// "audio_import.failure_report" with generated "true", the report path's hash and the
// run's failed count.
void record_import_failure_report_event(std::uint64_t operation_id, std::string_view source,
                                        std::string_view report_path, std::uint64_t failed);

// The summary status: "canceled", "failed_or_partial" (retry required) or "success".
std::string import_summary_status(const ImportRunOutcome& outcome);

// The own fields of "audio_import.finish": status, the twenty summary values, worker
// figures, files_per_sec (three decimals), retry_required, canceled and
// failure_report_generated.
ImportEventFields import_summary_event_fields(const ImportRunOutcome& outcome, bool failure_report_generated);

// Records "audio_import.finish".
void record_import_summary_event(std::string_view source, std::uint64_t operation_id, const ImportRunOutcome& outcome,
                                 bool failure_report_generated);

// The run record as stored: counts and milliseconds as signed 64-bit (larger values
// stored as the largest), the kept failures in order, the report path.
db::ImportRunInput import_run_input(std::string_view source, const ImportRunOutcome& outcome,
                                    const std::optional<std::string>& failure_report_path);

// Stores the run record and logs its id; an error is only logged. Returns the id. A run
// begun as `begun_run_id` is closed (finished, or canceled) rather than written anew.
std::optional<std::string> record_import_run_summary(const db::AppDb& db, std::string_view source,
                                                     const ImportRunOutcome& outcome,
                                                     const std::optional<std::string>& failure_report_path,
                                                     const std::optional<std::string>& begun_run_id = std::nullopt);

}  // namespace quillmar::import_commands
