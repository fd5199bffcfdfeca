#pragma once
// Import batch writing: dropping discovered files whose stored signature shows them
// unchanged, queueing parsed assets, writing the queue to the catalogue in one batch,
// turning the per-item results into imported paths or failures, and dropping the queue
// when a run is cancelled. Everything here runs on the run's own thread, the only one
// that writes to the database during an import.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/catalogue/asset_batch.h"
#include "core/catalogue/file_signatures.h"
#include "core/import/import_commands.h"
#include "core/import/import_failures.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::import_commands {

inline constexpr std::size_t DEFAULT_IMPORT_DB_BATCH_SIZE = 300;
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

// One queued asset; imports always leave the locator empty.
struct PendingImportItem {
  db::ParsedAssetOwned asset;
  std::optional<db::PortableLocator> locator;
};

// The queue; make it with make_pending_import_queue so it has room for one batch.
using PendingImportQueue = std::vector<PendingImportItem>;
PendingImportQueue make_pending_import_queue(std::size_t batch_size);

// The requested paths that force_requested_files re-imports even when unchanged,
// compared component by component.
using RequestedPathSet = std::set<std::filesystem::path>;
RequestedPathSet requested_path_set(const std::vector<std::string>& requested_paths);

// A discovered file's signature (path text with invalid UTF-8 replaced, size, whole
// seconds, nanoseconds when known); nothing unless size and time are both known.
std::optional<db::PathFileSignature> import_file_signature(const ImportAudioFile& file);

// Removes the files whose stored asset has the same signature, keeping the order of the
// rest; files without a signature, with a negative size or time, or named in
// `force_requested` always stay. A lookup error is logged and removes nothing. Returns
// how many were removed (the run adds it to processed and skipped_unchanged).
std::size_t filter_unchanged_import_files(const db::AppDb& db, std::vector<ImportAudioFile>& files,
                                          const std::optional<RequestedPathSet>& force_requested);

// Queues a parsed asset: imported += 1, parsed_ok += 1.
void queue_parsed_import_asset(PendingImportQueue& pending, db::ParsedAssetOwned asset, ImportRunStats& stats);

// Writes the whole queue as one catalogue batch (an empty queue writes nothing and
// counts no batch), leaves the queue empty with its capacity, appends the written paths
// to `imported_paths` (up to MAX_IMPORTED_PATHS), pushes one failure with the
// user-facing error per asset whose write failed, and updates the counters.
void flush_pending_import_items_and_update_stats(const db::AppDb& db, PendingImportQueue& pending,
                                                 std::vector<std::string>& imported_paths,
                                                 ImportFailureCollector& failures, ImportRunStats& stats);

// Turns every queued asset into a failure "导入已在写入数据库前取消", empties the queue,
// logs the count when there was any and returns it (the run then lowers imported and
// raises failed by it).
std::uint64_t cancel_pending_import_items(PendingImportQueue& pending, ImportFailureCollector& failures);

}  // namespace quillmar::import_commands
