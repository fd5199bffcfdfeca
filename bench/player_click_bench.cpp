// A click on a sound to its first audible frame through the whole window road: the list's
// `play` queues the load (gui/app/player_transport), the backend's worker loads it paused,
// the frame's poll of load outcomes takes the answer and resumes it, and the Linux output as
// a user's program has it (the SDL host: its low-latency period, its device opened by the
// first click, handed on, closed on its own thread; on SDL's pulseaudio driver into a null
// sink of the bench's own PulseAudio, and on its disk driver: bench/sdl_output_rig.h), or
// the fake device pulled at the first period's pace (--output=fake), receives the first
// non-silent block. The window's frame loop is stood in for by a loop that polls the
// outcomes every 0.2 ms, as a window woken by the backend's repaint would.
//
// p50/p95/max over N clicks per format (WAV, MP3, FLAC: ten 3-second files each, and the
// same FLACs with a comment block of a million comments, 11 MB each: "flac-1M"), with
// nothing playing before the click ("idle"), replacing a playing sound ("replacing": the
// old sound's fade-out comes first) and, on SDL, with nothing playing and the device closed
// before the click as 30 s after the last sound ("closed": the click opens it), with the
// part up to the applied load outcome beside it. Goal: p95 ≤ 30 ms idle, ≤ 40 ms replacing.
// What the devices cost to open and close is printed after each output's table.
//
// --busy=N starts N spinning threads beside it (the same cores), as a loaded machine.
//
//   build/bench/player_click_bench [--plays=N] [--busy=N] [--output=pulseaudio,disk,fake]
//                                  [--closed-plays=N (20)]
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/sdl_output_rig.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/playback_manager.h"
#include "core/playback/playback_trace.h"
#include "core/playback/shared_track.h"
#include "core/playback/transport_commands.h"
#include "gui/app/app_state.h"
#include "gui/app/player_transport.h"
#include "gui/backend/backend.h"
#include "platform/audio_output.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/flac_comments.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;
namespace af = quillmar::testing::audio_files;

constexpr std::uint32_t kRate = 48000;
// The period the Linux output opens a device with first (where its server keeps up).
constexpr std::size_t kPeriod = platform::kFirstPeriodFrames;
constexpr auto kPeriodTime = std::chrono::nanoseconds(1'000'000'000LL * kPeriod / kRate);
constexpr std::size_t kFilesPerFormat = 10;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

std::shared_ptr<playback_engine::SharedTrack> active_track(playback_engine::PlaybackManager& manager) {
  std::lock_guard lock(manager.active_mutex);
  return manager.active ? manager.active->track() : nullptr;
}

// Ten files per format, as list rows: WAV first, then MP3, then FLAC, then the FLACs with a
// million comments.
bool write_files(const std::filesystem::path& dir, std::vector<std::vector<std::string>>& formats) {
  formats.assign(4, {});
  const std::string flood = testing::comment_block_body(testing::flood_comments(1'000'000), 1'000'000);
  for (std::size_t i = 0; i < kFilesPerFormat; ++i) {
    const auto wav = dir / fmt::format("tone{}.wav", i);
    af::write_pcm16_wav(wav, 3 * kRate, 2);
    formats[0].push_back(wav.string());
    for (const auto& [f, ext] : {std::pair{1, "mp3"}, {2, "flac"}}) {
      const auto encoded = dir / fmt::format("tone{}.{}", i, ext);
      if (auto error = af::ffmpeg({"-i", wav.string(), encoded.string()}); !error.empty()) {
        fmt::print(stderr, "ffmpeg failed: {}\n", error);
        return false;
      }
      formats[f].push_back(encoded.string());
    }
    const auto flooded = dir / fmt::format("tone{}-comments.flac", i);
    std::ofstream(flooded, std::ios::binary) << testing::flac_with_comment_block(af::read_bytes(formats[2].back()), flood);
    formats[3].push_back(flooded.string());
  }
  return true;
}

struct Heard {
  double total_ms = 0.0;   // click to the first audible block
  double loaded_ms = 0.0;  // click to the load outcome applied (the file loaded, paused)
};

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// One click on `row`: when the device hears it, or none.
std::optional<Heard> click(app::QuillmarApp& app, std::size_t row) {
  auto& manager = *app.backend->core().playback;
  const auto start = Clock::now();
  app::play(app, row);
  const auto deadline = start + std::chrono::seconds(2);
  std::shared_ptr<playback_engine::SharedTrack> heard;
  std::optional<double> loaded_ms;
  while (Clock::now() < deadline) {
    app::poll_load_outcomes(app);  // the frame's preview-load step
    if (!app.player.transport.pending_load_path && app.player.transport.is_playing) {
      if (!loaded_ms) loaded_ms = ms_since(start);
      auto track = active_track(manager);
      if (track && track->source_path == app.list.rows[row].path && track->output_peak_bits.load() != 0) {
        heard = std::move(track);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!heard) return std::nullopt;
  return Heard{ms_since(start), loaded_ms.value_or(0.0)};
}

// The periods the clicks' streams ran at and whether each found its device open (the
// playback trace's "stream.config" lines).
void print_streams() {
  (void)diagnostic_log_commands::flush_async_log_writer(std::chrono::seconds(5));
  const auto logs = diagnostic_log_commands::diagnostic_logs_dir();
  if (!logs) return;
  std::ifstream in(*logs / playback_engine::kAudioTraceFileName);
  std::map<std::string, std::size_t> periods;
  std::size_t handed_on = 0, opened = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" event=stream.config ") == std::string::npos) continue;
    const auto at = line.find(" buffer_size=");
    ++periods[line.substr(at + 13, line.find(' ', at + 13) - at - 13)];
    (line.find(" device_was_open=true") != std::string::npos ? handed_on : opened) += 1;
  }
  std::string text;
  for (const auto& [period, count] : periods) text += fmt::format(" {} frames × {}", period, count);
  fmt::print("the streams' device periods:{}; {} streams found their device open, {} opened it\n", text, handed_on,
             opened);
}

void stop_playing(app::QuillmarApp& app) {
  (void)playback_engine::audio_stop(*app.backend->core().playback);
  app.player.transport.loaded_path.reset();
  app.player.transport.is_playing = false;
}

// What a click meets: nothing playing, a playing sound, or nothing playing and the device
// closed (as 30 s after the last sound).
enum class Meets { Idle, Replacing, Closed };
constexpr const char* meets_name(Meets m) {
  return m == Meets::Idle ? "idle" : m == Meets::Replacing ? "replacing" : "closed";
}

// The table of one output; false when the backend could not be made.
bool run_output(const bench::SdlOutputRig& output, const std::vector<std::vector<std::string>>& formats,
                std::size_t plays, std::size_t closed_plays, std::size_t busy) {
  platform::AudioDevice device;
  device.name = "Bench";
  device.default_output = platform::OutputConfig{.channels = 2, .sample_rate = kRate,
                                                 .format = platform::SampleFormat::F32, .buffer_frames = 0};
  std::shared_ptr<platform::FakeAudioHost> fake;
  std::shared_ptr<platform::AudioHost> host = output.host();
  if (output.is_fake()) {
    fake = std::make_shared<platform::FakeAudioHost>(std::vector<platform::AudioDevice>{device});
    fake->keep_recording(false);
    host = fake;
  }
  backend::BackendOptions options;
  options.playback.host = host;
  options.spawn_disk_keepalive = [](auto, auto) {};
  auto built = backend::Backend::create(std::move(options));
  if (!built) {
    fmt::print(stderr, "no backend: {}\n", built.error());
    return false;
  }
  app::QuillmarApp app;
  app.backend = std::move(*built);

  std::atomic<bool> stop{false};
  std::thread pump([&] {
    if (!fake) return;
    auto next = Clock::now();
    while (!stop.load()) {
      fake->render(1);
      next += kPeriodTime;
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<std::thread> spinners;
  for (std::size_t i = 0; i < busy; ++i) {
    spinners.emplace_back([&stop] {
      volatile std::uint64_t spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }

  fmt::print("\n==== {}\n", output.describe());
  fmt::print("click to first audible frame through the window road, {} clicks per format and case, {} busy threads; "
             "outcomes polled every 0.2 ms; the machine's load {}\n",
             plays, busy, bench::load_average_text());
  fmt::print("{:<8} {:<10} {:>9} {:>9} {:>9} {:>7} {:>15}\n", "format", "case", "p50 ms", "p95 ms", "max ms", "errors",
             "loaded p50/p95");
  const char* names[] = {"wav", "mp3", "flac", "flac-1M"};
  std::vector<Meets> cases{Meets::Idle, Meets::Replacing};
  if (!output.is_fake()) cases.push_back(Meets::Closed);
  for (std::size_t f = 0; f < formats.size(); ++f) {
    app.list.rows.assign(formats[f].size(), db::AssetRowDto{});
    for (std::size_t i = 0; i < formats[f].size(); ++i) app.list.rows[i].path = formats[f][i];
    for (const Meets meets : cases) {
      std::vector<double> ms;
      std::vector<double> loaded;
      std::size_t errors = 0;
      // Each "closed" click opens a device, whose second period a PulseAudio null sink
      // serves up to 2 s later (it sleeps in 2-second blocks while no stream plays): fewer.
      const std::size_t clicks = meets == Meets::Closed ? std::min(plays, closed_plays) : plays;
      for (std::size_t i = 0; i < clicks; ++i) {
        if (meets != Meets::Replacing) stop_playing(app);
        if (meets == Meets::Closed) host->close_idle_devices();
        const auto heard = click(app, i % formats[f].size());
        if (heard) {
          ms.push_back(heard->total_ms);
          loaded.push_back(heard->loaded_ms);
        } else {
          ++errors;
        }
      }
      fmt::print("{:<8} {:<10} {:>9.2f} {:>9.2f} {:>9.2f} {:>7} {:>7.2f}/{:<7.2f}\n", names[f], meets_name(meets),
                 percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0), errors, percentile(loaded, 0.5),
                 percentile(loaded, 0.95));
    }
  }
  stop_playing(app);
  stop = true;
  pump.join();
  for (auto& spinner : spinners) spinner.join();
  print_streams();
  if (!output.is_fake()) {
    fmt::print("{}\n", bench::device_counts_text(*host));
    if (output.name() == "pulseaudio") fmt::print("PulseAudio logged {} underruns\n", output.server_underruns());
  }
  fmt::print("the machine's load at the end: {}\n", bench::load_average_text());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t plays = bench::numeric_option(argc, argv, "--plays", 60);
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 0);
  bench::ScratchDir scratch("player-click-bench");
  bench::point_home_into(scratch.path());
  std::vector<std::vector<std::string>> formats;
  if (!write_files(scratch.path(), formats)) return 1;
  const auto outputs = bench::output_list(argc, argv);
  if (outputs.size() > 1) {
    // One process per output: the backend's threads may hold the SDL host a moment past the
    // backend, and SDL's audio keeps the driver it was first started with while a host lives.
    std::string rest;
    for (int i = 1; i < argc; ++i) {
      if (!std::string_view(argv[i]).starts_with("--output=")) rest += fmt::format(" '{}'", argv[i]);
    }
    int failed = 0;
    for (const std::string& name : outputs) {
      std::fflush(stdout);
      failed |= std::system(fmt::format("'{}' --output={}{}", argv[0], name, rest).c_str());
    }
    return failed == 0 ? 0 : 1;
  }
  for (const std::string& name : outputs) {
    auto output = bench::SdlOutputRig::make(name, "player_click_bench");
    if (!output) continue;
    if (!run_output(*output, formats, plays, bench::numeric_option(argc, argv, "--closed-plays", 20), busy)) return 1;
  }
  return 0;
}
