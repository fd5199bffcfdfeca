#include "core/waveform/decoder_peaks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/audio/decoder.h"
#include "core/audio/errors.h"
#include "core/base/numbers.h"
#include "core/base/user_text.h"
#include "core/waveform/aiff_peaks.h"
#include "core/waveform/peak_scan.h"
#include "core/waveform/route_decode.h"
#include "core/waveform/seek_peaks.h"
#include "core/waveform/wav_peaks.h"

namespace quillmar::waveform {
namespace {

using Clock = PeakScan::Clock;
constexpr std::uint64_t kPacketsPerCheck = 64;
constexpr std::uint32_t kUnknownLengthWidth = 1200;

void record_error_event(std::string_view key, std::string_view kind) {
  record_waveform_event(key, "waveform.error", {{"error_kind", std::string(kind)}});
}

float normaliser_of(const std::vector<float>& running_peaks) {
  float largest = MIN_PEAK;
  for (const float peak : running_peaks) {
    if (!std::isnan(peak)) largest = std::max(largest, peak);
  }
  return largest;
}

std::vector<std::vector<float>> bins_over(const std::vector<std::vector<PeakAccumulator>>& accumulators,
                                          float normaliser) {
  std::vector<std::vector<float>> peaks;
  peaks.reserve(accumulators.size());
  for (const auto& channel : accumulators) {
    auto& out = peaks.emplace_back();
    out.reserve(channel.size());
    for (const auto& bin : channel) out.push_back(std::max(std::fabs(bin.min), std::fabs(bin.max)) / normaliser);
  }
  return peaks;
}

// Bins of a stream whose true length is known only once it ends (none stated, one
// estimated from the bit rate, or a header that claims more or less than the file holds):
// runs of a power-of-two number of frames, neighbours merged and the run doubled whenever
// a channel would pass its cap, and folded into the requested width over the frames
// really decoded. Every frame lands at its true place, unlike binning against a total that
// is still growing or merely stated.
class RunBins {
 public:
  RunBins(std::size_t channels, std::uint32_t width)
      : cap_(std::max<std::uint64_t>(std::uint64_t{2} * width, kCellBudget / std::max<std::size_t>(channels, 1))),
        runs_(channels) {
    // Address space only: the pages are touched as the runs grow.
    for (auto& channel : runs_) channel.reserve(static_cast<std::size_t>(cap_));
  }

  // The run of `frame`, made when new; the runs grow (and merge) as frames arrive in order.
  std::size_t run_of(std::uint64_t frame) {
    while ((frame >> shift_) >= cap_) merge();
    const auto index = static_cast<std::size_t>(frame >> shift_);
    if (index >= runs_.front().size()) {
      for (auto& channel : runs_) channel.resize(index + 1);
    }
    return index;
  }
  // The first frame past `run`.
  std::uint64_t run_end(std::size_t run) const { return (static_cast<std::uint64_t>(run) + 1) << shift_; }
  PeakAccumulator& cell(std::size_t channel, std::size_t run) { return runs_[channel][run]; }

  // The runs folded into `width` bins over `total` frames (at least 1).
  std::vector<std::vector<PeakAccumulator>> fold(std::uint32_t width, std::uint64_t total) const {
    std::vector<std::vector<PeakAccumulator>> bins(runs_.size(), std::vector<PeakAccumulator>(width));
    for (std::size_t c = 0; c < runs_.size(); ++c) {
      for (std::size_t r = 0; r < runs_[c].size(); ++r) {
        const std::uint64_t first = static_cast<std::uint64_t>(r) << shift_;
        const auto scaled = static_cast<std::uint64_t>(static_cast<unsigned __int128>(first) * width / total);
        auto& bin = bins[c][static_cast<std::size_t>(std::min<std::uint64_t>(scaled, width - 1))];
        bin.min = std::min(bin.min, runs_[c][r].min);
        bin.max = std::max(bin.max, runs_[c][r].max);
      }
    }
    return bins;
  }

 private:
  // About 16 MiB of runs over all channels (a million runs per channel of a stereo file),
  // and never fewer than two runs per bin.
  static constexpr std::uint64_t kCellBudget = std::uint64_t{1} << 21;

  void merge() {
    for (auto& channel : runs_) {
      for (std::size_t r = 0; r < channel.size(); r += 2) {
        PeakAccumulator merged = channel[r];
        if (r + 1 < channel.size()) {
          merged.min = std::min(merged.min, channel[r + 1].min);
          merged.max = std::max(merged.max, channel[r + 1].max);
        }
        channel[r / 2] = merged;
      }
      channel.resize((channel.size() + 1) / 2);
    }
    ++shift_;
  }

  std::uint64_t cap_;
  unsigned shift_ = 0;
  std::vector<std::vector<PeakAccumulator>> runs_;
};

// The direct routes once more: this route is a complete chain on its own. A value when
// one of them settles the file (its peaks, or the cancellation); nullopt leaves it to the
// full decode.
std::optional<Result<WaveformPeaks>> try_direct_routes(const std::filesystem::path& path,
                                                       const std::string& path_text, std::uint32_t width) {
  if (auto wav = try_wav_fast_path(path, width)) {
    if (*wav) return std::move(**wav);
    record_error_event("waveform.wav-fast-error", "wav_fast_path");
  }
  if (auto aiff = try_aiff_fast_path_with_progress(path, width, [](const WaveformPeaks&) {})) {
    if (*aiff) return std::move(**aiff);
    record_error_event("waveform.aiff-fast-error", "aiff_fast_path");
  }

  if (auto sampled = generate_waveform_peaks_seek(path_text, width, {})) return std::move(*sampled);
  if (waveform_cancelled()) return err(std::string(WAVEFORM_CANCELLED));
  return std::nullopt;
}

// The bins of the full decode and what they need to know of the stream so far. Frames
// land in runs and are folded into bins over the frames really decoded: a file that holds
// less (or more) than its header states is drawn over the audio that is there.
struct DecodeBins {
  std::uint32_t width = 0;
  // The width was left to the length: the final bins follow the length decoded.
  bool width_from_length = false;
  // The stated length when it is exact: progress snapshots are drawn over it while the
  // stream is still being read.
  std::uint64_t stated_frames = 0;
  std::size_t channels = 0;
  std::uint32_t rate = 0;
  std::optional<RunBins> runs;
  std::vector<float> running_peaks;
  std::uint64_t frames_done = 0;

  void create() {
    runs.emplace(channels, width);
    running_peaks.assign(channels, MIN_PEAK);
  }

  // Folds one buffer's interleaved samples in after the frames already decoded, one run
  // at a time. NaN samples leave every value as it was.
  void add(const audio_convert::DecodedBuffer& buffer, const float* data) {
    const std::uint64_t before = frames_done;
    frames_done += buffer.frames;
    // A stream may change its layout mid-file: only channels both sides have are read.
    const std::size_t stride = buffer.channels;
    const std::size_t used = std::min(channels, stride);
    for (std::uint64_t j = 0; j < buffer.frames;) {
      const std::size_t run = runs->run_of(before + j);
      const std::uint64_t stop = std::min<std::uint64_t>(buffer.frames, runs->run_end(run) - before);
      for (std::size_t c = 0; c < used; ++c) {
        auto& cell = runs->cell(c, run);
        float lo = cell.min;
        float hi = cell.max;
        for (std::uint64_t k = j; k < stop; ++k) {
          const float s = data[k * stride + c];
          lo = std::min(lo, s);
          hi = std::max(hi, s);
        }
        cell.min = lo;
        cell.max = hi;
        running_peaks[c] = std::max(running_peaks[c], std::max(-lo, hi));
      }
      j = stop;
    }
  }

  WaveformPeaks progress_snapshot() const {
    const std::uint32_t shown_rate = std::max<std::uint32_t>(rate, 1);
    if (stated_frames > 0) {
      const auto product = numbers::saturating_mul(frames_done, std::uint64_t{width});
      const std::uint64_t ready =
          std::min<std::uint64_t>(product / stated_frames + (product % stated_frames != 0 ? 1 : 0), width);
      return build_progress_snapshot(runs->fold(width, std::max(stated_frames, frames_done)), running_peaks,
                                     shown_rate, static_cast<double>(stated_frames) / shown_rate, ready);
    }
    return build_progress_snapshot(runs->fold(width, std::max<std::uint64_t>(frames_done, 1)), running_peaks,
                                   shown_rate, static_cast<double>(frames_done) / shown_rate, std::nullopt);
  }

  WaveformPeaks final_peaks() const {
    const std::uint32_t shown_rate = std::max<std::uint32_t>(rate, 1);
    const double duration = static_cast<double>(frames_done) / shown_rate;
    const std::uint32_t final_width = width_from_length ? adaptive_target_width(duration) : width;
    return build_progress_snapshot(runs->fold(final_width, std::max<std::uint64_t>(frames_done, 1)), running_peaks,
                                   shown_rate, duration, std::nullopt);
  }
};

// The bins sized from what the track states before any packet is decoded.
DecodeBins bins_for_track(const audio_convert::DecodableTrack& track, std::uint32_t width) {
  DecodeBins bins;
  bins.rate = track.sample_rate.value_or(0);
  bins.channels = track.channels.value_or(0);
  // 0 when the track states no length.
  const std::uint64_t estimated_frames = track.frames.value_or(0);
  if (width == 0) {
    bins.width_from_length = estimated_frames > 0 && bins.rate > 0;
    width = bins.width_from_length
                ? adaptive_target_width(static_cast<double>(estimated_frames) / bins.rate)
                : kUnknownLengthWidth;
  }
  bins.width = width;
  bins.stated_frames = track.frames_exact ? estimated_frames : 0;
  if (bins.channels > 0) bins.create();
  return bins;
}

}  // namespace

WaveformPeaks build_progress_snapshot(const std::vector<std::vector<PeakAccumulator>>& accumulators,
                                      const std::vector<float>& running_peaks, std::uint32_t sample_rate,
                                      double duration, std::optional<std::uint64_t> ready_bins) {
  const float normaliser = normaliser_of(running_peaks);
  WaveformPeaks peaks;
  peaks.ready_bins = ready_bins;
  peaks.peaks = bins_over(accumulators, normaliser);
  peaks.duration = duration;
  peaks.sample_rate = sample_rate;
  peaks.peak_max = normaliser;
  return peaks;
}

Result<WaveformPeaks> generate_waveform_peaks_internal(const std::string& path_text, std::uint32_t width,
                                                       const ProgressConsumer& progress) {
  const std::filesystem::path path(path_text);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return err(fmt::format("File not found: {}", path_text));

  if (auto direct = try_direct_routes(path, path_text, width)) return std::move(*direct);

  auto decode = open_route_decode(path);
  if (!decode) return err(decode.error());
  auto& decoder = decode->decoder;
  DecodeBins bins = bins_for_track(decode->track, width);

  std::uint64_t packets = 0;
  std::optional<Clock::time_point> last_snapshot;
  std::vector<float> scratch;
  std::uint64_t skipped = 0;
  for (;;) {
    if (packets % kPacketsPerCheck == 0 && waveform_cancelled()) return err(std::string(WAVEFORM_CANCELLED));
    auto next = decoder->next();
    if (decoder->skipped_packets() != skipped) {
      // The wrapper skips a damaged packet and writes its line; the event says which route met it.
      skipped = decoder->skipped_packets();
      record_error_event("waveform.decode-error", "decode_packet");
    }
    if (!next) return err(packet_failure_text(next.error()));
    if (!*next) break;
    const auto& buffer = **next;
    if (buffer.frames == 0) continue;
    if (bins.running_peaks.empty()) {
      if (buffer.channels == 0) continue;
      bins.channels = buffer.channels;
      bins.create();
    }
    if (bins.rate == 0) bins.rate = buffer.sample_rate;
    auto samples = audio_convert::copy_interleaved_f32_samples(scratch, buffer);
    if (!samples) return err(user_text::fill(audio_convert::kDecodePacketFailed, {samples.error()}));
    bins.add(buffer, samples->data());
    ++packets;

    if (progress && packets % kPacketsPerCheck == 0) {
      const auto now = Clock::now();
      if (!last_snapshot || now - *last_snapshot >= PeakScan::kSnapshotGap) {
        progress(bins.progress_snapshot());
        last_snapshot = now;
      }
    }
  }
  // A header that states its channels is no sound: without a decoded frame there is
  // nothing to draw, not a flat line.
  if (bins.running_peaks.empty() || bins.frames_done == 0) return err("No decodable audio frames found");
  return bins.final_peaks();
}

}  // namespace quillmar::waveform
