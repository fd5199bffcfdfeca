#pragma once
// What the benches of the real window share (window_road_bench, sign_in_window_bench,
// click_to_sound_bench, rack_road_bench): a folder in memory for the frame dumps, the
// machine's load, the wait for an idle window, the figures' line, and the signals that stop
// a run. The window itself is driven by the journeys' harness.
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/journey/support/journey.h"

namespace quillmar::bench {

// A 60 Hz screen's frame interval, which the window's swap (interval 1) paces it at.
inline constexpr double kFrameIntervalMs = 1000.0 / 60.0;

// "p50 / p95 (min–max)".
inline std::string figures_text(const std::vector<double>& samples) {
  if (samples.empty()) return "-";
  const Figures f = percentiles(samples);
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  return fmt::format("{:.1f} / {:.1f} ({:.1f}\u2013{:.1f})", f.p50, f.p95, *low, *high);
}

// A folder in memory for the window's frame dumps, removed at the end: the window replaces
// its dump after every frame, and on a busy disk a rename over the last one sometimes waits
// tens of milliseconds, which a user's window never spends. Empty where /dev/shm is missing.
class MemoryFolder {
 public:
  MemoryFolder() {
    std::string pattern = "/dev/shm/window-road-bench-XXXXXX";
    if (std::filesystem::is_directory("/dev/shm") && mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~MemoryFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;
  std::optional<std::filesystem::path> file(std::string_view name) const {
    if (path_.empty()) return std::nullopt;
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// The machine's load averages over 1, 5 and 15 minutes, as `uptime` prints them.
inline std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return fmt::format("{}, {}, {} ({} cores)", one, five, fifteen, std::thread::hardware_concurrency());
}

// Waits until the window has drawn nothing for `quiet`: the frames the last step's input
// asked for are done, so the timed input meets an idle window, as a user's key or click
// does (a hand holds a key or a button down for longer than a frame or two). Whether it
// went quiet within `patience` (a window that keeps drawing is met as it is).
// (A frame being drawn shows only once it is done, so `quiet` is longer than a slow frame.)
inline bool wait_until_idle(testing::journey::Journey& window,
                            std::chrono::milliseconds quiet = std::chrono::milliseconds(100),
                            std::chrono::milliseconds patience = std::chrono::seconds(3)) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    const std::uint64_t last = window.frame().frame;
    if (window.try_wait_until([last](const testing::FrameDump& f) { return f.frame > last; }, quiet) == nullptr) {
      return true;
    }
  }
  return false;
}

// Whether this program was built with the test hooks the window benches read the frames
// through (each bench is a program of its own, built with its own definitions); says so
// when not.
inline bool has_test_hooks(std::string_view program) {
#ifdef QUILLMAR_TEST_HOOKS
  (void)program;
  return true;
#else
  std::fprintf(stderr, "%.*s: needs a build with -DQUILLMAR_TEST_HOOKS=ON (the window's frame dump)\n",
               static_cast<int>(program.size()), program.data());
  return false;
#endif
}

// SIGINT and SIGTERM set `stop`, on a thread of their own, so a run ends its window and its
// servers on its way out instead of leaving them behind. Call it before any other thread.
inline void stop_on_signals(std::atomic<bool>& stop) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, &stop] {
    int got = 0;
    if (sigwait(&signals, &got) == 0) stop.store(true);
  }).detach();
}

// A window that ended with another code than 0: the code and the end of what it wrote.
inline void print_bad_exit(const testing::journey::Exit& exit, std::string_view indent = "  ") {
  if (exit.exit_code == 0) return;
  const std::string tail = exit.output.size() > 3000 ? exit.output.substr(exit.output.size() - 3000) : exit.output;
  std::printf("%.*sthe window ended with %d; its output ended:\n%s\n", static_cast<int>(indent.size()), indent.data(),
              exit.exit_code, tail.c_str());
}

}  // namespace quillmar::bench
