#include "core/base/utf8.h"
#include "core/import/import_batches.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/numbers.h"

namespace quillmar::import_commands {
namespace {

using log::write_stderr;

}  // namespace

PendingImportQueue make_pending_import_queue(std::size_t batch_size) {
  PendingImportQueue queue;
  queue.reserve(batch_size);
  return queue;
}

RequestedPathSet requested_path_set(const std::vector<std::string>& requested_paths) {
  RequestedPathSet set;
  for (const std::string& path : requested_paths) set.insert(std::filesystem::path(path));
  return set;
}

std::optional<db::PathFileSignature> import_file_signature(const ImportAudioFile& file) {
  if (!file.size || !file.modified) return std::nullopt;
  return db::PathFileSignature{utf8::to_valid(file.path.native()), *file.size, *file.modified,
                               file.modified_ns};
}

std::size_t filter_unchanged_import_files(const db::AppDb& db, std::vector<ImportAudioFile>& files,
                                          const std::optional<RequestedPathSet>& force_requested) {
  if (files.empty()) return 0;
  std::vector<db::PathFileSignature> signatures;
  signatures.reserve(files.size());
  for (const ImportAudioFile& file : files) {
    if (auto signature = import_file_signature(file)) signatures.push_back(std::move(*signature));
  }
  auto unchanged = db::unchanged_asset_paths_for_file_signatures(db, signatures);
  if (!unchanged) {
    write_stderr(
        fmt::format("[Quillmar][import] unchanged filter failed; processing all files: {}", unchanged.error()));
    return 0;
  }
  if (unchanged->empty()) return 0;

  const std::size_t before = files.size();
  std::vector<ImportAudioFile> kept;
  kept.reserve(files.size());
  for (ImportAudioFile& file : files) {
    bool keep = true;
    if (!(force_requested && force_requested->contains(file.path)) && file.size && file.modified &&
        *file.size >= 0 && *file.modified >= 0) {
      keep = !unchanged->contains(utf8::to_valid(file.path.native()));
    }
    if (keep) kept.push_back(std::move(file));
  }
  files = std::move(kept);
  return before - files.size();
}

void queue_parsed_import_asset(PendingImportQueue& pending, db::ParsedAssetOwned asset, ImportRunStats& stats) {
  pending.push_back(PendingImportItem{std::move(asset), std::nullopt});
  stats.imported = numbers::saturating_add(stats.imported, 1);
  stats.parsed_ok = numbers::saturating_add(stats.parsed_ok, 1);
}

void flush_pending_import_items_and_update_stats(const db::AppDb& db, PendingImportQueue& pending,
                                                 std::vector<std::string>& imported_paths,
                                                 ImportFailureCollector& failures, ImportRunStats& stats) {
  // An empty queue is not a batch: a run with nothing to write reports no batch writes.
  if (pending.empty()) return;
  const auto started = std::chrono::steady_clock::now();

  std::vector<db::ParsedAssetOwned> assets;
  std::vector<std::optional<db::PortableLocator>> locators;
  assets.reserve(pending.size());
  locators.reserve(pending.size());
  for (PendingImportItem& item : pending) {
    assets.push_back(std::move(item.asset));
    locators.push_back(std::move(item.locator));
  }
  pending.clear();  // keeps the capacity for the next batch

  db::AssetBatchUpsertResult written = db::upsert_parsed_assets_batch_with_optional_locators(db, assets, locators);

  std::uint64_t write_failures = 0;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const bool has_result = i < written.results.size();
    if (has_result && written.results[i]) {
      if (imported_paths.size() < MAX_IMPORTED_PATHS) imported_paths.push_back(assets[i].path);
      continue;
    }
    // A missing result would be a fault of the batch write; the asset still counts as failed.
    std::string error = has_result ? written.results[i].error() : std::string("failed to write asset: no batch result");
    failures.push(ImportFailureDto{assets[i].path, user_friendly_import_error(error)});
    ++write_failures;
  }

  stats.imported = stats.imported >= write_failures ? stats.imported - write_failures : 0;
  stats.failed = numbers::saturating_add(stats.failed, write_failures);
  stats.db_failed = numbers::saturating_add(stats.db_failed, write_failures);
  stats.db_inserted = numbers::saturating_add(stats.db_inserted, written.inserted);
  stats.db_updated = numbers::saturating_add(stats.db_updated, written.updated);
  stats.duplicate_paths = numbers::saturating_add(stats.duplicate_paths, written.duplicate_paths);
  stats.db_ms = numbers::saturating_add(stats.db_ms, clock::elapsed_ms(started));
  stats.db_batches = numbers::saturating_add(stats.db_batches, 1);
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
