/*
 * Resolves waveform requests against the asset catalogue and passes the resulting ids, paths,
 * revisions and file signatures to the waveform cache store. Batch lookups read asset rows in
 * chunks, build one candidate per key and only then ask the store. Single lookups and saves
 * resolve one asset record and measure the file on disk. Keys with no asset are still served, by
 * path alone. The store is reached through `AppDb`, so these calls work on the library it has
 * open.
 */
#include "core/annotations/waveform_cache_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <unordered_map>
#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/catalogue/asset_file_records.h"
#include "core/catalogue/file_signatures.h"
#include "core/db/app_db.h"
#include "core/db/maintenance.h"

namespace quillmar::db {
namespace {

// What a candidate needs from one asset row. Size and time are optional because the columns may be
// NULL.
struct AssetRow {
  std::string id;
  std::string path;
  std::optional<int64_t> file_size;
  std::optional<int64_t> file_mtime;
};

// A file that cannot be examined gives no signature. The callers decide what that means: a lookup
// answers with nothing, a save fails.
std::optional<waveform_cache::WaveformCacheSignature> signature_of(const std::filesystem::path& path) {
  auto signature = file_signature(path);
  if (!signature) return std::nullopt;
  return waveform_cache::WaveformCacheSignature{signature->file_size, signature->file_mtime};
}

// Reads one chunk's asset rows into the two lookup tables.
Result<void> load_chunk(const Connection& conn, std::span<const std::string> chunk,
                        std::unordered_map<std::string, AssetRow>& by_id,
                        std::unordered_map<std::string, AssetRow>& by_path) {
  std::string placeholders;
  // Three keys give "?, ?, ?". The format call puts that text into both IN lists, so the statement
  // then has six parameters.
  for (std::size_t i = 0; i < chunk.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
  auto stmt = conn.prepare(fmt::format("SELECT id, path, file_size, file_mtime FROM assets"
                                       " WHERE path IN ({0}) OR id IN ({0})",
                                       placeholders));
  if (!stmt) return err(fmt::format("failed to prepare batch waveform asset IN lookup: {}", stmt.error()));
  int index = 0;
  // The first pass fills the path list and the second the id list with the same keys. For three
  // keys, parameters 1 to 3 are paths and 4 to 6 are ids; a full chunk of 300 binds 600.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& key : chunk) {
      if (auto bound = stmt->bind(++index, key); !bound) {
        return err(fmt::format("failed batch waveform asset IN query: {}", bound.error()));
      }
    }
  }
  while (true) {
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed batch waveform asset IN query: {}", row.error()));
    if (!*row) return ok();
    // SQLite can hold a value of another type than the column declares, and reading it as text
    // would convert it silently. Such a row fails the whole batch instead.
    auto text_column = [&](int column, std::string_view name) -> Result<std::string> {
      if (stmt->column_type(column) != SQLITE_TEXT) {
        return err(fmt::format("{}: invalid column type {}", name, stmt->column_type(column)));
      }
      return stmt->column_text(column);
    };
    // NULL is accepted and becomes an empty optional; a value that is neither NULL nor an integer
    // is an error.
    auto optional_integer = [&](int column, std::string_view name) -> Result<std::optional<int64_t>> {
      const int type = stmt->column_type(column);
      if (type == SQLITE_NULL) return std::optional<int64_t>();
      if (type != SQLITE_INTEGER) return err(fmt::format("{}: invalid column type {}", name, type));
      return std::optional<int64_t>(stmt->column_i64(column));
    };
    auto id = text_column(0, "get id");
    if (!id) return err(id.error());
    auto path = text_column(1, "get path");
    if (!path) return err(path.error());
    auto size = optional_integer(2, "get size");
    if (!size) return err(size.error());
    auto mtime = optional_integer(3, "get mtime");
    if (!mtime) return err(mtime.error());
    AssetRow asset{std::move(*id), std::move(*path), *size, *mtime};
    // The path table takes a copy first and the id table then takes the row by move. In the other
    // order the path table would be filled from a moved-from row. A row met in two chunks, once by
    // id and once by path, simply replaces its earlier reading.
    by_path.insert_or_assign(asset.path, asset);
    by_id.insert_or_assign(asset.id, std::move(asset));
  }
}

// Verification mode for one batch call: the switch, unless the caller has no paths.
Result<bool> batch_verify_mode(const std::vector<std::string>& keys,
                               const std::optional<std::vector<std::string>>& filesystem_paths,
                               WaveformBatchVerify mode) {
  // `Never` returns before the environment is read, so the switch cannot make a caller without
  // file paths fail.
  if (mode == WaveformBatchVerify::Never) return false;
  const bool verify = waveform_batch_verify_signature();
  // Paths are matched to keys by position, so three keys with two paths are refused rather than
  // checked against the wrong files.
  if (verify && (!filesystem_paths || filesystem_paths->size() != keys.size())) {
    return err(std::string(kBatchVerifyNeedsPathsText));
  }
  return verify;
}

// Shared frame of the two batch lookups: settle the verification mode, build the candidates on a
// read connection, then run `lookup` on the store. The candidates own their data, so the store
// step needs no catalogue connection. The first error ends the call and no partial answers are
// returned.
template <typename Lookup>
Result<std::vector<std::optional<WaveformCacheDto>>> run_batch(const AppDb& db, const std::vector<std::string>& keys,
                                                               const std::optional<std::vector<std::string>>& paths,
                                                               WaveformBatchVerify mode, std::string_view label,
                                                               Lookup&& lookup) {
  // An empty request succeeds before the path check and without touching the database.
  if (keys.empty()) return std::vector<std::optional<WaveformCacheDto>>();
  auto verify = batch_verify_mode(keys, paths, mode);
  if (!verify) return err(verify.error());
  auto candidates = db.with_detail_read_connection(label, [&](const Connection& conn) {
    return load_waveform_cache_asset_candidates(conn, keys, paths, *verify);
  });
  if (!candidates) return err(candidates.error());
  auto answers = db.with_waveform_cache(
      [&](const WaveformCacheStore& store) { return lookup(store, *candidates, *verify); });
  if (!answers) return err(answers.error());
  return std::move(*answers);
}

std::size_t hits_of(const std::vector<std::optional<WaveformCacheDto>>& answers) {
  std::size_t hits = 0;
  for (const auto& answer : answers) hits += answer ? 1 : 0;
  return hits;
}

}  // namespace

bool waveform_batch_verify_signature() {
  // `getenv` needs a null-terminated string, which a string_view does not promise, hence the copy.
  const char* raw = std::getenv(std::string(WAVEFORM_BATCH_VERIFY_SIGNATURE_ENV).c_str());
  if (raw == nullptr) return false;
  const auto value = text::trim_unicode_white_space(raw);
  // The comparison is case-sensitive: " on " counts as on after trimming, while "ON" and "yes"
  // leave verification off.
  return value == "1" || value == "on" || value == "true";
}

// Saves and lookups both get their revision text here, so the two sides agree on its form. Size
// 1024 and time 77 give "v1:1024:77".
std::string waveform_content_revision(int64_t file_size, int64_t file_mtime) {
  return fmt::format("v1:{}:{}", file_size, file_mtime);
}

Result<std::vector<WaveformCacheCandidate>> load_waveform_cache_asset_candidates(
    const Connection& conn, const std::vector<std::string>& keys,
    const std::optional<std::vector<std::string>>& filesystem_paths, bool verify) {
  std::unordered_map<std::string, AssetRow> by_id;
  std::unordered_map<std::string, AssetRow> by_path;
  const std::span<const std::string> all(keys);
  // 650 keys are read as chunks of 300, 300 and 50. The tables collect rows from all chunks before
  // any key is resolved, so a key's answer does not depend on the chunk it fell into.
  for (std::size_t start = 0; start < all.size(); start += WAVEFORM_CANDIDATE_CHUNK) {
    const auto chunk = all.subspan(start, std::min(WAVEFORM_CANDIDATE_CHUNK, all.size() - start));
    if (auto loaded = load_chunk(conn, chunk, by_id, by_path); !loaded) return err(loaded.error());
  }
  std::vector<WaveformCacheCandidate> candidates;
  candidates.reserve(keys.size());
  // Walking the keys rather than the rows keeps the key order and gives a repeated key a candidate
  // each time. Database row order has no effect.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    WaveformCacheCandidate& candidate = candidates.emplace_back();
    const AssetRow* asset = nullptr;
    // The id is tried first, so a key that is one asset's id and another's stored path resolves to
    // the asset with that id.
    if (auto hit = by_id.find(keys[i]); hit != by_id.end()) {
      asset = &hit->second;
    } else if (auto hit_path = by_path.find(keys[i]); hit_path != by_path.end()) {
      asset = &hit_path->second;
    }
    if (asset) {
      candidate.path = asset->path;
      candidate.asset_id = asset->id;
      // With only one of the two values no revision can be formed. It then stays unset, while the
      // id and path are still passed on.
      if (asset->file_size && asset->file_mtime) {
        candidate.content_revision = waveform_content_revision(*asset->file_size, *asset->file_mtime);
      }
    } else {
      candidate.path = keys[i];
    }
    // The index check serves direct callers with a shorter path list: positions past its end get
    // no signature. Calls through `run_batch` have equal lengths whenever `verify` is set.
    if (verify && filesystem_paths && i < filesystem_paths->size()) {
      candidate.signature = signature_of((*filesystem_paths)[i]);
    }
  }
  return candidates;
}

Result<std::optional<WaveformCacheDto>> get_waveform_cache(const AppDb& db, std::string_view key,
                                                           const std::filesystem::path& filesystem_path,
                                                           int64_t resolution) {
  // The file is measured before the catalogue is asked, so a missing file is a plain miss and
  // costs no asset lookup.
  const auto signature = signature_of(filesystem_path);
  if (!signature) return std::optional<WaveformCacheDto>();
  auto record = asset_file_record_with(db, key, /*standalone=*/false);
  if (!record) return err(record.error());
  const std::string revision = waveform_content_revision(signature->file_size, signature->file_mtime);
  return db.with_waveform_cache([&](const WaveformCacheStore& store) {
    // A known asset is looked up by id, revision and its stored path, even if the key was the id.
    // The revision comes from the file just measured, not from the catalogue row.
    if (*record) {
      return store.get_one((*record)->id, revision, resolution, (*record)->path, signature->file_size,
                           signature->file_mtime);
    }
    return store.get_one(std::nullopt, std::nullopt, resolution, key, signature->file_size, signature->file_mtime);
  });
}

Result<std::vector<std::optional<WaveformCacheDto>>> get_waveform_cache_batch(
    const AppDb& db, const std::vector<std::string>& keys,
    const std::optional<std::vector<std::string>>& filesystem_paths, int64_t resolution, WaveformBatchVerify mode) {
  // `run_batch` settles the mode internally; the callback copies it out through this reference so
  // that the log line shows the mode actually used.
  bool verified = false;
  auto answers = run_batch(db, keys, filesystem_paths, mode, "get_waveform_cache_batch_assets",
                           [&](const WaveformCacheStore& store, const auto& candidates, bool verify) {
                             verified = verify;
                             return store.get_batch(candidates, resolution, verify);
                           });
  if (answers && !keys.empty()) {
    log::write_stderr(fmt::format("[Quillmar][waveform] batch lookup res={} requested={} hit={} verify={}", resolution,
                                  keys.size(), hits_of(*answers), verified));
  }
  return answers;
}

Result<std::vector<std::optional<WaveformCacheDto>>> get_waveform_cache_batch_any_resolution(
    const AppDb& db, const std::vector<std::string>& keys,
    const std::optional<std::vector<std::string>>& filesystem_paths, WaveformBatchVerify mode) {
  // Filled by the callback as in the fixed-resolution lookup, for the log line only.
  bool verified = false;
  auto answers = run_batch(db, keys, filesystem_paths, mode, "get_waveform_cache_batch_any_res_assets",
                           [&](const WaveformCacheStore& store, const auto& candidates, bool verify) {
                             verified = verify;
                             return store.get_batch_any_resolution(candidates, verify);
                           });
  if (answers && !keys.empty()) {
    log::write_stderr(fmt::format("[Quillmar][waveform] any-res batch lookup requested={} hit={} verify={}",
                                  keys.size(), hits_of(*answers), verified));
  }
  return answers;
}

Result<void> save_waveform_cache_inner(const AppDb& db, WaveformCacheDto row,
                                       const std::filesystem::path& filesystem_path) {
  // The asset is found with the path the caller supplied, so this must come before `row.path` is
  // replaced below.
  auto record = asset_file_record_with(db, row.path, /*standalone=*/false);
  if (!record) return err(record.error());
  const auto signature = signature_of(filesystem_path);
  if (!signature) return err(std::string(kWaveformAudioNotFoundText));
  // Whatever size and time the caller put into the row are overwritten, so the entry describes the
  // file as measured at this save.
  row.file_size = signature->file_size;
  row.file_mtime = signature->file_mtime;
  if (!*record) {
    return db.with_waveform_cache(
        [&](const WaveformCacheStore& store) { return store.save(row, std::nullopt, std::nullopt); });
  }
  // The catalogue's stored signature is left as the import wrote it: when it differs,
  // list lookups (which go by the stored one) miss this entry and compute again.
  row.path = (*record)->path;
  const std::string revision = waveform_content_revision(signature->file_size, signature->file_mtime);
  return db.with_waveform_cache(
      [&](const WaveformCacheStore& store) { return store.save(row, (*record)->id, revision); });
}

Result<bool> save_waveform_cache_for_database(const AppDb& db, const std::filesystem::path& database_path,
                                              WaveformCacheDto row, const std::filesystem::path& filesystem_path) {
  // The guard is taken before the path comparison and lives until the function returns. The
  // comparison thus still holds when the row is written, and a waveform computed for one library
  // does not land in another.
  DatabaseLifecycleGuard lifecycle("save_waveform_cache");
  // A library switched in the meantime is reported as false, not as an error, so callers can tell
  // a dropped result from a failed save.
  if (db.current_path() != database_path) return false;
  auto saved = save_waveform_cache_inner(db, std::move(row), filesystem_path);
  if (!saved) return err(saved.error());
  return true;
}

Result<void> delete_waveform_cache(const AppDb& db, std::string_view key) {
  auto record = asset_file_record_with(db, key, /*standalone=*/false);
  if (!record) return err(record.error());
  return db.with_waveform_cache([&](const WaveformCacheStore& store) {
    // A key that is an asset id is translated into the stored path as well, so entries filed
    // either way are covered. A key with no asset is taken as a path.
    if (*record) return store.delete_asset((*record)->id, (*record)->path);
    return store.delete_asset(std::nullopt, key);
  });
}

Result<WaveformCacheSize> waveform_cache_size_bytes(const AppDb& db) {
  return db.with_waveform_cache([](const WaveformCacheStore& store) { return store.size_bytes(); });
}

Result<uint64_t> clear_all_waveform_cache(const AppDb& db) {
  return db.with_waveform_cache([](const WaveformCacheStore& store) { return store.clear_all(); });
}

Result<uint64_t> prune_waveform_cache_older_than(const AppDb& db, uint32_t days) {
  return db.with_waveform_cache([days](const WaveformCacheStore& store) { return store.prune_older_than(days); });
}

}  // namespace quillmar::db
