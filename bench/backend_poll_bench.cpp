// One frame's Backend::poll_updates over what the event pump has queued. The frame drains
// everything it finds (no cap per frame), so the 10,000-event case is the worst frame
// after a burst, and the small cases are the ordinary frames of an import with playback.
// Goal: ≤ 1 ms for what a frame handles. Run: build/bench/backend_poll_bench.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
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

}  // namespace

BENCHMARK_MAIN();
