#include "core/base/utf8.h"
#include "core/import/import_batches.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "platform/background_priority.h"

namespace quillmar::import_commands {
namespace {

using log::write_stderr;

// The write connection's settings while a run writes and analyses. The WAL is checkpointed every
// 65536 pages (256 MiB at 4 KiB pages) instead of every 1000: each checkpoint writes the
// scattered index pages the batches since the last one touched, and at the default
// interval the same pages are written again hundreds of times in one import; the bound
// keeps the WAL file from growing with the library. The run ends with a checkpoint of
// its own. The page cache is bounded and the memory map off, so the import's memory
// stays the same however large the library grows. The planner statistics after the run
// sample each index instead of reading all of it, which SQLite's own optimisation does
// too; a full read of every index would take as long as a large import's writes.
const db::ConnectionPragmas kRunPragmas = {{"wal_autocheckpoint", "65536"},
                                           {"cache_size", "-65536"},
                                           {"mmap_size", "0"},
                                           {"analysis_limit", "1000"}};

// Hands the memory freed since the last call back to the system. The readers' threads
// allocate from arenas of their own and the batches free what they allocated; the arenas
// keep it, tens of MB on a large run, which the index rebuild and the maintenance after
// the run would otherwise add to.
constexpr std::size_t kFilesPerMemoryRelease = 25000;

void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

PendingImportQueue make_pending_import_queue(std::size_t batch_size) {
  PendingImportQueue queue;
  queue.reserve(batch_size);
  return queue;
}

bool RequestedPathSet::contains(const std::filesystem::path& path) const {
  if (!set_) {
    set_.emplace();
    for (const std::string& requested : paths_) set_->insert(std::filesystem::path(requested));
  }
  return set_->contains(path);
}

RequestedPathSet requested_path_set(const std::vector<std::string>& requested_paths) {
  return RequestedPathSet(requested_paths);
}

StoredImportSignatures stored_import_signatures(const db::AppDb& db, const std::vector<std::string>& requested_paths) {
  // A requested file is looked up as itself alone: the watcher hands over thousands of
  // files, and reading the (empty) ranges below each one cost more than the rest.
  std::vector<std::string> roots;
  std::vector<std::string> files;
  for (const std::string& path : requested_paths) {
    std::error_code error;
    const bool file = std::filesystem::is_regular_file(std::filesystem::path(path), error);
    (file ? files : roots).push_back(utf8::to_valid(path));
  }
  return db::stored_file_signatures_under(db, roots, files);
}

std::vector<std::size_t> stored_positions_of(const StoredImportSignatures& stored,
                                             const std::vector<ImportAudioFile>& files) {
  std::vector<std::size_t> positions;
  if (!stored || stored->empty()) return positions;
  positions.reserve(files.size());
  for (const ImportAudioFile& file : files) {
    // A valid path, the usual case, is looked up without a copy.
    positions.push_back(utf8::is_valid(file.path) ? stored->position_of(file.path)
                                                  : stored->position_of(utf8::to_valid(file.path)));
  }
  return positions;
}

UnchangedImportFiles drop_unchanged_import_files(const StoredImportSignatures& stored,
                                                 std::vector<ImportAudioFile>& files,
                                                 const std::vector<std::size_t>& positions,
                                                 const std::optional<RequestedPathSet>& force_requested,
                                                 std::size_t artwork_limit) {
  UnchangedImportFiles out;
  if (files.empty()) return out;
  if (!stored) {
    write_stderr(fmt::format(
        "[Quillmar][import] missing artwork lookup failed; continuing without artwork backfill: {}", stored.error()));
    write_stderr(fmt::format("[Quillmar][import] unchanged filter failed; processing all files: {}", stored.error()));
    return out;
  }
  if (stored->empty() || positions.size() != files.size()) return out;

  auto unchanged = [&](const ImportAudioFile& file, std::size_t position) {
    if (!file.size || !file.modified || position == db::StoredFileSignatures::npos) return false;
    const db::StoredFileSignature& found = stored->signature_at(position);
    // The artwork list asks for the same file, not the same write: seconds are enough.
    if (found.lacks_artwork && out.missing_artwork.size() < artwork_limit && found.file_size == *file.size &&
        found.file_mtime == *file.modified) {
      out.missing_artwork.push_back(utf8::to_valid(file.path));
    }
    if (*file.size < 0 || *file.modified < 0) return false;
    if (force_requested && force_requested->contains(std::filesystem::path(file.path))) return false;
    return db::stored_signature_matches(found, db::PathFileSignature{{}, *file.size, *file.modified, file.modified_ns});
  };
  // The kept files move up in place, in their order.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (unchanged(files[i], positions[i])) continue;
    if (kept != i) files[kept] = std::move(files[i]);
    ++kept;
  }
  out.skipped = files.size() - kept;
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(kept), files.end());
  return out;
}

void queue_parsed_import_asset(PendingImportQueue& pending, db::ParsedAssetOwned asset, ImportRunStats& stats) {
  pending.push_back(PendingImportItem{std::move(asset), std::nullopt});
  stats.imported = numbers::saturating_add(stats.imported, 1);
  stats.parsed_ok = numbers::saturating_add(stats.parsed_ok, 1);
}

ImportBatchOutcome write_import_batch(const db::AppDb& db, PendingImportQueue& pending,
                                      const ImportLocator& locate) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<db::ParsedAssetOwned> assets;
  std::vector<std::optional<db::PortableLocator>> locators;
  assets.reserve(pending.size());
  locators.reserve(pending.size());
  for (PendingImportItem& item : pending) {
    if (!item.locator && locate) item.locator = locate(item.asset.path);
    assets.push_back(std::move(item.asset));
    locators.push_back(std::move(item.locator));
  }
  pending.clear();  // keeps the capacity for the next batch

  ImportBatchOutcome outcome;
  outcome.written = db::upsert_parsed_assets_batch_with_optional_locators(db, assets, locators);
  outcome.paths.reserve(assets.size());
  for (db::ParsedAssetOwned& asset : assets) outcome.paths.push_back(std::move(asset.path));
  outcome.db_ms = clock::elapsed_ms(started);
  return outcome;
}

void apply_import_batch_outcome(ImportBatchOutcome outcome, std::vector<std::string>& imported_paths,
                                ImportFailureCollector& failures, ImportRunStats& stats) {
  const auto& results = outcome.written.results;
  std::uint64_t write_failures = 0;
  for (std::size_t i = 0; i < outcome.paths.size(); ++i) {
    const bool has_result = i < results.size();
    if (has_result && results[i]) {
      if (imported_paths.size() < MAX_IMPORTED_PATHS) imported_paths.push_back(std::move(outcome.paths[i]));
      continue;
    }
    // A missing result would be a fault of the batch write; the asset still counts as failed.
    std::string error = has_result ? results[i].error() : std::string("failed to write asset: no batch result");
    failures.push(ImportFailureDto{std::move(outcome.paths[i]), user_friendly_import_error(error)});
    ++write_failures;
  }

  stats.imported = stats.imported >= write_failures ? stats.imported - write_failures : 0;
  stats.failed = numbers::saturating_add(stats.failed, write_failures);
  stats.db_failed = numbers::saturating_add(stats.db_failed, write_failures);
  stats.db_inserted = numbers::saturating_add(stats.db_inserted, outcome.written.inserted);
  stats.db_updated = numbers::saturating_add(stats.db_updated, outcome.written.updated);
  stats.duplicate_paths = numbers::saturating_add(stats.duplicate_paths, outcome.written.duplicate_paths);
  stats.db_ms = numbers::saturating_add(stats.db_ms, outcome.db_ms);
  stats.db_batches = numbers::saturating_add(stats.db_batches, 1);
}

void flush_pending_import_items_and_update_stats(const db::AppDb& db, PendingImportQueue& pending,
                                                 std::vector<std::string>& imported_paths,
                                                 ImportFailureCollector& failures, ImportRunStats& stats) {
  // An empty queue is not a batch: a run with nothing to write reports no batch writes.
  if (pending.empty()) return;
  apply_import_batch_outcome(write_import_batch(db, pending), imported_paths, failures, stats);
}

ImportWriteSettings::ImportWriteSettings(const db::AppDb& db) : db_(db) {
  auto replaced =
      db.with_connection([](const db::Connection& conn) { return db::set_connection_pragmas(conn, kRunPragmas); });
  if (!replaced) {
    write_stderr(fmt::format("[Quillmar][import] run settings skipped: {}", replaced.error()));
    return;
  }
  replaced_ = std::move(*replaced);
}

void ImportWriteSettings::finish_writes() {
  // The value before the run comes back when this ends, as for the run's other settings;
  // when those could not be set, neither is this, so nothing is left to put back.
  if (replaced_.empty()) return;
  db_.with_connection([](const db::Connection& conn) {
    if (auto done = conn.exec(fmt::format("PRAGMA cache_size = {}", db::SCAN_PAGE_CACHE_SIZE)); !done) {
      write_stderr(fmt::format("[Quillmar][import] scan cache for the maintenance skipped: {}", done.error()));
    }
    return 0;
  });
}

ImportWriteSettings::~ImportWriteSettings() {
  db_.with_connection([&](const db::Connection& conn) {
    db::restore_connection_pragmas(conn, replaced_);
    return 0;
  });
}

ImportBatchWriter::ImportBatchWriter(const db::AppDb& db, ImportLocator locate, ImportBatchWritten written)
    : db_(db), locate_(std::move(locate)), written_(std::move(written)) {
  // One batch may wait while another is written.
  auto [batch_tx, batch_rx] = bounded_channel<PendingImportQueue>(1);
  auto [outcome_tx, outcome_rx] = unbounded_channel<ImportBatchOutcome>();
  batches_ = std::move(batch_tx);
  batches_in_.emplace(std::move(batch_rx));
  outcomes_in_ = std::move(outcome_tx);
  outcomes_ = std::move(outcome_rx);
}

void ImportBatchWriter::start() {
  thread_ = std::thread([&db = db_, locate = std::move(locate_), written = std::move(written_),
                         batches = std::move(*batches_in_), outcomes = std::move(outcomes_in_)]() mutable {
    (void)platform::enter_background_priority();
    std::size_t written_since_release = 0;
    while (auto batch = batches.recv()) {
      written_since_release += batch->size();
      std::vector<std::string> paths;
      paths.reserve(batch->size());
      for (const PendingImportItem& item : *batch) paths.push_back(item.asset.path);
      ImportBatchOutcome outcome;
      try {
        outcome = write_import_batch(db, *batch, locate);
      } catch (const std::exception& error) {
        // Whatever escapes a write fails its batch, never the run.
        outcome = ImportBatchOutcome{};
        outcome.written.results =
            db::repeat_error_results(paths.size(), fmt::format("failed to write asset batch: {}", error.what()));
        outcome.paths = std::move(paths);
      }
      if (written) written(outcome);
      outcomes.send(std::move(outcome));
      // Rarely while a large run writes, which bounds its memory: after every batch it
      // cost the pipeline more than a tenth of its time, the system taking back pages
      // the readers then took again.
      if (written_since_release >= kFilesPerMemoryRelease) {
        release_freed_memory();
        written_since_release = 0;
      }
    }
    release_freed_memory();  // for the index rebuild and the maintenance that follow
  });
  batches_in_.reset();
}

ImportBatchWriter::~ImportBatchWriter() { (void)finish(); }

bool ImportBatchWriter::submit(PendingImportQueue& pending) {
  if (pending.empty()) return false;
  if (!thread_.joinable() && batches_in_) start();
  PendingImportQueue batch = make_pending_import_queue(pending.capacity());
  batch.swap(pending);
  if (batches_.send_timeout(batch, std::chrono::milliseconds(0)) != SendError::Full) return false;
  batches_.send(std::move(batch));
  return true;
}

std::vector<ImportBatchOutcome> ImportBatchWriter::take_written() {
  std::vector<ImportBatchOutcome> written;
  while (auto outcome = outcomes_.try_recv()) {
    written.push_back(std::move(*outcome));
  }
  return written;
}

std::vector<ImportBatchOutcome> ImportBatchWriter::finish() {
  std::vector<ImportBatchOutcome> written = take_written();
  if (!thread_.joinable()) return written;
  batches_ = Sender<PendingImportQueue>();  // the thread ends after the last batch
  thread_.join();
  std::vector<ImportBatchOutcome> rest = take_written();
  for (auto& outcome : rest) written.push_back(std::move(outcome));
  return written;
}

std::uint64_t cancel_pending_import_items(PendingImportQueue& pending, ImportFailureCollector& failures) {
  if (pending.empty()) return 0;
  const std::string message = user_friendly_import_error(IMPORT_CANCELED_BEFORE_DB_WRITE);
  for (const PendingImportItem& item : pending) failures.push(ImportFailureDto{item.asset.path, message});
  const std::uint64_t dropped = pending.size();
  pending.clear();
  write_stderr(fmt::format("[Quillmar][import] canceled pending_db_items_dropped={}", dropped));
  return dropped;
}

}  // namespace quillmar::import_commands
