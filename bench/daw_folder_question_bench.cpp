// The player panel's DAW-folder question, asked every 2 s for 60 s (a fake detector that
// answers after 50 ms), against the same 60 s with the question off: the process's CPU time
// (all threads) and the threads created in each, while a frame loop polls at 60 Hz as the
// window does. Goal: CPU ratio ≤ 1.1 and no thread per question (the questions share one
// standing worker). The CPU of either phase is a tenth of a second, so machine noise moves
// one pair's ratio by several per cent: --rounds=N alternates N pairs and adds them up.
// --interval_ms and --detector_ms change the spacing (2000) and the detector's wait (50), to
// see the cost of one question among many.
// Run: build/bench/daw_folder_question_bench [--seconds=60] [--rounds=1]
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "gui/backend/backend.h"
#include "platform/audio_output.h"

namespace {
std::atomic<std::uint64_t> g_threads_created{0};
}  // namespace

// Every thread of the process starts here (std::thread included), so the bench counts them.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
  g_threads_created.fetch_add(1);
  return real(thread, attr, start, arg);
}

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Phase {
  double cpu = 0;
  std::uint64_t threads = 0;
  int asked = 0;
  int answered = 0;
};

// One phase of the frame loop: 60 frames a second, each draining the backend's events and,
// with the question on, asking it when none is running and 2 s have passed since the last.
Phase run_phase(backend::Backend& b, std::chrono::seconds length, std::chrono::milliseconds interval, bool ask) {
  Phase phase;
  const double cpu_before = cpu_seconds();
  const std::uint64_t threads_before = g_threads_created.load();
  const auto start = Clock::now();
  std::optional<Clock::time_point> last_asked;
  std::optional<backend::Rx<Result<backend::DawFolderOutcome>>> waiting;
  auto next_frame = start;
  while (Clock::now() - start < length) {
    (void)b.poll_updates();
    if (ask) {
      if (waiting) {
        auto answer = waiting->try_recv();
        if (answer || answer.error() != RecvError::Empty) {
          waiting.reset();
          ++phase.answered;
        }
      }
      const auto now = Clock::now();
      if (!waiting && (!last_asked || now - *last_asked > interval)) {
        waiting = b.spawn_daw_folder("resolve");
        last_asked = now;
        ++phase.asked;
      }
    }
    next_frame += std::chrono::microseconds(16'667);
    std::this_thread::sleep_until(next_frame);
  }
  phase.cpu = cpu_seconds() - cpu_before;
  phase.threads = g_threads_created.load() - threads_before;
  return phase;
}

}  // namespace

int main(int argc, char** argv) {
  const auto seconds = std::chrono::seconds(bench::numeric_option(argc, argv, "--seconds", 60));
  bench::ScratchDir scratch("daw-folder-question-bench");
  bench::point_home_into(scratch.path());

  backend::BackendOptions options;
  options.playback.host = std::make_shared<platform::FakeAudioHost>();
  options.spawn_disk_keepalive = [](auto, auto) {};
  backend::DawDetectors detectors = backend::default_daw_detectors();
  const auto detector_wait = std::chrono::milliseconds(bench::numeric_option(argc, argv, "--detector_ms", 50));
  const auto interval = std::chrono::milliseconds(bench::numeric_option(argc, argv, "--interval_ms", 2000));
  detectors.resolve = [detector_wait]() -> Result<nlohmann::json> {
    std::this_thread::sleep_for(detector_wait);
    return nlohmann::json{{"companion_connected", true}, {"audio_dir", "/Media"}, {"audio_track_count", 4},
                          {"page", "edit"}};
  };
  options.daw_detectors = std::move(detectors);
  auto built = backend::Backend::create(std::move(options));
  if (!built) {
    std::fprintf(stderr, "backend: %s\n", built.error().c_str());
    return 1;
  }
  // Let the post-start-up work end before anything is counted.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  const std::size_t rounds = std::max<std::size_t>(1, bench::numeric_option(argc, argv, "--rounds", 1));
  Phase off_total;
  Phase on_total;
  const auto add = [](Phase& total, const Phase& p) {
    total.cpu += p.cpu;
    total.threads += p.threads;
    total.asked += p.asked;
    total.answered += p.answered;
  };
  fmt::print("round  phase         seconds  cpu_s    threads_created  questions  answers\n");
  for (std::size_t round = 1; round <= rounds; ++round) {
    const Phase off = run_phase(**built, seconds, interval, false);
    const Phase on = run_phase(**built, seconds, interval, true);
    for (const auto& [name, p] : {std::pair{"question off", off}, std::pair{"question on ", on}}) {
      fmt::print("{:5}  {}  {:7}  {:7.3f}  {:15}  {:9}  {:7}\n", round, name, seconds.count(), p.cpu, p.threads,
                 p.asked, p.answered);
    }
    add(off_total, off);
    add(on_total, on);
  }
  fmt::print("cpu ratio on/off over {} round(s): {:.3f} (goal <= 1.1); threads per question: {:.3f}\n", rounds,
             off_total.cpu > 0 ? on_total.cpu / off_total.cpu : 0.0,
             on_total.asked > 0 ? static_cast<double>(on_total.threads) / on_total.asked : 0.0);
  built->reset();
  return 0;
}
