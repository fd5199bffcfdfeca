// The acoustic vector: region decoding through the audio floor's general decoders, then
// resampling, framing, one 1024-point transform per frame and the 64 statistics.
#include "core/similarity/ai_search_encoder.h"

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/audio/decoder.h"
#include "core/audio/errors.h"
#include "core/native_fx/fftw_planner.h"

namespace quillmar::ai_search_encoder {

namespace {

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();
constexpr std::size_t kBins = kFrameLength / 2;
constexpr std::size_t kEdges = kMelBands + 2;
constexpr float kLogFloor = 1e-8f;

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

std::vector<float> resample_to_analysis_rate(std::span<const float> x, std::uint32_t rate) {
  if (rate == kAnalysisRate) return {x.begin(), x.end()};
  const double ratio = static_cast<double>(kAnalysisRate) / static_cast<double>(rate);
  const std::size_t n = x.size();
  const auto length = static_cast<std::size_t>(std::floor(static_cast<double>(n) * ratio));
  std::vector<float> y(length);
  for (std::size_t i = 0; i < length; ++i) {
    const double p = static_cast<double>(i) / ratio;
    const std::size_t i0 = std::min(static_cast<std::size_t>(std::floor(p)), n - 1);
    const std::size_t i1 = std::min(i0 + 1, n - 1);
    const auto f = static_cast<float>(p - static_cast<double>(i0));
    y[i] = (1.0f - f) * x[i0] + f * x[i1];
  }
  return y;
}

// Maps the audio floor's packet-loop failures onto this encoder's texts: a decoder that
// asks for a reset ends the region like the end of the stream does.
struct PacketFailure {
  bool ends_reading = false;
  std::string text;
};

PacketFailure packet_failure(const std::string& error) {
  if (error == audio_convert::kDecoderResetText) return {true, {}};
  constexpr std::string_view kRead = "读取音频包失败：";
  constexpr std::string_view kDecode = "解码音频失败：";
  if (error.starts_with(kRead)) return {false, "failed to read audio packet: " + error.substr(kRead.size())};
  if (error.starts_with(kDecode)) return {false, "failed to decode audio packet: " + error.substr(kDecode.size())};
  return {false, "failed to decode audio packet: " + error};
}

}  // namespace

std::span<const std::uint32_t> mel_edge_bins() { return analysis().edges; }

Result<MonoRegion> decode_region_mono(const std::filesystem::path& path, float start_sec,
                                      std::optional<float> duration_sec) {
  const float start = std::max(start_sec, 0.0f);
  const float duration = std::clamp(duration_sec.value_or(kMaxRegionSeconds), kMinRegionSeconds, kMaxRegionSeconds);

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
  const std::uint64_t start_frame = saturating_count(std::floor(start * static_cast<float>(rate)));
  const std::uint64_t target = saturating_count(std::ceil(duration * static_cast<float>(rate)));

  MonoRegion region;
  region.sample_rate = rate;
  try {
    region.samples.reserve(static_cast<std::size_t>(target));
  } catch (const std::exception&) {
    return err(std::string("failed to allocate audio sample buffer"));
  }
  std::vector<float> interleaved;
  std::uint64_t passed = 0;
  while (region.samples.size() < target) {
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
    if (passed < start_frame) {
      const auto skip = static_cast<std::size_t>(std::min<std::uint64_t>(start_frame - passed, frames));
      passed += skip;
      frame = skip;
    }
    const auto divisor = static_cast<float>(channels);
    for (; frame < frames && region.samples.size() < target; ++frame) {
      const float* at = samples->data() + frame * channels;
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) sum += at[c];
      region.samples.push_back(sum / divisor);
    }
  }
  if (region.samples.empty()) return err(std::string("decoded audio region is empty"));
  return region;
}

Result<std::vector<float>> embed_mono_pcm(std::span<const float> input, std::uint32_t sample_rate) {
  if (input.empty() || sample_rate == 0) return err(std::string("audio preview is empty"));
  const Analysis& a = analysis();

  std::vector<float> x = resample_to_analysis_rate(input, sample_rate);
  if (x.size() < kFrameLength) x.resize(kFrameLength, 0.0f);
  const std::size_t n = x.size();

  float sum_squares = 0.0f;
  float peak = 0.0f;
  std::uint64_t crossings = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum_squares += x[i] * x[i];
    if (std::fabs(x[i]) > peak) peak = std::fabs(x[i]);
    if (i + 1 < n && x[i] != 0.0f && std::signbit(x[i]) != std::signbit(x[i + 1])) ++crossings;
  }

  const std::size_t frames = (n - kFrameLength) / kHop + 1;
  ComplexBuffers buffers;
  std::array<float, kBins> magnitude{};
  std::array<float, kBins> previous{};
  std::array<float, kMelBands> band_logs{};
  std::vector<float> loudness;
  loudness.reserve(frames);
  float low = 0.0f, mid = 0.0f, high = 0.0f;
  float centroid_sum = 0.0f, rolloff_sum = 0.0f, flux_sum = 0.0f;

  for (std::size_t f = 0; f < frames; ++f) {
    const float* frame = x.data() + f * kHop;
    for (std::size_t j = 0; j < kFrameLength; ++j) {
      buffers.in[j][0] = a.window[j] * frame[j];
      buffers.in[j][1] = 0.0f;
    }
    fftwf_execute_dft(a.plan, buffers.in, buffers.out);
    float total = 0.0f, weighted = 0.0f, flux = 0.0f;
    for (std::size_t k = 0; k < kBins; ++k) magnitude[k] = magnitude_of(buffers.out[k][0], buffers.out[k][1]);
    // Apart from the loop above, whose rare library call would keep these sums in memory.
    for (std::size_t k = 0; k < kBins; ++k) {
      const float m = magnitude[k];
      total += m;
      weighted += static_cast<float>(k) * m;
      const float rise = m - previous[k];
      // Branch-free: on noise the sign of the rise is a coin toss.
      if (k >= 1) flux += rise < 0.0f ? 0.0f : rise;
    }
    for (std::size_t k = 0; k < a.mid_from; ++k) low += magnitude[k];
    for (std::size_t k = a.mid_from; k < a.high_from; ++k) mid += magnitude[k];
    for (std::size_t k = a.high_from; k < kBins; ++k) high += magnitude[k];
    flux_sum += flux;
    previous = magnitude;
    if (total > kEpsilon) {
      centroid_sum += weighted / total;
      const float threshold = 0.85f * total;
      float running = 0.0f;
      for (std::size_t k = 0; k < kBins; ++k) {
        running += magnitude[k];
        if (running >= threshold) {
          rolloff_sum += static_cast<float>(k);
          break;
        }
      }
    }
    for (std::size_t b = 0; b < kMelBands; ++b) {
      const std::uint32_t l = a.edges[b];
      float e = 0.0f;
      for (std::size_t k = 0; k < a.weights[b].size(); ++k) e += magnitude[l + k] * a.weights[b][k];
      band_logs[b] += std::log(e + kLogFloor);
    }
    float frame_squares = 0.0f;
    for (std::size_t j = 0; j < kFrameLength; ++j) frame_squares += frame[j] * frame[j];
    loudness.push_back(std::sqrt(frame_squares / static_cast<float>(kFrameLength)));
  }

  const auto F = static_cast<float>(frames);
  const auto N = static_cast<float>(n);
  std::vector<float> v(kComponents, 0.0f);
  for (std::size_t b = 0; b < kMelBands; ++b) v[b] = band_logs[b] / F;
  const float rms = std::sqrt(sum_squares / N);
  v[32] = rms;
  v[33] = peak;
  v[34] = static_cast<float>(crossings) / N;
  v[35] = (centroid_sum / F) / static_cast<float>(kFrameLength);
  v[36] = (rolloff_sum / F) / static_cast<float>(kFrameLength);
  v[37] = flux_sum / F;
  v[38] = std::log(1.0f + N / static_cast<float>(kAnalysisRate));
  v[39] = rms > kEpsilon ? peak / rms : 0.0f;
  const float bands = std::max(low + mid + high, kEpsilon);
  v[40] = low / bands;
  v[41] = mid / bands;
  v[42] = high / bands;
  float exp_sum = 0.0f, log_sum = 0.0f;
  for (float sum : band_logs) {
    exp_sum += std::exp(sum);
    log_sum += sum;
  }
  const float arithmetic = exp_sum / static_cast<float>(kMelBands);
  v[43] = arithmetic <= kEpsilon ? 0.0f : std::exp(log_sum / static_cast<float>(kMelBands)) / arithmetic;

  float loudness_sum = 0.0f;
  std::size_t quiet = 0;
  for (float l : loudness) {
    loudness_sum += l;
    if (l < 0.01f) ++quiet;
  }
  const float loudness_mean = loudness_sum / F;
  const std::size_t onset_frames = std::max<std::size_t>(frames / 5, 1);
  float onset_sum = 0.0f;
  for (std::size_t i = 0; i < onset_frames; ++i) onset_sum += loudness[i];
  v[44] = loudness_mean <= kEpsilon ? 0.0f : (onset_sum / static_cast<float>(onset_frames)) / loudness_mean;
  v[45] = static_cast<float>(quiet) / F;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::size_t s = i * frames / 16;
    const std::size_t e = std::min(std::max((i + 1) * frames / 16, s + 1), frames);
    float sum = 0.0f;
    for (std::size_t j = s; j < e; ++j) sum += loudness[j];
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

Result<std::vector<float>> embed_audio_region(const std::filesystem::path& path, float start_sec,
                                              std::optional<float> duration_sec) {
  auto region = decode_region_mono(path, start_sec, duration_sec);
  if (!region) return err(std::move(region.error()));
  return embed_mono_pcm(region->samples, region->sample_rate);
}

}  // namespace quillmar::ai_search_encoder
