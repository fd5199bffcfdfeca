// The AI voice window's frame time with 100 items, against the results list's frame time
// on 100 rows, headless (a Dear ImGui context with its default font and no renderer),
// through the window's own code (app::draw_ai_voice_window_step: the refresh, the surface,
// the visible rows, the requests) and the list's (app::draw_results_list).
//
// Every item has a reference and an output recording with 1,024-column waveforms and a
// text; the item list scrolls by one row a frame, so each frame draws the rows in view
// only. Each frame's CPU time on the calling thread (NewFrame to Render, the draw lists
// built but not rasterised); p50 and p95 of both and the ratio of the p95s, alone and
// beside busy threads.
//
//   build/bench/ai_voice_window_bench [--items=N] [--frames=N] [--busy=N] 2>/dev/null
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "bench/headless_imgui.h"
#include "gui/app/ai_voice_jobs.h"
#include "gui/app/ai_voice_window.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/app/results_list.h"
#include "gui/backend/repaint.h"
#include "gui/backend/request.h"
#include "gui/style/style_registry.h"

namespace {

using namespace quillmar;

waveform::WaveformPeaks synthetic_peaks(std::size_t seed) {
  waveform::WaveformPeaks peaks;
  peaks.duration = 3.5;
  peaks.sample_rate = 48000;
  peaks.peaks.assign(1, std::vector<float>(1024));
  for (std::size_t i = 0; i < 1024; ++i) {
    peaks.peaks[0][i] = static_cast<float>(std::fabs(std::sin(static_cast<double>(i + seed) * 0.05)));
  }
  return peaks;
}

void fill_items(app::QuillmarApp& app, std::size_t count) {
  auto& state = app.ai_voice;
  state.items.assign(count, {});
  for (std::size_t i = 0; i < count; ++i) {
    auto& item = state.items[i];
    item.reference_path = "/sounds/reference " + std::to_string(i) + ".wav";
    item.output_path = "/sounds/AIVoiceOutput/line " + std::to_string(i) + ".wav";
    item.reference_waveform = synthetic_peaks(i);
    item.output_waveform = synthetic_peaks(i + 7);
    item.prompt_text = "参考音频的文字稿";
    item.target_text = "这是一句要生成的对白，第 " + std::to_string(i) + " 条。";
    item.status = "完成";
    item.progress = 1.0f;
  }
  state.model_statuses["voxcpm"] = {.ready = true};
  app::sync_item_jobs(app);
}

void fill_rows(app::QuillmarApp& app, std::size_t count) {
  app.list.rows.clear();
  for (std::size_t i = 0; i < count; ++i) {
    db::AssetRowDto row;
    row.id = std::to_string(i + 1);
    row.path = "/sounds/Door Slam " + std::to_string(i) + ".wav";
    row.filename = "Door Slam " + std::to_string(i) + ".wav";
    row.duration = "2.5";
    app.list.rows.push_back(std::move(row));
  }
}

struct Frame {
  ImGuiIO& io = ImGui::GetIO();
  Frame() {
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(-1, -1);
    ImGui::NewFrame();
  }
  ~Frame() { ImGui::Render(); }
};

void ai_voice_frame(app::QuillmarApp& app, std::size_t n) {
  backend::NoRepaint repaint;
  app::FrameContext frame{repaint, std::chrono::steady_clock::now()};
  Frame f;
  app::draw_ai_voice_window_step(app, frame);
  // One row further each frame: the rows in view change.
  if (ImGuiWindow* list = ImGui::FindWindowByName("###quillmar-aivoice-window")) {
    for (ImGuiWindow* child : list->DC.ChildWindows) {
      ImGui::SetScrollY(child, std::fmod(static_cast<float>(n) * 184.0f, child->ScrollMax.y + 1.0f));
    }
  }
}

void list_frame(app::QuillmarApp& app, std::size_t n) {
  Frame f;
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  app.list.scroll_offset = std::fmod(static_cast<float>(n) * 40.0f, 40.0f * static_cast<float>(app.list.rows.size()));
  requests::RequestQueue queue;
  app::draw_results_list(app, queue);
  ImGui::End();
}

template <typename Draw>
bench::Figures time_frames(std::size_t frames, Draw draw) {
  std::vector<double> cpu;
  for (std::size_t n = 0; n < frames; ++n) {
    const double before = bench::thread_cpu_ms();
    draw(n);
    cpu.push_back(bench::thread_cpu_ms() - before);
  }
  return bench::percentiles(cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t items = bench::numeric_option(argc, argv, "--items", 100);
  const std::size_t frames = bench::numeric_option(argc, argv, "--frames", 600);
  const std::size_t busy_threads = bench::numeric_option(argc, argv, "--busy", 4);
  bench::start_headless_imgui(true);
  app::QuillmarApp app;
  app.theme.theme = theme::Theme::load_preset("morning-mist");
  app.theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
  fill_items(app, items);
  app.ai_voice.open = true;
  fill_rows(app, items);
  for (std::size_t load : {std::size_t{0}, busy_threads}) {
    bench::BusyThreads busy(load);
    (void)time_frames(30, [&](std::size_t n) { ai_voice_frame(app, n); });  // warm-up
    const auto voice = time_frames(frames, [&](std::size_t n) { ai_voice_frame(app, n); });
    const int voice_vertices = ImGui::GetDrawData() != nullptr ? ImGui::GetDrawData()->TotalVtxCount : 0;
    (void)time_frames(30, [&](std::size_t n) { list_frame(app, n); });
    const auto list = time_frames(frames, [&](std::size_t n) { list_frame(app, n); });
    const int list_vertices = ImGui::GetDrawData() != nullptr ? ImGui::GetDrawData()->TotalVtxCount : 0;
    std::printf("%zu busy threads beside it: AI voice window, %zu items: frame CPU p50 %.3f ms, p95 %.3f ms; results "
                "list, %zu rows: p50 %.3f ms, p95 %.3f ms; ratio of the p95s %.2f (last frames: %d and %d vertices)\n",
                load, items, voice.p50, voice.p95, items, list.p50, list.p95, list.p95 > 0 ? voice.p95 / list.p95 : 0.0,
                voice_vertices, list_vertices);
  }
  ImGui::DestroyContext();
  return 0;
}
