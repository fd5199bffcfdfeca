// One frame of the settings window on the AI voice page, headless in a Dear ImGui context
// without a renderer: what the window's CPU pays per frame for the page before OpenGL draws
// it. Two kinds of frame, drawn in turn so that both see the same machine:
//   idle    the three cards at rest (the page as it waits for a click);
//   easing  the speech-recognition card mid-download: its progress grows every sixth frame
//           (the download reports every 100 ms, the bar repaints every 16 ms), the shown
//           fraction eased towards it, the bar and its line drawn.
// The page's data is built as the shell builds it from its state (the cards' buttons, the
// progress line); the backend's progress slot and status queries are not part of it.
// Reports the p50 and p95 of the frame's thread CPU time of both kinds and the p95 ratio
// (easing / idle), alone (/0) and with two busy threads beside it (/2).
//
//   taskset -c 2,3 build/bench/ai_settings_frame_bench
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "bench/headless_imgui.h"
#include "gui/models/ai_settings.h"
#include "gui/models/app_settings.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/views/settings/settings_window_view.h"

namespace {

using namespace quillmar;
namespace as = ai_settings;

as::ModelCardView card(const std::string& id, const std::string& name, const as::CardState& state) {
  as::ModelCardView c;
  c.id = id;
  c.feature = id;
  c.display_name = name;
  c.status_line = as::engine_status_line(false, state.ready, state.installed, "");
  c.rows = {{"AI 服务", "/home/user/.local/share/quillmar/AIEngine/" + id}, {"模型位置", "-"}};
  c.buttons = as::model_card_buttons(state);
  return c;
}

struct Page {
  theme::Theme theme = theme::Theme::load_preset("morning-mist");
  std::shared_ptr<style::SharedRegistry> registry =
      std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme));
  sidebar_tree::AppSettingsKv settings = sidebar_tree::AppSettingsKv::defaults();
  settings_window::SettingsWindowArea window{.tab = settings_window::SettingsTab::AiVoice};
  // The download's state across the easing frames.
  std::uint64_t downloaded = 0;
  double shown = 0;

  views::settings::SettingsView view(bool downloading) {
    views::settings::SettingsView v;
    v.theme = &theme;
    v.style = style::StyleCtx{registry, nullptr, style::Page::Settings, false};
    v.settings = &settings;
    v.window = &window;
    v.ai_voice_page.clear_enabled = !downloading;
    v.ai_voice_page.cards = {card("voxcpm", "VoxCPM", {.blocked = downloading}),
                             card("sensevoice", "SenseVoiceSmall", {.downloading_here = downloading})};
    if (downloading) v.ai_voice_page.cards[1] = eased_card(v.ai_voice_page.cards[1]);
    return v;
  }

  as::ModelCardView eased_card(as::ModelCardView c) {
    constexpr std::uint64_t total = 900ull * 1024 * 1024;
    as::DownloadProgressView p{.feature = "sensevoice", .phase = "download", .downloaded = downloaded,
                               .total = total, .bytes_per_second = 12ull * 1024 * 1024,
                               .remaining_seconds = (total - downloaded) / (12ull * 1024 * 1024)};
    const as::EasedFraction eased = as::ease_download_fraction(shown, as::target_fraction(downloaded, total), p.phase,
                                                               1.0 / 60.0);
    shown = eased.shown;
    c.progress = p;
    c.shown_fraction = shown;
    return c;
  }
};

void draw_frame(const views::settings::SettingsView& view) {
  ImGui::NewFrame();
  settings_window::SettingsRequests requests;
  views::settings::draw_settings_window(view, requests);
  ImGui::Render();
}

void report(benchmark::State& state, const std::string& prefix, std::vector<double> samples) {
  const bench::Figures f = bench::percentiles(std::move(samples));
  state.counters[prefix + "_p50_ms"] = f.p50;
  state.counters[prefix + "_p95_ms"] = f.p95;
}

void page_frames(benchmark::State& state) {
  bench::start_headless_imgui(true);
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  Page page;
  for (int i = 0; i < 3; ++i) draw_frame(page.view(i % 2 == 0));  // fonts and windows settle
  std::optional<bench::BusyThreads> busy;
  if (state.range(0) > 0) busy.emplace(static_cast<std::size_t>(state.range(0)));
  std::vector<double> idle;
  std::vector<double> easing;
  std::size_t n = 0;
  for (auto _ : state) {
    double started = bench::thread_cpu_ms();
    draw_frame(page.view(false));
    idle.push_back(bench::thread_cpu_ms() - started);
    if (n++ % 6 == 0) page.downloaded += 1200ull * 1024;
    started = bench::thread_cpu_ms();
    draw_frame(page.view(true));
    easing.push_back(bench::thread_cpu_ms() - started);
  }
  const double idle_p95 = bench::percentiles(idle).p95;
  const double easing_p95 = bench::percentiles(easing).p95;
  report(state, "idle", std::move(idle));
  report(state, "easing", std::move(easing));
  state.counters["p95_ratio"] = idle_p95 > 0 ? easing_p95 / idle_p95 : 0;
  ImGui::DestroyContext();
}

}  // namespace

BENCHMARK(page_frames)->Arg(0)->Arg(2)->Iterations(3000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
