#pragma once
// The health report of a library database (missing schema objects, SQLite's quick check,
// row counts, a sampled check of the full-text index, directory counts, orphaned rows)
// and the repair that fixes what the report finds out of date.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
class Connection;
struct DatabaseMaintenanceDto;
}  // namespace quillmar::db

namespace quillmar::lifecycle {

// Optional fields are absent when the table or column they measure does not exist.
struct DatabaseHealthReportDto {
  std::vector<std::string> missing_tables;
  std::vector<std::string> missing_indexes;
  std::vector<std::string> missing_triggers;
  std::vector<std::string> missing_views;
  std::string quick_check;
  int64_t asset_count = 0;
  int64_t visible_asset_count = 0;
  std::optional<int64_t> fts_row_count;
  std::optional<int64_t> fts_sampled;
  std::optional<int64_t> fts_sample_misses;
  std::optional<int64_t> metadata_value_count;
  std::optional<int64_t> tag_count;
  std::optional<int64_t> directory_count;
  std::optional<int64_t> directory_mismatch_count;
  std::optional<int64_t> empty_path_hash_count;
  std::optional<int64_t> orphan_metadata_value_count;
  std::optional<int64_t> orphan_tag_count;
  std::optional<int64_t> orphan_project_import_count;
  bool has_query_statistics = false;
  bool operator==(const DatabaseHealthReportDto&) const = default;
};

// The report as the GUI reads it: one key per field under the field's name, in the
// order above; an absent count is null. Reading takes a missing key of an optional
// count as absent and refuses a wrong type or a missing required field.
void to_json(nlohmann::ordered_json& out, const DatabaseHealthReportDto& dto);
void to_json(nlohmann::json& out, const DatabaseHealthReportDto& dto);
void from_json(const nlohmann::json& in, DatabaseHealthReportDto& dto);
void from_json(const nlohmann::ordered_json& in, DatabaseHealthReportDto& dto);

// How many of the newest named assets the full-text check probes.
inline constexpr int64_t FTS_HEALTH_SAMPLE_LIMIT = 512;

// (sampled, misses) of the full-text probe of the newest named visible assets; both
// absent when `assets` or `assets_fts` is missing.
Result<std::pair<std::optional<int64_t>, std::optional<int64_t>>> fts_health_metrics(const db::Connection& conn);

// The whole report on `conn`; writes nothing. All or nothing: the first failing query
// ends it with its error.
Result<DatabaseHealthReportDto> build_database_health_report(const db::Connection& conn);

// The report of the open library on the cached read connection (the write connection
// for the in-memory database).
Result<DatabaseHealthReportDto> health_report(const db::AppDb& db);

// Removes orphaned rows and hidden import metadata, then rebuilds what the report finds
// out of date (search index, directory counts, path hashes, statistics); the message
// lists the repairs made. Holds the lifecycle lock and the database lock throughout.
Result<db::DatabaseMaintenanceDto> repair_health_issues(const db::AppDb& db);

}  // namespace quillmar::lifecycle
