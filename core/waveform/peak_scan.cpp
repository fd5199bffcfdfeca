/*
 * Reduces stored audio samples to a matrix of peak magnitudes, one row per channel and one column
 * per bin. Callers fold frames in with fold_frame or fold_frames, or let sample_every_bin read a
 * few frames per bin itself. Cells stay raw while channel_max_ tracks each channel's maximum; the
 * division by it happens when a payload is built. A snapshot does that on a copy, while finish
 * gives the matrix away and so must come last.
 */
#include "core/waveform/peak_scan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "core/audio/file_reads.h"
#include "core/audio/riff_pcm.h"
#include "core/base/bytes.h"
#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::waveform {
namespace {

constexpr std::uint64_t kSampledFramesPerBin = 32;
constexpr std::uint32_t kCancelEveryBins = 64;

float peak_max_of(const std::vector<float>& channel_max) {
  float largest = MIN_PEAK;
  for (const float value : channel_max) {
    if (!std::isnan(value)) largest = std::max(largest, value);
  }
  return largest;
}

// a × b / c without overflowing 64 bits for long files and many bins.
std::uint64_t scale(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // Rounds down. The test proves the product fits before it is formed, and b == 0 goes first
  // because it would be a divisor there. c must not be zero.
  if (b == 0 || a <= UINT64_MAX / b) return a * b / c;
  // The long double product cannot wrap but may be rounded, so this result can be slightly off the
  // exact quotient.
  return static_cast<std::uint64_t>(static_cast<long double>(a) * b / c);
}

}  // namespace

// Integers are divided by half their range: the big-endian bytes C0 00 are -16384 and give -0.5. A
// big-endian size without a case gives 0.
float decode_sample(const unsigned char* p, std::size_t bytes_per_sample, SampleKind kind,
                    std::uint16_t bits_per_sample) {
  switch (kind) {
    case SampleKind::LittleEndianInteger:
      return audio_convert::decode_riff_sample(p, bytes_per_sample, false, bits_per_sample);
    case SampleKind::LittleEndianFloat:
      return audio_convert::decode_riff_sample(p, bytes_per_sample, true, bits_per_sample);
    case SampleKind::LittleEndianSigned8:
      if (bytes_per_sample != 1) return audio_convert::decode_riff_sample(p, bytes_per_sample, false, bits_per_sample);
      return static_cast<float>(static_cast<std::int8_t>(p[0])) * (1.0f / 128.0f);
    case SampleKind::BigEndianInteger:
      switch (bytes_per_sample) {
        case 1:
          return static_cast<float>(static_cast<std::int8_t>(p[0])) * (1.0f / 128.0f);
        case 2:
          return static_cast<float>(static_cast<std::int16_t>(bytes::read_be16(p))) * (1.0f / 32768.0f);
        case 3:
          // The left shift puts the sign in bit 31 and the arithmetic shift back copies it down:
          // FF FF FE becomes FFFFFE00, then -2.
          return static_cast<float>(static_cast<std::int32_t>(bytes::read_be24(p) << 8) >> 8) * (1.0f / 8388608.0f);
        case 4:
          return static_cast<float>(static_cast<std::int32_t>(bytes::read_be32(p))) * (1.0f / 2147483648.0f);
        default:
          return 0.0f;
      }
    case SampleKind::BigEndianFloat:
      if (bytes_per_sample == 4) {
        const std::uint32_t bits = bytes::read_be32(p);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
      }
      if (bytes_per_sample == 8) {
        const std::uint64_t bits = bytes::read_be64(p);
        double value;
        std::memcpy(&value, &bits, 8);
        return static_cast<float>(value);
      }
      return 0.0f;
  }
  return 0.0f;
}

// frame_size_ is computed from bytes_per_sample_, which must stay declared before it. The bin
// arithmetic divides by the width and the frame count, so neither may be zero when frames are
// mapped to bins.
PeakScan::PeakScan(std::uint16_t channels, std::uint16_t bits_per_sample, SampleKind kind, std::uint32_t sample_rate,
                   std::uint64_t data_offset, std::uint64_t total_frames, std::uint32_t width)
    : width_(width),
      total_frames_(total_frames),
      data_offset_(data_offset),
      sample_rate_(sample_rate),
      bits_per_sample_(bits_per_sample),
      kind_(kind),
      bytes_per_sample_(bits_per_sample / 8),
      frame_size_(bytes_per_sample_ * channels),
      matrix_(channels, std::vector<float>(width, 0.0f)),
      channel_max_(channels, MIN_PEAK) {}

// Rounds down: with 10 frames and 4 bins, frames 0 to 2 fall in bin 0, 3 and 4 in bin 1, 5 to 7 in
// bin 2, 8 and 9 in bin 3. The clamp keeps the result a valid column.
std::uint64_t PeakScan::bin_of(std::uint64_t frame) const {
  return std::min<std::uint64_t>(scale(frame, width_, total_frames_), width_ - 1);
}

// Also rounds down, so it can land just before the border bin_of draws: with 10 frames and 4 bins,
// bin 1 gives frame 2, which bin_of puts in bin 0.
std::uint64_t PeakScan::first_frame_of(std::uint64_t bin) const { return scale(bin, total_frames_, width_); }

// With 10 frames and 4 bins, the estimate for bin 0 is 2, and the second loop moves it to 3
// because frame 2 still maps to bin 0. With more bins than frames a bin can be empty: 2 frames
// over 4 bins give an end of 1 for both bin 0 and bin 1.
std::uint64_t PeakScan::bin_end(std::uint64_t bin) const {
  if (bin + 1 >= width_) return total_frames_;
  // The smallest frame whose bin is past `bin`, from the rounded-up inverse, settled
  // against bin_of itself so the two can never disagree.
  std::uint64_t end = std::min(total_frames_, scale(bin + 1, total_frames_, width_));
  while (end > 0 && bin_of(end - 1) > bin) --end;
  while (end < total_frames_ && bin_of(end) <= bin) ++end;
  return end;
}

namespace {

// One little-endian integer sample, sign-extended (8-bit samples are unsigned, centred
// on 128). `Wide` reads a 24-bit sample as the 4 bytes ending with it, one load instead
// of three: the byte before it must be readable.
template <int Bytes, bool Wide>
inline std::int32_t load_le(const unsigned char* p) {
  if constexpr (Bytes == 1) {
    return static_cast<std::int32_t>(p[0]) - 128;
  } else if constexpr (Bytes == 2) {
    std::int16_t value;
    std::memcpy(&value, p, 2);
    return value;
  } else if constexpr (Bytes == 3) {
    if constexpr (Wide) {
      std::uint32_t word;
      // On a little-endian host the extra byte lands in the low 8 bits and is shifted out, while
      // the sample's top byte supplies the sign.
      std::memcpy(&word, p - 1, 4);
      return static_cast<std::int32_t>(word) >> 8;
    } else {
      return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                       (static_cast<std::uint32_t>(p[1]) << 16) |
                                       (static_cast<std::uint32_t>(p[2]) << 24)) >>
             8;
    }
  } else {
    std::int32_t value;
    std::memcpy(&value, p, 4);
    return value;
  }
}

// The lowest and highest sample of every channel over `count` frames, in one pass over
// the frames. Kept as integers: the conversion to float is monotone and exact here.
template <int Bytes, bool Wide, std::size_t Channels>
void min_max_run(const unsigned char* p, std::uint64_t count, std::size_t channels, std::size_t stride,
                 std::int32_t* lo, std::int32_t* hi) {
  // A nonzero Channels fixes the inner loop's length at compile time; 0 takes it from the
  // argument. lo and hi must hold starting values.
  const std::size_t n = Channels != 0 ? Channels : channels;
  for (std::uint64_t j = 0; j < count; ++j, p += stride) {
    for (std::size_t c = 0; c < n; ++c) {
      const std::int32_t value = load_le<Bytes, Wide>(p + c * Bytes);
      lo[c] = std::min(lo[c], value);
      hi[c] = std::max(hi[c], value);
    }
  }
}

template <int Bytes, bool Wide>
void min_max_frames(const unsigned char* p, std::uint64_t count, std::size_t channels, std::size_t stride,
                    std::int32_t* lo, std::int32_t* hi) {
  switch (channels) {
    case 1:
      return min_max_run<Bytes, Wide, 1>(p, count, channels, stride, lo, hi);
    case 2:
      return min_max_run<Bytes, Wide, 2>(p, count, channels, stride, lo, hi);
    default:
      return min_max_run<Bytes, Wide, 0>(p, count, channels, stride, lo, hi);
  }
}

#if defined(__x86_64__)
// Vector forms of min_max_run for runs whose channels divide the lanes of a vector, so a
// lane always holds the same channel: samples are taken as one stream, several per load.
// Each returns how many frames it folded; the caller folds the rest one by one.

// Folds the lanes of vector minima and maxima into their channels (lane k is channel
// k mod n).
template <typename Lane, std::size_t Lanes>
void fold_lanes(__m128i vlo, __m128i vhi, std::size_t channels, std::int32_t* lo, std::int32_t* hi) {
  alignas(16) Lane los[Lanes], his[Lanes];
  _mm_store_si128(reinterpret_cast<__m128i*>(los), vlo);
  _mm_store_si128(reinterpret_cast<__m128i*>(his), vhi);
  for (std::size_t k = 0; k < Lanes; ++k) {
    lo[k % channels] = std::min<std::int32_t>(lo[k % channels], los[k]);
    hi[k % channels] = std::max<std::int32_t>(hi[k % channels], his[k]);
  }
}

// 16-bit: 8 samples per load (SSE2, always present on x86-64).
std::uint64_t min_max_16_sse2(const unsigned char* p, std::uint64_t count, std::size_t channels, std::int32_t* lo,
                              std::int32_t* hi) {
  // No stride is taken, so frames must be packed without padding for their samples to form one
  // stream.
  const std::uint64_t samples = count * channels;
  const std::uint64_t vectors = samples / 8;
  // Zero can be the start because the caller's lo and hi also start at zero.
  __m128i vlo = _mm_set1_epi16(0);
  __m128i vhi = _mm_set1_epi16(0);
  for (std::uint64_t v = 0; v < vectors; ++v) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
    vlo = _mm_min_epi16(vlo, x);
    vhi = _mm_max_epi16(vhi, x);
  }
  fold_lanes<std::int16_t, 8>(vlo, vhi, channels, lo, hi);
  // A whole number of frames, since channels divides 8: 5 stereo frames are 10 samples, one vector
  // covers 8, and 4 frames are reported done.
  return vectors * 8 / channels;
}

// 24-bit: 4 samples of 3 bytes spread to 4 lanes of 32 bits per load (SSE4.1).
__attribute__((target("sse4.1"))) std::uint64_t min_max_24_sse41(const unsigned char* p, std::uint64_t count,
                                                                 std::size_t channels, std::int32_t* lo,
                                                                 std::int32_t* hi) {
  const std::uint64_t samples = count * channels;
  // Each load reads 16 bytes for 12: stop while 4 more bytes of the run remain after it.
  const std::uint64_t vectors = samples >= 6 ? (samples - 2) / 4 : 0;
  // Byte j of a sample to byte j+1 of its lane; the lane's low byte zero, then >> 8.
  const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  __m128i vlo = _mm_setzero_si128();
  __m128i vhi = _mm_setzero_si128();
  for (std::uint64_t v = 0; v < vectors; ++v) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 * v));
    const __m128i x = _mm_srai_epi32(_mm_shuffle_epi8(raw, spread), 8);
    vlo = _mm_min_epi32(vlo, x);
    vhi = _mm_max_epi32(vhi, x);
  }
  fold_lanes<std::int32_t, 4>(vlo, vhi, channels, lo, hi);
  return vectors * 4 / channels;
}

bool has_sse41() {
  static const bool supported = __builtin_cpu_supports("sse4.1");
  return supported;
}
#endif

// The largest magnitude of every channel over `count` frames of little-endian integers.
template <int Bytes>
void max_le_integers(const unsigned char* frames, std::uint64_t count, std::size_t channels, std::size_t stride,
                     float* out) {
  constexpr std::size_t kStackChannels = 16;
  std::int32_t lo_stack[kStackChannels], hi_stack[kStackChannels];
  std::vector<std::int32_t> lo_heap, hi_heap;
  std::int32_t* lo = lo_stack;
  std::int32_t* hi = hi_stack;
  if (channels > kStackChannels) {
    lo_heap.resize(channels);
    hi_heap.resize(channels);
    lo = lo_heap.data();
    hi = hi_heap.data();
  }
  // With lo <= 0 <= hi, the larger of hi and -lo is the largest magnitude, and a run of silence
  // gives 0.
  std::fill(lo, lo + channels, 0);
  std::fill(hi, hi + channels, 0);
  std::uint64_t done = 0;
#if defined(__x86_64__)
  if constexpr (Bytes == 2) {
    // 1, 2, 4 or 8 channels qualify. With 3, a lane would change channel from one load to the
    // next, so the scalar loop takes the whole run.
    if (8 % channels == 0) done = min_max_16_sse2(frames, count, channels, lo, hi);
  } else if constexpr (Bytes == 3) {
    if (4 % channels == 0 && has_sse41()) done = min_max_24_sse41(frames, count, channels, lo, hi);
  }
#endif
  if constexpr (Bytes == 3) {
    // The run's first sample may start the buffer: no byte before it to load.
    if (done == 0 && count > 0) {
      min_max_frames<3, false>(frames, 1, channels, stride, lo, hi);
      done = 1;
    }
    min_max_frames<3, true>(frames + done * stride, count - done, channels, stride, lo, hi);
  } else {
    min_max_frames<Bytes, false>(frames + done * stride, count - done, channels, stride, lo, hi);
  }
  // For 16 bits this is 1/32768, so a sample of -32768 comes out as exactly 1.
  const float unit = static_cast<float>(1.0 / static_cast<double>(std::int64_t{1} << (8 * Bytes - 1)));
  for (std::size_t c = 0; c < channels; ++c) {
    // Widened before the negation, because negating the lowest 32-bit value would overflow
    // std::int32_t.
    const std::int64_t magnitude = std::max(static_cast<std::int64_t>(hi[c]), -static_cast<std::int64_t>(lo[c]));
    out[c] = static_cast<float>(magnitude) * unit;
  }
}

}  // namespace

// Cells are raised and never lowered, so one bin may be folded in several pieces and in any order.
// run_max_ is scratch shared by all calls, so two threads must not fold into one scan at the same
// time.
void PeakScan::fold_frames(const unsigned char* frames, std::uint64_t count, std::uint64_t bin) {
  if (count == 0) return;
  const std::size_t channels = matrix_.size();
  std::vector<float>& largest = run_max_;
  largest.assign(channels, 0.0f);
  const bool integer = kind_ == SampleKind::LittleEndianInteger;
  if (integer && bits_per_sample_ == 24) {
    max_le_integers<3>(frames, count, channels, frame_size_, largest.data());
  } else if (integer && bits_per_sample_ == 16) {
    max_le_integers<2>(frames, count, channels, frame_size_, largest.data());
  } else if (integer && bits_per_sample_ == 8) {
    max_le_integers<1>(frames, count, channels, frame_size_, largest.data());
  } else if (integer && bits_per_sample_ == 32) {
    max_le_integers<4>(frames, count, channels, frame_size_, largest.data());
  } else {
    for (std::size_t c = 0; c < channels; ++c) {
      const unsigned char* p = frames + c * bytes_per_sample_;
      for (std::uint64_t j = 0; j < count; ++j) {
        const float value = sample(p + j * frame_size_);
        // The comparison is false for NaN, so such a sample leaves the peak as it was.
        if (value > largest[c]) largest[c] = value;
      }
    }
  }
  for (std::size_t c = 0; c < channels; ++c) {
    if (largest[c] > matrix_[c][bin]) matrix_[c][bin] = largest[c];
    if (largest[c] > channel_max_[c]) channel_max_[c] = largest[c];
  }
}

float PeakScan::sample(const unsigned char* p) const {
  return std::fabs(decode_sample(p, bytes_per_sample_, kind_, bits_per_sample_));
}

void PeakScan::fold_frame(const unsigned char* frame, std::uint64_t bin) {
  for (std::size_t c = 0; c < matrix_.size(); ++c) {
    const float value = sample(frame + c * bytes_per_sample_);
    if (value > matrix_[c][bin]) matrix_[c][bin] = value;
    if (value > channel_max_[c]) channel_max_[c] = value;
  }
}

// Divides by the maxima found so far, so bins already shown can shrink later: if a channel's
// maximum doubles, its earlier bins come out half as high.
WaveformPeaks PeakScan::snapshot(std::uint64_t ready_bins) const {
  return build_wav_peaks_payload(matrix_, channel_max_, sample_rate_, total_frames_, ready_bins);
}

// Moving the matrix out leaves this scan without rows, so nothing can be folded or snapshotted
// usefully afterwards.
WaveformPeaks PeakScan::finish() {
  return build_wav_peaks_payload_owned(std::move(matrix_), channel_max_, sample_rate_, total_frames_);
}

// Reads one short block per bin, so the amount read is bounded by the width and not by the file's
// length. With 100000 frames and 1000 bins, a bin spans 100 frames and the first 32 are read; a
// peak after them goes unseen. A failed or short read ends the scan with its error.
Result<WaveformPeaks> PeakScan::sample_every_bin(int fd, const ProgressConsumer& progress,
                                                 std::optional<Clock::time_point> last_snapshot) {
  const std::uint64_t frames_per_bin = std::max<std::uint64_t>(1, (total_frames_ + width_ - 1) / width_);
  const std::uint64_t sampled = std::min(frames_per_bin, kSampledFramesPerBin);
  const std::uint64_t step = progress_step(width_);
  std::vector<unsigned char> buffer(sampled * frame_size_, 0);
  for (std::uint32_t b = 0; b < width_; ++b) {
    if (b % kCancelEveryBins == 0 && waveform_cancelled()) return err(std::string(WAVEFORM_CANCELLED));
    const std::uint64_t start = first_frame_of(b);
    if (start < total_frames_) {
      // Near the end fewer frames may remain than a full sample, and reading more would run past
      // the audio data.
      const std::uint64_t n = std::min(total_frames_ - start, sampled);
      if (auto read = read_exact_at(fd, buffer.data(), n * frame_size_, data_offset_ + start * frame_size_, "read data");
          !read) {
        return err(read.error());
      }
      for (std::size_t c = 0; c < matrix_.size(); ++c) {
        float value = 0.0f;
        for (std::uint64_t k = 0; k < n; ++k) {
          // The running value must come first: std::max returns its first argument when the second
          // is NaN.
          value = std::max(value, sample(buffer.data() + k * frame_size_ + c * bytes_per_sample_));
        }
        // Assigned, not raised: anything folded into this cell earlier is replaced, while
        // channel_max_ keeps a higher maximum it already had.
        matrix_[c][b] = value;
        if (value > channel_max_[c]) channel_max_[c] = value;
      }
    }
    const std::uint64_t next = std::uint64_t{b} + 1;
    if (next < width_ && next % step == 0) {
      const auto now = Clock::now();
      // Without an earlier snapshot, the first multiple of step reports at once; after that the
      // time gap must have passed too.
      if (!last_snapshot || now - *last_snapshot >= kSnapshotGap) {
        progress(snapshot(next));
        last_snapshot = now;
      }
    }
  }
  return finish();
}

void record_waveform_event(std::string_view key, std::string_view event, log::Fields fields) {
  diagnostic_log_commands::record_app_event_throttled(key, event, fields, std::chrono::seconds(5));
}

// Width 640 gives 5, 1024 gives 8, and 8192 or more gives 64. The result is never 0, so it can be
// used as a divisor.
std::uint64_t progress_step(std::uint32_t width) {
  return width < 640 ? 4 : std::min<std::uint64_t>(width / 128, 64);
}

Result<void> read_exact_at(int fd, unsigned char* out, std::size_t size, std::uint64_t offset,
                           std::string_view step) {
  const auto got = audio_convert::pread_full(fd, out, size, offset);
  if (!got) return err(fmt::format("{}: {}", step, audio_convert::system_text(got.error())));
  if (*got < size) return err(fmt::format("{}: {}", step, audio_convert::kEndOfFileText));
  return ok();
}

WaveformPeaks build_wav_peaks_payload(const std::vector<std::vector<float>>& matrix, const std::vector<float>& channel_max,
                                  std::uint32_t sample_rate, std::uint64_t total_frames, std::uint64_t ready_bins) {
  auto payload = build_wav_peaks_payload_owned(matrix, channel_max, sample_rate, total_frames);
  payload.ready_bins = ready_bins;
  return payload;
}

// Cells end up relative to their own channel, where a cell equal to the divisor becomes 1.
// peak_max keeps the absolute level that the division removes.
WaveformPeaks build_wav_peaks_payload_owned(std::vector<std::vector<float>> matrix, const std::vector<float>& channel_max,
                                        std::uint32_t sample_rate, std::uint64_t total_frames) {
  for (std::size_t c = 0; c < matrix.size(); ++c) {
    // The floor limits how far a near-silent channel is stretched, and a channel without a
    // recorded maximum uses it as well.
    const float divisor = c < channel_max.size() ? std::max(channel_max[c], MIN_PEAK) : MIN_PEAK;
    for (float& value : matrix[c]) value /= divisor;
  }
  WaveformPeaks peaks;
  peaks.peaks = std::move(matrix);
  peaks.duration = sample_rate == 0 ? 0.0 : static_cast<double>(total_frames) / sample_rate;
  peaks.sample_rate = sample_rate;
  peaks.peak_max = peak_max_of(channel_max);
  return peaks;
}

}  // namespace quillmar::waveform
