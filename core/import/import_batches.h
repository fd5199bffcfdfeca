#pragma once
// Import batch writing: dropping discovered files whose stored signature shows them
// unchanged, queueing parsed assets, writing the queue to the catalogue in one batch,
// turning the per-item results into imported paths or failures, and dropping the queue
// when a run is cancelled. The batches are written by the run's writer thread, the only
// one that writes to the database during an import; everything else here runs on the
// run's own thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/channel.h"
#include "core/catalogue/asset_batch.h"
#include "core/catalogue/file_signatures.h"
#include "core/import/import_commands.h"
#include "core/import/import_failures.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::import_commands {

// Larger transactions cost less per file (fewer commits rewriting the same index pages);
// a batch of parsed assets stays a few MB.
inline constexpr std::size_t DEFAULT_IMPORT_DB_BATCH_SIZE = 1000;
inline constexpr std::size_t MAX_IMPORT_DB_BATCH_SIZE = 10000;

// The run's counters, all starting at 0. Millisecond sums saturate.
struct ImportRunStats {
  std::uint64_t metadata_ms = 0;        // summed metadata read times of processed results
  std::uint64_t db_ms = 0;              // summed batch write times
  std::uint64_t processed = 0;          // processed results plus files skipped as unchanged
  std::uint64_t skipped_unchanged = 0;  // files removed by the unchanged filter
  std::uint64_t parsed_ok = 0;
  std::uint64_t parse_failed = 0;
  std::uint64_t imported = 0;  // queued, minus write failures and cancel drops
  std::uint64_t failed = 0;    // read, write, cancel-dropped and unprocessed failures
  std::uint64_t db_inserted = 0;
  std::uint64_t db_updated = 0;
  std::uint64_t duplicate_paths = 0;
  std::uint64_t db_failed = 0;
  std::uint64_t unprocessed = 0;
  std::uint64_t db_batches = 0;

  bool operator==(const ImportRunStats&) const = default;
};

// One queued asset; the queue leaves the locator empty and the batch write fills it in.
struct PendingImportItem {
  db::ParsedAssetOwned asset;
  std::optional<db::PortableLocator> locator;
};

// The queue; make it with make_pending_import_queue so it has room for one batch.
using PendingImportQueue = std::vector<PendingImportItem>;
PendingImportQueue make_pending_import_queue(std::size_t batch_size);

// The requested paths that force_requested_files re-imports even when unchanged,
// compared component by component. The set is built at the first question: a run of new
// files asks none, and building it for the watcher's thousands of files cost more than
// the rest of the unchanged filter.
class RequestedPathSet {
 public:
  explicit RequestedPathSet(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  bool contains(const std::filesystem::path& path) const;

 private:
  std::vector<std::string> paths_;
  mutable std::optional<std::set<std::filesystem::path>> set_;
};
RequestedPathSet requested_path_set(const std::vector<std::string>& requested_paths);

// The stored signatures under the run's requested paths, read once before any file is
// read; the unchanged filter and the missing-artwork list both answer from it. A failed
// read is kept as its error, which each of the two logs in its own words.
using StoredImportSignatures = Result<db::StoredFileSignatures>;
StoredImportSignatures stored_import_signatures(const db::AppDb& db, const std::vector<std::string>& requested_paths);

// What the look-ups before a run's reads leave: how many files were removed as unchanged
// (the run adds it to processed and skipped_unchanged) and the discovered files (path
// texts, in discovery order, at most the limit) whose stored asset has the same size and
// seconds and still lacks artwork, so the artwork job can fill them in.
struct UnchangedImportFiles {
  std::size_t skipped = 0;
  std::vector<std::string> missing_artwork;
};

// Where each file's path text (invalid UTF-8 replaced, as it was stored) sits among the
// stored paths (db::StoredFileSignatures::position_of), in the order of `files`; npos
// for a path not stored. Empty for a failed or empty read.
std::vector<std::size_t> stored_positions_of(const StoredImportSignatures& stored,
                                             const std::vector<ImportAudioFile>& files);

// One pass over the files, with each file's stored position looked up already
// (`positions`, as stored_positions_of gives them for `files`; the run looks every file
// up once for this and for the rows whose path is no longer a file), for both: removes
// the files whose stored asset has the same signature, keeping the order of the rest
// (files without size or time, with a negative one, or named in `force_requested` always
// stay), and lists the files missing artwork among all of them. A failed read is logged
// in the words of each look-up and removes and lists nothing.
UnchangedImportFiles drop_unchanged_import_files(const StoredImportSignatures& stored,
                                                 std::vector<ImportAudioFile>& files,
                                                 const std::vector<std::size_t>& positions,
                                                 const std::optional<RequestedPathSet>& force_requested,
                                                 std::size_t artwork_limit);

// Queues a parsed asset: imported += 1, parsed_ok += 1.
void queue_parsed_import_asset(PendingImportQueue& pending, db::ParsedAssetOwned asset, ImportRunStats& stats);

// What one batch write left for the run: the batch's paths in order, one result per
// path and the write's counters and time.
struct ImportBatchOutcome {
  std::vector<std::string> paths;
  db::AssetBatchUpsertResult written;
  std::uint64_t db_ms = 0;
};

// The portable locator of a file about to be written, or nothing: the row is then written
// with its absolute path only and the root registration after the run gives it one.
// Called on the writer thread only.
using ImportLocator = std::function<std::optional<db::PortableLocator>(const std::string& path)>;

// Writes the whole queue as one catalogue batch and leaves the queue empty with its
// capacity; items without a locator get one from `locate` when it is set. Touches no run
// state, so it may run on a writer thread.
ImportBatchOutcome write_import_batch(const db::AppDb& db, PendingImportQueue& pending,
                                      const ImportLocator& locate = {});

// Appends the written paths to `imported_paths` (up to MAX_IMPORTED_PATHS), pushes one
// failure with the user-facing error per asset whose write failed, and updates the
// counters (one more batch).
void apply_import_batch_outcome(ImportBatchOutcome outcome, std::vector<std::string>& imported_paths,
                                ImportFailureCollector& failures, ImportRunStats& stats);

// Both, on the calling thread (an empty queue writes nothing and counts no batch).
void flush_pending_import_items_and_update_stats(const db::AppDb& db, PendingImportQueue& pending,
                                                 std::vector<std::string>& imported_paths,
                                                 ImportFailureCollector& failures, ImportRunStats& stats);

// The write connection's settings for one run, from the first batch write to the end of
// the maintenance after the run, and again for the locator backfill of the root
// registration that follows (a rare checkpoint, a bounded page cache, no memory map,
// sampled planner statistics); the earlier ones come back when this ends.
class ImportWriteSettings {
 public:
  explicit ImportWriteSettings(const db::AppDb& db);
  ~ImportWriteSettings();
  // The run's writes and its index rebuild are done: what follows (the planner
  // statistics, the full-text check) reads whole tables, whose pages a large cache would
  // only keep after their one use, so the cache shrinks to a scan's size.
  void finish_writes();
  ImportWriteSettings(const ImportWriteSettings&) = delete;
  ImportWriteSettings& operator=(const ImportWriteSettings&) = delete;

 private:
  const db::AppDb& db_;
  std::vector<std::pair<std::string, std::string>> replaced_;  // db::ConnectionPragmas
};

// The run's database writer: a thread of its own that writes the batches handed to it,
// one at a time and in order, each in its own transaction, while the run's thread goes
// on collecting results. At most one batch waits while another is written; `submit`
// blocks beyond that, which holds the pipeline back as a slow disk must. The outcomes
// come back to the run's thread, which alone touches the run's lists and counters.
// Told of each batch on the writer thread, right after its write (the run's record counts
// it there, so what a killed run wrote is known).
using ImportBatchWritten = std::function<void(const ImportBatchOutcome& outcome)>;

class ImportBatchWriter {
 public:
  explicit ImportBatchWriter(const db::AppDb& db, ImportLocator locate = {}, ImportBatchWritten written = {});
  ~ImportBatchWriter();  // waits for the batches handed over; their outcomes are lost
  ImportBatchWriter(const ImportBatchWriter&) = delete;
  ImportBatchWriter& operator=(const ImportBatchWriter&) = delete;

  // Hands the queue's items over and leaves the queue empty with room for a batch; true
  // when it had to wait for the writer (a batch was already waiting).
  bool submit(PendingImportQueue& pending);
  // The outcomes of the batches written since the last call, in order; never waits.
  std::vector<ImportBatchOutcome> take_written();
  // Waits until every batch handed over is written; their outcomes in order.
  std::vector<ImportBatchOutcome> finish();

 private:
  // The writer thread, started with the first batch: a run with nothing to write starts
  // none.
  void start();

  const db::AppDb& db_;
  ImportLocator locate_;
  ImportBatchWritten written_;
  Sender<PendingImportQueue> batches_;
  std::optional<Receiver<PendingImportQueue>> batches_in_;  // the thread's end until it starts
  Sender<ImportBatchOutcome> outcomes_in_;                  // the same
  Receiver<ImportBatchOutcome> outcomes_;
  std::thread thread_;
};

// Turns every queued asset into a failure "导入已在写入数据库前取消", empties the queue,
// logs the count when there was any and returns it (the run then lowers imported and
// raises failed by it).
std::uint64_t cancel_pending_import_items(PendingImportQueue& pending, ImportFailureCollector& failures);

}  // namespace quillmar::import_commands
