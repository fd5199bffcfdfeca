// The instrument output's render callback and start, 48 kHz stereo:
//   callback — on the fake device in 256-frame blocks, each called at its period's deadline,
//              with the three engines loaded as in instruments_bench (16 synthesizer voices
//              with every effect, 48 granular sampler voices, a morphing N = 2048 spectral
//              source with 256 particles) and the rack running two test gain helpers: p50,
//              p99 and max of the callback's time as a share of the period (goal p99 ≤ 15 %),
//              quiet and with 4 busy threads beside it;
//   stream   — the same while a control thread sends 1,000 commands a second (notes,
//              parameters, particles, a zone or a table now and then): the largest block
//              against its period (goal: none above it);
//   start    — from `start` to the first block handed to the device, on SDL's dummy driver
//              (the first start opens the device, the later ones find it open): p50, p95.
//
//   SDL_AUDIODRIVER=dummy synth_mixer_bench [--callbacks=N] [--starts=N] [--only=callback|stream|start] [--no-rack]
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/busy_threads.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/rack_realtime_state.h"
#include "core/dsp_rack/realtime_chain_worker.h"
#include "core/instruments/synth_mixer.h"
#include "platform/audio_output.h"

namespace {

using namespace quillmar;
using namespace quillmar::synth_mixer;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 256;

// The defaults apply when no argument is given: 4,000 blocks of 256 frames at 48 kHz is about 21 s
// of paced rendering a run. An empty `only` runs every row.
struct Options {
  std::size_t callbacks = 4000;
  std::size_t starts = 40;
  std::string only;
  bool rack = true;
};

// The callback's own time, taken by the fake device's observer around each call.
std::atomic<std::int64_t> g_entered{0};
// Holds the duration of the latest finished callback only, so it has to be read after each block,
// before the next one overwrites it.
std::atomic<std::int64_t> g_last_ns{0};
// Runs twice per callback, first with `entering` true and then false. The difference covers the
// callback alone, not the sleep before it or the fake device's work around it.
void time_callback(bool entering) {
  const std::int64_t now = Clock::now().time_since_epoch().count();
  if (entering) {
    g_entered.store(now);
  } else {
    g_last_ns.store(now - g_entered.load());
  }
}

// Takes the vector by value because it sorts, so the caller's samples keep their order in time.
// The rank is rounded to the nearest index: for 4,000 values p = 0.99 gives 3959.01 + 0.5,
// truncated to index 3959, and p = 1.0 gives the last value, the maximum. An empty input gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

std::shared_ptr<dsp_rack_commands::DspRackManager> two_gain_rack() {
  auto rack = std::make_shared<dsp_rack_commands::DspRackManager>(
      [] { return std::optional<std::filesystem::path>(std::filesystem::path(QUILLMAR_PLUGIN_HOST)); });
  // Both slots load the same plugin file, so the ids g0 and g1 are what tells them apart.
  for (int i = 0; i < 2; ++i) {
    dsp_rack_commands::DspRackSlotDto slot;
    slot.id = fmt::format("g{}", i);
    slot.plugin_path = std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/qm_gain.vst3";
    slot.display_name = fmt::format("QM Gain {}", i);
    (void)dsp_rack_commands::dsp_rack_insert_slot(slot, std::nullopt, rack);
  }
  (void)dsp_rack_commands::dsp_rack_set_enabled(true, rack);
  return rack;
}

synth_engine::SynthParams heavy_synth() {
  synth_engine::SynthParams p;
  p.oscillators = {{{0.6f, 0.0f, 0, 1, 1}, {0.4f, 7.0f, 1, 2, 1}, {0.3f, -5.0f, -1, 0, 1}, {0.3f, 3.0f, 0, 3, 1}}};
  p.fm[2][0] = 0.3f;
  p.fm[3][1] = 0.2f;
  p.fm[0][3] = 0.1f;
  p.matrix[0][0] = 0.01f;
  p.matrix[0][2] = 0.2f;
  p.matrix[2][1] = 0.2f;
  p.matrix[3][5] = 0.3f;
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
  return p;
}

// Builds four seconds of stereo sound, a 220 Hz sine on the left and 330 Hz on the right. The loop
// runs from frame 24,000 to 144,000, inside the 192,000 frames of the buffer. Each call allocates
// and fills a new buffer, which is slow enough that it belongs on a control thread and not in the
// callback.
synth_sampler::SampleZone granular_zone() {
  auto buffer = std::make_shared<synth_sampler::SampleBuffer>();
  buffer->sample_rate = kRate;
  buffer->left.resize(4 * kRate);
  buffer->right = std::vector<float>(4 * kRate);
  for (std::size_t i = 0; i < buffer->left.size(); ++i) {
    buffer->left[i] = 0.3f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / kRate));
    (*buffer->right)[i] = 0.3f * float(std::sin(2.0 * M_PI * 330.0 * double(i) / kRate));
  }
  synth_sampler::SampleZone zone;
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
  return zone;
}

// The seed is fixed, so every run measures the same spectrum. Two caches made here also share the
// phases of the frames they have in common, and differ in `tilt`: at 0.01 the magnitude has halved
// by bin 100, at 0.002 by bin 500.
std::shared_ptr<const synth_spectral::SpectralCache> spectral_cache(std::size_t frames, double tilt) {
  auto cache = std::make_shared<synth_spectral::SpectralCache>();
  cache->fft_size = 2048;
  cache->hop = 512;
  cache->sample_rate = kRate;
  std::uint32_t seed = 7;
  for (std::size_t f = 0; f < frames; ++f) {
    synth_spectral::SpectralFrame frame;
    // A real transform of 2048 points has 1025 bins, 0 to 1024, so the upper bound is included.
    for (std::size_t k = 0; k <= 1024; ++k) {
      seed = seed * 1664525u + 1013904223u;
      frame.magnitudes.push_back(float(0.02 / (1.0 + tilt * double(k))));
      // The top 24 bits of the seed divided by 2^24 give a value from 0 up to but not including 1,
      // which is then spread over -π to π.
      frame.phases.push_back(float(double(seed >> 8) / 16777216.0 * 2.0 * M_PI - M_PI));
    }
    cache->frames.push_back(std::move(frame));
  }
  return cache;
}

// The three engines as instruments_bench loads them, through the queue.
void load_engines(SynthMixerManager& manager) {
  (void)manager.send(LoadSynthPreset{synth_engine::SynthPreset::from_params(heavy_synth())});
  // Notes 36, 39 and so on up to 81 are all different, so each one can hold a voice of its own.
  // The 48 sampler notes below, 30 to 77, are distinct for the same reason.
  for (std::uint8_t n = 0; n < 16; ++n) (void)manager.send(SynthNoteOn{static_cast<std::uint8_t>(36 + 3 * n), 100});
  (void)manager.send(SetSamplerSlot{0, granular_zone()});
  for (std::uint8_t n = 0; n < 48; ++n) (void)manager.send(SamplerNoteOn{static_cast<std::uint8_t>(30 + n), 100});
  (void)manager.send(SetSpectralSource{synth_spectral::prepare_source(spectral_cache(200, 0.01))});
  (void)manager.send(SetSpectralTarget{spectral_cache(150, 0.002)});
  (void)manager.send(SetSpectralMorph{0.5f});
  (void)manager.send(SetSpectralPitch{3.0f});
  (void)manager.send(SetSpectralStretch{0.8f});
  // With these the load comes to 327 commands, all sent before the first block is rendered, so the
  // queue must have room for them together. The results of `send` are dropped here; `loaded()` is
  // what shows whether the voices and particles arrived.
  for (int i = 0; i < 256; ++i) {
    (void)manager.send(SpectralParticle{{80.0f + 37.0f * float(i), 0.003f, float(i % 9) / 4.0f - 1.0f, 1e6f}});
  }
}

std::shared_ptr<platform::FakeAudioHost> desk() {
  platform::AudioDevice d;
  d.name = "Desk";
  d.default_output = platform::OutputConfig{
      .channels = 2, .sample_rate = kRate, .format = platform::SampleFormat::F32, .buffer_frames = kFrames};
  auto host = std::make_shared<platform::FakeAudioHost>(std::vector{d});
  host->keep_recording(false);
  return host;
}

// The callback times of `count` blocks, each called at its deadline, as shares of the period.
std::vector<double> paced_blocks(platform::FakeAudioHost& host, std::size_t count) {
  // 256 / 48,000 s is 5,333,333 ns once the fraction is cut off.
  const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * double(kFrames) / kRate));
  std::vector<double> shares;
  shares.reserve(count);
  auto deadline = Clock::now() + period;
  for (std::size_t i = 0; i < count; ++i) {
    // Deadlines are absolute and advance by one period whatever the block took. After a late block
    // the sleep returns at once until the schedule is caught up, so delays don't add up over the
    // run.
    std::this_thread::sleep_until(deadline);
    host.render(1);
    // A callback of 800,000 ns counts as 15 %. Waking late does not raise the share, as only the
    // time inside the callback is used.
    shares.push_back(100.0 * double(g_last_ns.load()) / double(period.count()));
    deadline += period;
  }
  return shares;
}

// The manager is declared last and therefore destroyed first, while this struct still holds the
// host and the rack it works with.
struct Loaded {
  std::shared_ptr<platform::FakeAudioHost> host = desk();
  std::shared_ptr<dsp_rack_commands::DspRackManager> rack = two_gain_rack();
  std::unique_ptr<SynthMixerManager> manager;
  // The rack is attached and the engines queued before `start`, so the first block already finds
  // the whole load. The 400 warm-up blocks, about 2 s, are rendered here and their times thrown
  // away.
  explicit Loaded(bool with_rack) {
    manager = std::make_unique<SynthMixerManager>(host);
    if (with_rack) manager->attach_dsp_realtime(rack->unregistered_realtime_state());
    load_engines(*manager);
    if (auto started = manager->start(); !started) std::printf("start failed: %s\n", started.error().c_str());
    host->observe_callbacks(&time_callback);
    (void)paced_blocks(*host, 400);  // the first block applies the load; the helpers warm up
  }
  // Asked after the measured blocks, this tells whether the full load was still sounding at the
  // end of the run. The counts must match exactly, so it doesn't suit a run that sends more notes
  // or particles.
  bool loaded() const {
    const auto& t = *manager->telemetry();
    return t.synth_voices.load() == 16 && t.sampler_voices.load() == 48 && t.spectral_particles.load() == 256;
  }
};

void callback_rows(const Options& options) {
  // Each pass builds a new rig, so the busy run doesn't inherit voices or state from the quiet
  // one.
  for (const std::size_t busy : {0u, 4u}) {
    Loaded rig(options.rack);
    std::optional<bench::BusyThreads> load;
    // The busy threads start only after the rig has been built and warmed up.
    if (busy > 0) load.emplace(busy);
    const auto shares = paced_blocks(*rig.host, options.callbacks);
    // The 5.33 ms in the text is written out by hand and has to follow `kFrames` and `kRate` if
    // they change.
    std::printf("callback  %s busy=%zu  p50=%6.2f %%  p99=%6.2f %%  max=%7.2f %%  of the 5.33 ms period  n=%zu%s\n",
                options.rack ? "rack of 2 gains" : "no rack", busy,
                percentile(shares, 0.5), percentile(shares, 0.99), percentile(shares, 1.0), shares.size(),
                rig.loaded() ? "" : "  (engines not fully loaded!)");
  }
}

void stream_row(const Options& options) {
  Loaded rig(options.rack);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> sent{0}, refused{0};
  // Sends from its own thread while this one renders, so the queue is filled and drained
  // concurrently.
  std::thread sender([&] {
    auto next = Clock::now();
    for (std::size_t i = 0; !stop.load(); ++i) {
      // The schedule is absolute here too: when building a zone takes longer than a millisecond,
      // the next commands go out without a pause until the rate is made up.
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
      MixerCommand command = SynthParam{{synth_engine::SynthParam::CutoffHz}, 400.0f + float(i % 2000)};
      // Later conditions replace earlier choices. Command 53 is first a particle (53 % 4 = 1) and
      // ends as an LFO table (53 % 50 = 3); command 207 becomes a zone. What no condition catches
      // stays a cutoff change.
      if (i % 4 == 1) command = SpectralParticle{{200.0f + float(i % 900), 0.002f, 0.0f, 1e6f}};
      if (i % 4 == 2) command = SamplerNoteOn{static_cast<std::uint8_t>(30 + i % 48), 100};
      if (i % 50 == 3) command = SetSlotLfoTable{0, std::vector<float>(32, 0.5f)};
      // Slot 1 is replaced, not slot 0, which the loaded zone occupies. The new zone is built on
      // this thread, outside the callback's measured time.
      if (i % 200 == 7) command = SetSamplerSlot{1, granular_zone()};
      (rig.manager->send(std::move(command)) ? sent : refused).fetch_add(1);
    }
  });
  const auto shares = paced_blocks(*rig.host, options.callbacks);
  stop.store(true);
  // The thread uses `rig` and the counters by reference, so it must be joined before the counters
  // are read and before `rig` goes out of scope.
  sender.join();
  const auto over = std::count_if(shares.begin(), shares.end(), [](double s) { return s > 100.0; });
  std::printf("stream    1000 commands/s (%zu sent, %zu refused)  p99=%6.2f %%  max=%7.2f %%  blocks over the period=%zd  n=%zu\n",
              sent.load(), refused.load(), percentile(shares, 0.99), percentile(shares, 1.0), over, shares.size());
}

void start_row(const Options& options) {
  // One host serves all the managers below, which is how the later starts can find the device
  // open.
  auto host = platform::make_sdl_audio_host();
  std::vector<double> warm;
  double first = 0.0;
  for (std::size_t i = 0; i < options.starts; ++i) {
    SynthMixerManager manager(host);
    // Taken after the manager is constructed, so construction is not counted. The wait below polls
    // with `yield` instead of sleeping, which would round the result up to the length of a sleep.
    const auto begin = Clock::now();
    if (auto started = manager.start(); !started) {
      std::printf("start failed: %s\n", started.error().c_str());
      return;
    }
    while (manager.telemetry()->block_frames.load() == 0) std::this_thread::yield();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    // The first start is kept out of the percentiles, so the default 40 starts give n=39. With
    // `--starts=1` the list is empty and both percentiles print as 0.
    if (i == 0) {
      first = ms;
    } else {
      warm.push_back(ms);
    }
    manager.stop();
  }
  std::printf("start     to the first block on SDL's dummy driver: first=%.2f ms  then p50=%.2f ms  p95=%.2f ms  n=%zu\n",
              first, percentile(warm, 0.5), percentile(warm, 0.95), warm.size());
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The `substr` offsets are the lengths of the prefixes and must change with them. `std::stoul`
    // throws on text that is not a number, which ends the program. Arguments that match nothing
    // are ignored, and the last of a repeated option wins.
    if (arg.starts_with("--callbacks=")) options.callbacks = std::stoul(std::string(arg.substr(12)));
    if (arg.starts_with("--starts=")) options.starts = std::stoul(std::string(arg.substr(9)));
    if (arg.starts_with("--only=")) options.only = std::string(arg.substr(7));
    if (arg == "--no-rack") options.rack = false;
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, a write to a pipe whose other end has closed returns an error instead of
  // killing the benchmark.
  std::signal(SIGPIPE, SIG_IGN);
  const Options options = parse(argc, argv);
  if (options.only.empty() || options.only == "callback") callback_rows(options);
  if (options.only.empty() || options.only == "stream") stream_row(options);
  if (options.only.empty() || options.only == "start") start_row(options);
  (void)dsp_rack_commands::flush_realtime_chain_worker(std::chrono::seconds(20));
  return 0;
}
