// The three instrument engines on one core, 48 kHz stereo in 512-frame blocks, as a
// realtime multiple: seconds of audio rendered per second of the thread's CPU time
// ("realtime" counter). The second argument is the number of busy threads spinning beside
// the measured one (0 or 4).
//
// BM_Synth: 16 held voices, four saw/square/sine/triangle oscillators each with FM between
//   them, both envelopes, both LFOs, the matrix (LFO → pitch and cutoff, velocity → level,
//   key → pan) and every effect on (drive, delay, reverb, chorus, compressor at ratio 4).
//   Goal ≥ 40×.
// BM_Sampler: 48 held voices of one looping slot, granular stretch on (×1.5, four grains,
//   jitter), high- and low-pass filters and drive. Goal ≥ 30×.
// BM_Spectral: an N = 2048, hop 512 source morphing halfway to a target of the same
//   geometry, pitch +3 semitones, stretch 0.8, 256 particles. Goal ≥ 50×.
// BM_AllThree: the three summed into one block. Goal ≥ 12×.
//
//   build/bench/instruments_bench [--benchmark_filter=Synth]
// Instructions per output frame: the same work for a fixed length, under callgrind,
// counting only the engine's render call:
//   valgrind --tool=callgrind --toggle-collect='*render_block*'
//     build/bench/instruments_bench --render-seconds=2 --engine=synth   (one command line)
//   (sampler: '*render_interleaved*' --engine=sampler; spectral:
//   '*render_interleaved_channels*' --engine=spectral); Ir / (2 × 48000) per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/busy_threads.h"
#include "core/instruments/synth_engine.h"
#include "core/instruments/synth_sampler.h"
#include "core/instruments/synth_spectral.h"

namespace {

using namespace quillmar;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlockFrames = 512;
constexpr std::size_t kChannels = 2;

synth_engine::SynthEngine make_synth() {
  synth_engine::SynthParams p;
  p.oscillators = {{{0.6f, 0.0f, 0, 1, 1}, {0.4f, 7.0f, 1, 2, 1}, {0.3f, -5.0f, -1, 0, 1}, {0.3f, 3.0f, 0, 3, 1}}};
  p.fm[2][0] = 0.3f;
  p.fm[3][1] = 0.2f;
  p.fm[0][3] = 0.1f;
  p.matrix[0][0] = 0.01f;  // LFO → pitch (vibrato)
  p.matrix[0][2] = 0.2f;   // LFO → cutoff
  p.matrix[2][1] = 0.2f;   // velocity → level
  p.matrix[3][5] = 0.3f;   // key → pan
  p.env2_to_cutoff = 0.5f;
  p.env2_sustain = 0.4f;
  p.lfo2_to_cutoff = 0.2f;
  p.lfo1_waveform = 1;
  p.lfo2_waveform = 4;
  p.drive = 3.0f;
  p.drive_mix = 0.3f;
  p.delay_mix = 0.3f;
  p.reverb_mix = 0.3f;
  p.chorus_mix = 0.4f;
  p.comp_ratio = 4.0f;
  p.comp_threshold_db = -18.0f;
  auto engine = synth_engine::SynthEngine::with_params(float(kRate), kChannels, p);
  for (std::uint8_t n = 0; n < 16; ++n) engine.note_on(static_cast<std::uint8_t>(36 + 3 * n), 100);
  return engine;
}

std::unique_ptr<synth_sampler::SamplerEngine> make_sampler() {
  using namespace synth_sampler;
  auto buffer = std::make_shared<SampleBuffer>();
  buffer->sample_rate = kRate;
  buffer->left.resize(4 * kRate);
  buffer->right = std::vector<float>(4 * kRate);
  for (std::size_t i = 0; i < buffer->left.size(); ++i) {
    buffer->left[i] = 0.3f * float(std::sin(2.0 * std::numbers::pi * 220.0 * double(i) / kRate));
    (*buffer->right)[i] = 0.3f * float(std::sin(2.0 * std::numbers::pi * 330.0 * double(i) / kRate));
  }
  SampleZone zone;
  zone.buffer = buffer;
  zone.region_end = buffer->frames();
  zone.loop_mode = 1;
  zone.loop_start = kRate / 2;
  zone.loop_end = 3 * kRate;
  zone.gain = 0.2f;
  zone.play.time_stretch = 1.5f;
  zone.play.grain_jitter = 0.2f;
  zone.play.lowpass_hz = 6000.0f;
  zone.play.highpass_hz = 80.0f;
  zone.play.drive = 0.3f;
  zone.play.pan = 0.2f;
  auto engine = std::make_unique<SamplerEngine>(float(kRate));
  std::optional<SampleZone> replaced;
  if (!engine->set_slot(0, std::move(zone), replaced)) std::abort();
  for (std::uint8_t n = 0; n < 48; ++n) (void)engine->note_on(static_cast<std::uint8_t>(30 + n), 100);
  return engine;
}

std::shared_ptr<const synth_spectral::SpectralCache> spectral_cache(std::size_t frames, double tilt) {
  auto cache = std::make_shared<synth_spectral::SpectralCache>();
  cache->fft_size = 2048;
  cache->hop = 512;
  cache->sample_rate = kRate;
  std::uint32_t seed = 7;
  for (std::size_t f = 0; f < frames; ++f) {
    synth_spectral::SpectralFrame frame;
    for (std::size_t k = 0; k <= 1024; ++k) {
      seed = seed * 1664525u + 1013904223u;
      frame.magnitudes.push_back(float(0.02 / (1.0 + tilt * double(k))));
      frame.phases.push_back(float(double(seed >> 8) / 16777216.0 * 2.0 * std::numbers::pi - std::numbers::pi));
    }
    cache->frames.push_back(std::move(frame));
  }
  return cache;
}

std::unique_ptr<synth_spectral::SpectralMorphEngine> make_spectral() {
  auto engine = std::make_unique<synth_spectral::SpectralMorphEngine>(kRate);
  (void)engine->set_source_arc(synth_spectral::prepare_source(spectral_cache(200, 0.01)));
  (void)engine->set_target(spectral_cache(150, 0.002));
  engine->set_morph(0.5f);
  engine->set_pitch(3.0f);
  engine->set_stretch(0.8);
  for (int i = 0; i < 256; ++i) engine->add_particle(80.0f + 37.0f * float(i), 0.003f, float(i % 9) / 4.0f - 1.0f, 1e6f);
  return engine;
}

void report(benchmark::State& state) {
  state.counters["realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockFrames / kRate, benchmark::Counter::kIsRate);
}

void BM_Synth(benchmark::State& state) {
  auto engine = make_synth();
  std::vector<float> block(kBlockFrames * kChannels);
  bench::BusyThreads busy(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    engine.render_block(block);
    benchmark::DoNotOptimize(block.data());
  }
  if (engine.active_voice_count() != 16) state.SkipWithError("a voice ended");
  report(state);
}

void BM_Sampler(benchmark::State& state) {
  auto engine = make_sampler();
  std::vector<float> block(kBlockFrames * kChannels);
  bench::BusyThreads busy(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    engine->render_interleaved(block, kChannels);
    benchmark::DoNotOptimize(block.data());
  }
  if (engine->active_voice_count() != 48) state.SkipWithError("a voice ended");
  report(state);
}

void BM_Spectral(benchmark::State& state) {
  auto engine = make_spectral();
  std::vector<float> block(kBlockFrames * kChannels);
  bench::BusyThreads busy(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    engine->render_interleaved_channels(block, kChannels);
    benchmark::DoNotOptimize(block.data());
  }
  if (engine->active_particle_count() != 256 || !engine->resynthesizing()) state.SkipWithError("a source ended");
  report(state);
}

void BM_AllThree(benchmark::State& state) {
  auto synth = make_synth();
  auto sampler = make_sampler();
  auto spectral = make_spectral();
  std::vector<float> mix(kBlockFrames * kChannels);
  std::vector<float> scratch(kBlockFrames * kChannels);
  bench::BusyThreads busy(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    synth.render_block(mix);
    sampler->render_interleaved(scratch, kChannels);
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += scratch[i];
    spectral->render_interleaved_channels(scratch, kChannels);
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += scratch[i];
    benchmark::DoNotOptimize(mix.data());
  }
  report(state);
}

BENCHMARK(BM_Synth)->ArgName("busy")->Arg(0)->Arg(4)->MinTime(1.0);
BENCHMARK(BM_Sampler)->ArgName("busy")->Arg(0)->Arg(4)->MinTime(1.0);
BENCHMARK(BM_Spectral)->ArgName("busy")->Arg(0)->Arg(4)->MinTime(1.0);
BENCHMARK(BM_AllThree)->ArgName("busy")->Arg(0)->Arg(4)->MinTime(1.0);

// A fixed length of one engine's output, for instruction counts under callgrind.
int render_for_count(double seconds, std::string_view engine_name) {
  const auto blocks = static_cast<std::size_t>(seconds * kRate / kBlockFrames);
  std::vector<float> block(kBlockFrames * kChannels);
  if (engine_name == "synth") {
    auto engine = make_synth();
    for (std::size_t b = 0; b < blocks; ++b) engine.render_block(block);
  } else if (engine_name == "sampler") {
    auto engine = make_sampler();
    for (std::size_t b = 0; b < blocks; ++b) engine->render_interleaved(block, kChannels);
  } else if (engine_name == "spectral") {
    auto engine = make_spectral();
    for (std::size_t b = 0; b < blocks; ++b) engine->render_interleaved_channels(block, kChannels);
  } else {
    return 2;
  }
  benchmark::DoNotOptimize(block.data());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<double> seconds;
  std::string_view engine;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--render-seconds=")) seconds = std::atof(argv[i] + std::strlen("--render-seconds="));
    if (arg.starts_with("--engine=")) engine = arg.substr(std::strlen("--engine="));
  }
  if (seconds) return render_for_count(*seconds, engine);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
