/*
 * Turns the import's records into JSON objects through nlohmann's `to_json` hook. The library
 * finds each overload by argument-dependent lookup, so an overload must stay in its record's
 * namespace; hence the two namespace blocks. Larger records nest smaller ones by plain assignment,
 * which calls the matching overload. An absent optional is written as null, so its key is still
 * present.
 */
#include "core/import/import_commands.h"

#include <nlohmann/json.hpp>

namespace quillmar {

void to_json(nlohmann::json& out, const ImportFailureDto& failure) {
  // A braced list of pairs that each start with a string becomes an object, not an array. Text is
  // stored unchecked, and a default `dump()` throws on invalid UTF-8, so both strings must already
  // be valid.
  out = nlohmann::json{{"path", failure.path}, {"error", failure.error}};
}

void to_json(nlohmann::json& out, const ImportProgressDto& p) {
  out = nlohmann::json::object();
  out["phase"] = p.phase;
  out["requested_paths"] = p.requested_paths;
  out["discovered"] = p.discovered;
  out["processed"] = p.processed;
  out["imported"] = p.imported;
  out["failed"] = p.failed;
  // Both branches are wrapped as json to share one type; a bare nullptr would be converted to
  // std::string instead of giving null.
  out["current_path"] = p.current_path ? nlohmann::json(*p.current_path) : nlohmann::json(nullptr);
  out["first_imported_path"] =
      p.first_imported_path ? nlohmann::json(*p.first_imported_path) : nlohmann::json(nullptr);
  out["imported_paths"] = p.imported_paths;
  out["imported_paths_truncated"] = p.imported_paths_truncated;
  out["scan_finished"] = p.scan_finished;
  out["source"] = p.source;
  out["operation_id"] = p.operation_id;
}

void to_json(nlohmann::json& out, const ImportRunSummaryDto& s) {
  out = nlohmann::json::object();
  out["requested_paths"] = s.requested_paths;
  out["filesystem_entries_seen"] = s.filesystem_entries_seen;
  out["discovered"] = s.discovered;
  out["processed"] = s.processed;
  out["parsed_ok"] = s.parsed_ok;
  out["parse_failed"] = s.parse_failed;
  out["imported"] = s.imported;
  out["failed"] = s.failed;
  out["db_inserted"] = s.db_inserted;
  out["db_updated"] = s.db_updated;
  out["duplicate_paths"] = s.duplicate_paths;
  out["db_failed"] = s.db_failed;
  out["unprocessed"] = s.unprocessed;
  out["skipped"] = s.skipped;
  out["scan_ms"] = s.scan_ms;
  out["processing_ms"] = s.processing_ms;
  out["metadata_ms"] = s.metadata_ms;
  out["db_ms"] = s.db_ms;
  out["db_batches"] = s.db_batches;
  out["total_ms"] = s.total_ms;
}

void to_json(nlohmann::json& out, const ImportCommandResultDto& r) {
  out = nlohmann::json::object();
  out["started"] = r.started;
  // Nests the whole counter object under one key, so a counter added to the summary's overload
  // shows up here too.
  out["summary"] = r.summary;
  out["failure_report_path"] = r.failure_report_path ? nlohmann::json(*r.failure_report_path) : nlohmann::json(nullptr);
}

}  // namespace quillmar

namespace quillmar::import_commands {

void to_json(nlohmann::json& out, const AssetsChangedDto& a) {
  out = nlohmann::json::object();
  out["requested_paths"] = a.requested_paths;
  out["imported"] = a.imported;
  out["failed"] = a.failed;
  // Becomes an array of path and error objects, `[]` when empty; `failed` still carries the count
  // when the list was left empty for size.
  out["failed_items"] = a.failed_items;
  out["failure_items_truncated"] = a.failure_items_truncated;
  out["failure_report_path"] =
      a.failure_report_path ? nlohmann::json(*a.failure_report_path) : nlohmann::json(nullptr);
  out["summary"] = a.summary;
  out["source"] = a.source;
}

}  // namespace quillmar::import_commands
