// One frame of the main window's empty layout, headless: the seventeen phases over an idle
// application state and the five panels with their placeholders, in a Dear ImGui context
// without a renderer (what the window's CPU pays per frame before OpenGL draws it).
// Reports the mean and the 95th percentile of the frame's thread CPU time.
//
//   taskset -c 2 build/bench/frame_layout_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "gui/app/app_state.h"
#include "gui/app/frame.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"

namespace {

using namespace quillmar;

struct NoRepaint final : backend::RepaintHandle {
  void request_repaint() override {}
  void request_repaint_after(std::chrono::milliseconds) override {}
};

void BM_EmptyLayoutFrame(benchmark::State& state) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1400, 860);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

  app::QuillmarApp app;
  app.theme.theme = theme::Theme::load_preset("morning-mist");
  app.theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
  NoRepaint repaint;
  std::vector<double> frames;
  for (auto _ : state) {
    const double started = quillmar::bench::thread_cpu_ms();
    ImGui::NewFrame();
    app::FrameContext frame{repaint, std::chrono::steady_clock::now()};
    app::run_frame(app, frame);
    ImGui::Render();
    frames.push_back(quillmar::bench::thread_cpu_ms() - started);
  }
  // The first frame builds the windows; it is reported beside the warm ones.
  state.counters["first_ms"] = frames.front();
  std::sort(frames.begin(), frames.end());
  state.counters["p95_ms"] = frames[frames.size() * 95 / 100];
  ImGui::DestroyContext(context);
}
BENCHMARK(BM_EmptyLayoutFrame)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
