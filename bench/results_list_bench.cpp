// The results list's two frame figures on a large library, headless (a Dear ImGui context
// with its default font and no renderer), through the window's own list code
// (app::draw_results_list: the tab strip, header, rows and their requests):
//
//  1. scroll: 100,000 rows loaded into the list, then the wheel rolls through them
//     (--lines per frame, default 12 lines of 40 points); each frame's CPU time on the
//     calling thread (NewFrame to Render, the draw lists built but not rasterised).
//     Goal: p95 <= 4 ms. The rows' waveform strips are drawn from a ready 1,000-value
//     envelope for every row (the list waveform cache's answer once it has the file), the
//     heaviest case; with --pending they draw the empty strip instead.
//  2. sort: a header sort (app::toggle_sort, as the due header click calls it) until the
//     frame that draws the first page of the new order: the page query on the backend's
//     worker, the frame's page poll every 0.2 ms, then one frame drawn. Goal: p95 <= 100 ms.
//
// The library is the query engine bench's (same generator and words): by default this
// program runs build/bench/query_engine_bench beside it with --keep --memory-only; the
// in-memory index is built first and the memory backend is in force ("memory route").
//
//   build/bench/results_list_bench [--rows=N] [--loaded=N] [--frames=N] [--lines=N] [--reps=N]
//                                  [--busy=N] [--pending] [--library=PATH] 2>/dev/null
#include <imgui.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/headless_imgui.h"
#include "bench/busy_threads.h"
#include "bench/query_library.h"
#include "core/db/app_db.h"
#include "core/query/asset_list_pages.h"
#include "core/query/asset_memory_prewarm.h"
#include "core/query/asset_query.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_steps.h"
#include "gui/app/list_reload.h"
#include "gui/app/results_list.h"
#include "gui/backend/backend.h"
#include "gui/backend/repaint.h"
#include "gui/backend/request.h"
#include "gui/style/style_registry.h"
#include "platform/audio_output.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;
using Clock = std::chrono::steady_clock;
using bench::text_option;

[[noreturn]] void fail(std::string_view what, std::string_view why) { bench::fail("results_list_bench", what, why); }

double millis(Clock::duration elapsed) { return std::chrono::duration<double, std::milli>(elapsed).count(); }

// One frame of the list panel in a window that covers the display.
void draw_frame(app::QuillmarApp& app, float wheel) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  io.MousePos = ImVec2(700, 400);
  io.MouseWheel = wheel;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  requests::RequestQueue queue;
  app::draw_results_list(app, queue);
  ImGui::End();
  ImGui::Render();
}

// All rows of the default order, page by page, up to `count`.
std::vector<db::AssetRowDto> first_rows(const db::AppDb& db, std::size_t count) {
  std::vector<db::AssetRowDto> rows;
  std::optional<db::AssetQueryCursorDto> cursor;
  while (rows.size() < count) {
    db::AssetQueryPageDto page;
    page.limit = db::MAX_ASSET_PAGE_LIMIT;
    page.offset = static_cast<std::int64_t>(rows.size());
    page.cursor = cursor;
    auto answered = db::list_assets(db, page, {}, {});
    if (!answered) fail("list rows", answered.error());
    for (auto& row : answered->rows) rows.push_back(std::move(row));
    if (!answered->has_more || answered->rows.empty()) break;
    cursor = answered->next_cursor;
  }
  if (rows.size() > count) rows.resize(count);
  return rows;
}

// Frames of wheel scrolling through the loaded rows, alone and beside busy threads.
bool time_scrolling(app::QuillmarApp& app, const std::vector<std::size_t>& loads, std::size_t frames, std::size_t lines) {
  bool ok = true;
  for (std::size_t load : loads) {
    bench::BusyThreads busy(load);
    app.list.scroll_offset = 0.0f;
    std::vector<double> cpu;
    float furthest = 0.0f;
    float held = -1.0f;
    for (std::size_t f = 0; f < frames; ++f) {
      const double before = quillmar::bench::thread_cpu_ms();
      draw_frame(app, -static_cast<float>(lines));
      cpu.push_back(quillmar::bench::thread_cpu_ms() - before);
      furthest = std::max(furthest, app.list.scroll_offset);
      // At the end (the offset no longer moves) the wheel starts from the top again.
      if (app.list.scroll_offset == held) app.list.scroll_offset = 0.0f;
      held = app.list.scroll_offset;
    }
    const auto p = bench::percentiles(cpu);
    const ImDrawData* drawn = ImGui::GetDrawData();
    std::printf("scroll, %zu busy threads beside it: %zu frames, %zu lines a frame, down to %.0f points; frame CPU p50 "
                "%.3f ms, p95 %.3f ms (goal p95 <= 4 ms: %s); the last frame drew %d vertices\n",
                load, frames, lines, furthest, p.p50, p.p95, p.p95 <= 4.0 ? "met" : "MISSED",
                drawn != nullptr ? drawn->TotalVtxCount : 0);
    ok = ok && !cpu.empty();
  }
  return ok;
}

// Sort changes, each to its first page drawn.
void time_sorting(app::QuillmarApp& app, const std::vector<std::size_t>& loads, std::size_t reps) {
  backend::NoRepaint repaint;
  app.list.scroll_offset = 0.0f;
  app.search_notice = app::reload_list_with_initial_limit_and_row_preservation(app, 100, false);
  while (app.list.page_loading) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    app::FrameContext frame{repaint, Clock::now()};
    app::poll_list_pages(app, frame);
  }
  const std::vector<std::string> keys = {"Filename", "Duration", "Library", "Category", "Channels", "Description"};
  auto sort_once = [&](const std::string& key) {
    const auto started = Clock::now();
    app::toggle_sort(app, key);
    while (app.list.page_loading) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      app::FrameContext frame{repaint, Clock::now()};
      app::poll_list_pages(app, frame);
    }
    draw_frame(app, 0.0f);
    return millis(Clock::now() - started);
  };
  for (const auto& key : keys) (void)sort_once(key);  // first passes, untimed
  for (std::size_t load : loads) {
    bench::BusyThreads busy(load);
    std::vector<double> samples;
    for (std::size_t r = 0; r < reps; ++r) samples.push_back(sort_once(keys[r % keys.size()]));
    const auto p = bench::percentiles(samples);
    std::printf("sort, %zu busy threads beside it: %zu sorts over %zu keys; to the first page drawn p50 %.2f ms, "
                "p95 %.2f ms (goal p95 <= 100 ms: %s); rows on screen %zu\n",
                load, reps, keys.size(), p.p50, p.p95, p.p95 <= 100.0 ? "met" : "MISSED", app.list.rows.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t library_rows = bench::numeric_option(argc, argv, "--rows", 1'000'000);
  const std::size_t loaded = bench::numeric_option(argc, argv, "--loaded", 100'000);
  const std::size_t frames = bench::numeric_option(argc, argv, "--frames", 3000);
  const std::size_t lines = bench::numeric_option(argc, argv, "--lines", 12);
  const std::size_t reps = bench::numeric_option(argc, argv, "--reps", 40);
  const std::size_t busy_threads = bench::numeric_option(argc, argv, "--busy", 0);
  bool pending = false;
  for (int i = 1; i < argc; ++i) pending = pending || std::string_view(argv[i]) == "--pending";
  const std::optional<std::string> given_library = text_option(argc, argv, "--library");

  bench::ScratchDir scratch("quillmar-results-list-bench");
  bench::point_home_into(scratch.path());
  const fs::path library = given_library ? fs::path(*given_library)
                                         : bench::build_library_with_query_bench("results_list_bench", argv[0],
                                                                                 library_rows, scratch.path());
  setenv("QUILLMAR_ASSET_QUERY_BACKEND", "memory", 1);
  auto opened = db::AppDb::open_at(library);
  if (!opened) fail("open library", opened.error());
  std::shared_ptr<db::AppDb> shared = *opened;
  auto built = db::prewarm_asset_memory_index_once(library, shared->memory_index(), "open",
                                                   db::database_switch_generation().load());
  if (!built) fail("in-memory index", built.error());

  (void)bench::start_headless_imgui(false);

  bool ok = true;
  {
    app::QuillmarApp app;
    backend::BackendOptions options;
    options.playback.host = std::make_shared<platform::FakeAudioHost>();
    options.spawn_disk_keepalive = [](auto, auto) {};
    options.open_database = [shared]() -> Result<std::shared_ptr<db::AppDb>> { return shared; };
    auto made = backend::Backend::create(std::move(options));
    if (!made) fail("backend", made.error());
    app.backend = std::move(*made);
    app.theme.theme = theme::Theme::load_preset("morning-mist");
    app.theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
    app.tabs.tab_titles = {"全部素材", "Rain", "Doors"};
    static const std::vector<float> envelope = [] {
      std::vector<float> e(1000);
      for (std::size_t i = 0; i < e.size(); ++i) e[i] = 0.2f + 0.7f * static_cast<float>((i * 37) % 100) / 100.0f;
      return e;
    }();
    if (!pending) {
      app.results.pictures.waveform = [](const std::string&) {
        return asset_list::ListWaveformEntry{asset_list::ListWaveformEntry::Kind::ready, envelope};
      };
    }

    // 1. Scrolling through the loaded rows.
    app.list.rows = first_rows(*shared, loaded);
    app.list.rows_loaded = app.list.rows.size();
    app.list.has_more_pages = false;
    std::printf("library: %s (%zu rows), %zu rows loaded, strips %s\n", library.c_str(), library_rows,
                app.list.rows.size(), pending ? "empty (pending)" : "from a ready 1000-value envelope");
    std::vector<std::size_t> loads{0};
    if (busy_threads > 0) loads.push_back(busy_threads);
    for (int i = 0; i < 10; ++i) draw_frame(app, 0.0f);
    ok = time_scrolling(app, loads, frames, lines);

    // 2. A sort change to its first page drawn.
    time_sorting(app, loads, reps);
  }
  ImGui::DestroyContext();
  for (int i = 0; i < 10'000 && backend::live_worker_count() > 0; ++i) usleep(1000);
  return ok ? 0 : 1;
}
