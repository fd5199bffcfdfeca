// One frame of the player panel, headless (a Dear ImGui context with its default font and
// no renderer), through the window's own player code (app::prepare_player_panel_here and
// views::player::draw_player_panel): a 10-minute stereo sound at full zoom-out with the
// playhead moving one 60-fps frame each frame, the radar shown, 40 identified regions and
// 12 markers. The waveform is the request width of a wide box (8,192 columns a channel)
// and the spectral strip has as many columns. Each frame's CPU time on the drawing thread,
// NewFrame to Render (the draw lists built, not rasterised). Goal: p95 <= 2 ms.
//
//   build/bench/player_panel_bench [--frames=N] [--busy=N] [--xray] 2>/dev/null
#include <imgui.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/headless_imgui.h"
#include "bench/busy_threads.h"
#include "gui/app/app_state.h"
#include "gui/app/player_panel.h"
#include "gui/backend/repaint.h"
#include "gui/style/style_registry.h"
#include "gui/views/player/player_view.h"

namespace {

using namespace quillmar;

constexpr double kDuration = 600.0;
constexpr std::size_t kColumns = 8192;

void load_sound(app::QuillmarApp& app, bool xray) {
  const std::string path = "/bench/ten-minutes-stereo.wav";
  app.list.rows.resize(1);
  app.list.rows[0].path = path;
  app.list.rows[0].channels = 2;
  app.list.selected_index = 0;
  auto& t = app.player.transport;
  t.loaded_path = path;
  t.duration_seconds = kDuration;
  t.is_playing = true;
  waveform::WaveformPeaks peaks;
  peaks.duration = kDuration;
  peaks.sample_rate = 48000;
  peaks.peak_max = 1.0f;
  xray::XRayWaveform strip;
  strip.duration = kDuration;
  for (int c = 0; c < 2; ++c) {
    std::vector<float> values(kColumns);
    xray::XRayChannel bands;
    bands.columns.resize(kColumns);
    for (std::size_t i = 0; i < kColumns; ++i) {
      const float x = static_cast<float>(i);
      values[i] = 0.5f + 0.45f * std::sin(x * 0.013f + c) * std::sin(x * 0.0007f);
      bands.columns[i] = {std::fabs(std::sin(x * 0.01f)), std::fabs(std::cos(x * 0.02f)), 0.3f * values[i], 0.1f};
    }
    peaks.peaks.push_back(std::move(values));
    strip.channels.push_back(std::move(bands));
  }
  app.player.player_waveform = std::pair{path, std::move(peaks)};
  app.player.player_xray = std::pair{path, std::move(strip)};
  app.settings.settings.show_player_radar = true;
  app.settings.settings.always_auto_identify = false;
  app.settings.settings.waveform_display_mode = xray ? "xray" : "original";
  for (int i = 0; i < 40; ++i) app.player.regions.identified_regions.emplace_back(i * 15.0, i * 15.0 + 6.0);
  app.player.regions.identified_regions_path = path;
  for (std::uint64_t i = 1; i <= 12; ++i) {
    app.player.markers.waveform_markers[path].push_back({i, static_cast<double>(i) * 45.0, std::to_string(i)});
  }
  t.playback_region = app::SecondsRange{120.0, 180.0};
}

void draw_frame(app::QuillmarApp& app, backend::RepaintHandle& repaint) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  io.MousePos = ImVec2(700, 700);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 530});
  ImGui::SetNextWindowSize({1400, 330});
  ImGui::Begin("player", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  const style::StyleCtx ctx{app.theme.style_registry, app.theme.te_hits, style::Page::Main, false};
  const app::PlayerPanelState panel = app::prepare_player_panel_here(app, repaint);
  requests::RequestQueue queue;
  views::player::draw_player_panel({ctx, {}, &panel}, queue);
  ImGui::End();
  ImGui::Render();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t frames = bench::numeric_option(argc, argv, "--frames", 3000);
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 4);
  bool xray = false;
  for (int i = 1; i < argc; ++i) xray = xray || std::string_view(argv[i]) == "--xray";

  (void)bench::start_headless_imgui(true);

  app::QuillmarApp app;
  app.theme.theme = theme::Theme::load_preset("morning-mist");
  app.theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
  load_sound(app, xray);
  backend::NoRepaint repaint;
  for (int i = 0; i < 10; ++i) draw_frame(app, repaint);

  bool ok = true;
  std::vector<std::size_t> loads{0};
  if (busy > 0) loads.push_back(busy);
  for (const std::size_t load : loads) {
    bench::BusyThreads threads(load);
    std::vector<double> cpu;
    app.player.transport.playhead_seconds = 0.0;
    for (std::size_t f = 0; f < frames; ++f) {
      app.player.transport.playhead_seconds = std::fmod(app.player.transport.playhead_seconds + 1.0 / 60.0, kDuration);
      const double before = quillmar::bench::thread_cpu_ms();
      draw_frame(app, repaint);
      cpu.push_back(quillmar::bench::thread_cpu_ms() - before);
    }
    const auto p = bench::percentiles(cpu);
    std::printf("player panel, %s lanes, 10-minute stereo at full zoom-out, playhead moving, %zu busy threads "
                "beside it: %zu frames; frame CPU p50 %.3f ms, p95 %.3f ms (goal p95 <= 2 ms: %s); the last frame "
                "drew %d vertices\n",
                xray ? "spectral" : "plain", load, frames, p.p50, p.p95, p.p95 <= 2.0 ? "met" : "MISSED",
                ImGui::GetDrawData()->TotalVtxCount);
    ok = ok && p.p95 <= 2.0;
  }
  ImGui::DestroyContext();
  return ok ? 0 : 1;
}
