#include "core/waveform/seek_peaks.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/waveform/peak_scan.h"
#include "core/waveform/route_decode.h"

namespace quillmar::waveform {
namespace {

using Clock = PeakScan::Clock;
constexpr std::uint32_t kBinsPerCancellationCheck = 64;
// Byte positions whose MP3 frame headers must agree before a length guessed from the bit
// rate is trusted.
constexpr unsigned kBitRateCheckPoints = 16;

}  // namespace

std::uint64_t seek_progress_step(std::uint32_t width) {
  const std::uint64_t step = width / 128;
  return std::min<std::uint64_t>(step >= 5 ? step : 4, 64);
}

std::optional<WaveformPeaks> generate_waveform_peaks_seek(const std::string& path_text, std::uint32_t width,
                                                          const ProgressConsumer& progress) {
  const std::filesystem::path path(path_text);
  if (resolve_seek_mode(waveform_seek_mode(), path) == WaveformSeekMode::ForceSequential) return std::nullopt;
  auto decode = open_route_decode(path);
  if (!decode) return std::nullopt;
  const std::uint32_t rate = decode->track.sample_rate.value_or(0);
  const std::uint64_t frames = decode->track.frames.value_or(0);
  if (rate == 0 || frames == 0) return std::nullopt;
  if (width == 0) width = adaptive_target_width(static_cast<double>(frames) / rate);
  if (frames / width < SEEK_MIN_FRAMES_PER_BIN) return std::nullopt;
  auto& decoder = *decode->decoder;

  // The channel count comes from the first buffer that decodes.
  std::size_t channels = 0;
  while (channels == 0) {
    auto next = decoder.next();
    if (!next || !*next) return std::nullopt;
    if ((*next)->frames > 0 || (*next)->channels > 0) {
      channels = (*next)->channels;
      if (channels == 0) return std::nullopt;
    }
  }
  // Seek points placed over a length guessed from the bit rate (a VBR MP3 without a
  // Xing/VBRI header) would stretch or cut the picture: such files are decoded instead,
  // unless their frames show one bit rate throughout, which makes the guess exact.
  if (!decode->track.frames_exact &&
      !decoder.mp3_bit_rate_is_constant(decode->container->input_bytes(), kBitRateCheckPoints)) {
    return std::nullopt;
  }
  decoder.reset();

  std::vector<std::vector<float>> matrix(channels, std::vector<float>(width, 0.0f));
  std::vector<float> channel_max(channels, MIN_PEAK);
  std::vector<float> point(channels);
  std::vector<float> scratch;
  // A lossy decoder's first buffers after a jump lack what came before them (an MP3 bit
  // reservoir and filter-bank history, an AAC or Vorbis transform overlap): the first
  // reads as near silence, the second may still be off. The point's frames come after.
  const std::uint32_t warm_up_buffers = decoder.is_lossy() ? 2 : 0;
  const std::uint64_t step = seek_progress_step(width);
  std::optional<Clock::time_point> last_snapshot;
  for (std::uint32_t q = 0; q < width; ++q) {
    if (q % kBinsPerCancellationCheck == 0 && waveform_cancelled()) return std::nullopt;
    const auto frame = static_cast<std::uint64_t>(static_cast<unsigned __int128>(q) * frames / width);
    if (!decoder.seek_coarse(frame, rate)) return std::nullopt;

    std::fill(point.begin(), point.end(), 0.0f);
    std::uint64_t decoded = 0;
    std::uint32_t warm_up = warm_up_buffers;
    while (decoded < SEEK_FRAMES_PER_POINT) {
      auto next = decoder.next();
      if (!next || !*next) break;
      const auto& buffer = **next;
      if (warm_up > 0 && buffer.frames > 0) {
        --warm_up;
        continue;
      }
      auto samples = audio_convert::copy_interleaved_f32_samples(scratch, buffer);
      if (!samples) break;
      // A buffer may carry fewer channels than the first one: only those it has are read.
      const std::size_t stride = buffer.channels;
      const std::size_t used = std::min(channels, stride);
      const float* data = samples->data();
      for (std::uint64_t j = 0; j < buffer.frames; ++j) {
        for (std::size_t c = 0; c < used; ++c) {
          const float s = std::fabs(data[j * stride + c]);
          if (s > point[c]) point[c] = s;
        }
      }
      decoded += buffer.frames;
    }
    for (std::size_t c = 0; c < channels; ++c) {
      matrix[c][q] = point[c];
      if (point[c] > channel_max[c]) channel_max[c] = point[c];
    }

    const std::uint64_t ready = std::uint64_t{q} + 1;
    if (ready < width && ready % step == 0) {
      const auto now = Clock::now();
      if (!last_snapshot || now - *last_snapshot >= PeakScan::kSnapshotGap) {
        if (progress) progress(build_wav_peaks_payload(matrix, channel_max, rate, frames, ready));
        last_snapshot = now;
      }
    }
  }
  if (std::all_of(channel_max.begin(), channel_max.end(), [](float m) { return m <= MIN_PEAK; })) return std::nullopt;
  return build_wav_peaks_payload_owned(std::move(matrix), channel_max, rate, frames);
}

}  // namespace quillmar::waveform
