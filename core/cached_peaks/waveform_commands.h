#pragma once
// Between computed peaks and the rows of the waveform cache: the stored blob form (one
// little-endian u16 per bin, channel after channel), reading a row back into peaks, the
// lower-resolution tiers, and the lookups and stores the GUI's workers use. Stateless.
// Lookups that fail answer "no cached peaks" and failed stores are dropped: only
// `get_waveform_cache` and `save_waveform_cache` hand an error back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/waveform_cache/waveform_cache.h"
#include "core/waveform/waveform.h"

namespace quillmar::db {
class AppDb;
struct AssetRowDto;
}  // namespace quillmar::db

namespace quillmar::portable_paths {
class PortablePathResolver;
}

namespace quillmar::waveform_commands {

using waveform::WaveformPeaks;
using waveform_cache::WaveformCacheDto;

inline constexpr std::string_view PEAKS_FORMAT_U16 = "u16";
// The start-up prewarm reads at most this many list paths.
inline constexpr std::size_t PREWARM_PATH_LIMIT = 200;

// Every peak clamped to 0..1, scaled by 65535 and rounded (NaN → 0), 2 bytes LE each.
std::vector<unsigned char> peaks_to_blob_u16(const std::vector<std::vector<float>>& peaks);

// The row's channels (at least 1) of equal length; a trailing odd byte and values past
// the last whole channel are ignored. The width is the stored one.
WaveformPeaks cache_dto_to_peaks(const WaveformCacheDto& row);

// Whether a row found by a lookup holds peaks at all.
bool is_usable_row(const WaveformCacheDto& row);

// The row of `path` at `resolution`, held against the resolved file's size and time now.
Result<std::optional<WaveformCacheDto>> get_waveform_cache(const db::AppDb& db,
                                                           const portable_paths::PortablePathResolver& resolver,
                                                           std::string_view path, int64_t resolution);

// Stores the row with the resolved file's size and time.
Result<void> save_waveform_cache(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                 WaveformCacheDto row);

std::optional<WaveformPeaks> load_cached_peaks(const db::AppDb& db,
                                               const portable_paths::PortablePathResolver& resolver,
                                               std::string_view path, int64_t resolution);

void store_peaks_cache(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                       std::string_view path, int64_t resolution, const WaveformPeaks& peaks);

// The first usable row over `resolutions` in the caller's order, unverified.
std::optional<WaveformPeaks> load_cached_peaks_no_verify(const db::AppDb& db, std::string_view path,
                                                         const std::vector<int64_t>& resolutions);

// One entry per path (nothing where no usable row), each at the stored width nearest the
// file's own adaptive width; unverified.
std::vector<std::optional<WaveformPeaks>> load_cached_peaks_batch_no_verify_any_resolution(
    const db::AppDb& db, const std::vector<std::string>& paths);

// Reads the list's rows once so later lookups hit warm pages; the count that held peaks.
std::size_t prewarm_list_waveform_cache(const db::AppDb& db, const std::vector<std::string>& paths);

// Stores only while `database_path` is still the open library.
void store_peaks_cache_for_database(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                    const std::filesystem::path& database_path, std::string_view path,
                                    int64_t resolution, const WaveformPeaks& peaks);

// One row per distinct resolution, narrowest first: peaks wider than a tier are reduced
// to it, narrower peaks are stored whole under it.
void store_peaks_cache_tiered_for_database(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                           const std::filesystem::path& database_path, std::string_view path,
                                           const std::vector<int64_t>& resolutions, const WaveformPeaks& peaks);

// The first 200 non-empty paths of the list, in order.
std::vector<std::string> collect_waveform_prewarm_paths(const std::vector<db::AssetRowDto>& rows);

}  // namespace quillmar::waveform_commands
