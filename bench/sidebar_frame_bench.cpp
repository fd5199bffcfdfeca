// One frame of the sidebar's folder page over a library of 100,000 listed folders (the
// folder-tree bench's layout), headless in a Dear ImGui context without a renderer: what
// the window's CPU pays per frame for the sidebar before OpenGL draws it. Every folder is
// expanded (the worst case: 100,000+ rows). Four kinds of frame, each its own row:
//   Steady  nothing changed: the visible rows are drawn from the cached rows;
//   Filter  the search text changes every frame (two texts in turn): filter, then draw;
//   BroadFilter  the same with one-letter texts that nearly every folder matches;
//   Toggle  the collapsed set changes every frame (the top folder in turn): flatten, draw;
//   Scroll  the list is scrolled to a new place every frame.
// A last row draws the UCS page, whose rows are built every frame, over the built-in
// vocabulary in Japanese, without and with a search text.
// The tree and its flat index are built once before the timed frames; that first build is
// reported beside them (`first_build_ms`). Reports the mean and the 95th percentile of
// the frame's thread CPU time, alone (/0) and with two busy threads beside it (/2).
//
//   taskset -c 2,3 build/bench/sidebar_frame_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "bench/directory_library.h"
#include "core/db/ucs.h"
#include "gui/models/directory_tree.h"
#include "gui/models/requests.h"
#include "gui/models/sidebar_pages.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/views/sidebar/sidebar_view.h"

namespace {

using namespace quillmar;

constexpr std::int64_t kDirectories = 100'000;

enum class Kind { Steady, Filter, BroadFilter, Toggle, Scroll };

void run(benchmark::State& state, Kind kind) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(300, 860);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

  const theme::Theme theme = theme::Theme::load_preset("morning-mist");
  auto registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme));
  const auto list = bench::directory_library(kDirectories);

  const double build_started = quillmar::bench::thread_cpu_ms();
  auto tree = sidebar_tree::build_directory_tree(list);
  sidebar_tree::DisplayNames names;
  sidebar_tree::SidebarPages pages;
  pages.dir_index = sidebar_tree::DirRowIndex::build(tree, names);
  pages.dir_index_dirty = false;
  const double first_build = quillmar::bench::thread_cpu_ms() - build_started;

  sidebar_tree::PathSet collapsed;
  views::sidebar::SidebarInput input;
  input.style = style::StyleCtx{registry, nullptr, style::Page::Main, false};
  input.theme = &theme;
  input.tab = session_state::SidebarTabKey::library;
  input.dir_tree = tree;
  input.has_directories = true;
  input.display_names = &names;
  input.collapsed_dirs = &collapsed;

  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("sidebar", nullptr, ImGuiWindowFlags_NoDecoration);
    requests::RequestQueue queue;
    views::sidebar::draw_sidebar_panel(input, pages, queue);
    ImGui::End();
    ImGui::Render();
  };
  frame();  // the first flattening of every row
  // The second argument: threads spinning beside the frames (sharing the cores given).
  std::optional<bench::BusyThreads> busy;
  if (state.range(0) > 0) busy.emplace(static_cast<std::size_t>(state.range(0)));
  const std::string top = tree.front().path;
  std::vector<double> frames;
  std::size_t n = 0;
  for (auto _ : state) {
    switch (kind) {
      case Kind::Steady: break;
      case Kind::Filter: pages.dir_search_text = (n % 2 == 0) ? "category 17" : "sub 2"; break;
      case Kind::BroadFilter: pages.dir_search_text = (n % 2 == 0) ? "e" : "a"; break;
      case Kind::Toggle:
        if (n % 2 == 0) {
          collapsed.insert(top);
        } else {
          collapsed.erase(top);
        }
        pages.dir_rows_dirty = true;
        break;
      case Kind::Scroll:
        ImGui::GetIO().MouseWheel = (n % 2 == 0) ? -40.0f : 25.0f;
        io.MousePos = ImVec2(150, 400);
        break;
    }
    ++n;
    const double started = quillmar::bench::thread_cpu_ms();
    frame();
    frames.push_back(quillmar::bench::thread_cpu_ms() - started);
  }
  state.counters["first_build_ms"] = first_build;
  state.counters["rows"] = static_cast<double>(pages.dir_rows.size());
  double sum = 0;
  for (double f : frames) sum += f;
  state.counters["mean_ms"] = sum / static_cast<double>(frames.size());
  std::sort(frames.begin(), frames.end());
  state.counters["p95_ms"] = frames[frames.size() * 95 / 100];
  ImGui::DestroyContext(context);
}

// The UCS page, whose rows are built every frame: the built-in vocabulary (about 750
// subcategories) in Japanese, without a search text (/0) and with one (/1).
std::vector<ucs::UcsCategoryGroupDto> ucs_vocabulary() {
  std::vector<ucs::UcsCategoryGroupDto> groups;
  const auto& index = ucs::display_translation_index();
  for (const auto& [category, subcategories] : index.english_subcategories) {
    ucs::UcsCategoryGroupDto& group = groups.emplace_back();
    group.category = category;
    group.category_zh = ucs::display_category_translation("zh", category).value_or("");
    for (const std::string& sub : subcategories) {
      ucs::UcsCategoryDto& dto = group.subcategories.emplace_back();
      dto.category = category;
      dto.subcategory = sub;
      dto.cat_id = category.substr(0, 3) + sub.substr(0, 4);
      dto.subcategory_zh = ucs::display_subcategory_translation("zh", category, sub).value_or("");
      dto.asset_count = 3;
    }
    group.asset_count = static_cast<std::int64_t>(3 * subcategories.size());
  }
  return groups;
}

void BM_SidebarUcsFrame(benchmark::State& state) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(300, 860);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  const theme::Theme theme = theme::Theme::load_preset("morning-mist");
  auto registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme));
  const auto groups = ucs_vocabulary();
  std::size_t subcategories = 0;
  for (const auto& g : groups) subcategories += g.subcategories.size();
  sidebar_tree::SidebarPages pages;
  pages.ucs_search_text = state.range(0) == 0 ? "" : "雨";
  sidebar_tree::StringSet collapsed;
  views::sidebar::SidebarInput input;
  input.style = style::StyleCtx{registry, nullptr, style::Page::Main, false};
  input.theme = &theme;
  input.tab = session_state::SidebarTabKey::ucs;
  input.ucs_groups = groups;
  input.collapsed_ucs = &collapsed;
  input.language = "ja";
  std::vector<double> frames;
  for (auto _ : state) {
    const double started = quillmar::bench::thread_cpu_ms();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("sidebar", nullptr, ImGuiWindowFlags_NoDecoration);
    requests::RequestQueue queue;
    views::sidebar::draw_sidebar_panel(input, pages, queue);
    ImGui::End();
    ImGui::Render();
    frames.push_back(quillmar::bench::thread_cpu_ms() - started);
  }
  state.counters["subcategories"] = static_cast<double>(subcategories);
  double sum = 0;
  for (double f : frames) sum += f;
  state.counters["mean_ms"] = sum / static_cast<double>(frames.size());
  std::sort(frames.begin(), frames.end());
  state.counters["p95_ms"] = frames[frames.size() * 95 / 100];
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_SidebarUcsFrame)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_SidebarSteadyFrame(benchmark::State& state) { run(state, Kind::Steady); }
void BM_SidebarFilterFrame(benchmark::State& state) { run(state, Kind::Filter); }
void BM_SidebarBroadFilterFrame(benchmark::State& state) { run(state, Kind::BroadFilter); }
void BM_SidebarToggleFrame(benchmark::State& state) { run(state, Kind::Toggle); }
void BM_SidebarScrollFrame(benchmark::State& state) { run(state, Kind::Scroll); }
// The argument: busy threads beside the frames (0: none).
BENCHMARK(BM_SidebarSteadyFrame)->Arg(0)->Arg(2)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SidebarFilterFrame)->Arg(0)->Arg(2)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SidebarBroadFilterFrame)->Arg(0)->Arg(2)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SidebarToggleFrame)->Arg(0)->Arg(2)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SidebarScrollFrame)->Arg(0)->Arg(2)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
