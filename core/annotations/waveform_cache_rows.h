#pragma once
// The library side of the waveform cache: finds the asset behind a requested key (an
// asset id or a stored path), derives its content revision from a file signature, checks
// the audio file on disk and hands the result to the cache store of the open library.
//
// Content revision: "v1:<size>:<mtime>". Batch lookups form it from the catalogue's
// stored size and time; single lookups and saves from the file on disk now. A save never
// writes the catalogue: its stored signature is the import's, and an entry whose
// revision differs from it is simply computed again, never taken as news about the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/waveform_cache/waveform_cache.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

using waveform_cache::WaveformCacheCandidate;
using waveform_cache::WaveformCacheDto;
using waveform_cache::WaveformCacheSize;

inline constexpr std::string_view WAVEFORM_BATCH_VERIFY_SIGNATURE_ENV = "QUILLMAR_WAVEFORM_BATCH_VERIFY_SIGNATURE";
inline constexpr std::string_view kBatchVerifyNeedsPathsText =
    "batch waveform signature verification requires matching filesystem paths";
inline constexpr std::string_view kWaveformAudioNotFoundText = "audio file not found for waveform cache";

// Keys per candidate statement (each binds its keys twice).
inline constexpr std::size_t WAVEFORM_CANDIDATE_CHUNK = 300;

// QUILLMAR_WAVEFORM_BATCH_VERIFY_SIGNATURE trimmed is exactly "1", "on" or "true".
// Read anew at every call.
bool waveform_batch_verify_signature();

// "v1:<size>:<mtime>".
std::string waveform_content_revision(int64_t file_size, int64_t file_mtime);

// One candidate per key, in key order: the asset whose id is the key, else the one whose
// stored path is it (with its revision when the row stores both size and time), else the
// key alone as a path. With `verify`, each candidate carries the signature of the file
// at the same position of `filesystem_paths`.
Result<std::vector<WaveformCacheCandidate>> load_waveform_cache_asset_candidates(
    const Connection& conn, const std::vector<std::string>& keys,
    const std::optional<std::vector<std::string>>& filesystem_paths, bool verify);

// The entry of the key at `resolution`, valid only for the file as it is on disk now:
// nothing when the file cannot be examined or no entry was made from its current size
// and time.
Result<std::optional<WaveformCacheDto>> get_waveform_cache(const AppDb& db, std::string_view key,
                                                           const std::filesystem::path& filesystem_path,
                                                           int64_t resolution);

// How a batch lookup decides whether entries stored by path are checked against the
// files: from the environment switch, or never (for callers that have no file paths).
enum class WaveformBatchVerify { FromEnvironment, Never };

// One slot per key, in key order. With verification on, `filesystem_paths` must hold one
// path per key.
Result<std::vector<std::optional<WaveformCacheDto>>> get_waveform_cache_batch(
    const AppDb& db, const std::vector<std::string>& keys,
    const std::optional<std::vector<std::string>>& filesystem_paths, int64_t resolution,
    WaveformBatchVerify mode = WaveformBatchVerify::FromEnvironment);

// The same, each slot at the stored resolution the store prefers for that file.
Result<std::vector<std::optional<WaveformCacheDto>>> get_waveform_cache_batch_any_resolution(
    const AppDb& db, const std::vector<std::string>& keys,
    const std::optional<std::vector<std::string>>& filesystem_paths,
    WaveformBatchVerify mode = WaveformBatchVerify::FromEnvironment);

// Stores `row` with the size and time of `filesystem_path` now: under the asset's id and
// revision when `row.path` names an asset (its stored path replaces `row.path`), else
// under the path.
Result<void> save_waveform_cache_inner(const AppDb& db, WaveformCacheDto row,
                                       const std::filesystem::path& filesystem_path);

// `save_waveform_cache_inner` only while `database_path` is still the open library,
// checked and written under the lifecycle lock: false (nothing written) otherwise.
Result<bool> save_waveform_cache_for_database(const AppDb& db, const std::filesystem::path& database_path,
                                              WaveformCacheDto row, const std::filesystem::path& filesystem_path);

// Every entry of the key's asset and of its path.
Result<void> delete_waveform_cache(const AppDb& db, std::string_view key);

Result<WaveformCacheSize> waveform_cache_size_bytes(const AppDb& db);
Result<uint64_t> clear_all_waveform_cache(const AppDb& db);
Result<uint64_t> prune_waveform_cache_older_than(const AppDb& db, uint32_t days);

}  // namespace quillmar::db
