// The Reaper exchange through the real companion script: lua5.4 runs it over the tests'
// stub host, which calls its poll at REAPER's deferred rate (every 33 ms), against a
// scoped home and a stand-in "reaper" process.
//
// 1. Ping and spot round trips (request written → verified answer read), p50 and p95,
//    against their floor: one program poll (30 ms) plus one companion cycle (33 ms).
// 2. A batch of 20 files imported one by one (detection, render, conversion to the
//    session's rate, staging, spot), against the same 20 renders alone: the exchange's
//    share of the batch's time.
//
// Run: build/bench/reaper_exchange_bench [--round_trips=60] [--files=20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "core/audio/wav_writer.h"
#include "core/daw_bridges/reaper_commands.h"
#include "core/daw_staging/daw_commands.h"
#include "tests/support/reaper_stand_in.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void write_tone(const fs::path& path, std::size_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * static_cast<float>((i % 200) / 200.0);
  if (!audio_convert::write_wav(path, samples, 48000, 2)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t round_trips = bench::numeric_option(argc, argv, "--round_trips", 60);
  const std::size_t files = bench::numeric_option(argc, argv, "--files", 20);
  bench::ScratchDir scratch("quillmar-reaper-bench");
  bench::point_home_into(scratch.path());
  const fs::path home = scratch.path() / "home";
  fs::create_directories(home);

  testing::ReaperProcessTurn turn;
  testing::ReaperStandIn reaper(home / "REAPER");
  const fs::path media = home / "Project" / "Media";
  fs::create_directories(media);
  testing::ReaperCompanionHost host(
      home, testing::CompanionHostOptions{.sample_rate = 44100, .project_path = media.native(), .interval = "0.033"});

  // Warm: the first exchange makes the folder and the token.
  if (auto warm = reaper_commands::send_reaper_companion_request({"ping"}, 5); !warm) {
    std::fprintf(stderr, "the companion does not answer: %s\n", warm.error().c_str());
    return 1;
  }

  const fs::path library = home / "Library";
  fs::create_directories(library);
  const fs::path one = library / "Spot.wav";
  write_tone(one, 4800);

  std::vector<double> pings, spots;
  for (std::size_t i = 0; i < round_trips; ++i) {
    auto start = Clock::now();
    auto pong = reaper_commands::send_reaper_companion_request({"ping"}, 5);
    pings.push_back(ms_since(start));
    start = Clock::now();
    auto spot = reaper_commands::send_reaper_companion_request({"spot", one.native(), -1, -1.0, 0, "Spot"}, 20);
    spots.push_back(ms_since(start));
    if (!pong || !spot || !spot->ok) {
      std::fprintf(stderr, "round trip %zu failed\n", i);
      return 1;
    }
  }
  const double floor_ms = 30.0 + 1000.0 / 30.0;
  std::printf("round trips through the companion (%zu each, host polling every 33 ms)\n", round_trips);
  std::printf("  ping  p50 %6.1f ms  p95 %6.1f ms\n", percentile(pings, 0.5), percentile(pings, 0.95));
  std::printf("  spot  p50 %6.1f ms  p95 %6.1f ms\n", percentile(spots, 0.5), percentile(spots, 0.95));
  std::printf("  floor (one program poll + one companion cycle) %.1f ms\n", floor_ms);

  // The batch: reversed, so every file is rendered; 48 kHz files into a 44.1 kHz session.
  std::vector<fs::path> sources;
  for (std::size_t i = 0; i < files; ++i) {
    sources.push_back(library / fmt::format("Batch_{:02}.wav", i));
    write_tone(sources.back(), 48000);
  }
  reaper_commands::ReaperImportOptionsDto options;
  options.reverse = true;
  options.track = -1;

  auto start = Clock::now();
  for (const auto& source : sources) {
    daw_commands::DawDragRenderParams params;
    params.path = source.native();
    params.reverse = true;
    params.output_directory = (home / "renders-alone").native();
    if (auto rendered = daw_commands::render_daw_drag_audio_blocking(params, std::nullopt); !rendered) {
      std::fprintf(stderr, "render failed: %s\n", rendered.error().c_str());
      return 1;
    }
  }
  const double renders_ms = ms_since(start);

  // The detection each import runs first (process lookup and a ping), alone.
  start = Clock::now();
  for (std::size_t i = 0; i < files; ++i) {
    if (!reaper_commands::detect_reaper_session().companion_connected) {
      std::fprintf(stderr, "detection lost the companion\n");
      return 1;
    }
  }
  const double detections_ms = ms_since(start);

  start = Clock::now();
  double position = -1.0;
  for (const auto& source : sources) {
    options.position_seconds = position;
    auto imported = reaper_commands::import_to_reaper_blocking(source.native(), options, std::nullopt, std::nullopt);
    if (!imported) {
      std::fprintf(stderr, "import failed: %s\n", imported.error().c_str());
      return 1;
    }
    position = imported->end_position;
  }
  const double batch_ms = ms_since(start);
  std::printf("batch of %zu files (render, conversion to 44.1 kHz, staging, spot each)\n", files);
  std::printf("  renders alone %8.1f ms (%.1f ms a file)\n", renders_ms, renders_ms / static_cast<double>(files));
  std::printf("  whole batch   %8.1f ms (%.1f ms a file)\n", batch_ms, batch_ms / static_cast<double>(files));
  std::printf("  detections alone %5.1f ms a file (process lookup and a ping)\n", detections_ms / static_cast<double>(files));
  std::printf("  beyond the renders: %.1f ms a file, %.0f%% of the batch (detection, conversion, staging, spot)\n",
              (batch_ms - renders_ms) / static_cast<double>(files), 100.0 * (batch_ms - renders_ms) / batch_ms);
  std::printf("  items on the stub timeline: %zu\n", host.project().items.size());
  return 0;
}
