// The batch metadata editor's figures, headless:
//
//  1. frame: the preview table of 10,000 rows (the editor's window with a find-and-replace
//     preview, views::workflow::draw_workflow_window) scrolled by the wheel, each frame's
//     CPU time on the calling thread (NewFrame to Render, draw lists built, nothing
//     rasterised), against the results list's frame (app::draw_results_list) on the same
//     10,000 rows scrolled the same way. p95 of each and their ratio.
//  2. preview and write: a directory scope of 100,000 assets (the query engine bench's
//     library, every asset under one folder) read with its metadata in one statement and a
//     find-and-replace run over it, as the editor's worker does; then the one-transaction write of all its
//     changes (db::workflow_apply_changes), against a raw SQLite UPDATE of the same rows
//     and values in one transaction on a copy of the same library. The write's wall time is
//     also how long it holds the library's write lock (the whole call runs inside it).
//
//   build/bench/workflow_bench [--frames=N] [--rows=N] [--library=PATH] 2>/dev/null
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/headless_imgui.h"
#include "bench/query_library.h"
#include "core/annotations/asset_fields.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/query/asset_list_pages.h"
#include "gui/app/app_state.h"
#include "gui/app/results_list.h"
#include "gui/models/workflow_actions.h"
#include "gui/models/workflow_state.h"
#include "gui/style/style_registry.h"
#include "gui/views/workflow/workflow_view.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmar;
using Clock = std::chrono::steady_clock;
namespace wa = workflow_actions;

[[noreturn]] void fail(std::string_view what, std::string_view why) { bench::fail("workflow_bench", what, why); }

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const wa::ParamMap kReplace{{"field", "description"}, {"find", "e"}, {"to", "E"}, {"caseSensitive", "true"}};

std::vector<db::AssetRowDto> synthetic_rows(std::size_t n) {
  std::vector<db::AssetRowDto> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    rows[i].id = std::to_string(i);
    rows[i].path = "/media/sfx/Take/door slam " + std::to_string(i) + ".wav";
    rows[i].filename = "door slam " + std::to_string(i) + ".wav";
    rows[i].description = "wooden door closed hard, take " + std::to_string(i);
  }
  return rows;
}

template <typename Draw>
double frame_p95(std::size_t frames, Draw&& draw) {
  ImGuiIO& io = ImGui::GetIO();
  std::vector<double> cpu;
  for (std::size_t f = 0; f < frames + 10; ++f) {
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(900, 500);
    io.MouseWheel = f < 10 ? 0.0f : -12.0f;
    const double before = bench::thread_cpu_ms();
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    if (f >= 10) cpu.push_back(bench::thread_cpu_ms() - before);
  }
  return bench::percentiles(cpu).p95;
}

void time_frames(std::size_t frames) {
  const std::vector<db::AssetRowDto> rows = synthetic_rows(10'000);
  workflow::WorkflowState state = workflow::initial_workflow_state("ready");
  state.open = true;
  state.field = "description";
  state.action = 0;
  state.params_action = 0;
  state.params = kReplace;
  state.rows = rows;
  state.results = wa::apply_action("find-replace", kReplace, rows);
  views::workflow::WorkflowView view;
  view.state = &state;
  workflow::WorkflowRequests requests;
  const double preview = frame_p95(frames, [&] {
    views::workflow::draw_workflow_window(view, requests);
    (void)requests.take_all();
  });

  app::QuillmarApp app;
  app.theme.theme = theme::Theme::load_preset("morning-mist");
  app.theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
  app.tabs.tab_titles = {"全部素材"};
  app.list.rows = rows;
  app.list.rows_loaded = rows.size();
  app.list.has_more_pages = false;
  const double list = frame_p95(frames, [&] {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    requests::RequestQueue queue;
    app::draw_results_list(app, queue);
    ImGui::End();
  });
  std::printf("frame, 10,000 rows scrolled, %zu frames: preview table p95 %.3f ms, results list p95 %.3f ms, ratio %.2f\n",
              frames, preview, list, preview / list);
}

std::vector<db::WorkflowApplyItemDto> items_of(const std::vector<wa::ActionResult>& results) {
  std::vector<db::WorkflowApplyItemDto> items;
  for (const auto& r : results) {
    if (r.changes.empty()) continue;
    items.push_back({r.path, std::nullopt, std::nullopt, {r.changes.begin(), r.changes.end()}});
  }
  return items;
}

// One plain UPDATE statement per row in one transaction, on the library's own connection
// (its triggers and SQL functions in force, as for the editor's write).
double raw_sqlite_update(const fs::path& library, const std::vector<db::WorkflowApplyItemDto>& items) {
  auto opened = db::AppDb::open_at(library);
  if (!opened) fail("raw open", opened.error());
  std::int64_t changed = 0;
  const auto start = Clock::now();
  auto done = (*opened)->with_connection([&](const db::Connection& conn) -> Result<void> {
    auto tx = db::Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return std::unexpected(tx.error());
    auto update = conn.prepare("UPDATE assets SET description = ?1 WHERE path = ?2");
    if (!update) return std::unexpected(update.error());
    for (const auto& item : items) {
      update->reset();
      if (auto bound = update->bind_all(item.fields.at("description"), item.path); !bound) return bound;
      if (auto stepped = update->step(); !stepped) return std::unexpected(stepped.error());
      changed += conn.changes();
    }
    update->reset();
    return tx->commit();
  });
  const double ms = millis(Clock::now() - start);
  if (!done) fail("raw update", done.error());
  std::printf("raw UPDATE changed %lld rows\n", static_cast<long long>(changed));
  return ms;
}

void time_preview_and_write(const fs::path& library, std::size_t rows) {
  const fs::path ours = library.parent_path() / "workflow-ours.db";
  const fs::path raw = library.parent_path() / "workflow-raw.db";
  fs::copy_file(library, ours, fs::copy_options::overwrite_existing);
  fs::copy_file(library, raw, fs::copy_options::overwrite_existing);
  auto opened = db::AppDb::open_at(ours);
  if (!opened) fail("open library", opened.error());
  db::AssetQueryScopeDto scope;
  scope.directory_paths = std::vector<std::string>{"/media/sfx"};
  const auto read_start = Clock::now();
  auto scoped = db::list_every_asset_in_scope(**opened, scope, true);
  if (!scoped) fail("scope read", scoped.error());
  const auto apply_start = Clock::now();
  const auto results = wa::apply_action("find-replace", kReplace, *scoped);
  const auto apply_end = Clock::now();
  std::vector<db::WorkflowApplyItemDto> items = items_of(results);
  const std::vector<db::WorkflowApplyItemDto> raw_items = items;
  const auto write_start = Clock::now();
  auto written = db::workflow_apply_changes(**opened, std::move(items));
  const double write_ms = millis(Clock::now() - write_start);
  if (!written) fail("write", written.error());
  const double raw_ms = raw_sqlite_update(raw, raw_items);
  std::printf("preview, directory scope of %zu assets (library %zu): scope read %.1f ms, action %.1f ms, total %.1f ms\n",
              scoped->size(), rows, millis(apply_start - read_start), millis(apply_end - apply_start),
              millis(apply_end - read_start));
  std::printf("write, %zu changed assets in one transaction: ours %.1f ms (write lock held %.1f ms), "
              "raw SQLite UPDATE %.1f ms, ratio %.2f; submitted %llu, changed %llu\n",
              raw_items.size(), write_ms, write_ms, raw_ms, write_ms / raw_ms,
              static_cast<unsigned long long>(written->total), static_cast<unsigned long long>(written->updated));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t frames = bench::numeric_option(argc, argv, "--frames", 600);
  const std::size_t rows = bench::numeric_option(argc, argv, "--rows", 100'000);
  const std::optional<std::string> given = bench::text_option(argc, argv, "--library");
  bench::ScratchDir scratch("quillmar-workflow-bench");
  bench::point_home_into(scratch.path());
  (void)bench::start_headless_imgui(false);
  time_frames(frames);
  ImGui::DestroyContext();
  const fs::path library =
      given ? fs::path(*given) : bench::build_library_with_query_bench("workflow_bench", argv[0], rows, scratch.path());
  time_preview_and_write(library, rows);
  return 0;
}
