// One import run from end to end: the user's import command, the one-run lock and the
// cancel flag, the scan, the filters, the processing pipeline, the closing steps and the
// maintenance after a run that wrote rows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/runtime/ai_search.h"
#include "core/annotations/artwork_rows.h"
#include "core/db/maintenance.h"
#include "core/import/import_batches.h"
#include "core/import/import_commands.h"
#include "core/import/import_discovery.h"
#include "core/import/import_events.h"
#include "core/import/import_failures.h"
#include "core/import/import_pipeline.h"
#include "core/import/import_root_registration.h"
#include "core/import/import_run_records.h"

namespace quillmar::import_commands {

namespace {

using log::write_stderr;
using std::chrono::steady_clock;

std::atomic<std::uint64_t> NEXT_IMPORT_OPERATION_ID{0};

double per_second(std::uint64_t count, steady_clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0.0 ? static_cast<double>(count) / seconds : 0.0;
}

double ratio(std::uint64_t numerator, std::uint64_t denominator) {
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

std::string flag_text(bool value) { return value ? "true" : "false"; }

// ---------------------------------------------------------------------------------------
// Post-import maintenance of the library database (checkpoint, planner statistics,
// full-text index check).

Result<void> checkpoint_wal(const db::AppDb& db, std::string_view reason) {
  (void)reason;
  auto done = db.with_connection([](const db::Connection& conn) { return db::checkpoint_wal_truncate(conn); });
  if (!done) return err(done.error());
  return ok();
}

Result<void> analyze_for_query_planner(const db::AppDb& db, std::string_view reason) {
  (void)reason;
  return db.with_connection([](const db::Connection& conn) { return conn.exec("ANALYZE"); });
}

// The full-text index is kept by the catalogue's triggers; this check has nothing to
// repair yet and reports "not repaired".
Result<bool> verify_and_repair_fts_index(const db::AppDb& db, std::string_view reason) {
  (void)db;
  (void)reason;
  return false;
}

void run_post_import_maintenance(const db::AppDb& db) {
  if (auto done = checkpoint_wal(db, "import_finished"); !done) {
    write_stderr(fmt::format("[Quillmar][import] post-import wal checkpoint failed: {}", done.error()));
  }
  if (auto done = analyze_for_query_planner(db, "import_finished"); !done) {
    write_stderr(fmt::format("[Quillmar][import] post-import analyze failed: {}", done.error()));
  }
  auto repaired = verify_and_repair_fts_index(db, "import_finished");
  if (!repaired) {
    write_stderr(fmt::format("[Quillmar][import] post-import fts verify failed: {}", repaired.error()));
  } else if (*repaired) {
    write_stderr("[Quillmar][import] post-import fts index repaired");
  }
}

// Similarity embedding of newly imported sounds: only when the similarity search state
// exists. The embedding engine is not part of this build, so there is nothing to run.
void spawn_similarity_embed_after_import(const app_runtime::AppHandle& app, std::uint64_t imported) {
  if (imported == 0) return;
  if (!app.try_state<AiSearchEngineManager>()) return;
}

ImportRunSummaryDto summary_from(const ImportRunStats& stats, std::uint64_t requested,
                                 std::uint64_t entries_seen, std::uint64_t discovered) {
  ImportRunSummaryDto s;
  s.requested_paths = requested;
  s.filesystem_entries_seen = entries_seen;
  s.discovered = discovered;
  s.processed = stats.processed;
  s.parsed_ok = stats.parsed_ok;
  s.parse_failed = stats.parse_failed;
  s.imported = stats.imported;
  s.failed = stats.failed;
  s.db_inserted = stats.db_inserted;
  s.db_updated = stats.db_updated;
  s.duplicate_paths = stats.duplicate_paths;
  s.db_failed = stats.db_failed;
  s.unprocessed = stats.unprocessed;
  s.metadata_ms = stats.metadata_ms;
  s.db_ms = stats.db_ms;
  s.db_batches = stats.db_batches;
  return s;
}

std::vector<std::string> artwork_candidates(const std::vector<std::string>& imported_paths,
                                            const std::vector<std::string>& missing_artwork) {
  std::vector<std::string> candidates;
  std::unordered_set<std::string> seen;
  for (const auto& list : {&imported_paths, &missing_artwork}) {
    for (const auto& path : *list) {
      if (candidates.size() >= MAX_ARTWORK_CANDIDATE_PATHS) return candidates;
      if (seen.insert(path).second) candidates.push_back(path);
    }
  }
  return candidates;
}

}  // namespace

std::uint64_t next_import_operation_id() { return NEXT_IMPORT_OPERATION_ID.fetch_add(1) + 1; }

std::optional<ImportRunLock> try_start_import(ImportControl& control, const std::optional<app_runtime::AppHandle>& app,
                                              std::uint64_t requested_paths, std::string_view source,
                                              std::uint64_t operation_id) {
  auto lock = control.try_acquire(operation_id);
  if (lock) return lock;
  emit_import_progress(app, ImportProgressDto::make("busy", requested_paths, 0, 0, 0, 0, std::nullopt, false), source);
  return std::nullopt;
}

ImportRunOutcome import_audio_paths_inner(const std::vector<std::string>& requested_paths, const db::AppDb& db,
                                          const std::optional<app_runtime::AppHandle>& app, ImportControl& control,
                                          bool collect_item_results, const std::vector<db::ManualDeletedPath>& skip_list,
                                          bool force_requested_files, std::optional<std::uint64_t> operation_id,
                                          std::string_view source) {
  return import_audio_paths_inner(requested_paths, db, app, control, collect_item_results, skip_list,
                                  force_requested_files, operation_id, source, ImportRunHooks{});
}

ImportRunOutcome import_audio_paths_inner(const std::vector<std::string>& requested_paths, const db::AppDb& db,
                                          const std::optional<app_runtime::AppHandle>& app, ImportControl& control,
                                          bool /*collect_item_results*/,
                                          const std::vector<db::ManualDeletedPath>& skip_list,
                                          bool force_requested_files, std::optional<std::uint64_t> operation_id,
                                          std::string_view source, const ImportRunHooks& hooks) {
  const auto run_start = steady_clock::now();
  const std::string source_text(source);
  const std::uint64_t requested = requested_paths.size();
  std::shared_ptr<std::atomic<bool>> cancel = control.cancel_flag();
  std::optional<RequestedPathSet> force_set;
  if (force_requested_files) force_set = requested_path_set(requested_paths);

  ImportTuning tuning = read_import_tuning();
  write_stderr(fmt::format(
      "[Quillmar][import] requested paths: {} workers_override={} db_batch_size={} progress_interval={} "
      "result_channel_multiplier={} slow_metadata_threshold_ms={} cancel_grace_ms={}",
      requested, tuning.workers_override ? std::to_string(*tuning.workers_override) : std::string("default"),
      tuning.db_batch_size, tuning.progress_interval, tuning.result_channel_multiplier, tuning.slow_metadata_ms,
      tuning.cancel_grace_ms));
  if (operation_id) {
    record_import_event("audio_import.scan_started", *operation_id, source,
                        {{"requested_paths", std::to_string(requested)},
                         {"force_requested_files", flag_text(force_requested_files)}});
  }
  std::optional<std::string> first_requested;
  if (!requested_paths.empty()) first_requested = requested_paths.front();
  emit_import_progress(app, ImportProgressDto::make("scanning", requested, 0, 0, 0, 0, first_requested, false),
                       source);

  // Scan.
  const auto scan_start = steady_clock::now();
  const std::size_t workers = compute_import_worker_count(tuning.workers_override);
  ImportScanContext scan;
  scan.progress_interval = tuning.progress_interval;
  scan.requested_paths = requested;
  scan.source = source_text;
  scan.app = app;
  scan.now = hooks.now;
  scan.last_scan_progress = hooks.now ? hooks.now() : steady_clock::now();
  bool cancel_seen = false;
  std::vector<ImportAudioFile> files = scan_requested_import_paths(requested_paths, *cancel, scan, skip_list, cancel_seen);
  const std::uint64_t entries_seen = scan.filesystem_entries_seen.load();
  const std::uint64_t discovered = files.size();
  const std::uint64_t scan_ms = clock::whole_ms(steady_clock::now() - scan_start);
  write_stderr(
      fmt::format("[Quillmar][import] supported audio files collected: {} scan_elapsed_ms={}", discovered, scan_ms));
  if (operation_id) {
    record_import_event("audio_import.scan_finished", *operation_id, source,
                        {{"status", "success"},
                         {"filesystem_entries_seen", std::to_string(entries_seen)},
                         {"discovered", std::to_string(discovered)},
                         {"scan_ms", std::to_string(scan_ms)},
                         {"cancelled", flag_text(cancel_seen)}});
  }

  ImportRunOutcome outcome;
  outcome.workers = workers;

  if (cancel_seen || cancel->load()) {
    const std::uint64_t total_ms = clock::whole_ms(steady_clock::now() - run_start);
    write_stderr(
        fmt::format("[Quillmar][import] canceled during scan requested={} discovered={} scan_ms={} total_ms={}",
                    requested, discovered, scan_ms, total_ms));
    if (operation_id) {
      record_import_event("audio_import.cancelled", *operation_id, source,
                          {{"phase", "scan"},
                           {"requested_paths", std::to_string(requested)},
                           {"discovered", std::to_string(discovered)},
                           {"elapsed_ms", std::to_string(total_ms)}});
    }
    emit_import_progress(app, ImportProgressDto::make("canceled", requested, discovered, 0, 0, 0, std::nullopt, true),
                         source);
    outcome.summary.requested_paths = requested;
    outcome.summary.filesystem_entries_seen = entries_seen;
    outcome.summary.discovered = discovered;
    outcome.summary.scan_ms = scan_ms;
    outcome.summary.total_ms = total_ms;
    outcome.retry_required = true;
    outcome.canceled = true;
    return outcome;
  }

  const auto processing_phase_start = steady_clock::now();
  emit_import_progress(app, ImportProgressDto::make("processing", requested, discovered, 0, 0, 0, std::nullopt, true),
                       source);

  // Assets still without artwork among the discovered files.
  std::vector<std::string> missing_artwork;
  {
    std::vector<db::PathFileSignature> signatures;
    signatures.reserve(files.size());
    for (const auto& file : files) {
      if (auto signature = import_file_signature(file)) signatures.push_back(std::move(*signature));
    }
    auto missing = db::asset_paths_missing_artwork_for_file_signatures(db, signatures);
    if (!missing) {
      write_stderr(
          fmt::format("[Quillmar][import] missing artwork lookup failed; continuing without artwork backfill: {}",
                      missing.error()));
    } else if (!missing->empty()) {
      for (const auto& file : files) {
        if (missing_artwork.size() >= MAX_ARTWORK_CANDIDATE_PATHS) break;
        std::string text = import_path_text(file.path);
        if (missing->contains(text)) missing_artwork.push_back(std::move(text));
      }
    }
  }

  // Unchanged files.
  ImportRunStats stats;
  std::uint64_t skipped = 0;
  if (!files.empty()) skipped = filter_unchanged_import_files(db, files, force_set);
  stats.processed += skipped;
  stats.skipped_unchanged += skipped;
  write_stderr(
      fmt::format("[Quillmar][import] unchanged filter total={} skipped_unchanged={} remaining={} elapsed_ms={}",
                  discovered, skipped, files.size(), clock::whole_ms(steady_clock::now() - processing_phase_start)));
  if (skipped > 0) {
    emit_import_progress(app,
                         ImportProgressDto::make("processing", requested, discovered, stats.processed, stats.imported,
                                                 stats.failed, std::nullopt, true),
                         source);
  }

  // Processing.
  ImportFailureCollector failures(app);
  ImportPipelineInput input;
  input.files = std::move(files);
  input.requested_paths = requested;
  input.discovered = discovered;
  input.db = &db;
  input.app = app;
  input.cancel = cancel;
  input.operation_id = operation_id;
  input.source = source_text;
  input.workers = workers;
  input.tuning = tuning;
  input.run_start = run_start;
  input.reader = hooks.reader;
  input.now = hooks.now;
  ImportPipelineOutput pipeline = run_import_pipeline(std::move(input), stats, failures);
  const auto processing_end = steady_clock::now();
  const std::uint64_t processing_ms = clock::whole_ms(processing_end - pipeline.processing_start);

  outcome.worker_panics = pipeline.worker_panics;
  outcome.abandoned_workers = pipeline.abandoned_workers;

  auto fill_summary = [&] {
    outcome.summary = summary_from(stats, requested, entries_seen, discovered);
    outcome.summary.scan_ms = scan_ms;
    outcome.summary.processing_ms = processing_ms;
    outcome.summary.total_ms = clock::whole_ms(steady_clock::now() - run_start);
  };
  const bool rows_written = stats.db_inserted + stats.db_updated > 0;
  const double metadata_avg = ratio(stats.metadata_ms, stats.parsed_ok + stats.parse_failed);
  const double metadata_parallel = ratio(stats.metadata_ms, workers);

  if (!pipeline.canceled) {
    if (stats.processed < discovered) {
      std::uint64_t left = discovered - stats.processed;
      stats.failed += left;
      stats.unprocessed += left;
      failures.push(ImportFailureDto{
          "<unprocessed files>",
          fmt::format("{} discovered files were not processed because metadata workers exited early; worker_panics={}",
                      left, pipeline.worker_panics)});
      write_stderr(
          fmt::format("[Quillmar][import][worker-abort] discovered={} processed={} unprocessed={} worker_panics={}",
                      discovered, stats.processed, left, pipeline.worker_panics));
    }
    if (rows_written) {
      emit_import_progress(app,
                           ImportProgressDto::make("finalizing", requested, discovered, discovered, stats.imported,
                                                   stats.failed, std::nullopt, true),
                           source);
    }
    const auto now = steady_clock::now();
    write_stderr(fmt::format(
        "[Quillmar][import] finished requested={} discovered={} processed={} skipped_unchanged={} imported={} "
        "failed={} db_inserted={} db_updated={} duplicate_paths={} workers={} scan_ms={} processing_ms={} "
        "metadata_sum_ms={} metadata_avg_ms={:.2f} metadata_parallel_est_ms={:.2f} db_ms={} db_batches={} "
        "worker_idle_ms_total={} processing_files_per_sec={:.2f} total_files_per_sec={:.2f} total_ms={}",
        requested, discovered, stats.processed, stats.skipped_unchanged, stats.imported, stats.failed,
        stats.db_inserted, stats.db_updated, stats.duplicate_paths, workers, scan_ms, processing_ms, stats.metadata_ms,
        metadata_avg, metadata_parallel, stats.db_ms, stats.db_batches, pipeline.worker_idle_ms,
        per_second(discovered, now - pipeline.processing_start), per_second(discovered, now - run_start),
        clock::whole_ms(now - run_start)));
    if (rows_written) run_post_import_maintenance(db);

    ImportProgressDto finished = ImportProgressDto::make("finished", requested, discovered, discovered,
                                                         stats.imported, stats.failed, std::nullopt, true);
    if (!pipeline.imported_paths.empty()) finished.first_imported_path = pipeline.imported_paths.front();
    finished.imported_paths = pipeline.imported_paths;
    finished.imported_paths_truncated = finished.imported_paths.size() < stats.imported;
    emit_import_progress(app, std::move(finished), source);

    auto parts = failures.into_parts();
    fill_summary();
    outcome.total_files_per_sec = per_second(discovered, steady_clock::now() - run_start);
    outcome.failures = std::move(parts.failures);
    outcome.failure_report_path = std::move(parts.report_path);
    outcome.artwork_candidate_paths = artwork_candidates(pipeline.imported_paths, missing_artwork);
    outcome.retry_required = stats.failed > 0 || stats.unprocessed > 0;
    outcome.canceled = false;
    return outcome;
  }

  const auto now = steady_clock::now();
  const std::uint64_t total_ms = clock::whole_ms(now - run_start);
  write_stderr(fmt::format(
      "[Quillmar][import] canceled requested={} discovered={} processed={} skipped_unchanged={} "
      "discarded_after_cancel={} discarded_metadata_sum_ms={} discarded_metadata_avg_ms={:.2f} cancel_wait_ms={} "
      "worker_panics={} abandoned_workers={} imported={} failed={} db_inserted={} db_updated={} duplicate_paths={} "
      "workers={} scan_ms={} processing_ms={} metadata_sum_ms={} metadata_avg_ms={:.2f} "
      "metadata_parallel_est_ms={:.2f} db_ms={} db_batches={} worker_idle_ms_total={} "
      "processing_files_per_sec={:.2f} total_files_per_sec={:.2f} total_ms={}",
      requested, discovered, stats.processed, stats.skipped_unchanged, pipeline.discarded_after_cancel,
      pipeline.discarded_metadata_ms, ratio(pipeline.discarded_metadata_ms, pipeline.discarded_after_cancel),
      pipeline.cancel_time ? clock::whole_ms(now - *pipeline.cancel_time) : 0, pipeline.worker_panics,
      pipeline.abandoned_workers, stats.imported, stats.failed, stats.db_inserted, stats.db_updated,
      stats.duplicate_paths, workers, scan_ms, processing_ms, stats.metadata_ms, metadata_avg, metadata_parallel,
      stats.db_ms, stats.db_batches, pipeline.worker_idle_ms,
      per_second(stats.processed, now - pipeline.processing_start), per_second(stats.processed, now - run_start),
      total_ms));
  if (operation_id) {
    record_import_event("audio_import.cancelled", *operation_id, source,
                        {{"requested_paths", std::to_string(requested)},
                         {"discovered", std::to_string(discovered)},
                         {"processed", std::to_string(stats.processed)},
                         {"imported", std::to_string(stats.imported)},
                         {"failed", std::to_string(stats.failed)},
                         {"worker_panics", std::to_string(pipeline.worker_panics)},
                         {"elapsed_ms", std::to_string(total_ms)}});
  }
  emit_import_progress(app,
                       ImportProgressDto::make("canceled", requested, discovered, stats.processed, stats.imported,
                                               stats.failed, std::nullopt, true),
                       source);
  if (rows_written) {
    if (auto done = checkpoint_wal(db, "import_canceled"); !done) {
      write_stderr(fmt::format("[Quillmar][import] post-import wal checkpoint failed: {}", done.error()));
    }
  }
  auto parts = failures.into_parts();
  fill_summary();
  outcome.total_files_per_sec = per_second(discovered, steady_clock::now() - run_start);
  outcome.failures = std::move(parts.failures);
  outcome.failure_report_path = std::move(parts.report_path);
  outcome.artwork_candidate_paths = artwork_candidates(pipeline.imported_paths, missing_artwork);
  outcome.retry_required = true;
  outcome.canceled = true;
  return outcome;
}

ImportCommandResultDto import_audio_paths(const std::vector<std::string>& requested_paths,
                                          const app_runtime::AppHandle& app) {
  return import_audio_paths(requested_paths, app, ImportRunHooks{});
}

ImportCommandResultDto import_audio_paths(const std::vector<std::string>& requested_paths,
                                          const app_runtime::AppHandle& app, const ImportRunHooks& hooks) {
  constexpr std::string_view source = IMPORT_SOURCE_COMMAND;
  std::shared_ptr<db::AppDb> db = app.state<db::AppDb>();
  std::shared_ptr<ImportControl> control = app.state<ImportControl>();
  const std::vector<std::string> paths = requested_paths;
  const std::uint64_t operation_id = next_import_operation_id();
  const std::uint64_t requested = paths.size();
  const std::optional<app_runtime::AppHandle> handle(app);

  std::optional<ImportRunLock> lock = try_start_import(*control, handle, requested, source, operation_id);
  if (!lock) {
    record_import_event("audio_import.busy", operation_id, source, {{"requested_paths", std::to_string(requested)}});
    return ImportCommandResultDto{};
  }
  record_import_event("audio_import.start", operation_id, source,
                      {{"requested_paths", std::to_string(requested)}, {"progress_enabled", "true"}});
  if (auto cleared = db::clear_manual_deleted_paths_for_import(*db, paths); !cleared) {
    write_stderr(fmt::format("[Quillmar][import] failed to clear manual delete blacklist: {}", cleared.error()));
  }

  ImportRunOutcome outcome =
      import_audio_paths_inner(paths, *db, handle, *control, false, {}, false, operation_id, source, hooks);

  std::optional<std::string> report = outcome.failure_report_path;
  if (!report) report = prepare_import_failure_report(source, outcome.summary.failed, outcome.failures);
  if (report) record_import_failure_report_event(operation_id, source, *report, outcome.summary.failed);
  record_import_summary_event(source, operation_id, outcome, report.has_value());
  record_import_run_summary(*db, source, outcome, report);
  emit_assets_changed(app, requested, outcome.summary.imported, outcome.summary.failed, outcome.failures,
                      outcome.summary, report, source);
  lock->release();

  if (!(outcome.summary.imported == 0 && outcome.retry_required)) {
    spawn_import_root_registration(app, paths, operation_id, source);
  }
  spawn_similarity_embed_after_import(app, outcome.summary.imported);

  ImportCommandResultDto result;
  result.started = true;
  result.summary = outcome.summary;
  result.failure_report_path = report;
  return result;
}

}  // namespace quillmar::import_commands
