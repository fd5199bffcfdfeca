// One frame of the open plug-in picker over a catalogue of 5,000 plug-ins, headless in a
// Dear ImGui context without a renderer: the search over every row, the grouping and the
// sorting (which run every frame), then the popover with its visible rows and their
// descriptions. Three kinds of frame, each its own row:
//   Search   a search text that keeps about a fifth of the rows ("comp");
//   Empty    no search text: every row is grouped and sorted;
//   Vendor   grouped by vendor, with the search text.
// Reports the p50 and p95 of the frame's thread CPU time in milliseconds (the limit is a
// p95 of 2 ms).
//
//   taskset -c 2,3 build/bench/plugin_picker_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/headless_imgui.h"
#include "gui/models/plugin_picker.h"
#include "gui/models/plugin_picker_state.h"
#include "gui/style/style_def.h"
#include "gui/views/plugin/plugin_picker_view.h"

namespace {

using namespace quillmar;

constexpr int kPlugins = 5'000;

const char* const kWords[] = {"Comp", "Verb", "Delay", "EQ", "Gate", "Chorus", "Saturator", "Imager", "Synth", "Tape"};
const char* const kVendors[] = {"Acme", "Northwind", "Globex", "Initech", "Umbrella", "Hooli", "Vandelay"};

plugin_picker::PluginArea catalogue(bool by_vendor, std::string search) {
  plugin_picker::PluginArea area;
  area.picker_open = true;
  area.plugin_list_loaded = true;
  for (int i = 0; i < kPlugins; ++i) {
    VstPluginDto p;
    p.id = "vst3:" + std::to_string(i);
    p.name = std::string(kWords[i % 10]) + " " + std::to_string(i);
    if (i % 9 != 0) p.vendor = kVendors[i % 7];
    if (i % 3 == 0) p.category = "Fx|Dynamics";
    p.path = "/usr/lib/vst3/" + std::string(kVendors[i % 7]) + "/" + p.name + ".vst3";
    p.input_channels = 2;
    p.output_channels = 2;
    p.scan_status = "ok";
    area.plugin_list.push_back(std::move(p));
  }
  area.stored_descriptions.assign(area.plugin_list.size(), std::nullopt);
  area.list_keys = plugin_picker::row_keys(area.plugin_list);
  area.group_by_vendor = by_vendor;
  area.search_text = std::move(search);
  return area;
}

void run(benchmark::State& state, bool by_vendor, const char* search) {
  bench::start_headless_imgui(true);
  plugin_picker::PluginArea area = catalogue(by_vendor, search);
  views::plugin::PickerInput input;
  input.area = &area;
  input.panel_text = IM_COL32(230, 230, 230, 255);
  input.panel_muted = IM_COL32(150, 150, 150, 255);
  input.footer = "5000";
  std::vector<double> samples;
  for (auto _ : state) {
    ImGui::NewFrame();
    const double started = bench::thread_cpu_ms();
    const views::plugin::PickerReport report = views::plugin::show(input);
    samples.push_back(bench::thread_cpu_ms() - started);
    if (report.selected_group) area.selected_group = *report.selected_group;
    ImGui::Render();
  }
  const bench::Figures f = bench::percentiles(samples);
  state.counters["p50_ms"] = f.p50;
  state.counters["p95_ms"] = f.p95;
  ImGui::DestroyContext();
}

void BM_PickerSearch(benchmark::State& state) { run(state, false, "comp"); }
void BM_PickerEmpty(benchmark::State& state) { run(state, false, ""); }
void BM_PickerVendor(benchmark::State& state) { run(state, true, "comp"); }

}  // namespace

BENCHMARK(BM_PickerSearch)->Iterations(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickerEmpty)->Iterations(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickerVendor)->Iterations(500)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
