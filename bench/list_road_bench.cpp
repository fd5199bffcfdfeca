// From Enter to the first page in the window's state, on a large library, through the
// window's own list road: the committed search text made into a list query
// (reload_list_with_initial_limit_and_row_preservation: tokens, scope, the first page
// spawned on the backend's worker), then the frame's page poll run every millisecond, as
// the repaint the page's arrival asks for would run it, until the page has replaced the
// rows. The next frame draws those rows; the drawing itself is not timed here.
//
// The library is the query engine bench's (same generator and words): by default this
// program runs build/bench/query_engine_bench beside it with --keep --memory-only and
// TMPDIR pointing into a scratch folder; --library=PATH uses an existing one. The in-memory
// index is built first and the memory backend is in force, as in the product ("memory
// route"); texts are searched on its connections, listings answered from the index.
//
//   build/bench/list_road_bench [--rows=N] [--reps=N] [--busy=N] [--library=PATH] 2>/dev/null
//
// --busy=N runs every query again beside N threads that spin on the cores this program may
// use, for the figures with busy threads beside it. Beside each query, the engine's own
// time for the same 100-row page on the calling thread (0 for the listing): the road's own
// share is the difference. Each query's first run is untimed (warm cache); the queries
// alternate, so each run is a new query of its own. p50 and p95 in milliseconds.
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/query_library.h"
#include "core/db/app_db.h"
#include "core/query/asset_memory_prewarm.h"
#include "core/query/asset_query.h"
#include "core/query/asset_search_pages.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_steps.h"
#include "gui/app/list_reload.h"
#include "gui/backend/backend.h"
#include "gui/backend/repaint.h"
#include "gui/backend/request.h"
#include "platform/audio_output.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;
using Clock = std::chrono::steady_clock;
using bench::text_option;

[[noreturn]] void fail(std::string_view what, std::string_view why) { bench::fail("list_road_bench", what, why); }

fs::path build_library_with_query_bench(const char* argv0, std::size_t rows, const fs::path& tmpdir) {
  return bench::build_library_with_query_bench("list_road_bench", argv0, rows, tmpdir);
}

double millis(Clock::duration elapsed) { return std::chrono::duration<double, std::milli>(elapsed).count(); }

// One Enter: the search committed, then frames until its first page is in the rows.
double enter_to_first_page(app::QuillmarApp& app, const std::string& text) {
  backend::NoRepaint repaint;
  app.list.search_text = text;
  const auto started = Clock::now();
  app.search_notice = app::reload_list_with_initial_limit_and_row_preservation(app, 100, true);
  while (app.list.page_loading) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    app::FrameContext frame{repaint, Clock::now()};
    app::poll_list_pages(app, frame);
  }
  const double elapsed = millis(Clock::now() - started);
  if (app.list.rows.empty() && text.empty()) fail("listing", "no rows");
  return elapsed;
}

// The engine's own time for the same first page (100 rows), on the calling thread: what
// the road adds is the difference.
double engine_first_page(db::AppDb& db, const std::string& text) {
  if (text.empty()) return 0.0;
  db::AssetQueryPageDto page;
  page.limit = 100;
  page.offset = 0;
  const auto started = Clock::now();
  auto answered = db::search_assets_at_generation(db, text, {}, {}, page, {}, db::asset_query_generation());
  if (!answered) fail(text, answered.error());
  return millis(Clock::now() - started);
}

struct Query {
  std::string name;
  std::string text;
};

struct Busy {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  explicit Busy(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      threads.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
  }
  ~Busy() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = bench::numeric_option(argc, argv, "--rows", 1'000'000);
  const std::size_t reps = bench::numeric_option(argc, argv, "--reps", 40);
  const std::size_t busy_threads = bench::numeric_option(argc, argv, "--busy", 0);
  const std::optional<std::string> given_library = text_option(argc, argv, "--library");

  bench::ScratchDir scratch("quillmar-list-road-bench");
  bench::point_home_into(scratch.path());
  const fs::path library =
      given_library ? fs::path(*given_library) : build_library_with_query_bench(argv[0], rows, scratch.path());
  setenv("QUILLMAR_ASSET_QUERY_BACKEND", "memory", 1);
  auto opened = db::AppDb::open_at(library);
  if (!opened) fail("open library", opened.error());
  std::shared_ptr<db::AppDb> shared = *opened;
  const auto index_started = Clock::now();
  auto built = db::prewarm_asset_memory_index_once(library, shared->memory_index(), "open",
                                                   db::database_switch_generation().load());
  if (!built) fail("in-memory index", built.error());
  const double index_seconds = std::chrono::duration<double>(Clock::now() - index_started).count();

  std::size_t table_rows = 0;
  {
    app::QuillmarApp app;
    backend::BackendOptions options;
    options.playback.host = std::make_shared<platform::FakeAudioHost>();
    options.spawn_disk_keepalive = [](auto, auto) {};
    options.open_database = [shared]() -> Result<std::shared_ptr<db::AppDb>> { return shared; };
    auto made = backend::Backend::create(std::move(options));
    if (!made) fail("backend", made.error());
    app.backend = std::move(*made);

    const std::vector<Query> queries = {{"listing", ""},
                                        {"common word", "door"},
                                        {"rare word", "theremin"},
                                        {"CJK term", "雷声"},
                                        {"three words", "heavy rain roof"}};
    for (const auto& q : queries) (void)enter_to_first_page(app, q.text);
    // Quiet first, then (with --busy) the same runs beside the spinning threads.
    std::vector<std::size_t> loads{0};
    if (busy_threads > 0) loads.push_back(busy_threads);
    std::printf("library: %s; in-memory index built in %.1f s; %zu reps per query; "
                "Enter to first page in the state, p50 / p95 in ms (goal: p95 <= 100)\n",
                library.c_str(), index_seconds, reps);
    for (std::size_t load : loads) {
      std::vector<std::vector<double>> samples(queries.size());
      std::vector<std::vector<double>> engine(queries.size());
      {
        Busy busy(load);
        for (std::size_t r = 0; r < reps; ++r) {
          for (std::size_t i = 0; i < queries.size(); ++i) {
            samples[i].push_back(enter_to_first_page(app, queries[i].text));
            engine[i].push_back(engine_first_page(*shared, queries[i].text));
          }
        }
      }
      std::printf("\n%zu busy threads beside it\n%-20s %8s %8s %12s %12s %6s\n", load, "query", "p50", "p95",
                  "engine p50", "engine p95", "goal");
      for (std::size_t i = 0; i < queries.size(); ++i) {
        const auto f = bench::percentiles(samples[i]);
        const auto e = bench::percentiles(engine[i]);
        std::printf("%-20s %8.2f %8.2f %12.2f %12.2f %6s\n", queries[i].name.c_str(), f.p50, f.p95, e.p50, e.p95,
                    f.p95 <= 100.0 ? "met" : "MISSED");
        ++table_rows;
      }
    }
  }
  for (int i = 0; i < 10'000 && backend::live_worker_count() > 0; ++i) usleep(1000);
  return table_rows > 0 ? 0 : 1;
}
