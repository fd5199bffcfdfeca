// The acoustic vector: region decoding through the audio floor's general decoders, then
// resampling, framing, one 1024-point transform per frame and the 64 statistics.
#include "core/similarity/ai_search_encoder.h"

#include <fftw3.h>
#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/audio/decoder.h"
#include "core/audio/errors.h"
#include "core/audio/riff_pcm.h"
#include "core/native_fx/fftw_planner.h"
#include "platform/background_priority.h"

namespace quillmar::ai_search_encoder {

namespace {

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
constexpr std::size_t kBins = kFrameLength / 2;
constexpr std::size_t kEdges = kMelBands + 2;
constexpr float kLogFloor = 1e-8f;
// A region given up before its end (never reported: nobody takes its vector).
constexpr std::string_view kInterruptedText = "failed to decode audio packet: interrupted";

// A float turned into an unsigned count: negative and NaN give 0, too large saturates.
std::uint64_t saturating_count(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// What the encoder needs of every call, built once per process and only read afterwards:
// the window, the filterbank and the transform's plan (executed on each call's own arrays).
struct Analysis {
  std::array<float, kFrameLength> window{};
  std::array<std::uint32_t, kEdges> edges{};
  // Filter b's weights over bins edges[b] … edges[b + 2] − 1 (the rest are 0).
  std::array<std::vector<float>, kMelBands> weights{};
  fftwf_plan plan = nullptr;
  // The first bins of the mid and high bands (k ÷ 512 reaching 0.2 and 0.6).
  std::size_t mid_from = 0;
  std::size_t high_from = 0;
};

std::array<std::uint32_t, kEdges> compute_edges() {
  std::array<std::uint32_t, kEdges> edges{};
  for (std::size_t j = 0; j < kEdges; ++j) {
    const float mel = static_cast<float>(j) * 2808.2747f / 33.0f + 31.748478f;
    const float hz = 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f);
    const float bin = std::floor(hz * static_cast<float>(kFrameLength) / static_cast<float>(kAnalysisRate));
    edges[j] = static_cast<std::uint32_t>(std::min(bin, static_cast<float>(kBins - 1)));
  }
  return edges;
}

const Analysis& analysis() {
  static const Analysis* built = [] {
    auto* a = new Analysis();
    for (std::size_t j = 0; j < kFrameLength; ++j) {
      const float angle = 2.0f * static_cast<float>(M_PI) * static_cast<float>(j) / 1023.0f;
      a->window[j] = 0.5f - 0.5f * std::cos(angle);
    }
    a->edges = compute_edges();
    for (std::size_t k = 0; k < kBins; ++k) {
      const float position = static_cast<float>(k) * (1.0f / static_cast<float>(kBins));
      if (position < 0.2f) a->mid_from = k + 1;
      if (position < 0.6f) a->high_from = k + 1;
    }
    for (std::size_t b = 0; b < kMelBands; ++b) {
      const std::uint32_t l = a->edges[b], c = a->edges[b + 1], r = a->edges[b + 2];
      std::vector<float>& w = a->weights[b];
      w.assign(r > l ? r - l : 0, 0.0f);
      for (std::uint32_t k = l; k < c; ++k) {
        w[k - l] = static_cast<float>(k - l) / static_cast<float>(c - l);
      }
      for (std::uint32_t k = c; k < r; ++k) {
        w[k - l] = static_cast<float>(r - k) / static_cast<float>(r - c);
      }
    }
    native_fx::make_fftw_planner_thread_safe();
    auto* in = fftwf_alloc_complex(kFrameLength);
    auto* out = fftwf_alloc_complex(kFrameLength);
    a->plan = fftwf_plan_dft_1d(static_cast<int>(kFrameLength), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
    return a;
  }();
  return *built;
}

struct ComplexBuffers {
  fftwf_complex* in = fftwf_alloc_complex(kFrameLength);
  fftwf_complex* out = fftwf_alloc_complex(kFrameLength);
  ComplexBuffers() = default;
  ComplexBuffers(const ComplexBuffers&) = delete;
  ComplexBuffers& operator=(const ComplexBuffers&) = delete;
  ~ComplexBuffers() {
    fftwf_free(in);
    fftwf_free(out);
  }
};

// hypot(re, im) as the C library rounds it for floats (the square root of the exact sum in
// doubles), without its call for every bin.
inline float magnitude_of(float re, float im) {
  if (!std::isfinite(re) || !std::isfinite(im)) return std::hypot(re, im);
  const double r = re, i = im;
  return static_cast<float>(std::sqrt(r * r + i * i));
}

// Maps the audio floor's packet-loop failures onto this encoder's texts: a decoder that
// asks for a reset ends the region like the end of the stream does.
struct PacketFailure {
  bool ends_reading = false;
  std::string text;
};

PacketFailure packet_failure(const std::string& error) {
  if (error == audio_convert::kDecoderResetText) return {true, {}};
  constexpr std::string_view kRead = audio_convert::head_of(audio_convert::kReadPacketFailed);
  constexpr std::string_view kDecode = audio_convert::head_of(audio_convert::kDecodePacketFailed);
  if (error.starts_with(kRead)) return {false, "failed to read audio packet: " + error.substr(kRead.size())};
  if (error.starts_with(kDecode)) return {false, "failed to decode audio packet: " + error.substr(kDecode.size())};
  return {false, "failed to decode audio packet: " + error};
}

}  // namespace

std::span<const std::uint32_t> mel_edge_bins() { return analysis().edges; }

namespace {

// Describes a region's samples while they arrive. Each resampled sample, per-sample
// statistic and frame is worked out as soon as everything it reads is final, and in the
// same order as over the whole region at once, so every sum, and the vector, is the same
// to the bit however the samples came in.
class Describer {
 public:
  // `expected` is the region's largest sample count (for the buffers only).
  Describer(std::uint32_t rate, std::size_t expected) : a_(analysis()), rate_(rate) {
    if (rate_ != kAnalysisRate && rate_ != 0) ratio_ = static_cast<double>(kAnalysisRate) / static_cast<double>(rate_);
    const double resampled = static_cast<double>(expected) * ratio_ + 1.0;
    x_.reserve(std::max<std::size_t>(static_cast<std::size_t>(resampled), kFrameLength));
    loudness_.reserve(x_.capacity() / kHop + 1);
  }

  // `input`: every sample so far; each call sees the previous one's samples and more.
  void advance(std::span<const float> input) {
    resample(input, false);
    if (x_.size() < 2) return;
    statistics_to(x_.size() - 1);
    frames_to(x_.size() < kFrameLength ? 0 : (x_.size() - kFrameLength) / kHop + 1);
  }

  // `input`: the whole region (not empty).
  std::vector<float> finish(std::span<const float> input) {
    resample(input, true);
    if (x_.size() < kFrameLength) x_.resize(kFrameLength, 0.0f);
    statistics_to(x_.size());
    frames_to((x_.size() - kFrameLength) / kHop + 1);
    return components();
  }

 private:
  // Linear interpolation at positions i ÷ ratio. Before the end a sample is made only when
  // both its neighbours have arrived; its clamps to the last sample cannot apply then.
  void resample(std::span<const float> input, bool final) {
    const std::size_t n = input.size();
    const std::size_t from = x_.size();
    if (ratio_ == 1.0) {
      x_.insert(x_.end(), input.begin() + static_cast<std::ptrdiff_t>(from), input.end());
      return;
    }
    const auto length = static_cast<std::size_t>(std::floor(static_cast<double>(n) * ratio_));
    if (length <= from) return;
    // Written in place rather than appended one by one; cut back to what was made.
    x_.resize(length);
    float* out = x_.data();
    const float* in = input.data();
    std::size_t i = from;
    if (ratio_ == 0.5) {
      // Twice the analysis rate (44.1 kHz): position i is sample 2i exactly, f is 0, and
      // sample 2i + 1 is always there (2i + 1 < n for every i below n ÷ 2), so nothing is
      // clamped and nothing waits. The same arithmetic with no division.
      for (; i < length; ++i) {
        constexpr float f = 0.0f;
        out[i] = (1.0f - f) * in[2 * i] + f * in[2 * i + 1];
      }
      return;
    }
    for (; i < length; ++i) {
      const double p = static_cast<double>(i) / ratio_;
      // p is never negative: the conversion is its floor.
      std::size_t i0 = static_cast<std::size_t>(p);
      std::size_t i1 = i0 + 1;
      if (final) {
        i0 = std::min(i0, n - 1);
        i1 = std::min(i0 + 1, n - 1);
      } else if (i1 >= n) {
        break;
      }
      const auto f = static_cast<float>(p - static_cast<double>(i0));
      out[i] = (1.0f - f) * in[i0] + f * in[i1];
    }
    x_.resize(i);
  }

  // Energy, peak and zero crossings of samples [done, to); a crossing looks at the next one.
  void statistics_to(std::size_t to) {
    const std::size_t n = x_.size();
    const float* x = x_.data();
    // Branch-free: on noise the signs, and whether a sample is a new peak, are coin tosses.
    // The last sample has no next one to cross to.
    const std::size_t crossing_to = std::min(to, n - 1);
    float sum_squares = sum_squares_, peak = peak_;
    std::uint64_t crossings = crossings_;
    std::size_t i = statistics_done_;
    for (; i < crossing_to; ++i) {
      const float s = x[i];
      sum_squares += s * s;
      const float magnitude = std::fabs(s);
      peak = magnitude > peak ? magnitude : peak;
      crossings += static_cast<std::uint64_t>((s != 0.0f) & (std::signbit(s) != std::signbit(x[i + 1])));
    }
    for (; i < to; ++i) {
      const float s = x[i];
      sum_squares += s * s;
      const float magnitude = std::fabs(s);
      peak = magnitude > peak ? magnitude : peak;
    }
    sum_squares_ = sum_squares;
    peak_ = peak;
    crossings_ = crossings;
    statistics_done_ = std::max(statistics_done_, to);
  }

  void frames_to(std::size_t to) {
    for (; frames_done_ < to; ++frames_done_) frame(x_.data() + frames_done_ * kHop);
  }

  void frame(const float* at) {
    for (std::size_t j = 0; j < kFrameLength; ++j) {
      buffers_.in[j][0] = a_.window[j] * at[j];
      buffers_.in[j][1] = 0.0f;
    }
    fftwf_execute_dft(a_.plan, buffers_.in, buffers_.out);
    magnitudes();
    // The frame's sums in one pass over the bins, each added in the order of its own
    // loop over the bins (and over the samples for the loudness): their rounding, and the
    // vector, stay the same, while the chains of additions wait for each other no longer.
    // The running total after bin k is the roll-off's running sum there. The loudness
    // squares of the frame's first half were summed by the frame before, beside its own.
    float first_half = half_squares_;
    if (frames_done_ == 0) {
      first_half = 0.0f;
      for (std::size_t j = 0; j < kHop; ++j) first_half += at[j] * at[j];
    }
    FrameSums sums{.squares = first_half};
    // Bin 0 has no flux: the loop over the rest has no test for it.
    const float m0 = magnitude_[0];
    sums.total += m0;
    running_[0] = sums.total;
    sums.weighted += 0.0f * m0;
    low_ += m0;
    sums.squares += at[kHop] * at[kHop];
    sums.next_half += at[kHop] * at[kHop];
    sums = bin_sums(sums, at + kHop, 1, a_.mid_from, low_);
    sums = bin_sums(sums, at + kHop, a_.mid_from, a_.high_from, mid_);
    sums = bin_sums(sums, at + kHop, a_.high_from, kBins, high_);
    static_assert(kFrameLength == 2 * kHop && kHop == kBins, "a bin for each sample of the second half");
    half_squares_ = sums.next_half;
    const float frame_squares = sums.squares;
    const float total = sums.total;
    flux_sum_ += sums.flux;
    previous_ = magnitude_;
    if (total > kEpsilon) {
      centroid_sum_ += sums.weighted / total;
      const float threshold = 0.85f * total;
      for (std::size_t k = 0; k < kBins; ++k) {
        if (running_[k] >= threshold) {
          rolloff_sum_ += static_cast<float>(k);
          break;
        }
      }
    }
    for (std::size_t b = 0; b < kMelBands; ++b) {
      const std::uint32_t l = a_.edges[b];
      float e = 0.0f;
      for (std::size_t k = 0; k < a_.weights[b].size(); ++k) e += magnitude_[l + k] * a_.weights[b][k];
      band_logs_[b] += std::log(e + kLogFloor);
    }
    loudness_.push_back(std::sqrt(frame_squares / static_cast<float>(kFrameLength)));
  }

  // Each bin's magnitude_of, four bins at a time where the processor has two-lane doubles:
  // the same products, sum, square root and rounding to float, so the same bits.
  void magnitudes() {
    const float* c = &buffers_.out[0][0];
#if defined(__SSE2__)
    static_assert(kBins % 4 == 0, "whole groups of four bins");
    const __m128d largest = _mm_set1_pd(std::numeric_limits<double>::max());
    for (std::size_t k = 0; k < kBins; k += 4) {
      const __m128 a = _mm_loadu_ps(c + 2 * k);
      const __m128 b = _mm_loadu_ps(c + 2 * k + 4);
      const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128d re_low = _mm_cvtps_pd(re), re_high = _mm_cvtps_pd(_mm_movehl_ps(re, re));
      const __m128d im_low = _mm_cvtps_pd(im), im_high = _mm_cvtps_pd(_mm_movehl_ps(im, im));
      const __m128d low = _mm_add_pd(_mm_mul_pd(re_low, re_low), _mm_mul_pd(im_low, im_low));
      const __m128d high = _mm_add_pd(_mm_mul_pd(re_high, re_high), _mm_mul_pd(im_high, im_high));
      _mm_storeu_ps(magnitude_.data() + k,
                    _mm_movelh_ps(_mm_cvtpd_ps(_mm_sqrt_pd(low)), _mm_cvtpd_ps(_mm_sqrt_pd(high))));
      // A sum that is not finite came from a bin that is not: hypot's own answer there.
      const int finite = _mm_movemask_pd(_mm_cmple_pd(low, largest)) & _mm_movemask_pd(_mm_cmple_pd(high, largest));
      if (finite != 3) {
        for (std::size_t j = k; j < k + 4; ++j) magnitude_[j] = magnitude_of(c[2 * j], c[2 * j + 1]);
      }
    }
#else
    for (std::size_t k = 0; k < kBins; ++k) magnitude_[k] = magnitude_of(c[2 * k], c[2 * k + 1]);
#endif
  }

  struct FrameSums {
    float total = 0.0f, weighted = 0.0f, flux = 0.0f, squares = 0.0f, next_half = 0.0f;
  };

  // A rise of the spectrum kept by the flux, `rise < 0 ? 0 : rise` (NaN and -0 kept), as a
  // maximum with no branch: on noise the sign of a rise is a coin toss.
  static float rise_kept(float rise) {
#if defined(__SSE2__)
    return _mm_cvtss_f32(_mm_max_ss(_mm_setzero_ps(), _mm_set_ss(rise)));
#else
    return rise < 0.0f ? 0.0f : rise;
#endif
  }

  // Bins [from, to): the spectrum's sums, the band sum `band` over them, and the square of
  // the second half's sample k, both into the frame's sum and into the next frame's first
  // half. Every sum is its own chain of additions in its own order; the chains no longer
  // wait for each other.
  FrameSums bin_sums(FrameSums s, const float* second_half, std::size_t from, std::size_t to, float& band) {
    float total = s.total, weighted = s.weighted, flux = s.flux, squares = s.squares, next_half = s.next_half;
    float band_sum = band;
    const float* magnitude = magnitude_.data();
    const float* previous = previous_.data();
    float* running = running_.data();
    for (std::size_t k = from; k < to; ++k) {
      const float m = magnitude[k];
      total += m;
      running[k] = total;
      weighted += static_cast<float>(static_cast<std::int32_t>(k)) * m;
      flux += rise_kept(m - previous[k]);
      band_sum += m;
      const float square = second_half[k] * second_half[k];
      squares += square;
      next_half += square;
    }
    band = band_sum;
    return {total, weighted, flux, squares, next_half};
  }

  std::vector<float> components() const {
    const std::size_t frames = frames_done_;
    const std::size_t n = x_.size();
    const auto F = static_cast<float>(frames);
    const auto N = static_cast<float>(n);
    std::vector<float> v(kComponents, 0.0f);
    for (std::size_t b = 0; b < kMelBands; ++b) v[b] = band_logs_[b] / F;
    const float rms = std::sqrt(sum_squares_ / N);
    v[32] = rms;
    v[33] = peak_;
    v[34] = static_cast<float>(crossings_) / N;
    v[35] = (centroid_sum_ / F) / static_cast<float>(kFrameLength);
    v[36] = (rolloff_sum_ / F) / static_cast<float>(kFrameLength);
    v[37] = flux_sum_ / F;
    v[38] = std::log(1.0f + N / static_cast<float>(kAnalysisRate));
    v[39] = rms > kEpsilon ? peak_ / rms : 0.0f;
    const float bands = std::max(low_ + mid_ + high_, kEpsilon);
    v[40] = low_ / bands;
    v[41] = mid_ / bands;
    v[42] = high_ / bands;
    float exp_sum = 0.0f, log_sum = 0.0f;
    for (float sum : band_logs_) {
      exp_sum += std::exp(sum);
      log_sum += sum;
    }
    const float arithmetic = exp_sum / static_cast<float>(kMelBands);
    v[43] = arithmetic <= kEpsilon ? 0.0f : std::exp(log_sum / static_cast<float>(kMelBands)) / arithmetic;

    float loudness_sum = 0.0f;
    std::size_t quiet = 0;
    for (float l : loudness_) {
      loudness_sum += l;
      if (l < 0.01f) ++quiet;
    }
    const float loudness_mean = loudness_sum / F;
    const std::size_t onset_frames = std::max<std::size_t>(frames / 5, 1);
    float onset_sum = 0.0f;
    for (std::size_t i = 0; i < onset_frames; ++i) onset_sum += loudness_[i];
    v[44] = loudness_mean <= kEpsilon ? 0.0f : (onset_sum / static_cast<float>(onset_frames)) / loudness_mean;
    v[45] = static_cast<float>(quiet) / F;
    for (std::size_t i = 0; i < 16; ++i) {
      const std::size_t s = i * frames / 16;
      const std::size_t e = std::min(std::max((i + 1) * frames / 16, s + 1), frames);
      float sum = 0.0f;
      for (std::size_t j = s; j < e; ++j) sum += loudness_[j];
      v[48 + i] = sum / static_cast<float>(e - s);
    }

    for (float& c : v) {
      if (!std::isfinite(c)) c = 0.0f;
    }
    float norm_squares = 0.0f;
    for (float c : v) norm_squares += c * c;
    const float norm = std::sqrt(norm_squares);
    if (norm > kEpsilon) {
      for (float& c : v) c /= norm;
    }
    if (std::any_of(v.begin(), v.end(), [](float c) { return !std::isfinite(c); })) {
      std::fill(v.begin(), v.end(), 0.0f);
      v[0] = 1.0f;
    }
    return v;
  }

  const Analysis& a_;
  std::uint32_t rate_;
  double ratio_ = 1.0;
  std::vector<float> x_;
  std::size_t statistics_done_ = 0;
  std::size_t frames_done_ = 0;
  float sum_squares_ = 0.0f;
  float peak_ = 0.0f;
  std::uint64_t crossings_ = 0;
  ComplexBuffers buffers_;
  std::array<float, kBins> magnitude_{};
  std::array<float, kBins> previous_{};
  std::array<float, kBins> running_{};
  std::array<float, kMelBands> band_logs_{};
  std::vector<float> loudness_;
  float low_ = 0.0f, mid_ = 0.0f, high_ = 0.0f;
  float centroid_sum_ = 0.0f, rolloff_sum_ = 0.0f, flux_sum_ = 0.0f;
  // The squares of the next frame's first half.
  float half_squares_ = 0.0f;
};

// The frames a region covers at a rate: where it starts and how many it keeps at most.
struct RegionFrames {
  std::uint64_t start_frame = 0;
  std::uint64_t target = 0;
};

RegionFrames region_frames(float start, float duration, std::uint32_t rate) {
  return {saturating_count(std::floor(start * static_cast<float>(rate))),
          saturating_count(std::ceil(duration * static_cast<float>(rate)))};
}

// The mean of each frame's channels, frame after frame, into the sink's next `frames`
// samples. One channel is its samples plus 0 (as the sum over channels makes them: a
// negative zero comes out positive).
template <class Sink>
void push_mono(const float* interleaved, std::size_t frames, std::size_t channels, Sink& sink) {
  float* out = sink.extend(frames);
  if (channels == 1) {
    for (std::size_t frame = 0; frame < frames; ++frame) out[frame] = 0.0f + interleaved[frame];
    return;
  }
  const auto divisor = static_cast<float>(channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* at = interleaved + frame * channels;
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += at[c];
    out[frame] = sum / divisor;
  }
}

// The general decoders' way: sink.begin(rate, target) once the track is known (its error
// ends the decoding), sink.extend(n) for room for the next n mono samples of the region,
// sink.packet_done() after each packet, and sink.keep_going() before each. Returns the
// track's rate.
template <class Sink>
Result<std::uint32_t> decode_general_region_into(const std::filesystem::path& path, float start, float duration,
                                                 Sink& sink) {
  auto input = audio_convert::open_decoder_input(path);
  if (!input) return err(fmt::format("failed to open audio for similarity embed: {}", input.error()));
  // A container whose header states its audio needs no look at packets to open (the
  // packets come out the same); for a WAV file that look costs more than the decode.
  auto container = audio_convert::AudioContainer::open(std::move(*input), /*header_only=*/true);
  if (!container) return err(fmt::format("failed to probe audio for similarity embed: {}", container.error()));
  auto track = audio_convert::select_decodable_track(*container);
  if (!track) return err(std::string("no supported audio track"));
  auto decoder = audio_convert::PacketDecoder::open(*container, *track);
  if (!decoder) return err(fmt::format("failed to create audio decoder: {}", decoder.error()));
  if (!track->sample_rate) return err(std::string("audio sample rate is missing"));
  const std::uint32_t rate = *track->sample_rate;
  const RegionFrames region = region_frames(start, duration, rate);
  if (auto begun = sink.begin(rate, region.target); !begun) return err(std::move(begun.error()));

  std::vector<float> interleaved;
  std::uint64_t passed = 0;
  std::uint64_t kept = 0;
  while (kept < region.target) {
    if (!sink.keep_going()) return err(std::string(kInterruptedText));
    auto next = decoder->next();
    if (!next) {
      PacketFailure failure = packet_failure(next.error());
      if (failure.ends_reading) break;
      return err(std::move(failure.text));
    }
    if (!next->has_value()) break;
    auto samples = audio_convert::copy_interleaved_f32_samples(interleaved, **next);
    if (!samples) return err(std::string("failed to allocate audio sample buffer"));
    const std::size_t channels = std::max<std::size_t>((*next)->channels, 1);
    const std::size_t frames = samples->size() / channels;
    std::size_t frame = 0;
    if (passed < region.start_frame) {
      const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(region.start_frame - passed, frames));
      passed += skip;
      frame = skip;
    }
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(frames - frame, region.target - kept));
    push_mono(samples->data() + frame * channels, taken, channels, sink);
    kept += taken;
    sink.packet_done();
  }
  // Nothing kept because the decoder refused every packet: the file is damaged, not short.
  if (kept == 0 && decoder->skipped_packets() > 0) {
    return err(audio_convert::empty_decoded_samples_error(decoder->skipped_packets()));
  }
  if (kept == 0) return err(std::string("decoded audio region is empty"));
  return rate;
}

// Frames read from an uncompressed WAV file at a time.
constexpr std::uint64_t kDirectBlockFrames = 4096;
// The start of a data chunk that FFmpeg's WAV reader examines for IEC 61937 bursts
// (compressed surround sound stored as 16-bit PCM), and the bytes every burst starts with.
constexpr std::size_t kBurstLookBytes = 65536;
constexpr std::array<unsigned char, 4> kBurstSync = {0x72, 0xF8, 0x1F, 0x4E};

// Whether the start of an integer PCM data chunk holds a burst's sync code.
bool may_hold_bursts(const std::filesystem::path& path, const audio_convert::RiffPcmInfo& info) {
  if (info.is_float) return false;
  const auto bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(kBurstLookBytes, info.frame_count * info.block_align));
  auto reader = audio_convert::open_riff_pcm_data_reader(path, info.data_offset);
  std::vector<unsigned char> head(bytes);
  if (!reader || !reader->read_exact(head.data(), head.size())) return true;  // let the general decoders say why
  return std::search(head.begin(), head.end(), kBurstSync.begin(), kBurstSync.end()) != head.end();
}

// An uncompressed WAV file that can be read directly: the audio floor's own reader gives
// the same floats as the general decoders for these encodings, without FFmpeg's look at
// the first packets for compressed audio inside, which costs more than the whole decode.
// Anything else (not a regular file, not WAV, refused, unreadable, a data chunk that may
// carry compressed bursts) goes the general decoders' way, with their texts on failure.
std::optional<audio_convert::RiffPcmInfo> direct_pcm(const std::filesystem::path& path) {
  std::error_code ec;
  // A pipe or a device is opened once, by the general decoders.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto native = audio_convert::try_parse_supported_riff_pcm(path);
  if (!native || !*native) return std::nullopt;
  if ((*native)->channels > audio_convert::kMaxDecoderChannels) return std::nullopt;
  if (may_hold_bursts(path, **native)) return std::nullopt;
  return **native;
}

// The direct way, with the sink used as by the general decoders (a block for a packet).
template <class Sink>
Result<std::uint32_t> read_direct_region_into(const std::filesystem::path& path, const audio_convert::RiffPcmInfo& info,
                                              float start, float duration, Sink& sink) {
  const RegionFrames region = region_frames(start, duration, info.sample_rate);
  if (auto begun = sink.begin(info.sample_rate, region.target); !begun) return err(std::move(begun.error()));
  std::uint64_t kept = 0;
  if (region.start_frame < info.frame_count) {
    const std::uint64_t available = std::min(region.target, info.frame_count - region.start_frame);
    auto reader =
        audio_convert::open_riff_pcm_data_reader(path, info.data_offset + region.start_frame * info.block_align);
    if (!reader) return err(fmt::format("failed to read audio packet: {}", reader.error()));
    std::vector<unsigned char> bytes;
    std::vector<float> samples;
    while (kept < available) {
      if (!sink.keep_going()) return err(std::string(kInterruptedText));
      const std::uint64_t frames = std::min(kDirectBlockFrames, available - kept);
      if (auto read = audio_convert::read_riff_pcm_interleaved_frames(*reader, info, frames, bytes, samples); !read) {
        // A file cut short since it was described ends the region, as a failed read after
        // audio came out ends the general decoders' stream.
        if (kept > 0) break;
        return err(fmt::format("failed to read audio packet: {}", read.error()));
      }
      push_mono(samples.data(), static_cast<std::size_t>(frames), info.channels, sink);
      kept += frames;
      sink.packet_done();
    }
  }
  if (kept == 0) return err(std::string("decoded audio region is empty"));
  return info.sample_rate;
}

// Decodes a region into `sink` (see decode_general_region_into). Returns the track's rate.
template <class Sink>
Result<std::uint32_t> decode_region_into(const std::filesystem::path& path, float start_sec,
                                         std::optional<float> duration_sec, Sink& sink) {
  const float start = std::max(start_sec, 0.0f);
  const float duration = std::clamp(duration_sec.value_or(kMaxRegionSeconds), kMinRegionSeconds, kMaxRegionSeconds);
  if (auto direct = direct_pcm(path)) return read_direct_region_into(path, *direct, start, duration, sink);
  return decode_general_region_into(path, start, duration, sink);
}

struct CollectingSink {
  std::vector<float>& samples;
  Result<void> begin(std::uint32_t, std::uint64_t target) {
    try {
      samples.reserve(static_cast<std::size_t>(target));
    } catch (const std::exception&) {
      return err(std::string("failed to allocate audio sample buffer"));
    }
    return {};
  }
  float* extend(std::size_t count) {
    const std::size_t at = samples.size();
    samples.resize(at + count);
    return samples.data() + at;
  }
  void packet_done() {}
  bool keep_going() const { return true; }
};

}  // namespace

// Named, not anonymous: the pipeline's queued regions hold one each.
namespace streaming {

// Decoded samples handed from the decoding thread to the describing one: a buffer of the
// region's full length written in order, and how much of it is final.
class Handover {
 public:
  // A describer that spins keeps its processor between batches: one that sleeps is woken
  // for each, and a busy machine then often wakes it beside the decoding thread, where the
  // two take turns instead of running side by side. Worth it for a caller waiting on one
  // vector, not for a queue of regions whose decoding already overlaps the describing.
  explicit Handover(bool spin = false) : spin_(spin) {}

  Result<void> begin(std::uint32_t rate, std::uint64_t target) {
    try {
      buffer_.reset(new float[static_cast<std::size_t>(target)]);
    } catch (const std::exception&) {
      return err(std::string("failed to allocate audio sample buffer"));
    }
    std::lock_guard lock(mutex_);
    rate_ = rate;
    capacity_ = static_cast<std::size_t>(target);
    begun_.store(true, std::memory_order_release);
    changed_.notify_one();
    return {};
  }
  // Within the region's length, which the decoding never passes.
  float* extend(std::size_t count) {
    float* at = buffer_.get() + written_;
    written_ += count;
    return at;
  }
  // Passed on in batches: a wake-up per packet would cost more than the work it hands over.
  void packet_done() {
    if (written_ - handed_ < kBatch) return;
    publish();
  }
  bool keep_going() const { return !abandoned_.load(std::memory_order_relaxed); }
  // Asks the decoding to stop at its next packet (its vector is no longer wanted).
  void abandon() { abandoned_.store(true, std::memory_order_relaxed); }
  void end(bool decoded) {
    std::lock_guard lock(mutex_);
    published_.store(written_, std::memory_order_relaxed);
    decoded_ = decoded;
    finished_.store(true, std::memory_order_release);
    changed_.notify_one();
  }

  // The describing thread: describes what arrives; the vector when the region was decoded.
  std::optional<std::vector<float>> describe() {
    await([&] { return begun_.load(std::memory_order_acquire) || finished_.load(std::memory_order_acquire); });
    if (!begun_.load(std::memory_order_acquire)) return std::nullopt;
    Describer describer(rate_, capacity_);
    std::size_t seen = 0;
    while (true) {
      await([&] {
        return finished_.load(std::memory_order_acquire) || published_.load(std::memory_order_acquire) > seen;
      });
      // The end first: once it is seen, the count read after it is the whole region's.
      const bool finished = finished_.load(std::memory_order_acquire);
      const std::size_t count = published_.load(std::memory_order_acquire);
      if (finished) {
        if (!decoded_ || count == 0) return std::nullopt;
        return describer.finish({buffer_.get(), count});
      }
      describer.advance({buffer_.get(), count});
      seen = count;
    }
  }

 private:
  static constexpr std::size_t kBatch = 8192;
  // How long a spinning describer looks before it sleeps: longer than a batch takes to
  // decode or a file to open, shorter than the decoding thread's turns off the processor
  // on a busy machine.
  static constexpr std::chrono::microseconds kSpinFor{2000};

  template <class Ready>
  void await(Ready ready) {
    if (ready()) return;
    if (spin_) {
      const auto until = std::chrono::steady_clock::now() + kSpinFor;
      do {
        for (int i = 0; i < 64; ++i) {
#if defined(__SSE2__)
          _mm_pause();
#endif
          if (ready()) return;
        }
      } while (std::chrono::steady_clock::now() < until);
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, ready);
  }

  void publish() {
    handed_ = written_;
    std::lock_guard lock(mutex_);
    published_.store(written_, std::memory_order_release);
    changed_.notify_one();
  }

  const bool spin_;
  std::unique_ptr<float[]> buffer_;
  std::size_t written_ = 0;  // decoding thread only
  std::size_t handed_ = 0;   // decoding thread only
  std::mutex mutex_;
  std::condition_variable changed_;
  // Written before begun_ is set, read after it is seen.
  std::uint32_t rate_ = 0;
  std::size_t capacity_ = 0;
  // Written before finished_ is set, read after it is seen.
  bool decoded_ = false;
  // Stored under the mutex (a sleeping describer cannot miss them), read with or without it;
  // a line of their own, away from the counts the decoding thread writes for each packet.
  alignas(64) std::atomic<bool> begun_{false};
  std::atomic<std::size_t> published_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> abandoned_{false};
};

}  // namespace streaming

namespace {
using streaming::Handover;
}  // namespace

Result<MonoRegion> decode_region_mono(const std::filesystem::path& path, float start_sec,
                                      std::optional<float> duration_sec) {
  MonoRegion region;
  CollectingSink sink{region.samples};
  auto rate = decode_region_into(path, start_sec, duration_sec, sink);
  if (!rate) return err(std::move(rate.error()));
  region.sample_rate = *rate;
  return region;
}

Result<std::vector<float>> embed_mono_pcm(std::span<const float> input, std::uint32_t sample_rate) {
  if (input.empty() || sample_rate == 0) return err(std::string("audio preview is empty"));
  return Describer(sample_rate, input.size()).finish(input);
}

namespace {

// What a region's two halves came to, as one answer.
Result<std::vector<float>> region_vector(Result<std::uint32_t> rate, bool describe_failed,
                                         std::optional<std::vector<float>> described) {
  if (!rate) return err(std::move(rate.error()));
  if (describe_failed || !described) return err(std::string("failed to allocate audio sample buffer"));
  return std::move(*described);
}

}  // namespace

Result<std::vector<float>> embed_audio_region(const std::filesystem::path& path, float start_sec,
                                              std::optional<float> duration_sec) {
  // Decoding and describing take about as long as each other: the samples are described on
  // a second thread as they are decoded on this one.
  Handover handover(/*spin=*/true);
  std::optional<std::vector<float>> described;
  bool describe_failed = false;
  std::thread describing;
  try {
    describing = std::thread([&] {
      try {
        described = handover.describe();
      } catch (...) {
        describe_failed = true;
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: one after the other on this one.
    auto region = decode_region_mono(path, start_sec, duration_sec);
    if (!region) return err(std::move(region.error()));
    return embed_mono_pcm(region->samples, region->sample_rate);
  }
  Result<std::uint32_t> rate = err(std::string(kInterruptedText));
  try {
    rate = decode_region_into(path, start_sec, duration_sec, handover);
  } catch (...) {
    handover.end(false);
    describing.join();
    throw;
  }
  handover.end(static_cast<bool>(rate));
  describing.join();
  return region_vector(std::move(rate), describe_failed, std::move(described));
}

// One queued region: its request, the samples on their way, and what each half came to.
struct RegionPipeline::Queued {
  std::filesystem::path path;
  float start_sec = 0.0f;
  std::optional<float> duration_sec;
  streaming::Handover handover;
  // Written under the pipeline's mutex.
  bool decoded = false;
  Result<std::uint32_t> rate = err(std::string(kInterruptedText));
  std::exception_ptr thrown;
  bool described = false;
  bool describe_failed = false;
  std::optional<std::vector<float>> vector;
};

RegionPipeline::RegionPipeline() {
  try {
    // A library's scan runs beside a user who auditions: its threads yield to the sound's.
    decoding_ = std::thread([this] {
      (void)platform::enter_background_priority();
      decode_loop();
    });
  } catch (const std::system_error&) {
    return;  // no threads to be had: take() works each region out itself
  }
  try {
    describing_ = std::thread([this] {
      (void)platform::enter_background_priority();
      describe_loop();
    });
  } catch (const std::system_error&) {
    stop_threads();
    return;
  }
  threaded_ = true;
}

RegionPipeline::~RegionPipeline() {
  clear();
  stop_threads();
}

void RegionPipeline::stop_threads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (decoding_.joinable()) decoding_.join();
  if (describing_.joinable()) describing_.join();
}

void RegionPipeline::submit(const std::filesystem::path& path, float start_sec, std::optional<float> duration_sec) {
  auto queued = std::make_shared<Queued>();
  queued->path = path;
  queued->start_sec = start_sec;
  queued->duration_sec = duration_sec;
  {
    std::lock_guard lock(mutex_);
    untaken_.push_back(queued);
    if (threaded_) {
      to_decode_.push_back(queued);
      to_describe_.push_back(queued);
    }
  }
  changed_.notify_all();
}

Result<std::vector<float>> RegionPipeline::take() {
  std::shared_ptr<Queued> queued;
  {
    std::unique_lock lock(mutex_);
    if (untaken_.empty()) return err(std::string("no audio region queued"));
    queued = std::move(untaken_.front());
    untaken_.pop_front();
    if (threaded_) changed_.wait(lock, [&] { return queued->decoded && queued->described; });
  }
  if (!threaded_) return embed_audio_region(queued->path, queued->start_sec, queued->duration_sec);
  if (queued->thrown) std::rethrow_exception(queued->thrown);
  return region_vector(std::move(queued->rate), queued->describe_failed, std::move(queued->vector));
}

void RegionPipeline::clear() {
  std::lock_guard lock(mutex_);
  for (const auto& queued : untaken_) queued->handover.abandon();
  // A describer may already wait for a region whose decoding never began.
  for (const auto& queued : to_decode_) queued->handover.end(false);
  untaken_.clear();
  to_decode_.clear();
  to_describe_.clear();
}

void RegionPipeline::decode_loop() {
  while (true) {
    std::shared_ptr<Queued> queued;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !to_decode_.empty(); });
      if (to_decode_.empty()) return;
      queued = std::move(to_decode_.front());
      to_decode_.pop_front();
    }
    Result<std::uint32_t> rate = err(std::string(kInterruptedText));
    std::exception_ptr thrown;
    try {
      if (queued->handover.keep_going()) {
        rate = decode_region_into(queued->path, queued->start_sec, queued->duration_sec, queued->handover);
      }
    } catch (...) {
      thrown = std::current_exception();
    }
    queued->handover.end(!thrown && rate);
    {
      std::lock_guard lock(mutex_);
      queued->rate = std::move(rate);
      queued->thrown = thrown;
      queued->decoded = true;
    }
    changed_.notify_all();
  }
}

void RegionPipeline::describe_loop() {
  while (true) {
    std::shared_ptr<Queued> queued;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !to_describe_.empty(); });
      if (to_describe_.empty()) return;
      queued = std::move(to_describe_.front());
      to_describe_.pop_front();
    }
    std::optional<std::vector<float>> vector;
    bool failed = false;
    try {
      vector = queued->handover.describe();
    } catch (...) {
      failed = true;
    }
    {
      std::lock_guard lock(mutex_);
      queued->vector = std::move(vector);
      queued->describe_failed = failed;
      queued->described = true;
    }
    changed_.notify_all();
  }
}

}  // namespace quillmar::ai_search_encoder
