// Position-event cadence: the emitter of one playing track reports every 50 ms; this takes
// the arrival times of its "quillmar-playback-position" events at the GUI's receiving end
// and prints the intervals' p50, p95 and max, and how far p95 lies from 50 ms (goal: within
// 10 ms). Optional busy threads load the machine the way decoding and rendering do.
//
//   build/bench/position_events_bench [--events=N] [--busy=N]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/position_events.h"
#include "core/playback/shared_track.h"

namespace {

using namespace quillmar;
using namespace quillmar::playback_engine;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t events = std::max<std::size_t>(bench::numeric_option(argc, argv, "--events", 400), 3);
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 0);
  // The throttled "play.position" log line goes to a throw-away home, not the user's.
  bench::ScratchDir scratch("quillmar-position-bench");
  bench::point_home_into(scratch.path());

  std::atomic<bool> stop_busy{false};
  std::vector<std::thread> load;
  for (std::size_t i = 0; i < busy; ++i) {
    load.emplace_back([&] {
      volatile double x = 1.0;
      while (!stop_busy.load(std::memory_order_relaxed)) x = std::sqrt(x + 1.0);
    });
  }

  streaming_pcm::StreamingPcmBuffer ring({.total_frames = 48000 * 600, .sample_rate = 48000, .channels = 2}, 1);
  auto track = std::make_shared<SharedTrack>(ring);
  track->sample_rate = 48000;
  auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
  auto app = app_runtime::AppHandle::builder().event_sink(std::move(sender)).build();
  start_position_emitter(app, track, 1);

  std::vector<Clock::time_point> arrivals;
  while (arrivals.size() < events) {
    if (receiver.recv_timeout(std::chrono::seconds(2))) arrivals.push_back(Clock::now());
    track->position_frames.fetch_add(2400);
  }
  track->stopped = true;
  while (running_position_emitters() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop_busy = true;
  for (auto& t : load) t.join();

  std::vector<double> intervals;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    intervals.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
  }
  const auto [p50, p95] = bench::percentiles(intervals);
  const double worst = *std::max_element(intervals.begin(), intervals.end());
  std::vector<double> deviation;
  for (double v : intervals) deviation.push_back(std::abs(v - 50.0));
  const double p95_dev = bench::percentiles(deviation).p95;
  fmt::print("position events: {} intervals, busy threads {}\n", intervals.size(), busy);
  fmt::print("interval ms: p50 {:.3f}  p95 {:.3f}  max {:.3f}\n", p50, p95, worst);
  fmt::print("|interval - 50 ms| p95: {:.3f} ms  (goal <= 10 ms: {})\n", p95_dev, p95_dev <= 10.0 ? "met" : "MISSED");
  diagnostic_log_commands::flush_async_log_writer(std::chrono::seconds(5));
  return 0;
}
