// The main program's side of the plug-in editors.
//
// opens: from the call that opens a file editor (`plugin_open_editor_resolved`, the real
// helper on the tests' gain with its X11 view, on an Xvfb of the bench's own without a
// window manager) to the "open" status event the session's reader emits; each editor is
// closed (CLOSE, its "close" event) before the next opens.
//
// meter: an editor preview's METER lines as the helper receives them: a 20 s file playing
// on the fake device (rendered at the device's pace by a thread of the bench) through the
// playback's position emitter, its 50 ms reports turned into lines by the editor bridge
// and read from the session's pipe; the intervals between arrivals against 50 ms.
//
// --busy=N runs N spinning threads beside the measured work.
//
//   vst_editor_session_bench [--opens=N] [--meters=N] [--busy=N]   (defaults 50, 200, 0)
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_threads.h"
#include "core/db/global_db.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/vst_editor_bridge.h"
#include "core/playback/playback_manager.h"
#include "core/playback/transport_commands.h"
#include "core/vst_editor/editor_sessions.h"
#include "platform/audio_output.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;
using dsp_rack_commands::DspRackManager;
using dsp_rack_commands::VstEditorBridgeState;
using dsp_rack_commands::VstEditorTargetState;

constexpr const char* PLUGIN_ID = "vst3:00000000000000000000000000000001";

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void print_row(const char* label, const std::vector<double>& values) {
  if (values.empty()) return;
  fmt::print("{:<40} n={:<4} p50={:8.2f} ms  p95={:8.2f} ms  max={:8.2f} ms\n", label, values.size(),
             percentile(values, 0.5), percentile(values, 0.95), *std::max_element(values.begin(), values.end()));
}

std::size_t flag_value(int argc, char** argv, std::string_view name, std::size_t fallback) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with(prefix)) return std::stoul(std::string(argv[i] + prefix.size()));
  }
  return fallback;
}

// The catalogue with the tests' gain, in a folder of the bench's own.
std::shared_ptr<GlobalDb> gain_catalogue(const std::filesystem::path& folder) {
  auto opened = GlobalDb::open_at(folder / "vst_plugins.db");
  if (!opened) {
    fmt::print(stderr, "catalogue: {}\n", opened.error());
    std::exit(1);
  }
  VstPluginInput gain;
  gain.id = PLUGIN_ID;
  gain.format = "vst3";
  gain.path = std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/qm_gain.vst3";
  gain.name = "QM Gain";
  gain.has_editor = true;
  gain.scan_status = "ok";
  (void)(*opened)->upsert_vst_plugin(gain);
  return *opened;
}

// The status event of `action` from the editor's session (none after 20 s).
bool wait_status(app_runtime::EventReceiver& events, const std::string& action, std::string& status) {
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    auto event = events.recv_timeout(std::chrono::milliseconds(100));
    if (!event || event->name != app_runtime::EVENT_VST_EDITOR_EVENT) continue;
    if (event->payload["action"] == action) {
      status = event->payload["status"];
      return true;
    }
  }
  return false;
}

void bench_opens(std::size_t opens) {
  testing::VirtualXServer x_server;
  ::setenv("DISPLAY", x_server.display_name().c_str(), 1);
  // Xvfb resets when its last client leaves; the bench's own connection keeps it up
  // between two helpers.
  Display* keep_up = XOpenDisplay(x_server.display_name().c_str());
  testing::TempDir folder;
  auto catalogue = gain_catalogue(folder.path());
  auto bridge = std::make_shared<VstEditorBridgeState>();
  auto target = std::make_shared<VstEditorTargetState>();
  auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
  auto rack = std::make_shared<DspRackManager>(
      [] { return std::optional<std::filesystem::path>(std::string(QUILLMAR_PLUGIN_HOST)); });
  const auto app = app_runtime::AppHandle::builder()
                       .event_sink(std::move(sender))
                       .manage(rack)
                       .manage(bridge)
                       .manage(target)
                       .manage(std::make_shared<playback_engine::PlaybackManager>())
                       .build();
  std::vector<double> open_ms;
  std::vector<double> close_ms;
  for (std::size_t i = 0; i < opens; ++i) {
    const auto start = Clock::now();
    auto opened = dsp_rack_commands::plugin_open_editor_resolved(PLUGIN_ID, std::nullopt, std::nullopt, std::nullopt,
                                                                 app, *catalogue, *target);
    std::string status;
    if (!opened || !wait_status(receiver, "open", status) || status != "success") {
      fmt::print(stderr, "open {} failed: {}\n", i, opened ? status : opened.error());
      if (keep_up != nullptr) XCloseDisplay(keep_up);
      std::exit(1);
    }
    open_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    const auto closing = Clock::now();
    bridge->close_all_editors();
    if (!wait_status(receiver, "close", status)) std::exit(1);
    close_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - closing).count());
  }
  if (keep_up != nullptr) XCloseDisplay(keep_up);
  print_row("open call -> \"open\" event", open_ms);
  print_row("CLOSE -> \"close\" event (helper reaped)", close_ms);
}

}  // namespace

namespace {

// Renders the fake device at its own pace (256 frames at 48 kHz, 5.33 ms) until stopped.
void device_clock(platform::FakeAudioHost& host, const std::atomic<bool>& stop) {
  host.keep_recording(false);
  auto next = Clock::now();
  const auto period = std::chrono::microseconds(5333);
  while (!stop.load()) {
    host.render(1, 256);
    next += period;
    std::this_thread::sleep_until(next);
  }
}

// Arrival times of `count` METER lines on the pipe.
std::vector<Clock::time_point> meter_arrivals(int fd, std::size_t count) {
  std::vector<Clock::time_point> arrivals;
  std::string pending;
  char buffer[4096];
  while (arrivals.size() < count) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    const auto now = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      if (pending.starts_with("METER\t") && pending.find("\tplaying") != std::string::npos) arrivals.push_back(now);
    }
  }
  return arrivals;
}

void bench_meters(std::size_t meters) {
  testing::TempDir folder;
  const auto tone = folder.path() / "tone.wav";
  testing::audio_files::write_pcm16_wav(tone, 20 * 48000, 2);
  platform::AudioDevice desk;
  desk.name = "Desk";
  desk.default_output = platform::OutputConfig{
      .channels = 2, .sample_rate = 48000, .format = platform::SampleFormat::F32, .buffer_frames = 256};
  auto host = std::make_shared<platform::FakeAudioHost>(std::vector{desk});
  playback_engine::PlaybackEnvironment environment;
  environment.host = host;
  auto manager = std::make_shared<playback_engine::PlaybackManager>(std::move(environment));
  auto bridge = std::make_shared<VstEditorBridgeState>();
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  bridge->register_session("bench", PLUGIN_ID, std::nullopt, std::make_shared<dsp_rack_commands::VstEditorStdin>(fds[1]),
                           std::nullopt);
  constexpr std::uint64_t kRequest = 4242;
  const auto token = bridge->next_preview_token();
  (void)bridge->begin_preview(PLUGIN_ID, token);
  (void)bridge->attach_preview_request(PLUGIN_ID, token, kRequest);
  const auto app = app_runtime::AppHandle::builder().manage(manager).manage(bridge).build();
  playback_engine::PlayRequest request{.app = app, .manager = manager, .dsp_rack = nullptr, .fast_fx = nullptr,
                                       .path = tone.string(), .start_seconds = 0.0, .start_paused = false,
                                       .output_device = std::nullopt, .stretch_algorithm = std::string("varispeed"),
                                       .reverse = false, .plugins = {}, .request_id = kRequest,
                                       .generation = manager->reserve_play_request(), .controls = std::nullopt,
                                       .play_on_activation = {}};
  std::atomic<bool> stop{false};
  std::thread clock([&] { device_clock(*host, stop); });
  auto played = playback_engine::play_request_for_generation(
      std::move(request), [](const app_runtime::AppHandle&, std::string_view path) -> Result<std::filesystem::path> {
        return std::filesystem::path(std::string(path));
      });
  if (!played) {
    fmt::print(stderr, "play: {}\n", played.error());
    std::exit(1);
  }
  const auto arrivals = meter_arrivals(fds[0], meters + 1);
  (void)playback_engine::audio_stop(*manager);
  stop = true;
  clock.join();
  std::vector<double> deviation;
  std::vector<double> interval;
  for (std::size_t i = 1; i < arrivals.size(); ++i) {
    const double ms = std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count();
    interval.push_back(ms);
    deviation.push_back(std::fabs(ms - 50.0));
  }
  print_row("METER interval", interval);
  print_row("METER |interval - 50 ms| (jitter)", deviation);
  ::close(fds[0]);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::size_t opens = flag_value(argc, argv, "opens", 50);
  const std::size_t meters = flag_value(argc, argv, "meters", 200);
  const quillmar::bench::BusyThreads busy(flag_value(argc, argv, "busy", 0));
  if (busy.size() > 0) fmt::print("{} busy threads beside\n", busy.size());
  if (meters > 0) bench_meters(meters);
  if (opens > 0) bench_opens(opens);
  return 0;
}
