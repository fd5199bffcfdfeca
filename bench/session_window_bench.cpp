// The library session document at its limits (64 tabs, each with 10,000 selected and
// 10,000 collapsed paths, 200 history entries: some 63 MB) as the window writes and reads
// it: the debounced flush that stores it, and the install of a library's stored session
// after a switch (the text as the switch's worker read it). Each is timed from the GUI
// thread's first step to the moment it is done (the text in the library; the tabs
// installed and the first page shown with the selection restored), and every GUI-thread
// step on the way is timed too: the longest is the stall a user feels (goal: 4 ms), shown
// beside its CPU time (the step's own work, without the waits a busy machine adds). The
// same work done in place on the calling thread, as before, is timed beside it.
//
//   build/bench/session_window_bench [--reps=N] [--paths=N] [--busy=N] 2>/dev/null
//
// --busy=N runs N threads spinning beside the window (bench/busy_threads.h) for the figure
// with a busy machine; under `taskset -c 0,1` they share those two cores with it.
//
// With QUILLMAR_BENCH_STEPS=1 every GUI-thread step over the goal is named on stderr.
//
// HOME and the XDG folders point into a scratch folder, where the backend opens a new
// library.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "bench/session_fixture.h"
#include "core/annotations/ui_tree_state.h"
#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/app/frame_steps.h"
#include "gui/app/session_flush.h"
#include "gui/app/session_io.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_session_io.h"
#include "gui/models/session_state.h"
#include "platform/audio_output.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

constexpr double kGoalMs = 4.0;

class QuietRepaint final : public backend::RepaintHandle {
 public:
  void request_repaint() override { count.fetch_add(1, std::memory_order_relaxed); }
  void request_repaint_after(std::chrono::milliseconds) override {}
  std::atomic<std::uint64_t> count{0};
};

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The calling thread's CPU time: a step's own work, whatever else the machine runs.

// The window headless: the phases that take background answers, each timed.
struct Window {
  app::QuillmarApp app;
  QuietRepaint repaint;
  std::shared_ptr<clock::ManualSteadyClock> clock = std::make_shared<clock::ManualSteadyClock>();
  double longest_step_ms = 0.0;

  double longest_step_cpu_ms = 0.0;

  template <typename Step>
  void step(Step&& run, const char* name = "frame") {
    const auto start = Clock::now();
    const double cpu_start = quillmar::bench::thread_cpu_ms();
    run();
    const double took = ms_since(start);
    const double cpu = quillmar::bench::thread_cpu_ms() - cpu_start;
    longest_step_cpu_ms = std::max(longest_step_cpu_ms, cpu);
    if (std::getenv("QUILLMAR_BENCH_STEPS") != nullptr && took > kGoalMs) {
      std::fprintf(stderr, "step %s %.1f ms (CPU %.1f ms)\n", name, took, cpu);
    }
    longest_step_ms = std::max(longest_step_ms, took);
  }
  void frame() {
    app::FrameContext context{repaint, clock->now()};
    step([&] { app::poll_database_switch(app, context); }, "switch poll");
    step([&] { app::poll_list_pages(app, context); }, "pages");
    step([&] { app::poll_flush_and_transfers(app, context); }, "flush and session polls");
  }
  // Frames 1 ms apart until `done`.
  template <typename Done>
  void frames_until(Done&& done) {
    while (!done()) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool page_shown() { return !app.list.page_loading && !app.jobs.page_rx && !app.road.pending_session_restore; }
};

struct Run {
  double total_ms = 0.0;
  double longest_step_ms = 0.0;
  double longest_step_cpu_ms = 0.0;
};

void print(std::string_view what, const std::vector<Run>& runs) {
  std::vector<double> totals, steps, cpu;
  for (const auto& r : runs) {
    totals.push_back(r.total_ms);
    steps.push_back(r.longest_step_ms);
    cpu.push_back(r.longest_step_cpu_ms);
  }
  const auto t = bench::percentiles(totals);
  const auto s = bench::percentiles(steps);
  const auto c = bench::percentiles(cpu);
  std::printf("%-30s total p50 %7.0f p95 %7.0f ms | longest GUI-thread step p50 %7.2f p95 %7.2f ms "
              "(its CPU time p50 %7.2f p95 %7.2f ms)%s\n",
              std::string(what).c_str(), t.p50, t.p95, s.p50, s.p95, c.p50, c.p95,
              s.p95 <= kGoalMs ? "" : "  over the goal");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t reps = std::max<std::size_t>(bench::numeric_option(argc, argv, "--reps", 5), 1);
  const std::size_t paths = bench::numeric_option(argc, argv, "--paths", session_state::MAX_PATHS);
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 0);
  bench::ScratchDir scratch("quillmar-session-window-bench");
  bench::point_home_into(scratch.path());

  Window w;
  backend::BackendOptions options;
  options.repaint = std::shared_ptr<backend::RepaintHandle>(&w.repaint, [](auto*) {});
  options.playback.host = std::make_shared<platform::FakeAudioHost>();
  options.spawn_disk_keepalive = [](auto, auto) {};
  auto built = backend::Backend::create(std::move(options));
  if (!built) {
    std::fprintf(stderr, "backend: %s\n", built.error().c_str());
    return 1;
  }
  w.app.backend = std::move(*built);
  w.app.ui_state.clock = w.clock;
  const auto& db = *w.app.backend->core().db;

  const auto state = session_state::load(session_state::to_json(quillmar::bench::session_at_size(session_state::MAX_TABS, paths)), std::nullopt,
                                         std::nullopt, "All", "#00A497")
                         .state;
  const std::string text = session_state::to_json(state);
  std::printf("document: %zu tabs x %zu selected + %zu collapsed paths, %.1f MB; %zu busy threads beside\n",
              state.tabs.size(), paths, paths, static_cast<double>(text.size()) / 1e6, busy);
  const bench::BusyThreads load(busy);
  app::install_library_session(w.app, state, false);
  w.frames_until([&] { return w.page_shown(); });
  (void)app::flush_now(w.app);

  std::vector<Run> write_runs, read_runs, write_in_place, read_in_place;
  for (std::size_t rep = 0; rep < reps; ++rep) {
    // The write: a change, its mark, the debounce, and frames until the text is stored.
    w.app.list.search_text = fmt::format("rain {}", rep);
    w.longest_step_ms = w.longest_step_cpu_ms = 0.0;
    const auto started = Clock::now();
    w.step([&] { app::mark_session_dirty(w.app); }, "mark");
    w.clock->advance(app::UI_STATE_DEBOUNCE);
    w.frames_until([&] {
      return !w.app.ui_state.session_io.write_rx &&
             !w.app.ui_state.dirty_ui_keys.contains(std::string(session_state::SESSION_KEY));
    });
    write_runs.push_back({ms_since(started), w.longest_step_ms, w.longest_step_cpu_ms});

    // The same on the calling thread, as the flush did before.
    {
      w.app.list.search_text = fmt::format("snow {}", rep);
      const auto start = Clock::now();
      const double cpu_start = quillmar::bench::thread_cpu_ms();
      const std::string doc = session_state::to_json(app::current_library_session_state(w.app));
      (void)db::try_set_ui_tree_state(db, session_state::SESSION_KEY, doc);
      const double ms = ms_since(start);
      write_in_place.push_back({ms, ms, quillmar::bench::thread_cpu_ms() - cpu_start});
    }

    // The read: the text as a switch's worker hands it over, installed in a later frame,
    // then the first page with the selection restored.
    std::string copy = text;
    w.longest_step_ms = w.longest_step_cpu_ms = 0.0;
    const auto read_started = Clock::now();
    w.step([&] { app::install_stored_library_session(w.app, std::move(copy), std::nullopt, std::nullopt); }, "install");
    w.frames_until([&] { return !w.app.ui_state.session_io.read_rx && w.page_shown(); });
    read_runs.push_back({ms_since(read_started), w.longest_step_ms, w.longest_step_cpu_ms});

    // The same on the calling thread, as the install did before.
    {
      const auto start = Clock::now();
      const double cpu_start = quillmar::bench::thread_cpu_ms();
      auto loaded = session_state::load(text, std::nullopt, std::nullopt, "All", "#00A497");
      app::install_prepared_library_session(w.app, session_state::prepare_session(std::move(loaded.state)), false);
      const double ms = ms_since(start);
      read_in_place.push_back({ms, ms, quillmar::bench::thread_cpu_ms() - cpu_start});
      w.frames_until([&] { return w.page_shown(); });
    }
  }
  print("write (flush to stored)", write_runs);
  print("write in place (before)", write_in_place);
  print("read (install to first page)", read_runs);
  print("read in place (before)", read_in_place);
  w.app.backend.reset();
  return 0;
}
