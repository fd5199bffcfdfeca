// The list rows' waveforms while the list scrolls: a library of 20,000 catalogued sounds
// with a cold waveform cache (nothing stored yet), the visible rows of a 900-point list
// (30 rows) scrolled at a steady speed by wheel steps, frames at 60 per second. Each frame
// does what the results list and the frame loop do with the row waveform cache: every
// visible row asks for its waveform, the cache is pumped, and every ready envelope is fitted
// to the row's 200-pixel waveform cell. Goals: every visible row's envelope within 250 ms
// of the row appearing (p95), and the frame's CPU for this work within 4 ms (p95).
//
//   build/bench/list_waveform_scroll_bench [--rows=20000] [--scroll-rows=900]
//       [--rows-per-second=12] [--seconds=3] 2>/dev/null
//
// Only the files the scroll passes get audio (`--seconds` long, 48 kHz stereo 24-bit WAV);
// the other rows are catalogue rows. A row that leaves the view before its envelope came
// counts as a miss (an unbounded wait in the p95). The frame CPU is this thread's CPU time
// (CLOCK_THREAD_CPUTIME_ID): the decodes run on the cache's own workers.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "core/audio/wav_writer.h"
#include "core/catalogue/file_signatures.h"
#include "core/db/app_db.h"
#include "core/roots/portable_path_resolver.h"
#include "gui/backend/backend_list_pictures.h"
#include "gui/backend/repaint.h"
#include "gui/models/list_waveform_cache.h"
#include "tests/support/library_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kVisibleRows = 30;
constexpr std::size_t kCellPixels = 200;
constexpr auto kFrame = std::chrono::microseconds(16'667);
constexpr auto kWheelStep = std::chrono::milliseconds(100);

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

void write_tone(const fs::path& path, std::size_t index, std::uint32_t seconds) {
  auto writer = audio_convert::create_pcm24_wav_writer(path, 48000, 2);
  if (!writer) {
    fmt::print(stderr, "write {}: {}\n", path.string(), writer.error());
    std::exit(1);
  }
  const double pitch = 110.0 + static_cast<double>(index % 40) * 20.0;
  const std::size_t frames = std::size_t{48000} * seconds;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const double envelope = 0.2 + 0.8 * std::fabs(std::sin(3.0 * static_cast<double>(frame) / 48000.0));
    const auto sample = static_cast<float>(0.5 * envelope * std::sin(2.0 * M_PI * pitch * frame / 48000.0));
    (void)audio_convert::write_pcm24_sample(*writer, sample);
    (void)audio_convert::write_pcm24_sample(*writer, sample);
  }
  if (auto done = audio_convert::finalize_wav_writer(std::move(*writer)); !done) {
    fmt::print(stderr, "finish {}: {}\n", path.string(), done.error());
    std::exit(1);
  }
}

// `rows` catalogued sounds in `folder`/sfx, the first `audio_rows` of them real tones of
// `seconds`; their paths in row order.
std::vector<std::string> build_library(db::AppDb& library, const fs::path& folder, std::size_t rows, std::size_t audio_rows,
                                       std::uint32_t seconds) {
  fs::create_directories(folder / "sfx");
  std::vector<std::string> paths;
  paths.reserve(rows);
  const auto built = Clock::now();
  (void)library.with_connection([](const db::Connection& conn) { return conn.exec("BEGIN"); });
  for (std::size_t i = 0; i < rows; ++i) {
    const fs::path file = folder / "sfx" / fmt::format("take_{:05}.wav", i);
    quillmar::testing::AssetColumns columns;
    if (i < audio_rows) {
      write_tone(file, i, seconds);
      const auto signature = db::file_signature(file);
      columns = {{"file_size", std::to_string(signature->file_size)},
                 {"file_mtime", std::to_string(signature->file_mtime)}};
    }
    quillmar::testing::insert_asset_row(library, fmt::format("asset-{}", i), file.string(), columns);
    paths.push_back(file.string());
  }
  (void)library.with_connection([](const db::Connection& conn) { return conn.exec("COMMIT"); });
  fmt::print("library: {} rows, {} with {} s of audio, built in {:.1f} s\n", rows, audio_rows, seconds,
             std::chrono::duration<double>(Clock::now() - built).count());
  return paths;
}

// The run's figures and whether the goals were met.
void report(std::optional<double> first_screen_ms, std::size_t scroll_rows, std::size_t rows_per_second, double scrolled_s,
            const std::vector<double>& waits_ms, const std::vector<double>& with_misses, std::size_t misses,
            const std::vector<double>& frame_cpu_ms) {
  fmt::print("first screen ({} rows) filled after {:.0f} ms, before the scroll\n", kVisibleRows, first_screen_ms.value_or(-1));
  fmt::print("scroll: {} rows at {} rows/s (wheel step every {} ms), {:.1f} s, {} frames\n", scroll_rows,
             rows_per_second, kWheelStep.count(), scrolled_s, frame_cpu_ms.size());
  fmt::print("row envelope after appearing: p50 {:.0f} ms, p95 {:.0f} ms, max {:.0f} ms; {} rows filled, {} left the view unfilled\n",
             percentile(with_misses, 0.50), percentile(with_misses, 0.95),
             waits_ms.empty() ? 0.0 : *std::max_element(waits_ms.begin(), waits_ms.end()), waits_ms.size(), misses);
  fmt::print("frame CPU (requests, pump, fitting): p50 {:.3f} ms, p95 {:.3f} ms, max {:.3f} ms\n",
             percentile(frame_cpu_ms, 0.50), percentile(frame_cpu_ms, 0.95),
             *std::max_element(frame_cpu_ms.begin(), frame_cpu_ms.end()));
  fmt::print("goals: p95 ≤ 250 ms {}, frame CPU p95 ≤ 4 ms {}\n", percentile(with_misses, 0.95) <= 250.0 ? "met" : "MISSED",
             percentile(frame_cpu_ms, 0.95) <= 4.0 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = bench::numeric_option(argc, argv, "--rows", 20'000);
  const std::size_t scroll_rows = std::min(bench::numeric_option(argc, argv, "--scroll-rows", 900), rows);
  const std::size_t rows_per_second = std::max<std::size_t>(bench::numeric_option(argc, argv, "--rows-per-second", 12), 1);
  const auto seconds = static_cast<std::uint32_t>(bench::numeric_option(argc, argv, "--seconds", 3));

  bench::ScratchDir dir("quillmar-list-waveform-scroll");
  bench::point_home_into(dir.path());
  auto opened = db::AppDb::open_at(dir.path() / "lib.db");
  auto resolver = portable_paths::PortablePathResolver::open_at(dir.path() / "root-bindings.json");
  if (!opened || !resolver) {
    fmt::print(stderr, "cannot open the library\n");
    return 1;
  }
  std::shared_ptr<db::AppDb> library = *opened;
  const std::size_t audio_rows = std::min(rows, scroll_rows + kVisibleRows);
  const std::vector<std::string> paths = build_library(*library, dir.path(), rows, audio_rows, seconds);

  backend::CoreHandles core;
  core.db = library;
  core.path_resolver = *resolver;
  core.repaint = std::make_shared<backend::NoRepaint>();
  core.clock = std::make_shared<clock::SystemSteadyClock>();
  list_engine::WaveformCache cache(backend::list_waveform_services(core));

  // The index is ready once the list shows; the first 500 ms it counts as busy, as at start.
  std::unordered_map<std::size_t, Clock::time_point> appeared;  // shown, envelope not yet drawn
  std::vector<char> counted(rows, 0);                             // filled or missed once
  std::vector<double> waits_ms;
  std::size_t misses = 0;
  std::vector<double> frame_cpu_ms;
  const auto start = Clock::now();
  auto next_wheel = start;
  double top = 0.0;
  std::size_t shown_first = 0;
  std::size_t shown_last = kVisibleRows;
  const double end_top = static_cast<double>(scroll_rows);
  auto frame_at = start;
  std::optional<double> first_screen_ms;
  bool settled = false;
  while (!settled) {
    const auto now = Clock::now();
    const double cpu_before = quillmar::bench::thread_cpu_ms();
    if (now - start > std::chrono::milliseconds(500)) cache.set_index_busy(false);
    // The first screen fills before the user starts to scroll (reported on its own).
    if (!first_screen_ms && appeared.empty() && frame_cpu_ms.size() > 1) {
      first_screen_ms = std::chrono::duration<double, std::milli>(now - start).count();
      waits_ms.clear();
      next_wheel = now;
    }
    if (first_screen_ms && top < end_top && now >= next_wheel) {
      // A wheel step: the view moves on by what the steady speed covers in one step.
      top = std::min(end_top, top + static_cast<double>(rows_per_second) * std::chrono::duration<double>(kWheelStep).count());
      cache.notify_scroll_input();
      next_wheel += kWheelStep;
    }
    const auto first = static_cast<std::size_t>(top);
    const std::size_t last = std::min(rows, first + kVisibleRows);
    for (std::size_t row = shown_first; row < std::min(first, shown_last); ++row) {
      // Left the view unfilled.
      if (appeared.erase(row) > 0) {
        ++misses;
        counted[row] = 1;
      }
    }
    for (std::size_t row = first; row < last; ++row) {
      if (!counted[row]) appeared.try_emplace(row, now);
      cache.request_with_scroll_policy(paths[row]);
    }
    cache.pump();
    std::size_t drawn = 0;
    for (std::size_t row = first; row < last; ++row) {
      if (auto envelope = cache.ready_envelope(paths[row])) {
        drawn += list_engine::aggregate_envelope(*envelope, kCellPixels).size();
        if (auto found = appeared.find(row); found != appeared.end()) {
          waits_ms.push_back(std::chrono::duration<double, std::milli>(now - found->second).count());
          appeared.erase(found);
          counted[row] = 1;
        }
      }
    }
    benchmark::DoNotOptimize(drawn);
    frame_cpu_ms.push_back(quillmar::bench::thread_cpu_ms() - cpu_before);
    shown_first = first;
    shown_last = last;
    settled = top >= end_top && appeared.empty();
    if (now - start > std::chrono::seconds(600)) break;
    frame_at += kFrame;
    std::this_thread::sleep_until(frame_at);
  }
  misses += appeared.size();
  std::vector<double> with_misses = waits_ms;
  with_misses.insert(with_misses.end(), misses, std::numeric_limits<double>::infinity());
  const double scrolled_s = std::chrono::duration<double>(Clock::now() - start).count();
  report(first_screen_ms, scroll_rows, rows_per_second, scrolled_s, waits_ms, with_misses, misses, frame_cpu_ms);
  return 0;
}
