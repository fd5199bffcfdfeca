/*
 * Keeps one database row per import run and moves it through its life by SQL updates keyed on the
 * run id. A run is either stored whole after the fact by record_import_run, or opened by
 * begin_import_run, advanced by the two note_ functions and closed by finish_import_run, which
 * replaces the running tallies with final figures. Both ways of storing the summary go through
 * write_run, so the row and its failures share one transaction. Readers then pick the newest run
 * with failures, or list the rows still marked running and ask a callback whether the process that
 * wrote them is alive.
 */
#include "core/catalogue/import_runs.h"
#include "core/db/app_db.h"

#include <fmt/format.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <fstream>

#include "core/base/clock.h"
#include "core/base/leftover_files.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace {

// Parameters ?1 to ?23 carry the same values as in kFinishRunSql, because bind_run_figures binds
// both; a figure added or moved here must be added or moved there too. Columns not named, such as
// status and started_at, take the table's defaults.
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

// Filter and order match kLatestFailedRunSql, so the report path and the failure list come from
// the same run. Changing one query alone could pair a report with another run's failures.
constexpr std::string_view kLatestReportPathSql =
    "SELECT failure_report_path FROM import_runs WHERE failed > 0 ORDER BY created_at DESC, rowid DESC LIMIT 1";

// Counts are not set here. SQLite gives 'now' one value within a statement, so started_at and
// created_at are equal for a new row.
constexpr std::string_view kBeginRunSql =
    "INSERT INTO import_runs (id, source, requested_paths, status, requested_folders, writer_pid, writer_boot_id, "
    "started_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, datetime('now'), datetime('now'))";

// Discovered is set, but processed is added to, since files skipped as unchanged count as
// processed. With 100 discovered and 40 skipped, processed goes from 0 to 40, and batches of 30
// and 30 then bring it to 100. The status condition keeps a late note from altering a closed run.
constexpr std::string_view kRunScannedSql =
    "UPDATE import_runs SET discovered = ?2, processed = processed + ?3 WHERE id = ?1 AND status = 'running'";

// The sums are made inside the statement, so no count has to be read first. Each call counts as
// one batch, whatever its size.
constexpr std::string_view kRunBatchSql =
    "UPDATE import_runs SET processed = processed + ?2, imported = imported + ?3, failed = failed + ?4, "
    "db_batches = db_batches + 1 WHERE id = ?1 AND status = 'running'";

// Assigns absolute figures, so whatever the progress notes added up is overwritten. It matches on
// the id alone, without a status condition, so a row already marked interrupted is closed as well.
constexpr std::string_view kFinishRunSql =
    "UPDATE import_runs SET source = ?2, requested_paths = ?3, filesystem_entries_seen = ?4, discovered = ?5, "
    "processed = ?6, imported = ?7, failed = ?8, parsed_ok = ?9, parse_failed = ?10, db_inserted = ?11, "
    "db_updated = ?12, duplicate_paths = ?13, db_failed = ?14, unprocessed = ?15, failure_item_count = ?16, "
    "failure_report_path = ?17, scan_ms = ?18, processing_ms = ?19, metadata_ms = ?20, db_ms = ?21, "
    "db_batches = ?22, total_ms = ?23, status = ?24, finished_at = datetime('now') WHERE id = ?1";

// list_unfinished_import_runs reads these columns by position, 0 to 10, so the order here must
// stay in step with it. Rows without started_at fall back to created_at for both the shown time
// and the sorting.
constexpr std::string_view kRunningRunsSql =
    "SELECT id, source, requested_folders, requested_paths, discovered, processed, imported, failed, "
    "COALESCE(started_at, created_at), writer_pid, writer_boot_id FROM import_runs WHERE status = 'running' "
    "ORDER BY COALESCE(started_at, created_at) ASC, rowid ASC";

// The literal must stay equal to IMPORT_RUN_INTERRUPTED, as 'running' must to IMPORT_RUN_RUNNING.
constexpr std::string_view kDismissRunSql =
    "UPDATE import_runs SET status = 'interrupted', finished_at = datetime('now') WHERE id = ?1 AND status = 'running'";

// "import-" followed by a random version-4 UUID in hyphenated lower-case form.
std::string new_import_run_id() { return "import-" + uuid::random_v4(); }

// The folders as a JSON list of texts (invalid UTF-8 replaced, as paths are stored).
std::string folders_json(const std::vector<std::string>& folders) {
  // Starting from an explicit array makes an empty folder list dump as "[]"; a default json value
  // would dump as "null".
  nlohmann::json list = nlohmann::json::array();
  // dump() throws on invalid UTF-8 by default, so a folder name with stray bytes has to be
  // repaired before it goes in.
  for (const auto& folder : folders) list.push_back(utf8::to_valid(folder));
  return list.dump();
}

// A stored folder list; anything but a list of texts gives what it holds of texts.
std::vector<std::string> folders_from_json(const std::optional<std::string>& text) {
  std::vector<std::string> folders;
  if (!text) return folders;
  // With exceptions turned off, malformed text gives a discarded value, which is not an array and
  // so ends in the empty list below.
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return folders;
  for (const auto& entry : parsed) {
    // get<std::string>() throws on other types, hence the check. ["/a", 3, "/b"] gives "/a" and
    // "/b".
    if (entry.is_string()) folders.push_back(entry.get<std::string>());
  }
  return folders;
}

// The kernel's id of this boot; empty where the system does not say.
std::string current_boot_id() {
  std::ifstream file("/proc/sys/kernel/random/boot_id");
  std::string line;
  // An empty result means "boot unknown", and import_run_writer_alive then skips its comparison of
  // boots.
  if (!file || !std::getline(file, line)) return {};
  return std::string(text::trim_unicode_white_space(line));
}

// One statement on the write connection with its arguments, reporting `what` on failure.
template <typename... Args>
Result<void> run_run_statement(const AppDb& db, std::string_view sql, std::string_view what, const Args&... args) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return err(fmt::format("failed to {}: {}", what, stmt.error()));
    // The arguments bind in order from ?1. The number of changed rows is not looked at, so an
    // update that matches no row still counts as success.
    if (auto done = stmt->run_with(args...); !done) return err(fmt::format("failed to {}: {}", what, done.error()));
    return ok();
  });
}

// Binds the run's id and figures as both the insert and the closing update number them
// (?1 the id, ?2 to ?23 the figures), then `more` from ?24 on.
template <typename... More>
Result<void> bind_run_figures(Statement& stmt, const std::string& run_id, const ImportRunInput& in,
                              const More&... more) {
  // The order here is the parameter numbering: source is ?2, failures.size() is ?16 and total_ms
  // is ?23. The stored item count comes from the list itself, while `failed` is the pipeline's own
  // figure, so the two can differ; read_latest_failures handles a run with failures counted but
  // none listed.
  return stmt.bind_all(run_id, in.source, in.requested_paths, in.filesystem_entries_seen, in.discovered, in.processed,
                       in.imported, in.failed, in.parsed_ok, in.parse_failed, in.db_inserted, in.db_updated,
                       in.duplicate_paths, in.db_failed, in.unprocessed, static_cast<int64_t>(in.failures.size()),
                       in.failure_report_path, in.scan_ms, in.processing_ms, in.metadata_ms, in.db_ms, in.db_batches,
                       in.total_ms, more...);
}

Result<void> insert_run(const Connection& conn, const std::string& run_id, const ImportRunInput& in) {
  auto stmt = conn.prepare(kInsertRunSql);
  if (!stmt) return err("failed to insert import run: " + stmt.error());
  // Binding and running share one error check: run() is skipped when binding failed, and `done`
  // then still holds the binding error.
  Result<void> done = bind_run_figures(*stmt, run_id, in);
  if (done) done = stmt->run();
  if (!done) return err("failed to insert import run: " + done.error());
  return ok();
}

Result<void> insert_failures(const Connection& conn, const std::string& run_id,
                             const std::vector<ImportRunFailureRecord>& failures) {
  // Prepared once and reused for the whole list, so a long list does not parse the SQL again for
  // each file.
  auto stmt = conn.prepare(kInsertFailureSql);
  if (!stmt) return err("failed to prepare import run failures: " + stmt.error());
  int64_t ordinal = 0;
  for (const auto& failure : failures) {
    // SQLite refuses new bindings on a statement that was stepped and not reset, so this must come
    // before bind_all.
    stmt->reset();
    // Ordinals start at 0 and follow the list, which lets kRunFailuresSql give the failures back
    // in the order they were collected.
    Result<void> done = stmt->bind_all(run_id, ordinal++, failure.path, failure.error);
    if (done) done = stmt->run();
    if (!done) return err("failed to insert import run failure: " + done.error());
  }
  return ok();
}

// Writes a run's row with `write_row`, then its failures, in one transaction.
template <typename WriteRow>
Result<void> write_run(const AppDb& db, const std::string& run_id, const ImportRunInput& in, WriteRow write_row) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto transaction = Transaction::begin(conn);
    if (!transaction) return err("failed to begin import run transaction: " + transaction.error());
    // The run's row is written before the failures that name its id. An error from either step
    // returns before the commit.
    if (auto written = write_row(conn); !written) return written;
    if (auto inserted = insert_failures(conn, run_id, in.failures); !inserted) return inserted;
    if (auto committed = transaction->commit(); !committed) {
      return err("failed to commit import run: " + committed.error());
    }
    return ok();
  });
}

Result<std::vector<ImportRunFailureRecord>> read_latest_failures(const Connection& conn) {
  auto run = conn.prepare(kLatestFailedRunSql);
  if (!run) return err("failed to query latest import run: " + run.error());
  auto found = run->step();
  if (!found) return err("failed to query latest import run: " + found.error());
  // No run with failures is a normal outcome and gives an empty list, not an error.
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
  // The run was picked for having failed > 0, so an empty list here would wrongly look like
  // success. Instead one made-up record is returned: with failed 3, discovered 10 and processed
  // 10, its path is UNRECORDED_FAILURES_PATH and its text reports those three numbers.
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
  // A steady clock keeps the logged duration right even if the system time is changed during the
  // write.
  const auto started = std::chrono::steady_clock::now();
  // Made before the write because the run's row, its failures, the log line and the caller all
  // need the same id.
  const std::string run_id = new_import_run_id();
  auto recorded =
      write_run(db, run_id, input, [&](const Connection& conn) { return insert_run(conn, run_id, input); });
  if (!recorded) return err(recorded.error());
  const auto elapsed_ms = clock::elapsed_ms(started);
  log::write_stderr(fmt::format("[Quillmar][db] import_run recorded id={} elapsed_ms={}", run_id, elapsed_ms));
  return run_id;
}

ImportRunWriter this_import_run_writer() {
  // The boot id cannot change while the process lives, so it is read once. The process id is asked
  // for on each call, so a forked child reports its own.
  static const std::string boot = current_boot_id();
  return ImportRunWriter{static_cast<int64_t>(::getpid()), boot};
}

bool import_run_writer_alive(const ImportRunWriter& writer) {
  const ImportRunWriter self = this_import_run_writer();
  // The checks below depend on their order. With this process as {200, "B"}, a writer {200, "B"}
  // is alive here, {100, "A"} is ruled out by its boot, and {100, "B"} gets as far as the process
  // look-up.
  if (writer == self) return true;
  // Another boot: every process of it has ended, whatever id runs now.
  if (!writer.boot_id.empty() && !self.boot_id.empty() && writer.boot_id != self.boot_id) return false;
  // This process took over the id of a writer that ended.
  if (writer.pid == self.pid) return false;
  // A row without a stored process id is read as 0, and zero or negative values do not name a
  // single process.
  if (writer.pid <= 0) return false;
  // Reached for another process id of this boot, or when either boot id is empty; in that second
  // case the process id alone decides.
  return leftover_files::process_is_running(writer.pid);
}

Result<std::string> begin_import_run(const AppDb& db, const ImportRunStart& start) {
  const std::string run_id = new_import_run_id();
  // The arguments follow ?1 to ?7 of kBeginRunSql. The returned id is what the note_ functions and
  // finish_import_run need to find the row again.
  auto begun = run_run_statement(db, kBeginRunSql, "record the start of an import run", run_id, start.source,
                                 start.requested_paths, IMPORT_RUN_RUNNING, folders_json(start.folders),
                                 start.writer.pid, start.writer.boot_id);
  if (!begun) return err(begun.error());
  return run_id;
}

Result<void> note_import_run_scanned(const AppDb& db, std::string_view run_id, int64_t discovered,
                                     int64_t skipped_unchanged) {
  return run_run_statement(db, kRunScannedSql, "record an import run's scan", run_id, discovered, skipped_unchanged);
}

Result<void> note_import_run_batch(const AppDb& db, std::string_view run_id, int64_t processed, int64_t imported,
                                   int64_t failed) {
  return run_run_statement(db, kRunBatchSql, "record an import run's batch", run_id, processed, imported, failed);
}

Result<void> finish_import_run(const AppDb& db, std::string_view run_id, const ImportRunInput& in,
                               std::string_view status) {
  // The shared helpers take a std::string reference, so the view is copied once for the update,
  // the fallback insert and the failures.
  const std::string id(run_id);
  return write_run(db, id, in, [&](const Connection& conn) -> Result<void> {
    auto stmt = conn.prepare(kFinishRunSql);
    if (!stmt) return err("failed to close import run: " + stmt.error());
    // The status lands in ?24, the one parameter the closing update has beyond those of the
    // insert.
    Result<void> done = bind_run_figures(*stmt, id, in, status);
    // changes() below reports on the latest write of this connection, so no other write may come
    // between this run and that check. The failures are inserted after the callback returns, which
    // keeps them out of the count.
    if (done) done = stmt->run();
    if (!done) return err("failed to close import run: " + done.error());
    // A row that went meanwhile (a cleared history) is written whole.
    if (conn.changes() == 0) return insert_run(conn, id, in);
    return ok();
  });
}

Result<std::vector<UnfinishedImportRun>> list_unfinished_import_runs(const AppDb& db,
                                                                     const ImportRunWriterAlive& alive) {
  // The rows are collected first and the writers checked afterwards, so the `alive` callback does
  // not run inside the read callback.
  auto running = db.with_read_connection(
      "list_unfinished_import_runs",
      [](const Connection& conn) -> Result<std::vector<std::pair<UnfinishedImportRun, ImportRunWriter>>> {
        auto stmt = conn.prepare(kRunningRunsSql);
        if (!stmt) return err("failed to list running import runs: " + stmt.error());
        std::vector<std::pair<UnfinishedImportRun, ImportRunWriter>> runs;
        while (true) {
          auto row = stmt->step();
          if (!row) return err("failed to read running import run: " + row.error());
          if (!*row) break;
          UnfinishedImportRun run;
          run.id = stmt->column_text(0);
          run.source = stmt->column_text(1);
          run.folders = folders_from_json(stmt->column_optional_text(2));
          run.requested_paths = stmt->column_i64(3);
          run.discovered = stmt->column_i64(4);
          run.processed = stmt->column_i64(5);
          run.imported = stmt->column_i64(6);
          run.failed = stmt->column_i64(7);
          run.started_at = stmt->column_text(8);
          // Missing writer columns become process id 0 and an empty boot id, which
          // import_run_writer_alive reports as not alive, so such a row is listed as unfinished.
          ImportRunWriter writer{stmt->column_optional_i64(9).value_or(0), stmt->column_optional_text(10).value_or("")};
          runs.emplace_back(std::move(run), std::move(writer));
        }
        return runs;
      });
  if (!running) return err(running.error());
  std::vector<UnfinishedImportRun> unfinished;
  for (auto& [run, writer] : *running) {
    // Calling an empty std::function throws, so an empty `alive` is tested first and means that no
    // writer is alive: all running rows are then listed. The order of the query is kept.
    if (!alive || !alive(writer)) unfinished.push_back(std::move(run));
  }
  return unfinished;
}

Result<void> dismiss_unfinished_import_run(const AppDb& db, std::string_view run_id) {
  // Dismissing an unknown id or a run already closed changes nothing and still succeeds.
  return run_run_statement(db, kDismissRunSql, "dismiss an unfinished import run", run_id);
}

Result<std::vector<ImportRunFailureRecord>> latest_import_run_failures(const AppDb& db) {
  // The run and its failures are read by one callback on the same connection.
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
                                   // The caller gets an empty optional both here, when no run had
                                   // failures, and below, when the newest such run stored no
                                   // report path.
                                   if (!*row) return std::optional<std::string>();
                                   return stmt->column_optional_text(0);
                                 });
}

}  // namespace quillmar::db
