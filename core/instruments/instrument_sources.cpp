/*
 * Decodes audio files and shapes the samples for two instruments. One path splits the interleaved
 * samples into channel pairs and wraps them in a checked sampler zone. The other averages the
 * channels to mono, runs a windowed transform at every hop and hands the resulting frames on for
 * synthesis. A failed decode goes back to the caller as an error before anything is built. The
 * transform's plan and buffers live for one analysis and are reused by its frames.
 */
#include "core/instruments/instrument_sources.h"

#include <fftw3.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/audio/decode.h"
#include "core/native_fx/fftw_planner.h"

namespace quillmar::instrument_sources {

namespace {

// Picks every channels-th sample, so `channels` must not be zero and `channel` must lie below it.
// The division drops an unfinished last frame: 7 samples in 2 channels give 3 frames.
std::vector<float> channel_of(const audio_convert::DecodedAudio& audio, std::size_t channel) {
  const std::size_t channels = audio.channels;
  const std::size_t frames = audio.samples.size() / channels;
  std::vector<float> out(frames);
  for (std::size_t f = 0; f < frames; ++f) out[f] = audio.samples[f * channels + channel];
  return out;
}

// Five channels become left 0, right 1 and the extra pairs (2, 3) and (4, empty); an empty second
// half marks a channel without a partner.
std::shared_ptr<const synth_sampler::SampleBuffer> buffer_of(const audio_convert::DecodedAudio& audio) {
  auto buffer = std::make_shared<synth_sampler::SampleBuffer>();
  buffer->sample_rate = audio.sample_rate;
  buffer->left = channel_of(audio, 0);
  if (audio.channels >= 2) buffer->right = channel_of(audio, 1);
  for (std::size_t c = 2; c < audio.channels; c += 2) {
    std::vector<float> second = c + 1 < audio.channels ? channel_of(audio, c + 1) : std::vector<float>();
    buffer->extra_pairs.emplace_back(channel_of(audio, c), std::move(second));
  }
  return buffer;
}

// The average rather than the sum, so the mix cannot exceed the loudest channel: 0.5 and 0.3 give
// 0.4.
std::vector<float> mono_mix(const audio_convert::DecodedAudio& audio) {
  const std::size_t channels = audio.channels;
  const std::size_t frames = audio.samples.size() / channels;
  std::vector<float> mono(frames, 0.0f);
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += audio.samples[f * channels + c];
    mono[f] = sum * scale;
  }
  return mono;
}

// One forward plan and its buffers for the analysis of one sound.
class ForwardTransform {
 public:
  // The planner is made thread-safe before the first plan is created, as FFTW's planning shares
  // global state. The plan is bound to these two buffers, so they must stay in place until it is
  // destroyed.
  ForwardTransform() {
    native_fx::make_fftw_planner_thread_safe();
    input_ = static_cast<float*>(fftwf_malloc(sizeof(float) * kAnalysisFftSize));
    output_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (kAnalysisFftSize / 2 + 1)));
    plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(kAnalysisFftSize), input_, output_, FFTW_ESTIMATE);
  }
  ~ForwardTransform() {
    fftwf_destroy_plan(plan_);
    fftwf_free(input_);
    fftwf_free(output_);
  }
  ForwardTransform(const ForwardTransform&) = delete;
  ForwardTransform& operator=(const ForwardTransform&) = delete;

  // Overwrites the shared input buffer on each call, so one object serves one call at a time. The
  // window must hold kAnalysisFftSize values.
  synth_spectral::SpectralFrame frame(std::span<const float> mono, std::size_t start, std::span<const float> window) {
    for (std::size_t r = 0; r < kAnalysisFftSize; ++r) {
      const float sample = start + r < mono.size() ? mono[start + r] : 0.0f;
      input_[r] = sample * window[r];
    }
    fftwf_execute(plan_);
    synth_spectral::SpectralFrame frame;
    const std::size_t bins = kAnalysisFftSize / 2 + 1;
    frame.magnitudes.resize(bins);
    frame.phases.resize(bins);
    const float scale = 2.0f / static_cast<float>(kAnalysisFftSize);
    for (std::size_t k = 0; k < bins; ++k) {
      frame.magnitudes[k] = std::hypot(output_[k][0], output_[k][1]) * scale;
      frame.phases[k] = std::atan2(output_[k][1], output_[k][0]);
    }
    return frame;
  }

 private:
  float* input_ = nullptr;
  fftwf_complex* output_ = nullptr;
  fftwf_plan plan_ = nullptr;
};

}  // namespace

Result<synth_sampler::SampleZone> zone_from_file(const std::filesystem::path& path) {
  auto audio = audio_convert::decode_to_f32_interleaved(path);
  if (!audio) return err(audio.error());
  synth_sampler::SampleZone zone;
  zone.buffer = buffer_of(*audio);
  zone.name = path.filename().string();
  zone.source_path = path.string();
  zone.region_start = 0;
  zone.region_end = zone.frames();
  zone.loop_mode = 0;
  zone.root_note = 60;
  zone.low_note = 0;
  zone.high_note = 127;
  // Checked last, when all fields hold their final values.
  if (auto valid = zone.validate(); !valid) return err(valid.error().message());
  return zone;
}

std::shared_ptr<const synth_spectral::SpectralCache> analyse_spectrum(std::span<const float> mono,
                                                                      std::uint32_t sample_rate) {
  auto cache = std::make_shared<synth_spectral::SpectralCache>();
  cache->fft_size = kAnalysisFftSize;
  cache->hop = kAnalysisHop;
  cache->sample_rate = sample_rate;
  std::vector<float> window(kAnalysisFftSize);
  for (std::size_t r = 0; r < kAnalysisFftSize; ++r) {
    // Divided by N, not N − 1, which makes the window periodic: it is 0 at r = 0 and 1 at r =
    // 1024, and copies a quarter of N apart add up to a constant 2.
    window[r] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(r) / double(kAnalysisFftSize)));
  }
  ForwardTransform transform;
  std::size_t start = 0;
  // The test comes after the work, so empty input still gives one silent frame; 1000 samples give
  // two, at 0 and 512.
  do {
    cache->frames.push_back(transform.frame(mono, start, window));
    start += kAnalysisHop;
  } while (start < mono.size());
  return cache;
}

Result<synth_spectral::PreparedSource> spectral_source_from_file(const std::filesystem::path& path) {
  auto audio = audio_convert::decode_to_f32_interleaved(path);
  if (!audio) return err(audio.error());
  const std::vector<float> mono = mono_mix(*audio);
  return synth_spectral::prepare_source(analyse_spectrum(mono, audio->sample_rate));
}

}  // namespace quillmar::instrument_sources
