#include "core/native_fx/time_stretch.h"

#include <fftw3.h>
#include <fmt/format.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "core/base/numbers.h"
#include "core/native_fx/fftw_planner.h"

namespace quillmar::time_stretch {

namespace {

using RubberBand::RubberBandStretcher;

// The finer engine with its short window: about a third of the standard window's cost and
// latency, which is what the audio thread can afford.
constexpr RubberBandStretcher::Options kRealtimeOptions =
    RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner |
    RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionThreadingNever;

}  // namespace

// The engine hands out its output in whole processing steps, so from one block to the
// next it may give a little more or less than it took. A queue of finished frames evens
// that out: the stream stays silent until the queue holds a block plus a cushion of one
// step, then plays from the queue.
struct Stretcher::Engine {
  Engine(std::uint32_t sample_rate, std::uint16_t channel_count, std::size_t max_block)
      : stretcher(std::max<std::uint32_t>(sample_rate, 1), channel_count, kRealtimeOptions),
        channels(channel_count),
        max_block_frames(max_block) {
    stretcher.setMaxProcessSize(max_block_frames);
    planar.assign(static_cast<std::size_t>(channels) * max_block_frames, 0.0f);
    for (std::size_t c = 0; c < channels; ++c) pointers.push_back(planar.data() + c * max_block_frames);
    capacity = 4 * max_block_frames + kCushionFrames;
    queue.assign(capacity * channels, 0.0f);
    warm_up();
  }

  // The engine sizes some buffers (its resampler's) on first use, by block size and
  // pitch ratio. A silent largest block at both extreme ratios makes that happen here
  // rather than on the audio thread.
  void warm_up() {
    for (const double scale : {4.0, 0.25}) {
      stretcher.setPitchScale(scale);
      stretcher.process(pointers.data(), max_block_frames, false);
      drain([](std::size_t) {});
    }
    stretcher.reset();
    stretcher.setPitchScale(1.0);
    std::fill(planar.begin(), planar.end(), 0.0f);
  }

  // Takes every finished frame from the engine, handing each batch (in `planar`) on.
  template <typename Take>
  void drain(Take take) {
    for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
      const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(available), max_block_frames);
      const std::size_t got = stretcher.retrieve(pointers.data(), wanted);
      if (got == 0) break;
      take(got);
    }
  }

  void clear_queue() {
    head = 0;
    count = 0;
    playing = false;
  }

  void push_planar(std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
      if (count == capacity) {
        // Never expected: the engine gives back what it takes. Drop the oldest frame.
        head = (head + 1) % capacity;
        --count;
      }
      const std::size_t slot = (head + count) % capacity;
      for (std::size_t c = 0; c < channels; ++c) queue[slot * channels + c] = planar[c * max_block_frames + f];
      ++count;
    }
  }

  void pop(float* output, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
      for (std::size_t c = 0; c < channels; ++c) output[f * channels + c] = queue[head * channels + c];
      head = (head + 1) % capacity;
    }
    count -= frames;
  }

  static constexpr std::size_t kCushionFrames = 1024;

  RubberBandStretcher stretcher;
  std::uint16_t channels;
  std::size_t max_block_frames;
  std::vector<float> planar;
  std::vector<float*> pointers;
  std::vector<float> queue;
  std::size_t capacity = 0;
  std::size_t head = 0;
  std::size_t count = 0;
  bool playing = false;
};

Stretcher::Stretcher(std::uint32_t sample_rate, std::uint16_t channels, std::size_t max_block_frames)
    : engine_(std::make_unique<Engine>(sample_rate, std::max<std::uint16_t>(channels, 1),
                                       std::max<std::size_t>(max_block_frames, 1))) {}

Stretcher::~Stretcher() = default;

void Stretcher::set_transpose_semitones(float semitones) {
  engine_->stretcher.setPitchScale(std::exp2(static_cast<double>(semitones) / 12.0));
}

void Stretcher::reset() {
  engine_->stretcher.reset();
  engine_->clear_queue();
}

std::size_t Stretcher::max_block_frames() const { return engine_->max_block_frames; }
std::uint16_t Stretcher::channels() const { return engine_->channels; }

void Stretcher::process(const float* input, float* output, std::size_t frames) {
  Engine& e = *engine_;
  frames = std::min(frames, e.max_block_frames);
  const std::size_t channels = e.channels;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) e.planar[c * e.max_block_frames + f] = input[f * channels + c];
  }
  e.stretcher.process(e.pointers.data(), frames, false);
  e.drain([&e](std::size_t got) { e.push_planar(got); });
  if (!e.playing && e.count >= frames + Engine::kCushionFrames) e.playing = true;
  const std::size_t taken = e.playing ? std::min(e.count, frames) : 0;
  e.pop(output, taken);
  std::fill(output + taken * channels, output + frames * channels, 0.0f);
  // Ran dry: wait for a full cushion again rather than stutter.
  if (taken < frames) e.playing = false;
}

}  // namespace quillmar::time_stretch

namespace quillmar::time_stretch {

namespace {

constexpr std::size_t kOfflineBlock = 4096;

// The offline stretch over a source of blocks: `load(from, frames, planar)` puts the input
// frames from `from` on, one channel after another `kOfflineBlock` apart, into `planar`;
// the source is read through twice, once to study and once to stretch. A non-finite
// sample stops the study, so `take` never sees input that fails the check.
template <typename Load>
Result<void> stretch_loaded_blocks(Load&& load, std::size_t input_frames, std::uint32_t sample_rate,
                                   std::uint16_t channels, std::size_t output_frames, const StretchBlockFn& take) {
  if (channels == 0) return err("no channels to stretch");
  if (sample_rate == 0) return err("invalid sample rate");
  if (input_frames == 0 || output_frames == 0) return err("nothing to stretch");
  // The offline finer engine: it studies the whole input first, so its output has the
  // requested duration; it is trimmed or padded by the last frame or so it may miss.
  constexpr RubberBandStretcher::Options kOffline = RubberBandStretcher::OptionProcessOffline |
                                                    RubberBandStretcher::OptionEngineFiner |
                                                    RubberBandStretcher::OptionThreadingNever;
  constexpr std::size_t kBlock = kOfflineBlock;
  const double ratio = static_cast<double>(output_frames) / static_cast<double>(input_frames);
  RubberBandStretcher stretcher(sample_rate, channels, kOffline, ratio, 1.0);
  stretcher.setExpectedInputDuration(input_frames);
  stretcher.setMaxProcessSize(kBlock);
  // Every element is written before it is read, so none is zero-filled first.
  const auto planar = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(channels) * kBlock);
  const auto interleaved = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(channels) * kBlock);
  std::vector<float*> pointers(channels);
  for (std::size_t c = 0; c < channels; ++c) pointers[c] = planar.get() + c * kBlock;
  for (std::size_t from = 0; from < input_frames; from += kBlock) {
    const std::size_t frames = std::min(kBlock, input_frames - from);
    if (auto loaded = load(from, frames, planar.get()); !loaded) return loaded;
    for (std::size_t i = 0; i < static_cast<std::size_t>(channels) * kBlock; i += kBlock) {
      const float* channel = planar.get() + i;
      if (!std::all_of(channel, channel + frames, [](float x) { return std::isfinite(x); })) {
        return err("input holds a sample that is not a finite number");
      }
    }
    stretcher.study(pointers.data(), frames, from + frames == input_frames);
  }
  std::size_t written = 0;
  const auto hand_on = [&](std::size_t frames) {
    const std::span<const float> block(interleaved.get(), frames * channels);
    written += frames;
    return take(block);
  };
  // Frames past the requested length are retrieved (the engine wants them gone) and dropped.
  const auto drain = [&]() -> Result<void> {
    for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
      const std::size_t got =
          stretcher.retrieve(pointers.data(), std::min<std::size_t>(static_cast<std::size_t>(available), kBlock));
      if (got == 0) break;
      const std::size_t kept = std::min(got, output_frames - written);
      if (kept == 0) continue;
      for (std::size_t f = 0; f < kept; ++f) {
        for (std::size_t c = 0; c < channels; ++c) interleaved[f * channels + c] = planar[c * kBlock + f];
      }
      if (auto taken = hand_on(kept); !taken) return taken;
    }
    return ok();
  };
  for (std::size_t from = 0; from < input_frames; from += kBlock) {
    const std::size_t frames = std::min(kBlock, input_frames - from);
    if (auto loaded = load(from, frames, planar.get()); !loaded) return loaded;
    stretcher.process(pointers.data(), frames, from + frames == input_frames);
    if (auto drained = drain(); !drained) return drained;
  }
  if (auto drained = drain(); !drained) return drained;
  if (written < output_frames) {
    std::fill_n(interleaved.get(), static_cast<std::size_t>(channels) * kBlock, 0.0f);
    while (written < output_frames) {
      if (auto taken = hand_on(std::min(kBlock, output_frames - written)); !taken) return taken;
    }
  }
  return ok();
}

void deinterleave(const float* interleaved, std::size_t frames, std::size_t channels, float* planar) {
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) planar[c * kOfflineBlock + f] = interleaved[f * channels + c];
  }
}

}  // namespace

Result<void> stretch_exact_blocks(const float* input, std::size_t input_frames, std::uint32_t sample_rate,
                                  std::uint16_t channels, std::size_t output_frames, const StretchBlockFn& take) {
  return stretch_loaded_blocks(
      [&](std::size_t from, std::size_t frames, float* planar) -> Result<void> {
        deinterleave(input + from * channels, frames, channels, planar);
        return ok();
      },
      input_frames, sample_rate, channels, output_frames, take);
}

Result<void> stretch_exact_blocks(const StretchReadFn& read, std::size_t input_frames, std::uint32_t sample_rate,
                                  std::uint16_t channels, std::size_t output_frames, const StretchBlockFn& take) {
  std::vector<float> block;
  return stretch_loaded_blocks(
      [&](std::size_t from, std::size_t frames, float* planar) -> Result<void> {
        block.resize(frames * channels);
        if (auto got = read(from, block); !got) return got;
        deinterleave(block.data(), frames, channels, planar);
        return ok();
      },
      input_frames, sample_rate, channels, output_frames, take);
}

StretchResult stretch_exact(const float* input, std::size_t input_frames, std::uint32_t sample_rate,
                            std::uint16_t channels, std::size_t output_frames) {
  StretchResult result;
  auto ran = stretch_exact_blocks(input, input_frames, sample_rate, channels, output_frames,
                                  [&](std::span<const float> block) -> Result<void> {
                                    if (result.samples.empty()) result.samples.reserve(output_frames * channels);
                                    result.samples.insert(result.samples.end(), block.begin(), block.end());
                                    return ok();
                                  });
  if (!ran) return {{}, ran.error()};
  return result;
}

}  // namespace quillmar::time_stretch

// Our own offline stretcher and the frame budget.

namespace quillmar::time_stretch {

namespace {

// x rounded half away from zero into an unsigned count: negative and NaN give 0, too large
// gives the largest count.
std::uint64_t round_to_count(double x) {
  const double r = std::round(x);
  if (!(r > 0.0)) return 0;
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::int64_t round_to_signed(double x) {
  const double r = std::round(x);
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Into −π … π.
float wrap_phase(float x) { return x - kTwoPi * std::floor((x + kPi) / kTwoPi); }

void normalise(std::vector<float>& out, const std::vector<float>& weight, std::size_t channels) {
  for (std::size_t t = 0; t < weight.size(); ++t) {
    if (weight[t] > 0.000000001f) {
      float* frame = out.data() + t * channels;
      for (std::size_t c = 0; c < channels; ++c) frame[c] /= weight[t];
    }
  }
}

// Σab and Σb² over `count` frames; products of floats are exact in double, the four
// running sums only reorder the additions.
void correlate(const float* a, const float* b, std::size_t count, double& ab, double& bb) {
  double ab4[4] = {0, 0, 0, 0};
  double bb4[4] = {0, 0, 0, 0};
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    for (std::size_t u = 0; u < 4; ++u) {
      const double x = a[k + u];
      const double y = b[k + u];
      ab4[u] += x * y;
      bb4[u] += y * y;
    }
  }
  for (; k < count; ++k) {
    ab4[0] += double(a[k]) * double(b[k]);
    bb4[0] += double(b[k]) * double(b[k]);
  }
  ab = (ab4[0] + ab4[1]) + (ab4[2] + ab4[3]);
  bb = (bb4[0] + bb4[1]) + (bb4[2] + bb4[3]);
}

void run_wsola(std::span<const float> x, std::size_t channels, std::uint64_t frames, std::uint32_t rate,
               std::vector<float>& out) {
  const std::uint64_t out_frames = out.size() / channels;
  const WsolaSizes sizes = wsola_sizes(rate);
  const std::size_t window_length = sizes.window;
  const std::size_t hop = sizes.hop;
  const std::uint64_t radius = sizes.search_radius;
  const std::uint64_t last_start = frames >= window_length ? frames - window_length : 0;

  std::vector<float> window(window_length);
  for (std::size_t i = 0; i < window_length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                          static_cast<double>(window_length));
    window[i] = static_cast<float>(w > 0.000001 ? w : 0.000001);
  }
  std::vector<float> weight(out_frames, 0.0f);
  // The channel average the blocks are matched on.
  std::vector<float> mono(frames);
  for (std::uint64_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += x[f * channels + c];
    mono[f] = sum / static_cast<float>(channels);
  }

  const double source_step = static_cast<double>(frames) / static_cast<double>(out_frames);
  std::uint64_t previous = 0;
  for (std::uint64_t o = 0, block = 0; o < out_frames; o += hop, ++block) {
    const std::uint64_t nominal = std::min(round_to_count(source_step * static_cast<double>(o)), last_start);
    std::uint64_t start = nominal;
    if (block > 0) {
      // The start whose opening best continues the previous block's overlap tail.
      const std::uint64_t follow = previous + hop;
      const std::uint64_t count = frames > follow ? std::min<std::uint64_t>(frames - follow, window_length - hop) : 0;
      if (count > 0) {
        const float* a = mono.data() + follow;
        double aa = 0.0;
        for (std::uint64_t k = 0; k < count; ++k) aa += double(a[k]) * double(a[k]);
        const std::uint64_t lo = nominal > radius ? nominal - radius : 0;
        const std::uint64_t hi = std::min(nominal + radius, last_start);
        double best = -std::numeric_limits<double>::infinity();
        for (std::uint64_t candidate = lo; candidate <= hi; ++candidate) {
          double ab = 0.0;
          double bb = 0.0;
          correlate(a, mono.data() + candidate, count, ab, bb);
          const double denominator = std::sqrt(aa * bb);
          const double score = denominator <= std::numeric_limits<double>::min() ? 0.0 : ab / denominator;
          if (score > best) {
            best = score;
            start = candidate;
          }
        }
      }
    }
    previous = start;
    const std::uint64_t span = std::min<std::uint64_t>(window_length, out_frames - o);
    for (std::uint64_t i = 0; i < span; ++i) {
      const std::uint64_t t = o + i;
      weight[t] += window[i];
      if (start + i < frames) {
        const float* in = x.data() + (start + i) * channels;
        float* to = out.data() + t * channels;
        for (std::size_t c = 0; c < channels; ++c) to[c] += window[i] * in[c];
      }
    }
  }
  normalise(out, weight, channels);
}

template <typename T>
struct FftwFree {
  void operator()(T* p) const { fftwf_free(p); }
};
template <typename T>
using FftwArray = std::unique_ptr<T[], FftwFree<T>>;

template <typename T>
FftwArray<T> fftw_array(std::size_t count) {
  auto* p = static_cast<T*>(fftwf_malloc(sizeof(T) * count));
  if (p == nullptr) throw std::bad_alloc();
  return FftwArray<T>(p);
}

struct FftPlans {
  FftPlans(std::size_t size, float* real, fftwf_complex* spectrum) {
    native_fx::make_fftw_planner_thread_safe();
    const int n = static_cast<int>(size);
    forward = fftwf_plan_dft_r2c_1d(n, real, spectrum, FFTW_ESTIMATE);
    inverse = fftwf_plan_dft_c2r_1d(n, spectrum, real, FFTW_ESTIMATE);
    if (forward == nullptr || inverse == nullptr) throw std::bad_alloc();
  }
  ~FftPlans() {
    if (forward != nullptr) fftwf_destroy_plan(forward);
    if (inverse != nullptr) fftwf_destroy_plan(inverse);
  }
  FftPlans(const FftPlans&) = delete;
  FftPlans& operator=(const FftPlans&) = delete;
  fftwf_plan forward = nullptr;
  fftwf_plan inverse = nullptr;
};

// The analysis of one channel in one frame, and its running synthesis phases.
struct ChannelSpectrum {
  explicit ChannelSpectrum(std::size_t bins)
      : magnitude(bins, 0.0f), phase(bins, 0.0f), previous_phase(bins, 0.0f), synthesis_phase(bins, 0.0f) {}
  std::vector<float> magnitude;
  std::vector<float> phase;
  std::vector<float> previous_phase;
  std::vector<float> synthesis_phase;
};

// Peaks of the summed magnitudes, then every bin's nearest peak (the lower one on a tie).
void find_peak_owners(const std::vector<float>& sums, std::vector<std::size_t>& peaks,
                      std::vector<std::size_t>& owner) {
  const std::size_t bins = sums.size();
  const std::size_t half = bins - 1;
  float largest = 0.0f;
  std::size_t largest_at = 0;
  for (std::size_t k = 0; k < bins; ++k) {
    if (sums[k] >= largest) {
      largest = sums[k];
      largest_at = k;
    }
  }
  const float threshold = 0.01f * largest;
  peaks.clear();
  for (std::size_t k = 1; k < half; ++k) {
    if (sums[k] >= threshold && sums[k] >= sums[k - 1] && sums[k] > sums[k + 1]) peaks.push_back(k);
  }
  if (peaks.empty()) peaks.push_back(largest_at);
  const auto distance = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
  std::size_t p = 0;
  for (std::size_t k = 0; k < bins; ++k) {
    while (p + 1 < peaks.size() && distance(peaks[p + 1], k) < distance(peaks[p], k)) ++p;
    owner[k] = peaks[p];
  }
}

// The phase vocoder's working state for one FFT size: the Hann window, the FFT buffers
// and plans, each channel's spectrum, and the summed magnitudes of this frame and the last.
struct VocoderFrames {
  VocoderFrames(std::size_t fft_size, std::size_t channels, std::uint64_t analysis_hop)
      : size(fft_size),
        half(fft_size / 2),
        bins(half + 1),
        hop_f(static_cast<float>(analysis_hop)),
        size_f(static_cast<float>(fft_size)),
        inverse_size(1.0f / size_f),
        window(fft_size),
        real(fftw_array<float>(fft_size)),
        spectrum(fftw_array<fftwf_complex>(bins)),
        plans(fft_size, real.get(), spectrum.get()),
        spectra(channels, ChannelSpectrum(bins)),
        sums(bins, 0.0f),
        previous_sums(bins, 0.0f),
        owner(bins, 0) {
    for (std::size_t k = 0; k < size; ++k) {
      window[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) /
                                                         static_cast<double>(size)));
    }
    peaks.reserve(bins);
  }

  std::size_t size;
  std::size_t half;
  std::size_t bins;
  float hop_f;
  float size_f;
  float inverse_size;
  std::vector<float> window;
  FftwArray<float> real;
  FftwArray<fftwf_complex> spectrum;
  FftPlans plans;
  std::vector<ChannelSpectrum> spectra;
  std::vector<float> sums;
  std::vector<float> previous_sums;
  std::vector<std::size_t> peaks;
  std::vector<std::size_t> owner;
};

// Every channel's windowed spectrum of the frame that starts at input frame `first`
// (frames outside the input read as silence), and the magnitudes summed over channels.
void analyse_frame(VocoderFrames& v, std::span<const float> x, std::size_t channels, std::int64_t in_end,
                   std::int64_t first) {
  std::fill(v.sums.begin(), v.sums.end(), 0.0f);
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t k = 0; k < v.size; ++k) {
      const std::int64_t f = first + static_cast<std::int64_t>(k);
      v.real[k] = f >= 0 && f < in_end ? x[static_cast<std::size_t>(f) * channels + c] * v.window[k] : 0.0f;
    }
    fftwf_execute(v.plans.forward);
    ChannelSpectrum& s = v.spectra[c];
    for (std::size_t k = 0; k < v.bins; ++k) {
      const float re = v.spectrum[k][0];
      const float im = v.spectrum[k][1];
      s.magnitude[k] = std::sqrt(re * re + im * im);
      s.phase[k] = std::atan2(im, re);
      v.sums[k] += s.magnitude[k];
    }
  }
}

// Whether frame `j` restarts the synthesis phases: always the first frame, and from the
// third on a frame whose summed magnitudes rose by 45 % of the last frame's energy (an onset).
bool phases_reset_at(const VocoderFrames& v, std::uint64_t j) {
  if (j < 2) return j == 0;
  double flux = 0.0;
  double energy = 0.0;
  for (std::size_t k = 0; k < v.bins; ++k) {
    flux += std::max(v.sums[k] - v.previous_sums[k], 0.0f);
    energy += v.previous_sums[k];
  }
  return flux / std::max(energy, 0.000000001) >= 0.45;
}

// The channel's synthesis phases moved on by one synthesis hop at each bin's measured
// frequency, or set to the analysed phases on a reset.
void advance_synthesis_phases(const VocoderFrames& v, ChannelSpectrum& s, bool reset, float synthesis_hop) {
  for (std::size_t k = 0; k < v.bins; ++k) {
    if (reset) {
      s.synthesis_phase[k] = s.phase[k];
      continue;
    }
    const float omega = kTwoPi * static_cast<float>(k);
    const float deviation = wrap_phase(s.phase[k] - s.previous_phase[k] - omega * v.hop_f / v.size_f);
    const float frequency = deviation / v.hop_f + omega / v.size_f;
    // Kept wrapped: only its sine and cosine count, and a float that grew with the
    // file's length would lose the phase's fraction within seconds.
    s.synthesis_phase[k] = wrap_phase(s.synthesis_phase[k] + frequency * synthesis_hop);
  }
}

// Channel `c` of the frame back in time, each bin's phase locked to its peak's, windowed
// and added into `out` around output frame `centre`; the last channel adds the window's
// weight.
void overlap_add_channel(VocoderFrames& v, std::size_t c, std::size_t channels, std::int64_t centre,
                         std::int64_t out_end, std::vector<float>& out, std::vector<float>& weight) {
  const ChannelSpectrum& s = v.spectra[c];
  for (std::size_t k = 0; k < v.bins; ++k) {
    const std::size_t p = v.owner[k];
    const float theta = k == p ? s.synthesis_phase[k] : s.synthesis_phase[p] + wrap_phase(s.phase[k] - s.phase[p]);
    v.spectrum[k][0] = s.magnitude[k] * std::cos(theta);
    v.spectrum[k][1] = s.magnitude[k] * std::sin(theta);
  }
  fftwf_execute(v.plans.inverse);
  const std::int64_t from = centre - static_cast<std::int64_t>(v.half);
  for (std::size_t k = 0; k < v.size; ++k) {
    const std::int64_t t = from + static_cast<std::int64_t>(k);
    if (t < 0 || t >= out_end) continue;
    out[static_cast<std::size_t>(t) * channels + c] += v.real[k] * v.inverse_size * v.window[k];
    if (c + 1 == channels) weight[static_cast<std::size_t>(t)] += v.window[k] * v.window[k];
  }
}

void run_phase_vocoder(std::span<const float> x, std::size_t channels, std::uint64_t frames, std::uint32_t rate,
                       std::vector<float>& out) {
  const std::uint64_t out_frames = out.size() / channels;
  const std::size_t size = phase_vocoder_fft_size(rate);
  const double alpha = static_cast<double>(out_frames) / static_cast<double>(frames);
  const std::uint64_t analysis_hop = phase_vocoder_analysis_hop(size, frames, out_frames);
  const auto out_end = static_cast<std::int64_t>(std::min<std::uint64_t>(out_frames, std::numeric_limits<std::int64_t>::max()));
  const auto in_end = static_cast<std::int64_t>(std::min<std::uint64_t>(frames, std::numeric_limits<std::int64_t>::max()));

  std::vector<float> weight(out_frames, 0.0f);
  VocoderFrames v(size, channels, analysis_hop);
  const auto half = static_cast<std::int64_t>(v.half);
  std::int64_t previous_centre = 0;
  for (std::uint64_t j = 0;; ++j) {
    const std::uint64_t analysis_centre = numbers::saturating_mul(j, analysis_hop);
    const std::int64_t centre = round_to_signed(static_cast<double>(analysis_centre) * alpha);
    const float synthesis_hop = static_cast<float>(centre - previous_centre);
    previous_centre = centre;

    constexpr std::uint64_t kFar = std::numeric_limits<std::int64_t>::max() / 2;
    analyse_frame(v, x, channels, in_end, static_cast<std::int64_t>(std::min(analysis_centre, kFar)) - half);
    const bool reset = phases_reset_at(v, j);
    find_peak_owners(v.sums, v.peaks, v.owner);
    for (std::size_t c = 0; c < channels; ++c) {
      ChannelSpectrum& s = v.spectra[c];
      advance_synthesis_phases(v, s, reset, synthesis_hop);
      overlap_add_channel(v, c, channels, centre, out_end, out, weight);
      s.previous_phase.swap(s.phase);
    }
    v.previous_sums.swap(v.sums);

    const std::uint64_t next_analysis = numbers::saturating_mul(j + 1, analysis_hop);
    const std::int64_t next_centre = round_to_signed(static_cast<double>(next_analysis) * alpha);
    if (!(next_analysis <= frames || next_centre - half < out_end)) break;
  }
  normalise(out, weight, channels);
}

}  // namespace

WsolaSizes wsola_sizes(std::uint32_t sample_rate) {
  const double rate = static_cast<double>(sample_rate);
  WsolaSizes sizes;
  sizes.window = static_cast<std::size_t>(std::clamp<std::uint64_t>(round_to_count(0.02 * rate), 128, 2048));
  if (sizes.window % 2 != 0) ++sizes.window;
  sizes.hop = sizes.window / 2;
  sizes.search_radius = static_cast<std::size_t>(std::clamp<std::uint64_t>(round_to_count(0.015 * rate), 32, 2048));
  return sizes;
}

std::size_t phase_vocoder_fft_size(std::uint32_t sample_rate) {
  const std::uint64_t wanted = round_to_count(0.043 * static_cast<double>(sample_rate));
  if (wanted <= 1) return 512;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(std::bit_ceil(wanted), 512, 4096));
}

std::uint64_t phase_vocoder_analysis_hop(std::size_t fft_size, std::uint64_t input_frames,
                                         std::uint64_t output_frames) {
  const double shrink = std::min(static_cast<double>(input_frames) / static_cast<double>(output_frames), 1.0);
  return std::max<std::uint64_t>(round_to_count(shrink * static_cast<double>(fft_size) * 0.25), 1);
}

Result<std::vector<float>> allocate_zeroed(std::size_t count, std::string_view name) {
  try {
    return std::vector<float>(count, 0.0f);
  } catch (const std::bad_alloc& e) {
    return err(fmt::format("{}: {}", name, e.what()));
  } catch (const std::length_error& e) {
    return err(fmt::format("{}: {}", name, e.what()));
  }
}

Result<std::vector<float>> stretch_interleaved(std::span<const float> samples, std::uint32_t sample_rate,
                                               std::uint16_t channels, std::uint64_t output_frames, bool wsola) {
  if (sample_rate == 0) return err("time-stretch sample rate must be greater than zero");
  if (channels == 0) return err("time-stretch channel count must be greater than zero");
  if (samples.empty() || samples.size() % channels != 0) return err("time-stretch samples do not match the channel count");
  for (const float v : samples) {
    if (!std::isfinite(v)) return err("time-stretch input contains non-finite samples");
  }
  if (output_frames == 0) return err("time-stretch output must contain at least one frame");
  const std::uint64_t frames = samples.size() / channels;
  if (output_frames == frames) return std::vector<float>(samples.begin(), samples.end());
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(output_frames, std::uint64_t{channels}, &total) ||
      total > std::numeric_limits<std::size_t>::max()) {
    return err("time-stretch sample count overflow");
  }
  auto out = allocate_zeroed(static_cast<std::size_t>(total),
                             wsola ? "allocate WSOLA output failed" : "allocate phase-vocoder output failed");
  if (!out) return out;
  if (wsola) {
    run_wsola(samples, channels, frames, sample_rate, *out);
  } else {
    run_phase_vocoder(samples, channels, frames, sample_rate, *out);
  }
  for (const float v : *out) {
    if (!std::isfinite(v)) return err("time-stretch output contains non-finite samples");
  }
  return out;
}

Result<std::uint64_t> FixedFrameBudget::consume_integrated_source_frames(double amount) {
  if (!std::isfinite(amount) || amount < 0.0) {
    return err("integrated source frame count must be finite and non-negative");
  }
  // amount × 2^32 is exact in a double; its rounding is the only one.
  const double scaled = std::round(amount * 4294967296.0);
  if (scaled > 18446744073709551616.0) return err("integrated source frame count is too large");
  const auto quanta = static_cast<unsigned __int128>(scaled);
  const unsigned __int128 total = quanta + fraction_;
  fraction_ = static_cast<std::uint32_t>(total & 0xFFFFFFFFu);
  const unsigned __int128 whole = total >> 32;
  if (whole > std::numeric_limits<std::uint64_t>::max()) return err("source frame budget overflow");
  return static_cast<std::uint64_t>(whole);
}

}  // namespace quillmar::time_stretch
