// The GUI thread's cost of the frame in which the user clicks the player's send button,
// against an idle frame of the same window: headless (a Dear ImGui context with its default
// font and no renderer), the player panel with its transport bar and send strip drawn from
// the application state (app::transport_bar_view), the frame's requests carried out on the
// state (app::carry_out_player_request: the click is app::start_daw_import) and the
// transfer's answer polled as the frame loop polls it. CPU time of the drawing thread,
// NewFrame to the requests carried out, per frame; p50/p95 of idle frames, of click frames,
// and the difference of the p95s. Goal: the click frame's p95 within 1 ms of the idle one.
//
// Two targets: "refused" is what every target gives today (its route is not there yet, the
// click only says why); "sent" gives the target a route (a fake that answers at once), so
// the click builds the request, starts the job's counted thread and keeps its receiver;
// the frame after it polls the answer in.
//
//   build/bench/daw_send_frame_bench [--frames=N (2000)] [--busy=N (4)] 2>/dev/null
#include <imgui.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/headless_imgui.h"
#include "bench/busy_threads.h"
#include "gui/app/app_state.h"
#include "gui/app/player_panel.h"
#include "gui/app/player_requests.h"
#include "gui/app/transfer_outcomes.h"
#include "gui/app/transport_actions.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_daw_transfer.h"
#include "gui/backend/repaint.h"
#include "gui/style/style_registry.h"
#include "gui/views/player/player_view.h"
#include "platform/audio_output.h"

namespace {

using namespace quillmar;

// One frame: the player drawn, the mouse at `mouse` (pressed or not), the requests carried out.
void draw_frame(app::QuillmarApp& app, backend::RepaintHandle& repaint, ImVec2 mouse, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 1.0f / 60.0f;
  io.MousePos = mouse;
  io.MouseDown[0] = down;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos({0, 530});
  ImGui::SetNextWindowSize({1400, 330});
  ImGui::Begin("player", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  const style::StyleCtx ctx{app.theme.style_registry, app.theme.te_hits, style::Page::Main, false};
  const app::PlayerPanelState panel = app::prepare_player_panel_here(app, repaint);
  requests::RequestQueue queue;
  views::player::draw_player_panel({ctx, app::transport_bar_view(app), &panel}, queue);
  ImGui::End();
  ImGui::Render();
  for (auto& request : queue.take_all()) {
    if (auto* player = std::get_if<requests::PlayerRequest>(&request)) app::carry_out_player_request(app, std::move(*player));
  }
  app::FrameContext frame{repaint, std::chrono::steady_clock::now()};
  app::poll_daw_import_outcome(app, frame);
}

// Where the send part of the button is: the right end of the transport bar, 22 points
// left of the arrow.
ImVec2 send_point() { return ImVec2(1400 - 12 - 12 - 22 - 20, 530 + 10 + 18); }

struct Run {
  bench::Figures idle;
  bench::Figures click;
};

Run measure(app::QuillmarApp& app, backend::NoRepaint& repaint, std::size_t frames) {
  std::vector<double> idle;
  std::vector<double> click;
  const ImVec2 away(700, 700);
  const ImVec2 send = send_point();
  for (std::size_t f = 0; f < frames; ++f) {
    // An idle frame with the pointer resting on the button, the press, then the release:
    // the frame with the click.
    double before = quillmar::bench::thread_cpu_ms();
    draw_frame(app, repaint, send, false);
    idle.push_back(quillmar::bench::thread_cpu_ms() - before);
    draw_frame(app, repaint, send, true);
    before = quillmar::bench::thread_cpu_ms();
    draw_frame(app, repaint, send, false);
    click.push_back(quillmar::bench::thread_cpu_ms() - before);
    // The job's answer taken before the next click (a second start would only say it runs).
    while (app.polls.transfers.daw_import_rx) {
      std::this_thread::yield();
      draw_frame(app, repaint, away, false);
    }
  }
  return {bench::percentiles(idle), bench::percentiles(click)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t frames = bench::numeric_option(argc, argv, "--frames", 2000);
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 4);

  (void)bench::start_headless_imgui(true);

  bench::ScratchDir scratch("daw-send-frame-bench");
  bench::point_home_into(scratch.path());
  bool ok = true;
  for (const bool sent : {false, true}) {
    backend::BackendOptions options;
    options.repaint = std::make_shared<backend::NoRepaint>();
    options.playback.host = std::make_shared<platform::FakeAudioHost>();
    options.spawn_disk_keepalive = [](auto, auto) {};
    if (sent) {
      backend::DawRouteTable routes = backend::default_daw_routes();
      for (auto& entry : routes) {
        if (entry.daw != "reaper") continue;
        entry.ready = true;
        entry.route = [](backend::DawRouteContext& context) -> Result<backend::DawImportOutcome> {
          return backend::DawImportOutcome{.daw = "reaper", .message = "ok",
                                           .imported = context.request.paths.size()};
        };
      }
      options.daw_routes = std::move(routes);
    }
    auto built = backend::Backend::create(std::move(options));
    if (!built) {
      std::fprintf(stderr, "backend: %s\n", built.error().c_str());
      return 1;
    }
    app::QuillmarApp app;
    app.backend = std::move(*built);
    app.theme.theme = theme::Theme::load_preset("morning-mist");
    app.theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app.theme.theme));
    app.list.rows.resize(1);
    app.list.rows[0].path = "/bench/a.wav";
    app.list.selected_index = 0;
    backend::NoRepaint repaint;
    for (int i = 0; i < 10; ++i) draw_frame(app, repaint, ImVec2(700, 700), false);

    std::vector<std::size_t> loads{0};
    if (busy > 0) loads.push_back(busy);
    for (const std::size_t load : loads) {
      bench::BusyThreads threads(load);
      const Run run = measure(app, repaint, frames);
      const double over = run.click.p95 - run.idle.p95;
      std::printf("send click (%s), %zu busy threads: idle frame p50 %.3f ms p95 %.3f ms; click frame p50 %.3f ms "
                  "p95 %.3f ms; p95 over idle %.3f ms (goal <= 1 ms: %s); notice: %s\n",
                  sent ? "sent: a route that answers at once" : "refused: no route yet", load, run.idle.p50,
                  run.idle.p95, run.click.p50, run.click.p95, over, over <= 1.0 ? "met" : "MISSED",
                  app.status_message.value_or("none").c_str());
      ok = ok && over <= 1.0;
    }
  }
  ImGui::DestroyContext();
  return ok ? 0 : 1;
}
