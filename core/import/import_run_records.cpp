/*
 * Turns the outcome of an import run into two kinds of trace: diagnostic events and the run's row
 * in the database. The events pass through one helper that puts the operation id and source in
 * front, so the lines of one run can be matched up. Progress-like events and per-file failures go
 * through a throttle, while the failure report and the finish event are recorded directly. The
 * finish event and the database row are built from the same ImportRunOutcome, and a failed
 * database write is reported on stderr and by an empty return value.
 */
#include "core/import/import_run_records.h"

#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::import_commands {
namespace {

using diagnostic_log_commands::hash_sensitive_value;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

const char* flag(bool value) { return value ? "true" : "false"; }

// The run record stores signed 64-bit values; anything larger is kept as the largest.
std::int64_t saturate_i64(std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The clamp has to come before the cast: 9223372036854775808 becomes 9223372036854775807, where
  // a bare cast would give a negative count.
  return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

}  // namespace

// The two identifying fields come first and the caller's fields follow in their own order. Nothing
// is merged, so a caller that passes its own "source" or "operation_id" ends up with that name
// twice.
ImportEventFields import_event_fields(std::uint64_t operation_id, std::string_view source,
                                      const ImportEventFields& fields) {
  ImportEventFields all;
  all.reserve(fields.size() + 2);
  all.emplace_back("operation_id", std::to_string(operation_id));
  all.emplace_back("source", std::string(source));
  all.insert(all.end(), fields.begin(), fields.end());
  return all;
}

void record_import_event(std::string_view event, std::uint64_t operation_id, std::string_view source,
                         const ImportEventFields& fields) {
  diagnostic_log_commands::record_app_event(event, import_event_fields(operation_id, source, fields));
}

// The key joins run and event name, for example "audio_import:7:audio_import.item_failed" for run
// 7. Two runs, or two different events of one run, therefore don't share a throttle key.
std::string import_event_throttle_key(std::uint64_t operation_id, std::string_view event) {
  return fmt::format("audio_import:{}:{}", operation_id, event);
}

void record_import_phase_event_throttled(std::optional<std::uint64_t> operation_id, std::string_view event,
                                         std::string_view source, const ImportEventFields& fields) {
  record_import_phase_event_throttled(operation_id, event, source, fields, std::chrono::steady_clock::now());
}

// The caller supplies `now`, so the throttle works from that time and the clock is not read here.
void record_import_phase_event_throttled(std::optional<std::uint64_t> operation_id, std::string_view event,
                                         std::string_view source, const ImportEventFields& fields,
                                         std::chrono::steady_clock::time_point now) {
  // The id is part of both the throttle key and the fields, so a run without one records nothing.
  if (!operation_id) return;
  diagnostic_log_commands::record_app_event_throttled(import_event_throttle_key(*operation_id, event), event,
                                                      import_event_fields(*operation_id, source, fields),
                                                      IMPORT_EVENT_THROTTLE_WINDOW, now);
}

// Sorts a free-text error into a coarse category by substring; the first match wins, so the order
// of the tests is part of the result. "Permission denied for path X" gives "permission" although
// it also contains "path", and "metadata database locked" gives "decode", not "database". Text
// that matches nothing, including an empty message, gives "import_error".
std::string import_error_category(std::string_view error) {
  // Only the English words need lowercasing; the Chinese ones have no case and are looked up in
  // the original text.
  const std::string lowered = text::ascii_lowercase(error);
  if (contains(lowered, "cancel") || contains(error, "取消")) return "cancelled";
  if (contains(lowered, "permission") || contains(error, "权限")) return "permission";
  if (contains(lowered, "decode") || contains(lowered, "metadata")) return "decode";
  if (contains(lowered, "database") || contains(lowered, "sqlite")) return "database";
  if (contains(lowered, "path") || contains(error, "路径")) return "path";
  return "import_error";
}

void record_import_item_failure_event(std::optional<std::uint64_t> operation_id, std::string_view source,
                                      std::uint64_t failure_index, std::string_view path, std::string_view error) {
  record_import_item_failure_event(operation_id, source, failure_index, path, error, std::chrono::steady_clock::now());
}

// The throttle key holds neither the path nor the failure index, so all file failures of one run
// share a single key. The events are thus a sample; the full list of failures goes into the
// database through import_run_input. The path is recorded as a hash and the error as its category,
// which keeps the raw path and message out of the event.
void record_import_item_failure_event(std::optional<std::uint64_t> operation_id, std::string_view source,
                                      std::uint64_t failure_index, std::string_view path, std::string_view error,
                                      std::chrono::steady_clock::time_point now) {
  // The throttled call checks the id again; returning here saves the hashing and the sorting of
  // the error first.
  if (!operation_id) return;
  record_import_phase_event_throttled(operation_id, "audio_import.item_failed", source,
                                      {{"failure_index", std::to_string(failure_index)},
                                       {"path_hash", hash_sensitive_value(path)},
                                       {"error_category", import_error_category(error)}},
                                      now);
}

// "generated" is fixed to "true", so this is to be called only once a report exists at
// `report_path`.
void record_import_failure_report_event(std::uint64_t operation_id, std::string_view source,
                                        std::string_view report_path, std::uint64_t failed) {
  record_import_event("audio_import.failure_report", operation_id, source,
                      {{"generated", "true"},
                       {"path_hash", hash_sensitive_value(report_path)},
                       {"failed", std::to_string(failed)}});
}

// Cancellation is tested first, so a canceled run that also needs a retry is "canceled". The
// failure counts are not consulted: with `failed` at 3 and `retry_required` false the result is
// "success".
std::string import_summary_status(const ImportRunOutcome& outcome) {
  if (outcome.canceled) return "canceled";
  if (outcome.retry_required) return "failed_or_partial";
  return "success";
}

ImportEventFields import_summary_event_fields(const ImportRunOutcome& outcome, bool failure_report_generated) {
  const ImportRunSummaryDto& s = outcome.summary;
  // A rate that is infinite or not a number, as a division by zero elapsed time gives, is reported
  // as 0.000 so that the field stays numeric. A normal rate of 12.34567 is written as "12.346".
  const double files_per_sec = std::isfinite(outcome.total_files_per_sec) ? outcome.total_files_per_sec : 0.0;
  auto number = [](std::uint64_t value) { return std::to_string(value); };
  return {
      {"status", import_summary_status(outcome)},
      {"requested_paths", number(s.requested_paths)},
      {"filesystem_entries_seen", number(s.filesystem_entries_seen)},
      {"discovered", number(s.discovered)},
      {"processed", number(s.processed)},
      {"parsed_ok", number(s.parsed_ok)},
      {"parse_failed", number(s.parse_failed)},
      {"imported", number(s.imported)},
      {"failed", number(s.failed)},
      {"db_inserted", number(s.db_inserted)},
      {"db_updated", number(s.db_updated)},
      {"duplicate_paths", number(s.duplicate_paths)},
      {"db_failed", number(s.db_failed)},
      {"unprocessed", number(s.unprocessed)},
      {"skipped", number(s.skipped)},
      {"scan_ms", number(s.scan_ms)},
      {"processing_ms", number(s.processing_ms)},
      {"metadata_ms", number(s.metadata_ms)},
      {"db_ms", number(s.db_ms)},
      {"db_batches", number(s.db_batches)},
      {"total_ms", number(s.total_ms)},
      {"worker_count", number(outcome.workers)},
      {"worker_panics", number(outcome.worker_panics)},
      {"abandoned_workers", number(outcome.abandoned_workers)},
      {"files_per_sec", fmt::format("{:.3f}", files_per_sec)},
      {"retry_required", flag(outcome.retry_required)},
      {"canceled", flag(outcome.canceled)},
      {"failure_report_generated", flag(failure_report_generated)},
  };
}

void record_import_summary_event(std::string_view source, std::uint64_t operation_id, const ImportRunOutcome& outcome,
                                 bool failure_report_generated) {
  record_import_event("audio_import.finish", operation_id, source,
                      import_summary_event_fields(outcome, failure_report_generated));
}

// Builds the database form of the outcome. Whether the run was canceled is not part of it;
// record_import_run_summary passes that separately when it closes a row.
db::ImportRunInput import_run_input(std::string_view source, const ImportRunOutcome& outcome,
                                    const std::optional<std::string>& failure_report_path) {
  const ImportRunSummaryDto& s = outcome.summary;
  db::ImportRunInput input;
  input.source = std::string(source);
  // Each failure is copied with its path and full error text, in the order of the outcome, so this
  // list grows with the number of failed files.
  input.failures.reserve(outcome.failures.size());
  for (const ImportFailureDto& failure : outcome.failures) {
    input.failures.push_back(db::ImportRunFailureRecord{failure.path, failure.error});
  }
  input.failure_report_path = failure_report_path;
  input.requested_paths = saturate_i64(s.requested_paths);
  input.filesystem_entries_seen = saturate_i64(s.filesystem_entries_seen);
  input.discovered = saturate_i64(s.discovered);
  input.processed = saturate_i64(s.processed);
  input.imported = saturate_i64(s.imported);
  input.failed = saturate_i64(s.failed);
  input.parsed_ok = saturate_i64(s.parsed_ok);
  input.parse_failed = saturate_i64(s.parse_failed);
  input.db_inserted = saturate_i64(s.db_inserted);
  input.db_updated = saturate_i64(s.db_updated);
  input.duplicate_paths = saturate_i64(s.duplicate_paths);
  input.db_failed = saturate_i64(s.db_failed);
  input.unprocessed = saturate_i64(s.unprocessed);
  input.scan_ms = saturate_i64(s.scan_ms);
  input.processing_ms = saturate_i64(s.processing_ms);
  input.metadata_ms = saturate_i64(s.metadata_ms);
  input.db_ms = saturate_i64(s.db_ms);
  input.total_ms = saturate_i64(s.total_ms);
  input.db_batches = saturate_i64(s.db_batches);
  return input;
}

// Returns the id of the row that now holds the summary, or nothing when the write failed. With
// `begun_run_id` the existing row is closed; without it the run is recorded in one step.
std::optional<std::string> record_import_run_summary(const db::AppDb& db, std::string_view source,
                                                     const ImportRunOutcome& outcome,
                                                     const std::optional<std::string>& failure_report_path,
                                                     const std::optional<std::string>& begun_run_id) {
  if (begun_run_id) {
    // Only cancellation changes the status here. A run that needs a retry is closed as finished,
    // although its finish event says "failed_or_partial".
    const std::string_view status = outcome.canceled ? db::IMPORT_RUN_CANCELED : db::IMPORT_RUN_FINISHED;
    auto closed = db::finish_import_run(db, *begun_run_id, import_run_input(source, outcome, failure_report_path),
                                        status);
    if (!closed) {
      diagnostic_log_commands::write_stderr("[Quillmar][import] failed to record import run: {}", closed.error());
      // There is no fallback to record_import_run here, so a run whose row was already begun
      // doesn't get a second one.
      return std::nullopt;
    }
    diagnostic_log_commands::write_stderr("[Quillmar][import] recorded import run id={}", *begun_run_id);
    return *begun_run_id;
  }
  // No row was begun, so the id comes from this call instead of from the caller.
  auto recorded = db::record_import_run(db, import_run_input(source, outcome, failure_report_path));
  if (!recorded) {
    diagnostic_log_commands::write_stderr("[Quillmar][import] failed to record import run: {}", recorded.error());
    return std::nullopt;
  }
  diagnostic_log_commands::write_stderr("[Quillmar][import] recorded import run id={}", *recorded);
  return *recorded;
}

}  // namespace quillmar::import_commands
