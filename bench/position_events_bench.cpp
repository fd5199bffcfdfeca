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

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/position_events.h"
#include "core/playback/shared_track.h"

namespace {

using namespace quillmar;
using namespace quillmar::playback_engine;
using Clock = std::chrono::steady_clock;

std::size_t option(int argc, char** argv, std::string_view name, std::size_t fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      return std::stoul(std::string(arg.substr(name.size() + 1)));
    }
  }
  return fallback;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t events = std::max<std::size_t>(option(argc, argv, "--events", 400), 3);
  const std::size_t busy = option(argc, argv, "--busy", 0);
  // The throttled "play.position" log line goes to a throw-away home, not the user's.
  const auto home = std::filesystem::temp_directory_path() / fmt::format("quillmar-position-bench-{}", ::getpid());
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) ::unsetenv(name);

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
  track->total_frames = 48000 * 600;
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
  const double p50 = percentile(intervals, 0.50), p95 = percentile(intervals, 0.95);
  const double worst = *std::max_element(intervals.begin(), intervals.end());
  std::vector<double> deviation;
  for (double v : intervals) deviation.push_back(std::abs(v - 50.0));
  const double p95_dev = percentile(deviation, 0.95);
  fmt::print("position events: {} intervals, busy threads {}\n", intervals.size(), busy);
  fmt::print("interval ms: p50 {:.3f}  p95 {:.3f}  max {:.3f}\n", p50, p95, worst);
  fmt::print("|interval - 50 ms| p95: {:.3f} ms  (goal <= 10 ms: {})\n", p95_dev, p95_dev <= 10.0 ? "met" : "MISSED");
  diagnostic_log_commands::flush_async_log_writer(std::chrono::seconds(5));
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return 0;
}
