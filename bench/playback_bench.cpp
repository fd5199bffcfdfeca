// Preview playback on the fake output device (stereo, 48 kHz, 256-frame periods, pulled at
// the device's own pace by a pump thread):
//   - click-to-sound latency: from the play request to the first non-silent block handed
//     to the device, p50/p95 over N plays each of WAV, MP3 and FLAC files on local disk
//     (every play replaces the previous one, as clicks through a list do);
//   - render callback CPU per 256-frame block at 48 kHz for 2 and 12 channels, as a
//     fraction of the block's period (mean, p99, max);
//   - the same per 512-frame block of a stereo source for each renderer: plain, varispeed
//     and pitch-preserving at a few speeds, for a 48 kHz and a 44.1 kHz source.
//
// The renderer figures come as wall-clock time (preemption included: on a loaded machine
// the slowest blocks are mostly time spent waiting for a core) and as the thread's own CPU
// time. --realtime times them on a SCHED_FIFO thread, as an audio callback thread runs.
//
//   build/bench/playback_bench [--plays=N] [--blocks=N] [--renderers-only] [--realtime]
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/db/app_db.h"
#include "core/playback/output_stream.h"
#include "core/playback/playback_manager.h"
#include "core/preview/play_commands.h"
#include "core/roots/portable_path_resolver.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/core/playback/playback_test_support.h"

namespace {

using namespace quillmar;
using namespace quillmar::playback_engine;
using Clock = std::chrono::steady_clock;
namespace af = quillmar::testing::audio_files;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kPeriod = 256;
constexpr auto kPeriodTime = std::chrono::nanoseconds(1'000'000'000LL * kPeriod / kRate);

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

std::size_t option(int argc, char** argv, std::string_view name, std::size_t fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      return std::stoul(std::string(arg.substr(name.size() + 1)));
    }
  }
  return fallback;
}

int latency(const std::filesystem::path& dir, std::size_t plays) {
  constexpr std::size_t kFilesPerFormat = 10;
  std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> formats = {{"wav", {}}, {"mp3", {}}, {"flac", {}}};
  for (std::size_t i = 0; i < kFilesPerFormat; ++i) {
    const auto wav = dir / fmt::format("tone{}.wav", i);
    af::write_pcm16_wav(wav, 3 * kRate, 2);
    formats[0].second.push_back(wav);
    for (std::size_t f = 1; f < formats.size(); ++f) {
      const auto encoded = dir / fmt::format("tone{}.{}", i, formats[f].first);
      if (auto error = af::ffmpeg({"-i", wav.string(), encoded.string()}); !error.empty()) {
        fmt::print(stderr, "ffmpeg failed: {}\n", error);
        return 1;
      }
      formats[f].second.push_back(encoded);
    }
  }

  auto db = db::AppDb::open_at(dir / "bench.db");
  auto resolver = portable_paths::PortablePathResolver::open_at(dir / "root-bindings.json");
  if (!db || !resolver) {
    fmt::print(stderr, "cannot open the library\n");
    return 1;
  }
  platform::AudioDevice device;
  device.name = "Bench";
  device.default_output = platform::OutputConfig{.channels = 2, .sample_rate = kRate,
                                                 .format = platform::SampleFormat::F32, .buffer_frames = kPeriod};
  auto host = std::make_shared<platform::FakeAudioHost>(std::vector<platform::AudioDevice>{device});
  auto manager = std::make_shared<PlaybackManager>(PlaybackEnvironment{.host = host, .timings = {}, .is_network_path = nullptr});
  const auto app = app_runtime::AppHandle::builder().manage(*db).manage(*resolver).manage(manager).build();

  std::atomic<bool> stop{false};
  std::thread pump([&] {
    auto next = Clock::now();
    while (!stop.load()) {
      host->render(1);
      next += kPeriodTime;
      std::this_thread::sleep_until(next);
    }
  });

  fmt::print("click-to-sound latency, {} plays per format and case (fake device, {} frames at {} Hz)\n", plays,
             kPeriod, kRate);
  fmt::print("  idle: nothing plays before the click; replacing: the click replaces a playing sound, whose\n"
             "  512-frame fade-out (10.7 ms) comes first\n");
  fmt::print("{:<6} {:<10} {:>9} {:>9} {:>9} {:>7}\n", "format", "case", "p50 ms", "p95 ms", "max ms", "errors");
  std::uint64_t request_id = 0;
  for (const auto& [name, files] : formats) {
    for (bool replacing : {false, true}) {
      std::vector<double> ms;
      std::size_t errors = 0;
      for (std::size_t i = 0; i < plays; ++i) {
        if (!replacing) {
          std::lock_guard lock(manager->active_mutex);
          if (manager->active) manager->active->shutdown(manager->timings().fade_out_wait);
          manager->active.reset();
        }
        PlayRequest request{.app = app, .manager = manager, .dsp_rack = nullptr, .fast_fx = nullptr,
                            .path = files[i % files.size()].string(), .start_seconds = std::nullopt,
                            .start_paused = false, .output_device = std::nullopt, .stretch_algorithm = std::nullopt,
                            .reverse = false, .plugins = {}, .request_id = ++request_id, .generation = 0};
        const auto start = Clock::now();
        auto played = audio_play_with_fast_fx(std::move(request));
        std::shared_ptr<SharedTrack> track;
        {
          std::lock_guard lock(manager->active_mutex);
          if (manager->active) track = manager->active->track();
        }
        if (!played || !track) {
          ++errors;
          continue;
        }
        const auto deadline = start + std::chrono::seconds(2);
        while (track->output_peak_bits.load() == 0 && Clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (track->output_peak_bits.load() == 0) {
          ++errors;
          continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      fmt::print("{:<6} {:<10} {:>9.2f} {:>9.2f} {:>9.2f} {:>7}\n", name, replacing ? "replacing" : "idle",
                 percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0), errors);
    }
  }
  stop = true;
  pump.join();
  return 0;
}

// A finished track looping a 10-second sine, each source channel routed to its own output.
std::shared_ptr<SharedTrack> looping_sine_track(std::uint16_t channels, std::uint32_t rate) {
  std::vector<float> samples(10 * std::size_t{rate} * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.001f * static_cast<float>(i));
  auto track = quillmar::playback_engine::testing::samples_track(samples, channels, rate);
  track->loop_enabled = true;
  track->activated = true;
  ChannelRoutes routes;
  for (std::uint16_t c = 0; c < channels; ++c) routes.push_back(c);
  track->channel_routes.store(pack_channel_routes(routes));
  return track;
}

std::unique_ptr<OutputRenderState> bench_render_state(std::shared_ptr<SharedTrack> track, std::uint16_t channels,
                                                      std::uint32_t period) {
  return std::make_unique<OutputRenderState>(
      std::move(track),
      platform::OutputConfig{.channels = channels, .sample_rate = kRate, .format = platform::SampleFormat::F32,
                             .buffer_frames = period},
      std::make_shared<FastFxRealtimeState>(), std::make_shared<DspRackRealtimeState>(), TransientRealtimeChain());
}

// The calling thread's own CPU time: unlike the wall clock it leaves out the time the
// thread sat preempted, which on a loaded machine dominates the slowest blocks.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The callback's time per device period, as % of the period: mean, p99 and max of the wall
// clock, and p99 of the thread's CPU time, over `blocks` timed callbacks after 200 untimed
// ones; `before` runs untimed ahead of each timed one.
struct CallbackCpu {
  double mean = 0.0, p99 = 0.0, max = 0.0, cpu_mean = 0.0, cpu_p99 = 0.0;
};
CallbackCpu time_callbacks(OutputRenderState& state, std::size_t frames, std::size_t blocks,
                           const std::function<void(std::size_t)>& before = {}) {
  std::vector<float> device(frames * state.device_channels);
  const platform::OutputBlock block{.data = device.data(), .frames = frames, .channels = state.device_channels,
                                    .format = platform::SampleFormat::F32};
  for (int i = 0; i < 200; ++i) render_device_block(block, state);  // warm caches and the stretcher
  const double period = static_cast<double>(frames) / kRate;
  std::vector<double> fractions;
  std::vector<double> cpu_fractions;
  fractions.reserve(blocks);
  cpu_fractions.reserve(blocks);
  for (std::size_t i = 0; i < blocks; ++i) {
    if (before) before(i);
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    render_device_block(block, state);
    cpu_fractions.push_back((thread_cpu_seconds() - cpu_start) / period * 100.0);
    fractions.push_back(std::chrono::duration<double>(Clock::now() - start).count() / period * 100.0);
  }
  CallbackCpu cpu;
  for (double f : fractions) cpu.mean += f;
  cpu.mean /= static_cast<double>(std::max<std::size_t>(fractions.size(), 1));
  for (double f : cpu_fractions) cpu.cpu_mean += f;
  cpu.cpu_mean /= static_cast<double>(std::max<std::size_t>(cpu_fractions.size(), 1));
  cpu.cpu_p99 = percentile(cpu_fractions, 0.99);
  cpu.p99 = percentile(fractions, 0.99);
  cpu.max = percentile(fractions, 1.0);
  return cpu;
}

void callback_cpu(std::size_t blocks) {
  fmt::print("\nrender callback CPU per {}-frame block at {} Hz ({:.3f} ms period)\n", kPeriod, kRate,
             std::chrono::duration<double, std::milli>(kPeriodTime).count());
  fmt::print("{:<9} {:>10} {:>10} {:>10}\n", "channels", "mean %", "p99 %", "max %");
  for (std::uint16_t channels : {std::uint16_t{2}, std::uint16_t{12}}) {
    auto state = bench_render_state(looping_sine_track(channels, kRate), channels, kPeriod);
    const CallbackCpu cpu = time_callbacks(*state, kPeriod, blocks);
    fmt::print("{:<9} {:>10.3f} {:>10.3f} {:>10.3f}\n", channels, cpu.mean, cpu.p99, cpu.max);
  }
}

// One renderer's CPU per 512-frame block of a 48 kHz stereo device, as a fraction of the
// block's period, over the whole callback (renderer choice, pass-through effect stages,
// fades, clamp), for a stereo source looping a 10-second sine.
struct RendererCase {
  const char* name;
  std::uint32_t speed_permille;
  std::uint32_t algorithm;
  bool dragged = false;  // the speed moves every block, as while the speed control is dragged
};

void renderer_cpu(std::size_t blocks, bool realtime) {
  constexpr std::size_t kBlock = 512;
  if (realtime) {
    // Fixed priority 10, as audio servers give their callback threads.
    const sched_param param{.sched_priority = 10};
    const int failed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    fmt::print("\nrenderer timing thread: {}\n", failed == 0 ? "SCHED_FIFO priority 10"
                                                           : fmt::format("SCHED_FIFO refused ({}), normal priority",
                                                                         std::strerror(failed)));
  }
  fmt::print("\nrenderer CPU per {}-frame block, {} Hz stereo device ({:.3f} ms period); goals: plain <= 2 %, "
             "varispeed <= 5 %, pitch-preserving <= 25 %\n",
             kBlock, kRate, 1000.0 * kBlock / kRate);
  fmt::print("  (wall: elapsed time, preemption included; cpu: the thread's own CPU time; make ms: the\n"
             "  callback's state, on the stream thread before the stream starts; speed ms: the speed's\n"
             "  renderer, made by the stream thread once the speed first asks for it)\n");
  fmt::print("{:<17} {:>6} {:>7} {:>8} {:>8} {:>8} {:>8} {:>8} {:>8} {:>8}\n", "renderer", "speed", "source", "mean %",
             "p99 %", "max %", "cpu mean", "cpu p99", "make ms", "speed ms");
  const RendererCase cases[] = {{"plain", 1000, kStretchPitchPreserving},
                                {"varispeed", 500, kStretchVarispeed},
                                {"varispeed", 1500, kStretchVarispeed},
                                {"varispeed", 2000, kStretchVarispeed},
                                {"pitch-preserving", 500, kStretchPitchPreserving},
                                {"pitch-preserving", 1500, kStretchPitchPreserving},
                                {"pitch-preserving", 2000, kStretchPitchPreserving},
                                {"varispeed drag", 2000, kStretchVarispeed, true},
                                {"pitch-pres. drag", 2000, kStretchPitchPreserving, true}};
  for (const std::uint32_t source_rate : {kRate, 44100u}) {
    for (const RendererCase& c : cases) {
      auto track = looping_sine_track(2, source_rate);
      track->speed_permille = c.speed_permille;
      track->stretch_algorithm = c.algorithm;
      const auto made = Clock::now();
      auto state = bench_render_state(track, 2, kBlock);
      const double make_ms = std::chrono::duration<double, std::milli>(Clock::now() - made).count();
      const auto prepared = Clock::now();
      (void)prepare_speed_renderer(*state);
      const double speed_ms = std::chrono::duration<double, std::milli>(Clock::now() - prepared).count();
      const CallbackCpu cpu = time_callbacks(*state, kBlock, blocks, [&](std::size_t i) {
        if (c.dragged) track->speed_permille = c.speed_permille + static_cast<std::uint32_t>(i % 20) * 10;
      });
      fmt::print("{:<17} {:>6.2f} {:>7} {:>8.3f} {:>8.3f} {:>8.3f} {:>8.3f} {:>8.3f} {:>8.2f} {:>8.2f}\n", c.name,
                 c.speed_permille / 1000.0, source_rate, cpu.mean, cpu.p99, cpu.max, cpu.cpu_mean, cpu.cpu_p99,
                 make_ms, speed_ms);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  quillmar::bench::ScratchDir scratch("quillmar-playback-bench");
  quillmar::bench::point_home_into(scratch.path());
  const std::size_t plays = option(argc, argv, "--plays", 200);
  const std::size_t blocks = option(argc, argv, "--blocks", 20000);
  // --renderers-only skips the latency plays (which make files with ffmpeg).
  bool renderers_only = false;
  bool realtime = false;
  for (int i = 1; i < argc; ++i) {
    renderers_only |= std::string_view(argv[i]) == "--renderers-only";
    realtime |= std::string_view(argv[i]) == "--realtime";
  }
  if (!renderers_only) {
    if (int failed = latency(scratch.path(), plays)) return failed;
    callback_cpu(blocks);
  }
  renderer_cpu(std::min<std::size_t>(blocks, 5000), realtime);
  return 0;
}
