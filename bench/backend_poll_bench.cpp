// One frame's Backend::poll_updates over what the event pump has queued, unbounded (the
// whole burst in one call) and as the window's drain takes it: within its 1 ms budget per
// frame, the rest carried to the following frames. The 10,000-event case is the worst
// frame after a burst, and the small cases are the ordinary frames of an import with
// playback. Goal: ≤ 1 ms for what a frame handles. Run: build/bench/backend_poll_bench.
#include <benchmark/benchmark.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "gui/app/app_state.h"
#include "gui/app/backend_drain.h"
#include "gui/backend/backend.h"
#include "gui/backend/repaint.h"
#include "platform/audio_output.h"

namespace {

using namespace quillmar;
using nlohmann::json;

class CountingRepaint final : public backend::RepaintHandle {
 public:
  void request_repaint() override { count.fetch_add(1, std::memory_order_relaxed); }
  void request_repaint_after(std::chrono::milliseconds) override {}
  std::atomic<std::uint64_t> count{0};
};

// The events of a busy moment: import progress, positions of the playing preview (and a
// stale one), watcher notices, library changes and an event no view handles.
json import_event(std::int64_t i) {
  return json{{"phase", "processing"}, {"discovered", 100000}, {"processed", i}, {"imported", i}, {"failed", 0},
              {"current_path", "/Volumes/Disk/Library/Category/Sub/Take.wav"}, {"source", "command"},
              {"operation_id", 3}};
}

// The events of a busy moment, `events` of them in the order they come.
void emit_burst(backend::Backend& b, std::int64_t events) {
  for (std::int64_t i = 0; i < events; ++i) {
    switch (i % 8) {
      case 0:
      case 1:
      case 2:
        (void)b.app().emit(app_runtime::EVENT_IMPORT_PROGRESS, import_event(i));
        break;
      case 3:
      case 4:
        (void)b.app().emit(app_runtime::EVENT_PLAYBACK_POSITION,
                           json{{"requestId", 7}, {"state", "playing"}, {"position", 0.05 * i}, {"duration", 60.0}});
        break;
      case 5:
        (void)b.app().emit(app_runtime::EVENT_PLAYBACK_POSITION, json{{"requestId", 6}, {"position", 1.0}});
        break;
      case 6:
        (void)b.app().emit(app_runtime::EVENT_FOLDER_WATCH_CHANGED,
                           json{{"path", "/Volumes/Disk/Library"}, {"kind", "import"}, {"pending_count", i}});
        break;
      default:
        (void)b.app().emit(i % 16 == 7 ? app_runtime::EVENT_ASSETS_CHANGED : app_runtime::EVENT_DB_MAINTENANCE_PROGRESS,
                           json::object());
        break;
    }
  }
}

void BM_PollUpdates(benchmark::State& state) {
  bench::ScratchDir scratch("backend-poll-bench");
  bench::point_home_into(scratch.path());
  auto repaint = std::make_shared<CountingRepaint>();
  backend::BackendOptions options;
  options.repaint = repaint;
  options.playback.host = std::make_shared<platform::FakeAudioHost>();
  options.spawn_disk_keepalive = [](auto, auto) {};
  auto built = backend::Backend::create(std::move(options));
  if (!built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  auto& b = **built;
  b.preview().handles().play.last_started_request->store(7);

  const std::int64_t events = state.range(0);
  std::uint64_t forwarded = repaint->count.load();
  for (auto _ : state) {
    state.PauseTiming();
    emit_burst(b, events);
    forwarded += static_cast<std::uint64_t>(events);
    while (repaint->count.load() < forwarded) std::this_thread::yield();
    state.ResumeTiming();

    auto positions = b.poll_updates();
    benchmark::DoNotOptimize(positions);

    state.PauseTiming();
    (void)b.folder_watch().take_folder_watch_changes();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * events);
  built->reset();
}
BENCHMARK(BM_PollUpdates)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The window's drain over the same burst: each timed iteration is one frame's drain within
// its budget; "frames" is how many frames the burst took, "worst_frame_us" the longest one.
void BM_DrainWithinFrameBudget(benchmark::State& state) {
  bench::ScratchDir scratch("backend-drain-bench");
  bench::point_home_into(scratch.path());
  auto repaint = std::make_shared<CountingRepaint>();
  backend::BackendOptions options;
  options.repaint = repaint;
  options.playback.host = std::make_shared<platform::FakeAudioHost>();
  options.spawn_disk_keepalive = [](auto, auto) {};
  auto built = backend::Backend::create(std::move(options));
  if (!built) {
    state.SkipWithError(built.error().c_str());
    return;
  }
  app::QuillmarApp app;
  app.backend = std::move(*built);
  auto& b = *app.backend;
  b.preview().handles().play.last_started_request->store(7);
  CountingRepaint frame_repaint;

  const std::int64_t events = state.range(0);
  std::uint64_t forwarded = repaint->count.load();
  std::uint64_t frames = 0;
  std::uint64_t bursts = 0;
  double worst_us = 0.0;
  bool pending = false;
  for (auto _ : state) {
    if (!pending) {
      state.PauseTiming();
      emit_burst(b, events);
      forwarded += static_cast<std::uint64_t>(events);
      while (repaint->count.load() < forwarded) std::this_thread::yield();
      ++bursts;
      state.ResumeTiming();
    }
    const auto started = std::chrono::steady_clock::now();
    app::FrameContext frame{frame_repaint, started};
    app::drain_updates(app, frame);
    worst_us = std::max(worst_us, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    ++frames;
    pending = app.drain_carried_over;
    state.PauseTiming();
    if (!pending) (void)b.folder_watch().take_folder_watch_changes();
    state.ResumeTiming();
  }
  state.counters["frames_per_burst"] = bursts ? static_cast<double>(frames) / static_cast<double>(bursts) : 0.0;
  state.counters["worst_frame_us"] = worst_us;
  app.backend.reset();
}
BENCHMARK(BM_DrainWithinFrameBudget)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
