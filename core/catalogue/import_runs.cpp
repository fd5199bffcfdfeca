#include "core/catalogue/import_runs.h"
#include "core/db/app_db.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace {

constexpr std::string_view kInsertRunSql =
    "INSERT INTO import_runs (id, source, requested_paths, filesystem_entries_seen, discovered, processed, "
    "imported, failed, parsed_ok, parse_failed, db_inserted, db_updated, duplicate_paths, db_failed, "
    "unprocessed, failure_item_count, failure_report_path, scan_ms, processing_ms, metadata_ms, db_ms, "
    "db_batches, total_ms, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, datetime('now'))";

constexpr std::string_view kInsertFailureSql =
    "INSERT INTO import_run_failures (run_id, ordinal, path, error) VALUES (?1, ?2, ?3, ?4)";

// Runs created in the same second are told apart by insertion order, newest first.
constexpr std::string_view kLatestFailedRunSql =
    "SELECT id, failed, discovered, processed FROM import_runs WHERE failed > 0 "
    "ORDER BY created_at DESC, rowid DESC LIMIT 1";

constexpr std::string_view kRunFailuresSql =
    "SELECT path, error FROM import_run_failures WHERE run_id = ?1 ORDER BY ordinal ASC";

constexpr std::string_view kLatestReportPathSql =
    "SELECT failure_report_path FROM import_runs WHERE failed > 0 ORDER BY created_at DESC, rowid DESC LIMIT 1";

// "import-" followed by a random version-4 UUID in hyphenated lower-case form.
std::string new_import_run_id() { return "import-" + uuid::random_v4(); }

Result<void> insert_run(const Connection& conn, const std::string& run_id, const ImportRunInput& in) {
  auto stmt = conn.prepare(kInsertRunSql);
  if (!stmt) return err(stmt.error());
  if (auto bound = stmt->bind_all(run_id, in.source, in.requested_paths, in.filesystem_entries_seen, in.discovered,
                                  in.processed, in.imported, in.failed, in.parsed_ok, in.parse_failed,
                                  in.db_inserted, in.db_updated, in.duplicate_paths, in.db_failed, in.unprocessed,
                                  static_cast<int64_t>(in.failures.size()), in.failure_report_path, in.scan_ms,
                                  in.processing_ms, in.metadata_ms, in.db_ms, in.db_batches, in.total_ms);
      !bound) {
    return bound;
  }
  return stmt->run();
}

Result<void> insert_failures(const Connection& conn, const std::string& run_id,
                             const std::vector<ImportRunFailureRecord>& failures) {
  auto stmt = conn.prepare(kInsertFailureSql);
  if (!stmt) return err("failed to prepare import run failures: " + stmt.error());
  int64_t ordinal = 0;
  for (const auto& failure : failures) {
    stmt->reset();
    Result<void> done = stmt->bind_all(run_id, ordinal++, failure.path, failure.error);
    if (done) done = stmt->run();
    if (!done) return err("failed to insert import run failure: " + done.error());
  }
  return ok();
}

Result<std::vector<ImportRunFailureRecord>> read_latest_failures(const Connection& conn) {
  auto run = conn.prepare(kLatestFailedRunSql);
  if (!run) return err("failed to query latest import run: " + run.error());
  auto found = run->step();
  if (!found) return err("failed to query latest import run: " + found.error());
  if (!*found) return std::vector<ImportRunFailureRecord>();
  const std::string run_id = run->column_text(0);
  const int64_t failed = run->column_i64(1);
  const int64_t discovered = run->column_i64(2);
  const int64_t processed = run->column_i64(3);

  auto stmt = conn.prepare(kRunFailuresSql);
  if (!stmt) return err("failed to prepare latest import failures: " + stmt.error());
  if (auto bound = stmt->bind_all(run_id); !bound) return err("failed to query latest import failures: " + bound.error());
  std::vector<ImportRunFailureRecord> failures;
  while (true) {
    auto row = stmt->step();
    if (!row) return err("failed to read latest import failure: " + row.error());
    if (!*row) break;
    failures.push_back({stmt->column_text(0), stmt->column_text(1)});
  }
  if (!failures.empty()) return failures;
  return std::vector<ImportRunFailureRecord>{{
      std::string(UNRECORDED_FAILURES_PATH),
      fmt::format("Latest import reported {} failures; discovered={}, processed={}, but no per-file failure rows "
                  "were recorded.",
                  failed, discovered, processed),
  }};
}

}  // namespace

Result<std::string> record_import_run(const AppDb& db, const ImportRunInput& input) {
  const auto started = std::chrono::steady_clock::now();
  const std::string run_id = new_import_run_id();
  auto recorded = db.with_connection([&](const Connection& conn) -> Result<void> {
    auto transaction = Transaction::begin(conn);
    if (!transaction) return err("failed to begin import run transaction: " + transaction.error());
    if (auto inserted = insert_run(conn, run_id, input); !inserted) {
      return err("failed to insert import run: " + inserted.error());
    }
    if (auto inserted = insert_failures(conn, run_id, input.failures); !inserted) return inserted;
    if (auto committed = transaction->commit(); !committed) {
      return err("failed to commit import run: " + committed.error());
    }
    return ok();
  });
  if (!recorded) return err(recorded.error());
  const auto elapsed_ms = clock::elapsed_ms(started);
  log::write_stderr(fmt::format("[Quillmar][db] import_run recorded id={} elapsed_ms={}", run_id, elapsed_ms));
  return run_id;
}

Result<std::vector<ImportRunFailureRecord>> latest_import_run_failures(const AppDb& db) {
  return db.with_read_connection("latest_import_run_failures", read_latest_failures);
}

Result<std::optional<std::string>> latest_import_failure_report_path(const AppDb& db) {
  return db.with_read_connection("latest_import_failure_report_path",
                                 [](const Connection& conn) -> Result<std::optional<std::string>> {
                                   auto stmt = conn.prepare(kLatestReportPathSql);
                                   if (!stmt) {
                                     return err("failed to query latest import failure report path: " + stmt.error());
                                   }
                                   auto row = stmt->step();
                                   if (!row) {
                                     return err("failed to query latest import failure report path: " + row.error());
                                   }
                                   if (!*row) return std::optional<std::string>();
                                   return stmt->column_optional_text(0);
                                 });
}

}  // namespace quillmar::db
