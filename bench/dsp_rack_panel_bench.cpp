// The GUI thread's cost of one frame of the plug-in rack panel with a full rack: headless
// (a Dear ImGui context with its default font and no renderer), the real backend with 16
// slots in its rack, the shell's rack poll (the live status read every frame) and the panel
// drawn from the application state with the pointer resting on a row, its action (none)
// carried out. CPU time of the drawing thread, NewFrame to Render, per frame; p50/p95.
// Goal: p95 ≤ 1 ms.
//
//   build/bench/dsp_rack_panel_bench [--frames=N (3000)] 2>/dev/null
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/headless_imgui.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "gui/app/app_state.h"
#include "gui/app/background_job_polls.h"
#include "gui/app/dsp_rack_panel.h"
#include "gui/backend/backend.h"
#include "gui/backend/repaint.h"
#include "platform/audio_output.h"

namespace {

using namespace quillmar;

constexpr float kColumnWidth = 420.0f;

void draw_frame(app::QuillmarApp& app, backend::RepaintHandle& repaint, ImVec2 mouse) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  io.MousePos = mouse;
  ImGui::NewFrame();
  app::FrameContext frame{repaint, std::chrono::steady_clock::now()};
  app::poll_rack_panel(app, frame);
  ImGui::SetNextWindowPos({1400 - kColumnWidth, 40});
  ImGui::SetNextWindowSize({kColumnWidth, 800});
  ImGui::Begin("inspector", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  app::draw_dsp_rack_panel(app);
  ImGui::End();
  ImGui::Render();
}

bool fill_rack(const std::shared_ptr<DspRackManager>& rack) {
  for (int i = 0; i < 16; ++i) {
    dsp_rack_commands::DspRackSlotDto slot;
    slot.id = "slot-" + std::to_string(i);
    slot.plugin_id = "vst3:bench" + std::to_string(i);
    slot.plugin_path = "/bench/Plug-in " + std::to_string(i) + ".vst3";
    slot.display_name = "Bench Plug-in " + std::to_string(i);
    slot.bypassed = i % 3 == 0;
    if (!dsp_rack_commands::dsp_rack_insert_slot(std::move(slot), std::nullopt, rack)) return false;
  }
  return static_cast<bool>(dsp_rack_commands::dsp_rack_set_enabled(true, rack));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t frames = bench::numeric_option(argc, argv, "--frames", 3000);
  (void)bench::start_headless_imgui(true);
  bench::ScratchDir scratch("dsp-rack-panel-bench");
  bench::point_home_into(scratch.path());

  backend::BackendOptions options;
  options.repaint = std::make_shared<backend::NoRepaint>();
  options.playback.host = std::make_shared<platform::FakeAudioHost>();
  options.spawn_disk_keepalive = [](auto, auto) {};
  auto built = backend::Backend::create(std::move(options));
  if (!built) {
    std::fprintf(stderr, "backend: %s\n", built.error().c_str());
    return 1;
  }
  app::QuillmarApp app;
  app.backend = std::move(*built);
  app.theme.theme = theme::Theme::load_preset("morning-mist");
  if (!fill_rack(app.backend->core().dsp_rack)) {
    std::fprintf(stderr, "the rack did not take 16 slots\n");
    return 1;
  }
  app.list.rows.resize(1);
  app.list.rows[0].path = "/bench/a.wav";
  app.list.selected_index = 0;
  app.inspector.dsp_rack_open = true;
  backend::NoRepaint repaint;

  const ImVec2 on_row(1400 - kColumnWidth + 200, 40 + 140);
  for (int i = 0; i < 30; ++i) draw_frame(app, repaint, on_row);  // windows made, rack fetched
  if (!app.polls.rack.data.state || app.polls.rack.data.state->slots.size() != 16) {
    std::fprintf(stderr, "the panel did not fetch the 16 slots\n");
    return 1;
  }
  std::vector<double> samples;
  samples.reserve(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const double before = bench::thread_cpu_ms();
    draw_frame(app, repaint, on_row);
    samples.push_back(bench::thread_cpu_ms() - before);
  }
  const bench::Figures figures = bench::percentiles(std::move(samples));
  const bool ok = figures.p95 <= 1.0;
  std::printf("rack panel, 16 slots, %zu frames: p50 %.3f ms, p95 %.3f ms (goal p95 <= 1 ms) %s\n", frames, figures.p50,
              figures.p95, ok ? "PASS" : "FAIL");
  ImGui::DestroyContext();
  return ok ? 0 : 1;
}
