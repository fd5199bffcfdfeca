#pragma once
// Brings a library database of any earlier version (or an empty file) to the current
// schema, full version 40, and refuses one made by a newer program.
//
// The procedure is a fixed sequence of idempotent steps, not a chain of numbered
// scripts: every run re-executes the schema scripts, adds missing columns and then
// performs each numbered migration whose row is missing from `schema_migrations`. All of
// it happens in one write transaction, so a failure leaves the database as it was; only
// the UCS seed, the full-version mark and the one-time space reclaim run after the
// commit. A database that is already current is recognised with read-only checks and
// left alone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {

// The schema version this program writes and understands.
inline constexpr int64_t SCHEMA_FULL_VERSION = 40;

// Receives the procedure's progress: a percentage (0 to 100) and a Chinese label. The
// first report is the "checking" step; the caller derives its phases from the labels.
// An empty function reports nothing.
using SchemaProgressReporter = std::function<void(int percent, std::string_view label)>;

// The label of the procedure's first report (5 %, the "checking" step).
inline constexpr std::string_view SCHEMA_CHECK_PROGRESS_LABEL = "正在检查数据库结构。";

// The whole procedure without progress reports.
Result<void> init_schema(const Connection& conn);

// The whole procedure: checks, the inner sequence in one BEGIN IMMEDIATE transaction,
// then the UCS catalogue, the full-version mark and the checkpoint or one-time space
// reclaim. Registers segment_cjk on the connection, which the full-text triggers call.
// The connection must be used by nobody else for the duration of the call.
Result<void> init_schema_with_progress(const Connection& conn, const SchemaProgressReporter& progress);

// The steps inside the transaction; the caller holds the transaction and rolls it back
// on failure.
Result<void> init_schema_inner_with_progress(const Connection& conn, const SchemaProgressReporter& progress);

// Fails with the user's refusal text when the stored `schema_full_version` is a number
// of 41 or more; a missing table, row or unparsable value is accepted.
Result<void> reject_newer_schema(const Connection& conn);

// The stored `schema_full_version`: nothing without the `meta` table, its row or a number
// in it; an error only when reading fails.
Result<std::optional<int64_t>> stored_schema_version(const Connection& conn);

// Whether the database is current: version 40 stored, the one-time space reclaim done
// (or in its retry cool-down), and every required table, view, index and trigger
// present. Reads only.
Result<bool> schema_is_up_to_date(const Connection& conn);

// The tables, indexes and triggers every current library has, in check order; the
// schema check above and the health report test them.
const std::vector<std::string_view>& required_schema_tables();
const std::vector<std::string_view>& required_schema_indexes();
const std::vector<std::string_view>& required_schema_triggers();

// Stores "40" under the `meta` key `schema_full_version`.
Result<void> record_schema_full_version(const Connection& conn);

// Creates the similarity-search tables and records their migration.
Result<void> ensure_similarity_search_schema(const Connection& conn);

}  // namespace quillmar::db
