// Request-to-page latency of the backend's search page request against the query
// engine's own time for the same page, on a large synthetic library.
//
// The library is the query engine bench's (same generator, same words): by default this
// program runs build/bench/query_engine_bench beside it with --keep --memory-only and
// TMPDIR pointing into a scratch folder, opens the kept library and removes the scratch
// folder at exit; --library=PATH uses an existing one instead (left in place).
//
// For each query, --reps times (default 60), in alternation so all see the same load:
//   engine         db::search_assets_at_generation on the calling thread (first page,
//                  500 rows);
//   engine+thread  the same call on a new thread, joined: what one thread per request
//                  costs by itself on this machine;
//   request        backend::spawn_query_page (a first page: the generation moves, the
//                  search events are written, a detached worker runs the same engine
//                  call, the page comes back on the channel) until the page is received;
//   spawn call     how long the window's thread spends in spawn_query_page.
// The table shows p50/p95 in milliseconds and the differences request − engine (goal:
// within 2 ms) and request − engine+thread (the backend's own share).
//
//   build/bench/backend_query_bench [--rows=N] [--reps=N] [--library=PATH] 2>/dev/null
//
// HOME and the XDG folders point into the scratch folder. The first run of each query is
// untimed (warm cache).
#include <fmt/format.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/query_library.h"
#include "core/db/app_db.h"
#include "core/query/asset_query.h"
#include "core/query/asset_search_pages.h"
#include "gui/backend/backend_query.h"
#include "gui/backend/request.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;
using Clock = std::chrono::steady_clock;
using bench::text_option;

[[noreturn]] void fail(std::string_view what, std::string_view why) { bench::fail("backend_query_bench", what, why); }

fs::path build_library_with_query_bench(const char* argv0, std::size_t rows, const fs::path& tmpdir) {
  return bench::build_library_with_query_bench("backend_query_bench", argv0, rows, tmpdir);
}

db::AssetQueryPageDto first_page() {
  db::AssetQueryPageDto page;
  page.limit = 500;
  return page;
}

double millis(Clock::duration elapsed) { return std::chrono::duration<double, std::milli>(elapsed).count(); }

struct Row {
  std::string name;
  bench::Figures engine;
  bench::Figures threaded;
  bench::Figures request;
  bench::Figures spawn_call;
  std::size_t rows = 0;
  std::string strategy;
};

Row measure_search(const std::shared_ptr<db::AppDb>& shared, std::string name, const std::string& text,
                   std::size_t reps) {
  Row row{std::move(name), {}, {}, {}, {}, 0, {}};
  auto engine_once = [&] {
    auto page =
        db::search_assets_at_generation(*shared, text, {}, {}, first_page(), {}, db::asset_query_generation());
    if (!page) fail(row.name, page.error());
    row.rows = page->rows.size();
    if (page->diagnostics) row.strategy = page->diagnostics->backend;
  };
  std::uint64_t list_generation = 0;
  Clock::duration spawn_call{};
  auto request_once = [&] {
    const auto started = Clock::now();
    auto rx = backend::spawn_query_page(shared, backend::ListQuerySearch{.text = text}, first_page(), {},
                                        ++list_generation, backend::PageKind::first);
    spawn_call = Clock::now() - started;
    auto message = rx.recv();
    if (!message || !message->result) fail(row.name, message ? message->result.error() : "no answer");
  };
  engine_once();
  request_once();
  std::vector<double> engine_ms, threaded_ms, request_ms, spawn_ms;
  auto timed = [](std::vector<double>& samples, const auto& run) {
    const auto started = Clock::now();
    run();
    samples.push_back(millis(Clock::now() - started));
  };
  for (std::size_t i = 0; i < reps; ++i) {
    timed(engine_ms, engine_once);
    timed(threaded_ms, [&] { std::thread(engine_once).join(); });
    timed(request_ms, request_once);
    spawn_ms.push_back(millis(spawn_call));
  }
  row.engine = bench::percentiles(engine_ms);
  row.threaded = bench::percentiles(threaded_ms);
  row.request = bench::percentiles(request_ms);
  row.spawn_call = bench::percentiles(spawn_ms);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = bench::numeric_option(argc, argv, "--rows", 100'000);
  const std::size_t reps = bench::numeric_option(argc, argv, "--reps", 60);
  const std::optional<std::string> given_library = text_option(argc, argv, "--library");

  bench::ScratchDir scratch("quillmar-backend-query-bench");
  bench::point_home_into(scratch.path());
  // As in the query engine bench: the SQL route (text searches never use the index).
  setenv("QUILLMAR_ASSET_QUERY_BACKEND", "sql", 1);

  const fs::path library =
      given_library ? fs::path(*given_library) : build_library_with_query_bench(argv[0], rows, scratch.path());
  auto opened = db::AppDb::open_at(library);
  if (!opened) fail("open library", opened.error());
  std::shared_ptr<db::AppDb> shared = *opened;

  std::vector<Row> table;
  table.push_back(measure_search(shared, "search common word", "door", reps));
  table.push_back(measure_search(shared, "search rare word", "theremin", reps));
  table.push_back(measure_search(shared, "search CJK term", "雷声", reps));
  table.push_back(measure_search(shared, "search three words", "heavy rain roof", reps));
  // Answered without SQL (a text too weak to search by): the request's own cost alone.
  table.push_back(measure_search(shared, "search weak text", "*", reps));

  std::printf("library: %s, %zu reps per query, first page of 500 rows; p50 / p95 in ms\n", library.c_str(), reps);
  std::printf("%-20s %5s %-15s %15s %15s %15s %15s %15s %13s\n", "query", "rows", "strategy", "engine",
              "engine+thread", "request", "request-engine", "request-thread", "spawn call");
  auto pair = [](double p50, double p95) { return fmt::format("{:7.2f}/{:<7.2f}", p50, p95); };
  for (const auto& row : table) {
    std::printf("%-20s %5zu %-15s %15s %15s %15s %15s %15s %13s\n", row.name.c_str(), row.rows, row.strategy.c_str(),
                pair(row.engine.p50, row.engine.p95).c_str(), pair(row.threaded.p50, row.threaded.p95).c_str(),
                pair(row.request.p50, row.request.p95).c_str(),
                pair(row.request.p50 - row.engine.p50, row.request.p95 - row.engine.p95).c_str(),
                pair(row.request.p50 - row.threaded.p50, row.request.p95 - row.threaded.p95).c_str(),
                pair(row.spawn_call.p50, row.spawn_call.p95).c_str());
  }
  // Every request's worker has ended before the library goes away.
  for (int i = 0; i < 10'000 && backend::live_worker_count() > 0; ++i) usleep(1000);
  return 0;
}
