/*
 * Converts computed peaks into cache rows and back, and puts the db layer's cache calls behind
 * functions that speak in peaks. A store builds its row, blob included, with `row_of`, while a
 * lookup that yields peaks ends in `peaks_of`, which filters out unusable rows before decoding.
 * Verified lookups and all stores first resolve the asset path, because the db call takes the
 * absolute path beside the path as given. The no-verify lookups skip that step. The blob carries
 * no header or channel lengths, so encoder and decoder must change together.
 */
#include "core/cached_peaks/waveform_commands.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/annotations/waveform_cache_rows.h"
#include "core/base/log.h"
#include "core/db/app_db.h"
#include "core/query/asset_rows.h"
#include "core/roots/asset_paths.h"

namespace quillmar::waveform_commands {
namespace {

// 0.5 scales to 32767.5 and is stored as 32768, which reads back as about 0.500008. NaN is caught
// first because `std::clamp` would let it through, and converting it to an integer is undefined.
std::uint16_t encode_peak(float x) {
  if (std::isnan(x)) return 0;
  const float clamped = std::clamp(x, 0.0f, 1.0f);
  const float scaled = std::round(clamped * 65535.0f);  // halves away from zero
  return static_cast<std::uint16_t>(std::clamp(scaled, 0.0f, 65535.0f));
}

// The channels should have equal lengths, since the row records only their number. Channels of 3
// and 1 bins would be read back as 2 and 2, with the first channel's last bin opening the second.
WaveformCacheDto row_of(std::string_view path, int64_t resolution, const WaveformPeaks& peaks) {
  WaveformCacheDto row;
  row.path = std::string(path);
  row.duration = peaks.duration;
  row.sample_rate = static_cast<int64_t>(peaks.sample_rate);
  row.channels = static_cast<int64_t>(peaks.peaks.size());
  row.resolution = resolution;
  row.peaks_format = std::string(PEAKS_FORMAT_U16);
  row.peaks_blob = peaks_to_blob_u16(peaks.peaks);
  row.peak_max = static_cast<double>(peaks.peak_max);
  return row;
}

std::optional<WaveformPeaks> peaks_of(const std::optional<WaveformCacheDto>& row) {
  if (!row || !is_usable_row(*row)) return std::nullopt;
  return cache_dto_to_peaks(*row);
}

// These lookups have no file paths to verify against. With the verification switch on,
// the library layer would refuse every one of them, so they skip verification instead
// and say so once per process.
db::WaveformBatchVerify unverified_mode() {
  if (db::waveform_batch_verify_signature()) {
    // Both no-verify lookups come through here and share this flag. `call_once` keeps it to one
    // line even when several threads arrive together.
    static std::once_flag logged;
    std::call_once(logged, [] {
      log::write_stderr(
          "[Quillmar][waveform] batch signature verification skipped for lookups without file paths");
    });
  }
  return db::WaveformBatchVerify::Never;
}

}  // namespace

std::vector<unsigned char> peaks_to_blob_u16(const std::vector<std::vector<float>>& peaks) {
  std::size_t values = 0;
  for (const auto& channel : peaks) values += channel.size();
  std::vector<unsigned char> blob;
  // Two bytes per value, counted beforehand, so the blob is allocated once.
  blob.reserve(values * 2);
  for (const auto& channel : peaks) {
    for (const float peak : channel) {
      const std::uint16_t value = encode_peak(peak);
      blob.push_back(static_cast<unsigned char>(value & 0xFF));
      blob.push_back(static_cast<unsigned char>(value >> 8));
    }
  }
  return blob;
}

// A 13-byte blob with 2 channels holds 6 values, 3 per channel, and the second channel starts at
// byte 6. A channel count of zero or less is read as one channel.
WaveformPeaks cache_dto_to_peaks(const WaveformCacheDto& row) {
  const std::size_t channels = row.channels >= 2 ? static_cast<std::size_t>(row.channels) : 1;
  const std::size_t values = row.peaks_blob.size() / 2;
  const std::size_t per_channel = values / channels;
  WaveformPeaks peaks;
  peaks.peaks.resize(channels);
  // With fewer values than channels, the channels stay in the result but empty.
  if (values >= channels) {
    for (std::size_t c = 0; c < channels; ++c) {
      auto& out = peaks.peaks[c];
      out.resize(per_channel);
      const unsigned char* in = row.peaks_blob.data() + 2 * c * per_channel;
      for (std::size_t i = 0; i < per_channel; ++i) {
        // The low byte comes first, as `peaks_to_blob_u16` writes it: bytes 00 80 give 0x8000, or
        // 32768.
        const auto value = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
        out[i] = static_cast<float>(value) / 65535.0f;
      }
    }
  }
  peaks.duration = row.duration;
  peaks.sample_rate = static_cast<std::uint32_t>(static_cast<uint64_t>(row.sample_rate));
  peaks.peak_max = static_cast<float>(row.peak_max);
  return peaks;
}

bool is_usable_row(const WaveformCacheDto& row) { return !row.peaks_blob.empty() && row.channels > 0; }

Result<std::optional<WaveformCacheDto>> get_waveform_cache(const db::AppDb& db,
                                                           const portable_paths::PortablePathResolver& resolver,
                                                           std::string_view path, int64_t resolution) {
  auto resolved = portable_paths::resolve_asset_path_inner(db, resolver, path, /*standalone=*/false);
  if (!resolved) return err(resolved.error());
  return db::get_waveform_cache(db, path, resolved->absolute_path, resolution);
}

Result<void> save_waveform_cache(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                 WaveformCacheDto row) {
  // This must come before the save, which moves `row` away along with its path.
  auto resolved = portable_paths::resolve_asset_path_inner(db, resolver, row.path, /*standalone=*/false);
  if (!resolved) return err(resolved.error());
  return db::save_waveform_cache_inner(db, std::move(row), resolved->absolute_path);
}

std::optional<WaveformPeaks> load_cached_peaks(const db::AppDb& db,
                                               const portable_paths::PortablePathResolver& resolver,
                                               std::string_view path, int64_t resolution) {
  auto row = get_waveform_cache(db, resolver, path, resolution);
  // An error, a missing row and an unusable row all become `nullopt`; a caller that must tell them
  // apart needs `get_waveform_cache`.
  if (!row) return std::nullopt;
  return peaks_of(*row);
}

void store_peaks_cache(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                       std::string_view path, int64_t resolution, const WaveformPeaks& peaks) {
  // Without channels the row would have an empty blob and a channel count of 0, which
  // `is_usable_row` turns down on reading.
  if (peaks.peaks.empty()) return;
  (void)save_waveform_cache(db, resolver, row_of(path, resolution, peaks));
}

std::optional<WaveformPeaks> load_cached_peaks_no_verify(const db::AppDb& db, std::string_view path,
                                                         const std::vector<int64_t>& resolutions) {
  if (resolutions.empty()) return std::nullopt;
  const db::WaveformBatchVerify mode = unverified_mode();
  const std::vector<std::string> keys{std::string(path)};
  for (const int64_t resolution : resolutions) {
    auto answers = db::get_waveform_cache_batch(db, keys, std::nullopt, resolution, mode);
    // A failed query, like an unusable row below, only moves the search on to the next resolution.
    if (!answers || answers->empty()) continue;
    if (auto peaks = peaks_of(answers->front())) return peaks;
  }
  return std::nullopt;
}

std::vector<std::optional<WaveformPeaks>> load_cached_peaks_batch_no_verify_any_resolution(
    const db::AppDb& db, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  auto answers = db::get_waveform_cache_batch_any_resolution(db, paths, std::nullopt, unverified_mode());
  // A failed query still gives one empty entry per path, so callers can match entries to paths by
  // index.
  if (!answers) return std::vector<std::optional<WaveformPeaks>>(paths.size());
  std::vector<std::optional<WaveformPeaks>> peaks;
  peaks.reserve(answers->size());
  for (auto& answer : *answers) {
    peaks.push_back(peaks_of(answer));
    answer.reset();  // each blob goes as soon as it is read
  }
  return peaks;
}

std::size_t prewarm_list_waveform_cache(const db::AppDb& db, const std::vector<std::string>& paths) {
  if (paths.empty()) return 0;
  // Every row is decoded and held until the count is done, so memory grows with the list.
  // `PREWARM_PATH_LIMIT` is applied by `collect_waveform_prewarm_paths`, not here.
  const auto peaks = load_cached_peaks_batch_no_verify_any_resolution(db, paths);
  return static_cast<std::size_t>(std::count_if(peaks.begin(), peaks.end(), [](const auto& p) { return p.has_value(); }));
}

// `database_path` is handed on to the db call, not compared here. The caller gets no sign of
// whether the row was written.
void store_peaks_cache_for_database(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                    const std::filesystem::path& database_path, std::string_view path,
                                    int64_t resolution, const WaveformPeaks& peaks) {
  if (peaks.peaks.empty()) return;
  WaveformCacheDto row = row_of(path, resolution, peaks);
  auto resolved = portable_paths::resolve_asset_path_inner(db, resolver, path, /*standalone=*/false);
  if (!resolved) return;
  (void)db::save_waveform_cache_for_database(db, database_path, std::move(row), resolved->absolute_path);
}

// With 1000 bins and resolutions {2000, 500, 500}, tier 500 gets a reduced row and tier 2000 gets
// all 1000 bins. A row's `resolution` can therefore exceed its stored width.
void store_peaks_cache_tiered_for_database(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                           const std::filesystem::path& database_path, std::string_view path,
                                           const std::vector<int64_t>& resolutions, const WaveformPeaks& peaks) {
  std::vector<int64_t> tiers = resolutions;
  if (tiers.size() >= 2) {
    std::sort(tiers.begin(), tiers.end());
    tiers.erase(std::unique(tiers.begin(), tiers.end()), tiers.end());
  }
  // The widest channel decides for all of them, so every channel of a tier takes the same branch.
  std::size_t widest = 0;
  for (const auto& channel : peaks.peaks) widest = std::max(widest, channel.size());
  for (const int64_t tier : tiers) {
    // The sign is tested before the cast, which would turn a negative tier into a huge width.
    // Negative tiers, and peaks exactly as wide as the tier, are stored whole.
    if (tier >= 0 && widest > static_cast<std::size_t>(tier)) {
      WaveformPeaks reduced;
      reduced.duration = peaks.duration;
      reduced.sample_rate = peaks.sample_rate;
      reduced.peak_max = peaks.peak_max;
      reduced.peaks.reserve(peaks.peaks.size());
      for (const auto& channel : peaks.peaks) {
        // Each tier is reduced from the full peaks, never from the narrower tier stored before it,
        // so no detail is lost from one tier to the next.
        reduced.peaks.push_back(waveform::downsample_channel_peaks(channel, static_cast<std::size_t>(tier)));
      }
      store_peaks_cache_for_database(db, resolver, database_path, path, tier, reduced);
    } else {
      WaveformPeaks whole = peaks;
      // `row_of` does not read `ready_bins`, and the reduced tiers leave it unset as well.
      whole.ready_bins.reset();
      store_peaks_cache_for_database(db, resolver, database_path, path, tier, whole);
    }
  }
}

std::vector<std::string> collect_waveform_prewarm_paths(const std::vector<db::AssetRowDto>& rows) {
  std::vector<std::string> paths;
  for (const auto& row : rows) {
    // The limit counts kept paths, not rows: if the first 60 of 250 rows have no path, the other
    // 190 are all taken. Repeated paths are kept and each counts.
    if (paths.size() >= PREWARM_PATH_LIMIT) break;
    if (!row.path.empty()) paths.push_back(row.path);
  }
  return paths;
}

}  // namespace quillmar::waveform_commands
