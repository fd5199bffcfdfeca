// The video editors' side of a transfer.
//
// 1. A submit through the Premiere bridge to the real CEP panel script under Node, which
//    polls every 350 ms and answers through a stand-in host: p50 and p95 of the submit,
//    against the poll floor (on average half a poll, at most one). Then the same with 10
//    clients trickling one byte every 200 ms meanwhile, each reconnecting when cut (goal:
//    within one poll plus the 3 s a connection may hold the listener).
// 2. prepare_nle_audio for 50 sounds with a region and a rewrite to 16 bits, against the
//    same 50 renders of the drag render alone: the task's own share.
//
// Run: build/bench/nle_bridge_bench [--submits=30] [--sounds=50]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "core/audio/wav_writer.h"
#include "core/base/uuid.h"
#include "core/daw_bridges/nle_bridge.h"
#include "core/daw_bridges/nle_import.h"
#include "core/daw_staging/daw_commands.h"
#include "core/runtime/process_utils.h"
#include "tests/support/nle_bridge_client.h"

namespace {

using namespace quillmar;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void write_tone(const fs::path& path, std::size_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * static_cast<float>((i % 200) / 200.0);
  if (!audio_convert::write_wav(path, samples, 48000, 2)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// The CEP panel in real time for `seconds`, polling the bridge on `port`.
std::optional<process_utils::ChildProcess> start_panel(const fs::path& home, std::uint16_t port, int seconds) {
  const fs::path source(QUILLMAR_SOURCE_DIR);
  const nlohmann::json config = {
      {"panel", "premiere_cep"},
      {"script", (source / "resources/companions/nle_panels/premiere_cep/index.js").native()},
      {"csinterface", (source / "resources/companions/nle_panels/CSInterface.js").native()},
      {"cep_panel", (source / "resources/companions/nle_panels/cep_panel.js").native()},
      {"port", port},
      {"home", home.native()},
      {"run_ms", seconds * 1000},
      {"real_time", true}};
  const fs::path file = home / "panel.json";
  FILE* out = std::fopen(file.c_str(), "w");
  std::fputs(config.dump().c_str(), out);
  std::fclose(out);
  process_utils::Command command("node");
  command.arg((source / "tests/core/daw_bridges/nle_panel_harness.js").native()).arg(file.native());
  auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null);
  if (!child) return std::nullopt;
  return std::move(*child);
}

std::vector<double> submits(nle_commands::PremiereBridge& bridge, std::size_t count) {
  std::vector<double> times;
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    auto answer = bridge.submit({uuid::random_v4(), "/tmp/bench.wav", 1.0, std::nullopt, std::nullopt, std::nullopt},
                                std::chrono::seconds(20));
    if (!answer || !answer->ok) {
      std::fprintf(stderr, "submit %zu failed: %s\n", i, answer ? "ok false" : answer.error().c_str());
      std::exit(1);
    }
    times.push_back(ms_since(start));
    // Lands the next submit at an unrelated point of the poll cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(97 * (i % 7)));
  }
  return times;
}

// Clients that connect, send one byte every 200 ms, and connect again when cut.
class Tricklers {
 public:
  Tricklers(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, port] {
        while (!stop_) {
          testing::nle::BridgeClient client(port, "");
          auto fd = client.open();
          const std::string text = "GET /request HTTP/1.1\r\nX-Quillmar-Bridge-Token: x";
          for (std::size_t b = 0; !stop_ && b < text.size(); ++b) {
            if (::send(fd.get(), &text[b], 1, MSG_NOSIGNAL) <= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
        }
      });
    }
  }
  ~Tricklers() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

int bridge_part(const fs::path& home, std::size_t count) {
  auto bridge = nle_commands::PremiereBridge::for_host(nle_commands::BridgeHost::Premiere, 0);
  bridge->start();
  auto panel = start_panel(home, bridge->bound_port(), 600);
  if (!panel) {
    std::fprintf(stderr, "node did not start\n");
    return 1;
  }
  (void)submits(*bridge, 2);  // the panel has read its token and pinged
  const auto quiet = bench::percentiles(submits(*bridge, count));
  std::vector<double> busy_times;
  {
    Tricklers tricklers(bridge->bound_port(), 10);
    busy_times = submits(*bridge, count);
  }
  const auto busy = bench::percentiles(busy_times);
  std::printf("submit through the bridge to the CEP panel under Node (%zu each, polls every 350 ms)\n", count);
  std::printf("  alone              p50 %7.1f ms  p95 %7.1f ms  (poll floor: 175 ms average, 350 ms at most)\n",
              quiet.p50, quiet.p95);
  std::printf("  10 trickling peers p50 %7.1f ms  p95 %7.1f ms  (goal: within 350 ms + 3000 ms)\n", busy.p50, busy.p95);
  (void)panel->kill();
  (void)panel->wait();
  return 0;
}

int prepare_part(const fs::path& home, std::size_t count) {
  const fs::path library = home / "Library";
  fs::create_directories(library);
  std::vector<fs::path> sources;
  for (std::size_t i = 0; i < count; ++i) {
    sources.push_back(library / fmt::format("Sound_{:02}.wav", i));
    write_tone(sources.back(), 96000);
  }
  auto start = Clock::now();
  for (const auto& source : sources) {
    daw_commands::DawDragRenderParams params;
    params.path = source.native();
    params.region = daw_commands::DawDragRegionDto{0.25, 1.75};
    params.output_directory = (home / "renders-alone").native();
    if (auto rendered = daw_commands::render_daw_drag_audio_blocking(params, std::nullopt); !rendered) {
      std::fprintf(stderr, "render failed: %s\n", rendered.error().c_str());
      return 1;
    }
  }
  const double renders_ms = ms_since(start);

  nle_commands::NleImportOptionsDto options;
  options.region = nle_commands::NleRegionDto{0.25, 1.75};
  daw_export::DawExportSettingsDto settings;
  settings.bit_depth = 16;
  settings.transfer_path = (home / "Transfer16").native();
  start = Clock::now();
  for (const auto& source : sources) {
    if (auto prepared = nle_commands::prepare_nle_audio(source.native(), options, std::nullopt, settings); !prepared) {
      std::fprintf(stderr, "prepare failed: %s\n", prepared.error().c_str());
      return 1;
    }
  }
  const double prepared_ms = ms_since(start);
  std::printf("prepare_nle_audio, %zu sounds of 2 s with a 1.5 s region and a 16-bit rewrite\n", count);
  std::printf("  renders alone %8.1f ms  (%.2f ms a sound)\n", renders_ms, renders_ms / static_cast<double>(count));
  std::printf("  prepare       %8.1f ms  (%.2f ms a sound)\n", prepared_ms, prepared_ms / static_cast<double>(count));
  std::printf("  the task's own share (rewrite, staging, frame info) %.1f ms, %.0f %%\n", prepared_ms - renders_ms,
              100.0 * (prepared_ms - renders_ms) / prepared_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = bench::numeric_option(argc, argv, "--submits", 30);
  const std::size_t sounds = bench::numeric_option(argc, argv, "--sounds", 50);
  bench::ScratchDir scratch("quillmar-nle-bench");
  bench::point_home_into(scratch.path());
  const fs::path home = scratch.path() / "home";
  fs::create_directories(home);
  if (int failed = bridge_part(home, count)) return failed;
  return prepare_part(home, sounds);
}
