#include "core/waveform/seek_peaks.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <variant>

#include "core/waveform/peak_scan.h"
#include "core/waveform/route_decode.h"

namespace quillmar::waveform {
namespace {

using Clock = PeakScan::Clock;
constexpr std::uint32_t kBinsPerCancellationCheck = 64;
constexpr std::uint32_t kBuffersPerCancellationCheck = 64;
// Byte positions whose MP3 frame headers must agree before a length guessed from the bit
// rate is trusted.
constexpr unsigned kBitRateCheckPoints = 16;
// A landing this far behind its target (and no further on than the one before) is walked
// to it: coarse seek points (an Ogg page) stay within it, a seek past the end of the
// audio soon leaves it.
constexpr std::uint64_t kFarBehindBins = 2;
constexpr std::uint64_t kFarBehindSeconds = 2;
// Silent buffers of a lossy decoder passed over after a jump, at most (an MP3 bit
// reservoir reaches back up to 511 bytes: a dozen frames at the lowest bit rates).
constexpr std::uint32_t kMaxStarvedBuffers = 16;
// Sampling starts again over the audio found at most this often.
constexpr int kMaxShortenings = 2;

// The audio ends at `frames`, before the stated length.
struct EndsEarly {
  std::uint64_t frames = 0;
};
// Peaks, nothing (the route does not apply or failed), or where the audio really ends.
using Sampled = std::variant<std::optional<WaveformPeaks>, EndsEarly>;

// The loop over the seek points of one assumed length.
class SeekSampler {
 public:
  SeekSampler(audio_convert::PacketDecoder& decoder, std::size_t channels, std::uint32_t rate, std::uint64_t frames,
              std::uint32_t width)
      : decoder_(decoder),
        channels_(channels),
        rate_(rate),
        frames_(frames),
        width_(width),
        bin_frames_(std::max<std::uint64_t>(frames / width, 1)),
        far_behind_(std::max(kFarBehindBins * bin_frames_, std::uint64_t{kFarBehindSeconds} * rate)),
        matrix_(channels, std::vector<float>(width, 0.0f)),
        channel_max_(channels, MIN_PEAK),
        point_(channels),
        // A lossy decoder's first buffers after a jump lack what came before them (an MP3
        // bit reservoir and filter-bank history, an AAC or Vorbis transform overlap): the
        // first reads as near silence, the second may still be off. The point's frames
        // come after.
        warm_up_buffers_(decoder.is_lossy() ? 2 : 0) {}

  Sampled run(const ProgressConsumer& progress) {
    const std::uint64_t step = seek_progress_step(width_);
    std::optional<Clock::time_point> last_snapshot;
    for (std::uint32_t q = 0; q < width_; ++q) {
      if (q % kBinsPerCancellationCheck == 0 && waveform_cancelled()) return std::nullopt;
      const auto target = static_cast<std::uint64_t>(static_cast<unsigned __int128>(q) * frames_ / width_);
      if (!decoder_.seek_coarse(target, rate_)) return std::nullopt;
      auto outcome = sample_point(target);
      if (!outcome) return std::nullopt;
      if (outcome->ends_early) return find_end();

      for (std::size_t c = 0; c < channels_; ++c) {
        matrix_[c][q] = point_[c];
        if (point_[c] > channel_max_[c]) channel_max_[c] = point_[c];
      }
      const std::uint64_t ready = std::uint64_t{q} + 1;
      if (ready < width_ && ready % step == 0) {
        const auto now = Clock::now();
        if (!last_snapshot || now - *last_snapshot >= PeakScan::kSnapshotGap) {
          if (progress) progress(build_wav_peaks_payload(matrix_, channel_max_, rate_, frames_, ready));
          last_snapshot = now;
        }
      }
    }
    if (std::all_of(channel_max_.begin(), channel_max_.end(), [](float m) { return m <= MIN_PEAK; })) {
      return std::nullopt;
    }
    return std::optional<WaveformPeaks>(build_wav_peaks_payload_owned(std::move(matrix_), channel_max_, rate_, frames_));
  }

 private:
  struct PointOutcome {
    // The stream ended after the seek, before the point and short of its target.
    bool ends_early = false;
  };

  // The point at `target` into `point_`, from the buffers after the warm-up. Nothing on a
  // decoder failure or cancellation.
  std::optional<PointOutcome> sample_point(std::uint64_t target) {
    std::fill(point_.begin(), point_.end(), 0.0f);
    std::uint64_t decoded = 0;
    // The furthest frame the buffers after this seek reached.
    std::optional<std::uint64_t> read_end;
    // FFmpeg lands a seek past the real end on a frame near it, again and again: a landing
    // that does not move forward and lies far behind its target is walked to the target,
    // which finds the end of the stream on the way when the audio stops short of it.
    bool walking = false;
    std::uint32_t warm_up = warm_up_buffers_;
    std::uint32_t starved = 0;
    bool first = true;
    for (std::uint64_t buffers = 0; decoded < SEEK_FRAMES_PER_POINT; ++buffers) {
      if (buffers > 0 && buffers % kBuffersPerCancellationCheck == 0 && waveform_cancelled()) return std::nullopt;
      auto next = decoder_.next();
      if (!next) break;
      if (!*next) {
        // The end of the stream: where the audio found after the seek stops short of the
        // target, the file holds less than it states.
        if (decoded == 0 && read_end.value_or(0) < target) return PointOutcome{true};
        break;
      }
      const auto& buffer = **next;
      if (buffer.frames == 0) continue;
      if (buffer.start_frame) {
        const std::uint64_t end = *buffer.start_frame + buffer.frames;
        read_end = std::max(read_end.value_or(0), end);
        reached_ = std::max(reached_.value_or(0), end);
        if (first) {
          walking = last_landing_ && *buffer.start_frame <= *last_landing_ && end + far_behind_ <= target;
          last_landing_ = buffer.start_frame;
        }
        first = false;
        if (walking && end <= target) {
          // The buffers passed on the way warm the decoder up as well.
          if (warm_up > 0) --warm_up;
          continue;
        }
      }
      first = false;
      if (warm_up > 0) {
        --warm_up;
        continue;
      }
      auto samples = audio_convert::copy_interleaved_f32_samples(scratch_, buffer);
      if (!samples) break;
      // An MP3 frame whose bits lie in frames before the jump (a low bit rate spreads one
      // over several) comes out as pure zeros, and the first one after them still lacks
      // its overlap: the point starts after both.
      if (warm_up_buffers_ > 0 && decoded == 0 && starved < kMaxStarvedBuffers &&
          std::all_of(samples->begin(), samples->end(), [](float s) { return s == 0.0f; })) {
        ++starved;
        warm_up = 1;
        continue;
      }
      // A buffer may carry fewer channels than the first one: only those it has are read.
      const std::size_t stride = buffer.channels;
      const std::size_t used = std::min(channels_, stride);
      const float* data = samples->data();
      for (std::uint64_t j = 0; j < buffer.frames; ++j) {
        for (std::size_t c = 0; c < used; ++c) {
          const float s = std::fabs(data[j * stride + c]);
          if (s > point_[c]) point_[c] = s;
        }
      }
      decoded += buffer.frames;
    }
    return PointOutcome{};
  }

  // The audio ends before the current point: its last frame, found by decoding to the end
  // of the stream from a bin before the furthest frame any buffer reached.
  Sampled find_end() {
    const std::uint64_t reached = reached_.value_or(0);
    if (!decoder_.seek_coarse(reached > bin_frames_ ? reached - bin_frames_ : 0, rate_)) return std::nullopt;
    std::uint64_t end = reached;
    for (std::uint64_t buffers = 1;; ++buffers) {
      if (buffers % kBuffersPerCancellationCheck == 0 && waveform_cancelled()) return std::nullopt;
      auto next = decoder_.next();
      if (!next) return std::nullopt;
      if (!*next) break;
      const auto& buffer = **next;
      if (buffer.start_frame) end = std::max(end, *buffer.start_frame + buffer.frames);
    }
    if (end == 0 || end >= frames_) return std::nullopt;
    return EndsEarly{end};
  }

  audio_convert::PacketDecoder& decoder_;
  std::size_t channels_;
  std::uint32_t rate_;
  std::uint64_t frames_;
  std::uint32_t width_;
  std::uint64_t bin_frames_;
  std::uint64_t far_behind_;
  std::vector<std::vector<float>> matrix_;
  std::vector<float> channel_max_;
  std::vector<float> point_;
  std::vector<float> scratch_;
  std::uint32_t warm_up_buffers_;
  // The furthest frame any buffer reached, and where the last seek landed.
  std::optional<std::uint64_t> reached_;
  std::optional<std::uint64_t> last_landing_;
};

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
  std::uint64_t frames = decode->track.frames.value_or(0);
  if (rate == 0 || frames == 0) return std::nullopt;
  const bool adaptive = width == 0;
  if (adaptive) width = adaptive_target_width(static_cast<double>(frames) / rate);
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
  if (!decode->track.frames_exact) {
    if (!decoder.mp3_bit_rate_is_constant(decode->container->input_bytes(), kBitRateCheckPoints)) return std::nullopt;
    // The check's byte jumps leave the demuxer's seek index unreliable (a later seek met
    // the end of the stream a second into the file): the points are read from a fresh one.
    decode = open_route_decode(path);
    if (!decode) return std::nullopt;
  } else {
    decoder.reset();
  }

  // A file that holds less than it states (cut short by a failed copy or download) is
  // sampled again over the audio really there, or left to the decoder route when that is
  // too short for seek points.
  for (int shortenings = 0;; ++shortenings) {
    auto sampled = SeekSampler(*decode->decoder, channels, rate, frames, width).run(progress);
    if (auto* peaks = std::get_if<std::optional<WaveformPeaks>>(&sampled)) return std::move(*peaks);
    const std::uint64_t found = std::get<EndsEarly>(sampled).frames;
    if (shortenings == kMaxShortenings || found >= frames) return std::nullopt;
    frames = found;
    if (adaptive) width = adaptive_target_width(static_cast<double>(frames) / rate);
    if (frames / width < SEEK_MIN_FRAMES_PER_BIN) return std::nullopt;
  }
}

}  // namespace quillmar::waveform
