// One import run from end to end: the scan, the filters, the processing pipeline, the
// closing steps and the maintenance after a run that wrote rows; the envelope shared by
// the import entry points and the user's import command.
#include "core/import/import_run.h"
#include "core/db/app_db.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/db/maintenance.h"
#include "core/db/search_index_rebuild.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/catalogue/asset_delete.h"
#include "core/import/import_batches.h"
#include "core/import/import_discovery.h"
#include "core/import/import_index_deferral.h"
#include "core/import/import_events.h"
#include "core/import/import_failures.h"
#include "core/import/import_root_registration.h"
#include "core/import/import_run_records.h"

namespace quillmar::import_commands {

namespace {

using log::write_stderr;
using std::chrono::steady_clock;

// Shared by the whole process; atomic, because imports may be requested from several threads at
// once.
std::atomic<std::uint64_t> NEXT_IMPORT_OPERATION_ID{0};

double run_per_second(std::uint64_t count, steady_clock::duration elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  return seconds > 0.0 ? static_cast<double>(count) / seconds : 0.0;
}

// A zero denominator gives 0.0, as for the average of a run that read no file. Both counts are
// converted first, so 7 and 2 give 3.5 and not 3.
double run_ratio(std::uint64_t numerator, std::uint64_t denominator) {
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

std::string flag_text(bool value) { return value ? "true" : "false"; }

// ---------------------------------------------------------------------------------------
// Post-import maintenance of the library database (checkpoint, planner statistics,
// full-text index check).

void log_failed_checkpoint(const db::AppDb& db, std::string_view reason) {
  // A failure is only logged: the rows are already committed, and the run's result does not depend
  // on the checkpoint.
  if (auto done = db.checkpoint_wal(reason); !done) {
    write_stderr(fmt::format("[Quillmar][import] post-import wal checkpoint failed: {}", done.error()));
  }
}

// The steps do not depend on each other's success; each logs its own failure and the next still
// runs. The index check has three outcomes: an error, true for a repaired index, and false, which
// logs nothing.
void run_post_import_maintenance(const db::AppDb& db) {
  log_failed_checkpoint(db, "import_finished");
  if (auto done = db.analyze_for_query_planner("import_finished"); !done) {
    write_stderr(fmt::format("[Quillmar][import] post-import analyze failed: {}", done.error()));
  }
  if (auto repaired = db::verify_and_repair_fts_index(db, "import_finished"); !repaired) {
    write_stderr(fmt::format("[Quillmar][import] post-import fts verify failed: {}", repaired.error()));
  } else if (*repaired) {
    write_stderr("[Quillmar][import] post-import fts index repaired");
  }
}

// Copies the counters and the three scan totals. The skipped count and the scan, processing and
// total times are not set here; close() adds them.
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

// The imported paths first, then the unchanged files missing artwork, each once; the
// number of imported ones among them.
std::pair<std::vector<std::string>, std::size_t> artwork_candidates(const std::vector<std::string>& imported_paths,
                                                                   const std::vector<std::string>& missing_artwork) {
  std::vector<std::string> candidates;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::vector<std::string>& list) {
    for (const auto& path : list) {
      // Leaves the lambda, not the function. Once the imported paths have filled the list, the
      // second call stops at its first path.
      if (candidates.size() >= MAX_ARTWORK_CANDIDATE_PATHS) return;
      if (seen.insert(path).second) candidates.push_back(path);
    }
  };
  add(imported_paths);
  // Taken between the two lists, so it marks where the imported paths end. Imported a, b, a and
  // missing b, c give the candidates a, b, c with a count of 2.
  const std::size_t imported = candidates.size();
  add(missing_artwork);
  return {std::move(candidates), imported};
}

// What the scan leaves for the rest of the run.
struct ScanTotals {
  std::uint64_t entries_seen = 0;
  // Files the walk returned, before the unchanged filter. It stays the total against which
  // processed is measured for the rest of the run.
  std::uint64_t discovered = 0;
  std::uint64_t skipped = 0;  // left out by the naming rules
  std::uint64_t scan_ms = 0;
  // Set by the walk when it stopped for the cancel flag; the file list may then be incomplete.
  bool cancel_seen = false;
};

// One run: the steps in the order they happen, each its own method.
class ImportRun {
 public:
  // Keeps a reference to the request, which must outlive the object. The tuning is read once here,
  // so a change of the environment during the run has no effect on it.
  explicit ImportRun(const ImportRunRequest& request)
      : rq_(request),
        run_start_(steady_clock::now()),
        requested_(request.requested_paths.size()),
        cancel_(request.control.cancel_flag()),
        tuning_(read_import_tuning()),
        failures_(request.app) {}

  // Can be called once per object, since each way out moves the outcome away. The order matters:
  // both filters need the finished walk and the stored signatures, and the deferred indexes have
  // to be back before the maintenance.
  ImportRunOutcome run() {
    announce();
    // The run's row is written beside the walk, which writes nothing: the walk need not
    // wait for its commit (the first of a process also syncs the new log and its folder).
    std::future<std::optional<std::string>> begun;
    // The async policy starts a thread at once; with the default policy the call might be put off
    // until get(), and nothing would run beside the walk.
    if (rq_.begin_run_record) begun = std::async(std::launch::async, rq_.begin_run_record);
    // The stored signatures are read on a connection of their own while the walk runs:
    // neither needs the other, and on an unchanged library the two are most of the run.
    std::future<StoredImportSignatures> stored = std::async(std::launch::async, [this] {
      return stored_import_signatures(rq_.db, rq_.requested_paths);
    });
    std::vector<ImportAudioFile> files = scan();
    // Before anything below may write.
    if (begun.valid()) outcome_.run_record = begun.get();
    outcome_.workers = workers_;
    // Looks at the flag as well, since the cancel may come after the walk has finished. No row has
    // been dropped and no file read up to here.
    if (scan_.cancel_seen || cancel_->load()) return canceled_during_scan();
    const auto processing_phase_start = steady_clock::now();
    emit(ImportProgressDto{.phase = "processing",
                           .requested_paths = requested_,
                           .discovered = scan_.discovered,
                           .scan_finished = true});
    StoredImportSignatures stored_signatures = stored.get();
    // Measures only what the read took beyond the walk. With a walk of 400 ms and a read of 550 ms
    // started together, about 150 ms are left.
    signatures_wait_ms_ = clock::whole_ms(steady_clock::now() - processing_phase_start);
    // One look-up of each file for both filters.
    const std::vector<std::size_t> stored_at = stored_positions_of(stored_signatures, files);
    // Must come before drop_unchanged, which takes the signatures over and frees them.
    drop_rows_no_longer_files(stored_at, stored_signatures);
    drop_unchanged(files, stored_at, std::move(stored_signatures), processing_phase_start);
    note_scanned();
    // Through the maintenance after the run; a run left with nothing to read writes
    // nothing and keeps the connection as it is.
    std::optional<ImportWriteSettings> write_settings;
    if (!files.empty()) write_settings.emplace(rq_.db);
    // Takes the number of files left to read, so it has to stand above process(), which moves the
    // list away.
    DeferredImportIndexes deferred_indexes(rq_.db, files.size(), tuning_.defer_indexes);
    process(std::move(files));
    // The rebuild before the run's cache shrinks for the maintenance: the rebuild's smaller
    // cache then keeps the pages the writes left (their memory belongs to the writer
    // thread's arena), where a shrink first gave them back and the rebuild, on this thread,
    // took as much again.
    deferred_indexes.restore();  // before the planner statistics of the maintenance
    if (write_settings) write_settings->finish_writes();
    // Decided by what the pipeline reports, not by the flag: a cancel that arrives after the
    // pipeline has ended does not turn a finished run into a cancelled one.
    if (pipeline_.canceled) return finish_canceled();
    return finish_completed();
  }

 private:
  void emit(ImportProgressDto progress) const { emit_import_progress(rq_.app, std::move(progress), rq_.source); }

  // A run without an operation id leaves no events; its log lines and progress are not affected.
  void record(std::string_view event, const ImportEventFields& fields) const {
    if (rq_.operation_id) record_import_event(event, *rq_.operation_id, rq_.source, fields);
  }

  void announce() const {
    write_stderr(fmt::format(
        "[Quillmar][import] requested paths: {} workers_override={} db_batch_size={} progress_interval={} "
        "result_channel_multiplier={} slow_metadata_threshold_ms={} cancel_grace_ms={}",
        requested_, tuning_.workers_override ? std::to_string(*tuning_.workers_override) : std::string("default"),
        tuning_.db_batch_size, tuning_.progress_interval, tuning_.result_channel_multiplier,
        tuning_.slow_metadata_ms, tuning_.cancel_grace_ms));
    record("audio_import.scan_started", {{"requested_paths", std::to_string(requested_)},
                                         {"force_requested_files", flag_text(rq_.force_requested_files)}});
    // Shown as the current path until the walk reports its own; it stays empty for an empty
    // request.
    std::optional<std::string> first_requested;
    if (!rq_.requested_paths.empty()) first_requested = rq_.requested_paths.front();
    emit(ImportProgressDto{.phase = "scanning", .requested_paths = requested_, .current_path = first_requested});
  }

  std::vector<ImportAudioFile> scan() {
    const auto scan_start = steady_clock::now();
    // Worked out here and not just before the pipeline, so a run cancelled during the scan reports
    // its worker count too.
    workers_ = compute_import_worker_count(tuning_.workers_override);
    ImportScanContext context;
    context.progress_interval = tuning_.progress_interval;
    context.requested_paths = requested_;
    context.source = std::string(rq_.source);
    context.app = rq_.app;
    context.now = rq_.hooks.now;
    context.folder_open_error = rq_.hooks.folder_open_error;
    // Must come from the same clock as context.now. With a test clock on one side and the steady
    // clock on the other, the time since the last progress would be meaningless.
    context.last_scan_progress = rq_.hooks.now ? rq_.hooks.now() : steady_clock::now();
    std::vector<ImportAudioFile> files =
        scan_requested_import_paths(rq_.requested_paths, *cancel_, context, rq_.skip_list, scan_.cancel_seen);
    scan_.entries_seen = context.filesystem_entries_seen.load();
    scan_.discovered = files.size();
    scan_.skipped = context.skipped;
    // Counted before the scan's log line and event, and before a possible early return, so a
    // cancelled run reports these failures as well.
    count_scan_failures(std::move(context.failures));
    scan_.scan_ms = clock::whole_ms(steady_clock::now() - scan_start);
    write_stderr(fmt::format("[Quillmar][import] supported audio files collected: {} scan_elapsed_ms={}", scan_.discovered,
                 scan_.scan_ms));
    record("audio_import.scan_finished", {{"status", "success"},
                                          {"filesystem_entries_seen", std::to_string(scan_.entries_seen)},
                                          {"discovered", std::to_string(scan_.discovered)},
                                          {"scan_ms", std::to_string(scan_.scan_ms)},
                                          {"cancelled", flag_text(scan_.cancel_seen)}});
    return files;
  }

  // What the walk could not reach fails like a file that could not be read: counted,
  // recorded and reported, so a run that missed part of its request never reads as a
  // clean success.
  void count_scan_failures(std::vector<ImportFailureDto> failures) {
    // The event gets a running number starting at 1 and reads the path and the error, so it must
    // come before the push, which moves the failure away.
    for (auto& failure : failures) {
      stats_.failed += 1;
      scan_failures_ += 1;
      record_import_item_failure_event(rq_.operation_id, rq_.source, scan_failures_, failure.path, failure.error);
      failures_.push(std::move(failure));
    }
  }

  // The pipeline has not run, so the summary is filled by hand and the processing counters keep
  // their defaults. Scan failures are still included, and since no file was written there is no
  // checkpoint to make.
  ImportRunOutcome canceled_during_scan() {
    const std::uint64_t total_ms = clock::whole_ms(steady_clock::now() - run_start_);
    write_stderr(fmt::format("[Quillmar][import] canceled during scan requested={} discovered={} scan_ms={} total_ms={}",
                 requested_, scan_.discovered, scan_.scan_ms, total_ms));
    record("audio_import.cancelled", {{"phase", "scan"},
                                      {"requested_paths", std::to_string(requested_)},
                                      {"discovered", std::to_string(scan_.discovered)},
                                      {"elapsed_ms", std::to_string(total_ms)}});
    emit(ImportProgressDto{.phase = "canceled",
                           .requested_paths = requested_,
                           .discovered = scan_.discovered,
                           .scan_finished = true});
    outcome_.summary.requested_paths = requested_;
    outcome_.summary.filesystem_entries_seen = scan_.entries_seen;
    outcome_.summary.discovered = scan_.discovered;
    outcome_.summary.skipped = scan_.skipped;
    outcome_.summary.failed = stats_.failed;
    outcome_.summary.scan_ms = scan_.scan_ms;
    outcome_.summary.total_ms = total_ms;
    auto parts = failures_.into_parts();
    outcome_.failures = std::move(parts.failures);
    outcome_.failure_report_path = std::move(parts.report_path);
    outcome_.retry_required = true;
    outcome_.canceled = true;
    return std::move(outcome_);
  }

  // A stored path the walk did not find that names something other than a file now (a
  // folder put in the file's place, say) loses its row: a re-import must not go on showing
  // it. A path that is gone or cannot be looked at keeps its row; the watcher's soft
  // deletion and the offline drives decide about those.
  void drop_rows_no_longer_files(const std::vector<std::size_t>& stored_at, const StoredImportSignatures& stored) {
    // With the signatures unavailable or empty there is nothing to compare, and no row is dropped.
    if (!stored || stored->empty()) return;
    // Which stored paths the walk found, by their place in the stored list: no set of
    // the walk's paths to build and free.
    std::vector<bool> found(stored->size(), false);
    // A position of npos means the walk's file has no stored row yet; using it as an index would
    // go far outside the vector.
    for (const std::size_t at : stored_at) {
      if (at != db::StoredFileSignatures::npos) found[at] = true;
    }
    std::vector<std::string> replaced;
    std::size_t at = 0;
    stored->for_each_path([&](std::string_view path) {
      // The counter must move for each path, found or not, because it pairs the callback's order
      // with the positions above. If 3 paths are stored and the files matched positions 0 and 2,
      // only the path at position 1 goes on to the stat.
      if (found[at++]) return;
      struct stat st {};
      const std::string text(path);
      // stat follows symbolic links, so a link to a regular file keeps its row while a link to a
      // folder counts as replaced. A failed call, for a missing path or a denied one, returns
      // nonzero and keeps the row.
      if (::stat(text.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) replaced.push_back(text);
    });
    if (replaced.empty()) return;
    auto dropped = db::delete_assets_no_longer_files(rq_.db, replaced);
    if (!dropped) {
      write_stderr(fmt::format("[Quillmar][import] rows of paths that are no longer files kept: {}", dropped.error()));
      return;
    }
    write_stderr(fmt::format("[Quillmar][import] dropped {} rows whose path is no longer a file", *dropped));
    // Makes run_import_entry announce changed assets even when the run imported nothing and had no
    // failure.
    outcome_.dropped_rows += *dropped;
  }

  // The missing-artwork list and the unchanged filter, in one pass over the files against
  // one read of the stored signatures (freed before the pipeline starts).
  void drop_unchanged(std::vector<ImportAudioFile>& files, const std::vector<std::size_t>& stored_at,
                      StoredImportSignatures stored, steady_clock::time_point phase_start) {
    // Left empty unless the run forces its requested files; an absent set is not the same as an
    // empty one, and the filter is told which case it has.
    std::optional<RequestedPathSet> force_set;
    if (rq_.force_requested_files) force_set = requested_path_set(rq_.requested_paths);
    std::uint64_t skipped = 0;
    if (!files.empty()) {
      // A limit of 0 asks the filter for no artwork paths when the caller will not use them.
      const std::size_t artwork_limit = rq_.artwork_candidates ? MAX_ARTWORK_CANDIDATE_PATHS : 0;
      UnchangedImportFiles unchanged = drop_unchanged_import_files(stored, files, stored_at, force_set, artwork_limit);
      skipped = unchanged.skipped;
      missing_artwork_ = std::move(unchanged.missing_artwork);
    }
    stored = StoredImportSignatures{};
    // Unchanged files count as processed, so that processed can reach discovered. Of 1000 files
    // with 900 unchanged, the pipeline starts at 900 and adds the other 100; without this
    // count_unprocessed would report 900 files as lost.
    stats_.processed += skipped;
    stats_.skipped_unchanged += skipped;
    write_stderr(fmt::format(
        "[Quillmar][import] unchanged filter total={} skipped_unchanged={} remaining={} elapsed_ms={} "
        "stored_signatures_wait_ms={}",
        scan_.discovered, skipped, files.size(), clock::whole_ms(steady_clock::now() - phase_start),
        signatures_wait_ms_));
    if (skipped > 0) emit(progress_now("processing", stats_.processed));
  }

  // The run's row learns what the scan found; a failed write only costs the record.
  void note_scanned() const {
    // There is no record when none was asked for or its start could not be written; the run goes
    // on without one.
    if (!outcome_.run_record) return;
    if (auto noted = db::note_import_run_scanned(rq_.db, *outcome_.run_record, saturate_count(scan_.discovered),
                                                 saturate_count(stats_.skipped_unchanged));
        !noted) {
      write_stderr(fmt::format("[Quillmar][import] run record not updated: {}", noted.error()));
    }
  }

  // Each batch is counted into the run's row on the writer thread, right after its write.
  ImportBatchWritten batch_counter() const {
    // An empty function tells the pipeline that nothing is to be done after a batch.
    if (!outcome_.run_record) return {};
    // Runs on the writer thread, so it captures the database pointer and a copy of the id instead
    // of this object, whose counters the collecting loop is updating. The pointer stays valid
    // because the pipeline waits for the writer before it returns.
    return [db = &rq_.db, id = *outcome_.run_record](const ImportBatchOutcome& outcome) {
      int64_t imported = 0;
      // Failures are what is left over: a batch of 50 paths with 47 successful results is noted as
      // 50 processed, 47 imported and 3 failed.
      for (const auto& result : outcome.written.results) imported += result ? 1 : 0;
      const auto processed = static_cast<int64_t>(outcome.paths.size());
      if (auto noted = db::note_import_run_batch(*db, id, processed, imported, processed - imported); !noted) {
        write_stderr(fmt::format("[Quillmar][import] run record not updated: {}", noted.error()));
      }
    };
  }

  // The record's columns take signed numbers. A count above the signed maximum is held at that
  // maximum, where a plain cast would turn it negative.
  static int64_t saturate_count(std::uint64_t value) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(std::min(value, kMax));
  }

  // A record of the run's counters after the scan.
  ImportProgressDto progress_now(std::string phase, std::uint64_t processed) const {
    return ImportProgressDto{.phase = std::move(phase),
                             .requested_paths = requested_,
                             .discovered = scan_.discovered,
                             .processed = processed,
                             .imported = stats_.imported,
                             .failed = stats_.failed,
                             .scan_finished = true};
  }

  // Hands the run's state to the pipeline and keeps its output for the closing steps. The call
  // also happens with an empty file list, so pipeline_ and its start time are set for both
  // endings.
  void process(std::vector<ImportAudioFile> files) {
    ImportPipelineInput input;
    input.files = std::move(files);
    input.requested_paths = requested_;
    input.discovered = scan_.discovered;
    input.db = &rq_.db;
    input.app = rq_.app;
    input.cancel = cancel_;
    input.operation_id = rq_.operation_id;
    input.source = std::string(rq_.source);
    input.workers = workers_;
    input.tuning = tuning_;
    input.run_start = run_start_;
    input.reader = rq_.hooks.reader;
    input.now = rq_.hooks.now;
    input.locate = rq_.locate;
    input.batch_written = batch_counter();
    // Updates stats_ and failures_ in place, adding to what the scan and the unchanged filter have
    // already counted.
    pipeline_ = run_import_pipeline(std::move(input), stats_, failures_);
    processing_ms_ = clock::whole_ms(steady_clock::now() - pipeline_.processing_start);
    outcome_.worker_panics = pipeline_.worker_panics;
    outcome_.abandoned_workers = pipeline_.abandoned_workers;
  }

  // Looks at database rows, not at imported files; it decides whether the maintenance or the
  // checkpoint after the run is worth doing.
  bool rows_written() const { return stats_.db_inserted + stats_.db_updated > 0; }

  // Files the workers never got to (they ended early) count as failed.
  void count_unprocessed() {
    // With 100 discovered and 90 processed, 10 are added to both failed and unprocessed. The check
    // also keeps the unsigned subtraction below from wrapping. Scan failures are not part of
    // either number, as those paths never became discovered files.
    if (stats_.processed >= scan_.discovered) return;
    const std::uint64_t left = scan_.discovered - stats_.processed;
    stats_.failed += left;
    stats_.unprocessed += left;
    // One entry stands for the whole remainder, since the run knows how many files are missing but
    // not which.
    failures_.push(ImportFailureDto{
        "<unprocessed files>",
        fmt::format("{} discovered files were not processed because metadata workers exited early; worker_panics={}",
                    left, pipeline_.worker_panics)});
    write_stderr(fmt::format("[Quillmar][import][worker-abort] discovered={} processed={} unprocessed={} worker_panics={}",
                 scan_.discovered, stats_.processed, left, pipeline_.worker_panics));
  }

  // Counts the remainder first, because the log line, the progress and the retry decision below
  // read the failed counter.
  ImportRunOutcome finish_completed() {
    count_unprocessed();
    // Announced only when maintenance follows, as that can take a while; otherwise the run goes
    // straight to "finished".
    if (rows_written()) emit(progress_now("finalizing", scan_.discovered));
    const auto now = steady_clock::now();
    write_stderr(fmt::format(
        "[Quillmar][import] finished requested={} discovered={} processed={} skipped_unchanged={} skipped_excluded={} "
        "imported={} failed={} db_inserted={} db_updated={} duplicate_paths={} workers={} scan_ms={} processing_ms={} "
        "metadata_sum_ms={} metadata_avg_ms={:.2f} metadata_parallel_est_ms={:.2f} db_ms={} db_batches={} "
        "worker_idle_ms_total={} processing_files_per_sec={:.2f} total_files_per_sec={:.2f} total_ms={}",
        requested_, scan_.discovered, stats_.processed, stats_.skipped_unchanged, scan_.skipped, stats_.imported,
        stats_.failed, stats_.db_inserted, stats_.db_updated, stats_.duplicate_paths, workers_, scan_.scan_ms, processing_ms_,
        stats_.metadata_ms, metadata_avg(), metadata_parallel(), stats_.db_ms, stats_.db_batches,
        pipeline_.worker_idle_ms, run_per_second(scan_.discovered, now - pipeline_.processing_start),
        run_per_second(scan_.discovered, now - run_start_), clock::whole_ms(now - run_start_)));
    // Runs after the log line above, so the total logged there leaves the maintenance out, while
    // the total in the summary, taken later in close(), includes it.
    if (rows_written()) run_post_import_maintenance(rq_.db);

    // Passes the discovered total as processed, so the display ends complete even when some files
    // were never reached; those appear in the failed count.
    ImportProgressDto finished = progress_now("finished", scan_.discovered);
    if (!pipeline_.imported_paths.empty()) finished.first_imported_path = pipeline_.imported_paths.front();
    finished.imported_paths = pipeline_.imported_paths;
    // The list may hold fewer paths than were imported: with 8000 imported and 5000 kept, the flag
    // is true and the receiver knows the list is partial.
    finished.imported_paths_truncated = finished.imported_paths.size() < stats_.imported;
    // The failure report is closed (moved to its name) before the window hears of the end,
    // so its "Open Error Report" never names a file still being written.
    ImportRunOutcome outcome = close(stats_.failed > 0 || stats_.unprocessed > 0, false);
    emit(std::move(finished));
    return outcome;
  }

  // Rates are based on the processed files here, not on the discovered ones as after a full run,
  // because the rest were never read.
  ImportRunOutcome finish_canceled() {
    const auto now = steady_clock::now();
    const std::uint64_t total_ms = clock::whole_ms(now - run_start_);
    write_stderr(fmt::format(
        "[Quillmar][import] canceled requested={} discovered={} processed={} skipped_unchanged={} "
        "discarded_after_cancel={} discarded_metadata_sum_ms={} discarded_metadata_avg_ms={:.2f} cancel_wait_ms={} "
        "worker_panics={} abandoned_workers={} imported={} failed={} db_inserted={} db_updated={} duplicate_paths={} "
        "workers={} scan_ms={} processing_ms={} metadata_sum_ms={} metadata_avg_ms={:.2f} "
        "metadata_parallel_est_ms={:.2f} db_ms={} db_batches={} worker_idle_ms_total={} "
        "processing_files_per_sec={:.2f} total_files_per_sec={:.2f} total_ms={}",
        requested_, scan_.discovered, stats_.processed, stats_.skipped_unchanged, pipeline_.discarded_after_cancel,
        pipeline_.discarded_metadata_ms, run_ratio(pipeline_.discarded_metadata_ms, pipeline_.discarded_after_cancel),
        pipeline_.cancel_time ? clock::whole_ms(now - *pipeline_.cancel_time) : 0, pipeline_.worker_panics,
        pipeline_.abandoned_workers, stats_.imported, stats_.failed, stats_.db_inserted, stats_.db_updated,
        stats_.duplicate_paths, workers_, scan_.scan_ms, processing_ms_, stats_.metadata_ms, metadata_avg(),
        metadata_parallel(), stats_.db_ms, stats_.db_batches, pipeline_.worker_idle_ms,
        run_per_second(stats_.processed, now - pipeline_.processing_start),
        run_per_second(stats_.processed, now - run_start_), total_ms));
    record("audio_import.cancelled", {{"requested_paths", std::to_string(requested_)},
                                      {"discovered", std::to_string(scan_.discovered)},
                                      {"processed", std::to_string(stats_.processed)},
                                      {"imported", std::to_string(stats_.imported)},
                                      {"failed", std::to_string(stats_.failed)},
                                      {"worker_panics", std::to_string(pipeline_.worker_panics)},
                                      {"elapsed_ms", std::to_string(total_ms)}});
    // Sent with the real processed count, so the display stops where the run stopped.
    emit(progress_now("canceled", stats_.processed));
    // Only the checkpoint is made; planner statistics and the index check are left out so that a
    // cancelled run ends soon.
    if (rows_written()) log_failed_checkpoint(rq_.db, "import_canceled");
    return close(true, true);
  }

  // Per file read, successful or not; unchanged files are left out because their metadata was
  // never read.
  double metadata_avg() const { return run_ratio(stats_.metadata_ms, stats_.parsed_ok + stats_.parse_failed); }
  // The summed read time spread evenly over the workers: 12000 ms with 8 workers gives 1500 ms. It
  // is an estimate, as it assumes they were all busy throughout.
  double metadata_parallel() const { return run_ratio(stats_.metadata_ms, workers_); }

  // The last step of both endings. It takes the failures and the outcome out of this object, so no
  // failure may be pushed and no member of outcome_ used afterwards.
  ImportRunOutcome close(bool retry_required, bool canceled) {
    auto parts = failures_.into_parts();
    outcome_.summary = summary_from(stats_, requested_, scan_.entries_seen, scan_.discovered);
    outcome_.summary.skipped = scan_.skipped;
    outcome_.summary.scan_ms = scan_.scan_ms;
    outcome_.summary.processing_ms = processing_ms_;
    outcome_.summary.total_ms = clock::whole_ms(steady_clock::now() - run_start_);
    outcome_.total_files_per_sec = run_per_second(scan_.discovered, steady_clock::now() - run_start_);
    outcome_.failures = std::move(parts.failures);
    outcome_.failure_report_path = std::move(parts.report_path);
    // The two artwork fields keep their defaults when the caller wants no candidates. The second
    // value says how many paths at the front of the list this run wrote.
    if (rq_.artwork_candidates) {
      std::tie(outcome_.artwork_candidate_paths, outcome_.artwork_candidates_just_written) =
          artwork_candidates(pipeline_.imported_paths, missing_artwork_);
    }
    outcome_.retry_required = retry_required;
    outcome_.canceled = canceled;
    // A member is not moved implicitly on return; without the explicit move the path lists would
    // be copied.
    return std::move(outcome_);
  }

  // Not a copy: the caller's request has to stay alive until run() has returned.
  const ImportRunRequest& rq_;
  const steady_clock::time_point run_start_;
  const std::uint64_t requested_;
  const std::shared_ptr<std::atomic<bool>> cancel_;
  const ImportTuning tuning_;
  std::size_t workers_ = 0;
  // Written by scan() and read by the later steps.
  ScanTotals scan_;
  ImportRunStats stats_;
  ImportFailureCollector failures_;
  // Numbers the scan failures in their events; kept apart from stats_.failed, which later also
  // takes failures of the pipeline.
  std::uint64_t scan_failures_ = 0;
  std::vector<std::string> missing_artwork_;
  ImportPipelineOutput pipeline_;
  std::uint64_t processing_ms_ = 0;
  std::uint64_t signatures_wait_ms_ = 0;  // after the walk, for the stored signatures
  ImportRunOutcome outcome_;
};

}  // namespace

// The first id is 1, so 0 is not given to a run. fetch_add returns the old value, and two threads
// calling at once get different ids.
std::uint64_t next_import_operation_id() { return NEXT_IMPORT_OPERATION_ID.fetch_add(1) + 1; }

// Tries once and does not wait. When another import holds the control, the window is told "busy"
// and the caller gets nothing.
std::optional<ImportRunLock> try_start_import(ImportControl& control, const std::optional<app_runtime::AppHandle>& app,
                                              std::uint64_t requested_paths, std::string_view source,
                                              std::uint64_t operation_id) {
  auto lock = control.try_acquire(operation_id);
  if (lock) return lock;
  emit_import_progress(app, ImportProgressDto{.phase = "busy", .requested_paths = requested_paths}, source);
  return std::nullopt;
}

ImportRunOutcome import_audio_paths_inner(const ImportRunRequest& request) { return ImportRun(request).run(); }

// The order is the point here: take the lock, prepare, run, record and announce the result,
// release, then do the follow-up work. The records are written under the lock, so the next import
// cannot start before this one is on record.
ImportEntryResult run_import_entry(const app_runtime::AppHandle& app, const std::vector<std::string>& paths,
                                   const ImportEntry& entry) {
  const std::string_view source = entry.source;
  // Drawn before the lock is tried, so a refused attempt uses up an id too and its "busy" event
  // can be told apart from the running import's events.
  const std::uint64_t operation_id = next_import_operation_id();
  std::shared_ptr<db::AppDb> db = app.state<db::AppDb>();
  std::shared_ptr<ImportControl> control = app.state<ImportControl>();
  const std::uint64_t requested = paths.size();
  const std::string requested_text = std::to_string(requested);
  // Without a handle the run sends no progress. The change of assets is still announced further
  // down, since that uses the app directly.
  const std::optional<app_runtime::AppHandle> event_handle =
      entry.progress_enabled ? std::optional<app_runtime::AppHandle>(app) : std::nullopt;

  std::optional<ImportRunLock> lock = try_start_import(*control, event_handle, requested, source, operation_id);
  if (!lock) {
    record_import_event("audio_import.busy", operation_id, source, {{"requested_paths", requested_text}});
    return ImportEntryResult{.status = ImportEntryStatus::Busy};
  }
  record_import_event("audio_import.start", operation_id, source,
                      {{"requested_paths", requested_text}, {"progress_enabled", flag_text(entry.progress_enabled)}});
  std::vector<db::ManualDeletedPath> skip_list;
  if (entry.prepare) {
    auto prepared = entry.prepare(*db, operation_id);
    // The preparation can call the import off by returning nothing; the start event has already
    // been recorded by then.
    if (!prepared) return ImportEntryResult{.status = ImportEntryStatus::NotStarted};
    skip_list = std::move(*prepared);
  }

  // The run is on record before it writes anything: a run that never ends is found later.
  auto begin_run_record = [db, start = db::ImportRunStart{.source = std::string(source),
                                                          .folders = paths,
                                                          .requested_paths = static_cast<int64_t>(requested)}]()
      -> std::optional<std::string> {
    auto begun = db::begin_import_run(*db, start);
    if (begun) return std::move(*begun);
    write_stderr(fmt::format("[Quillmar][import] failed to record the start of the import run: {}", begun.error()));
    // Without an id the import goes on as usual and its later record updates are skipped.
    return std::nullopt;
  };

  ImportEntryResult result;
  // The request refers to the paths, the database and the control without owning them; the
  // parameter and the two shared pointers of this function keep them alive for the whole call.
  result.run = import_audio_paths_inner(ImportRunRequest{.requested_paths = paths,
                                                         .db = *db,
                                                         .control = *control,
                                                         .app = event_handle,
                                                         .skip_list = std::move(skip_list),
                                                         .force_requested_files = entry.force_requested_files,
                                                         .operation_id = operation_id,
                                                         .source = source,
                                                         .hooks = entry.hooks,
                                                         .locate = entry.locate,
                                                         .artwork_candidates = entry.artwork_candidates,
                                                         .begin_run_record = std::move(begin_run_record)});
  const ImportRunOutcome& run = result.run;
  result.report_path = run.failure_report_path;
  // Tried only when the run itself left no report; whether one results depends on the failures
  // passed along.
  if (!result.report_path) result.report_path = prepare_import_failure_report(source, run.summary.failed, run.failures);
  if (result.report_path) {
    record_import_failure_report_event(operation_id, source, *result.report_path, run.summary.failed);
    // Stored together with the path of the current database, which ties the report to the library
    // it belongs to.
    control->remember_failure_report(db->current_path(), *result.report_path);
  }
  record_import_summary_event(source, operation_id, run, result.report_path.has_value());
  record_import_run_summary(*db, source, run, result.report_path, run.run_record);
  // A quiet background run that changed nothing sends no event. With progress enabled it is sent
  // in any case, so the window also learns of a run that found everything unchanged.
  if (run.summary.imported > 0 || run.summary.failed > 0 || run.dropped_rows > 0 || entry.progress_enabled) {
    emit_assets_changed(app, requested, run.summary.imported, run.summary.failed, run.failures, run.summary,
                        result.report_path, source);
  }
  // Released by hand before the follow-up work, which may be long; kept to the end of the
  // function, the lock would have other imports turned away as busy.
  lock->release();

  // Post-import work; another import may start meanwhile.
  const std::uint64_t imported = run.summary.imported;
  if (entry.after_release) entry.after_release(result.run, operation_id);
  if (auto after_import = control->after_import()) after_import(app, imported);
  return result;
}

// Returns when the import and its follow-up are done. The callbacks below capture locals by
// reference, which works because run_import_entry calls them before it returns.
ImportCommandResultDto import_audio_paths(const std::vector<std::string>& requested_paths,
                                          const app_runtime::AppHandle& app, const ImportRunHooks& hooks) {
  const std::vector<std::string> paths = requested_paths;
  ImportEntry entry{.source = IMPORT_SOURCE_COMMAND,
                    .progress_enabled = true,
                    .hooks = hooks,
                    .locate = import_root_locator(app, paths, IMPORT_SOURCE_COMMAND),
                    .artwork_candidates = false};  // the command starts no artwork job
  // The user asks for these paths again: hand-deleted marks under them no longer hold.
  entry.prepare = [&](const db::AppDb& db, std::uint64_t) -> std::optional<std::vector<db::ManualDeletedPath>> {
    // If the marks cannot be cleared, the import continues; the run does not consult them, because
    // the skip list returned below is empty.
    if (auto cleared = db::clear_manual_deleted_paths_for_import(db, paths); !cleared) {
      write_stderr(fmt::format("[Quillmar][import] failed to clear manual delete blacklist: {}", cleared.error()));
    }
    return std::vector<db::ManualDeletedPath>{};
  };
  entry.after_release = [&](ImportRunOutcome& run, std::uint64_t operation_id) {
    // Left out only when nothing was imported and a retry is needed. With 0 imported and 3 failed
    // the folders are not registered; with 5 imported and 3 failed, or with everything unchanged
    // and no failure, they are.
    if (!(run.summary.imported == 0 && run.retry_required)) {
      spawn_import_root_registration(app, paths, operation_id, IMPORT_SOURCE_COMMAND);
    }
  };
  ImportEntryResult ran = run_import_entry(app, paths, entry);
  // The preparation above always returns a list, so this is the case where another import was
  // running; the caller gets a default result without started being set.
  if (ran.status != ImportEntryStatus::Ran) return ImportCommandResultDto{};
  return ImportCommandResultDto{.started = true, .summary = ran.run.summary, .failure_report_path = ran.report_path};
}

}  // namespace quillmar::import_commands
