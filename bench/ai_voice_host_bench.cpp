// The AI voice host's roads, measured on the tests' fake worker staged into an engine pack
// (the same seam the tests use), with the pack's interpreter a wrapper around
// /usr/bin/python3.
//
// Start: ensure_ai_voice_worker_running from nothing to "ready" (inspection, script copy,
// logs, spawn, reader thread, the wait), against the floor of the same interpreter started
// with -c 'print(1)' until its output arrives (ratio of medians).
// Round trip: one generate through run_ai_voice_worker_generate on a running worker that
// answers at once, against one line echoed through a Python child's pipes (p50/p95, ratio).
// Cancel: from setting the model's cancel mark to the waiting call's return, on the
// persistent road and on the one-shot road (p95 against the 100 ms receive slice).
// Idle stop: from the idle limit passing to the idle-shutdown event reaching the GUI's
// receiver, with a 200 ms limit (p95 against the 100 ms slice).
//
//   ai_voice_host_bench [--rounds=N] [--cancels=N]
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/generation_driver.h"
#include "core/ai_voice/one_shot_generation.h"
#include "core/ai_voice/worker_lifetime.h"
#include "core/ai_voice/worker_process.h"
#include "core/ai_voice/worker_scripts.h"
#include "core/runtime/process_utils.h"

namespace {

namespace fs = std::filesystem;
namespace av = quillmar::ai_voice_commands;
namespace pu = quillmar::process_utils;
namespace ar = quillmar::app_runtime;
using quillmar::bench::Figures;
using quillmar::bench::percentiles;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// AIEngine/qwen3tts with a manifest, the wrapper interpreter and a complete model.
fs::path make_pack(const fs::path& home) {
  const fs::path pack = home / "home/quillmar/AIEngine/qwen3tts";
  write_text(pack / "manifest.json", "{}");
  const fs::path python = pack / "runtime/python/bin/python3";
  write_text(python, "#!/bin/sh\nunset PYTHONHOME\nexec /usr/bin/python3 -B \"$@\"\n");
  fs::permissions(python, fs::perms::owner_all, fs::perm_options::replace);
  for (const char* name : {"config.json", "model.safetensors", "tokenizer_config.json"}) {
    write_text(pack / "models/checkpoints" / name, "x");
  }
  fs::create_directories(pack / "models/checkpoints/speech_tokenizer");
  return pack;
}

struct Harness {
  std::shared_ptr<av::AiVoiceEngineManager> manager = std::make_shared<av::AiVoiceEngineManager>();
  quillmar::Receiver<ar::CoreEvent> events;
  ar::AppHandle app;
  av::AiVoiceLimits limits;
  fs::path pack;
  fs::path out;
};

Harness make_harness(const fs::path& dir) {
  Harness h;
  auto [sender, receiver] = quillmar::unbounded_channel<ar::CoreEvent>();
  h.events = std::move(receiver);
  h.app = ar::AppHandle::builder().event_sink(std::move(sender)).manage(h.manager).build();
  h.limits.idle_after = 3600s;
  h.pack = make_pack(dir);
  h.out = dir / "out.wav";
  return h;
}

// The floor of a start: the interpreter itself, until its first output line arrives.
double floor_start_ms(const fs::path& python) {
  pu::Command command(python);
  command.arg("-c").arg("print(1)");
  const auto start = Clock::now();
  auto child = pu::spawn(command, pu::Stdio::Null, pu::Stdio::Pipe, pu::Stdio::Null);
  if (!child) return -1;
  char byte = 0;
  while (::read(child->stdout_fd(), &byte, 1) == 1 && byte != '\n') {
  }
  const double ms = ms_since(start);
  (void)child->wait();
  return ms;
}

void measure_start(Harness& h, std::size_t rounds) {
  std::vector<double> starts;
  std::vector<double> floors;
  for (std::size_t i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (auto ready = av::ensure_ai_voice_worker_running(*h.manager, h.app, "qwen3tts", std::nullopt, false, h.limits);
        !ready) {
      std::fprintf(stderr, "start failed: %s\n", ready.error().c_str());
      return;
    }
    starts.push_back(ms_since(start));
    h.manager->terminate_model("qwen3tts");
    floors.push_back(floor_start_ms(h.pack / "runtime/python/bin/python3"));
  }
  const Figures s = percentiles(starts);
  const Figures f = percentiles(floors);
  fmt::print("start to ready      p50 {:8.2f} ms  p95 {:8.2f} ms\n", s.p50, s.p95);
  fmt::print("interpreter floor   p50 {:8.2f} ms  p95 {:8.2f} ms   ratio p50 {:.2f}x\n", f.p50, f.p95, s.p50 / f.p50);
}

// One line through a Python child that echoes its input.
std::vector<double> pipe_echo_round_trips(std::size_t rounds) {
  pu::Command command("/usr/bin/python3");
  command.arg("-c").arg("import sys\nfor line in sys.stdin:\n    sys.stdout.write(line)\n    sys.stdout.flush()\n");
  auto child = pu::spawn(command, pu::Stdio::Pipe, pu::Stdio::Pipe, pu::Stdio::Null);
  std::vector<double> samples;
  if (!child) return samples;
  const std::string line = R"({"command":"generate","id":"quillmar-qwen3tts-1","text":"你好"})" "\n";
  for (std::size_t i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (::write(child->stdin_fd(), line.data(), line.size()) < 0) break;
    char byte = 0;
    while (::read(child->stdout_fd(), &byte, 1) == 1 && byte != '\n') {
    }
    samples.push_back(ms_since(start));
  }
  child->close_stdin();
  (void)child->wait();
  return samples;
}

nlohmann::json generate_command(const std::string& id, const std::string& text, const fs::path& out) {
  return {{"command", "generate"}, {"id", id}, {"text", text}, {"output_path", out.string()}};
}

void measure_round_trip(Harness& h, std::size_t rounds) {
  std::vector<double> trips;
  for (std::size_t i = 0; i <= rounds; ++i) {
    const std::string id = "quillmar-qwen3tts-" + std::to_string(i);
    const auto start = Clock::now();
    auto done = av::run_ai_voice_worker_generate(*h.manager, h.app, "qwen3tts", id, generate_command(id, "你好", h.out),
                                                 std::nullopt, h.limits);
    if (!done) {
      std::fprintf(stderr, "generate failed: %s\n", done.error().c_str());
      return;
    }
    if (i > 0) trips.push_back(ms_since(start));  // the first one also starts the worker
  }
  const Figures t = percentiles(trips);
  const Figures e = percentiles(pipe_echo_round_trips(rounds));
  fmt::print("generate round trip p50 {:8.3f} ms  p95 {:8.3f} ms\n", t.p50, t.p95);
  fmt::print("pipe echo floor     p50 {:8.3f} ms  p95 {:8.3f} ms   ratio p50 {:.2f}x  p95 {:.2f}x\n", e.p50, e.p95,
             t.p50 / e.p50, t.p95 / e.p95);
}

// The time from the cancel mark to the return of `run`, which is started first and given
// `settle` to reach its wait.
template <typename Run>
double cancel_latency_ms(Harness& h, Run run, std::chrono::milliseconds settle) {
  auto pending = std::async(std::launch::async, run);
  std::this_thread::sleep_for(settle);
  const auto start = Clock::now();
  h.manager->cancel_generation("qwen3tts");
  (void)pending.get();
  const double ms = ms_since(start);
  h.manager->finish_generation("qwen3tts");
  return ms;
}

void measure_cancel(Harness& h, std::size_t rounds) {
  std::vector<double> persistent;
  std::vector<double> one_shot;
  av::OneShotGeneration request;
  request.model_id = "qwen3tts";
  request.status.engine_dir = h.pack.string();
  request.status.runtime_python = (h.pack / "runtime/python/bin/python3").string();
  request.status.model_dir = (h.pack / "models/checkpoints").string();
  request.command = generate_command("one", "stall", h.out);
  request.output_path = h.out;
  for (std::size_t i = 0; i < rounds; ++i) {
    const std::string id = "cancel-" + std::to_string(i);
    persistent.push_back(cancel_latency_ms(
        h,
        [&] {
          return av::run_ai_voice_worker_generate(*h.manager, h.app, "qwen3tts", id,
                                                  generate_command(id, "slow:400", h.out), std::nullopt, h.limits);
        },
        50ms));
    std::this_thread::sleep_for(400ms);  // the worker finishes the cancelled request
    one_shot.push_back(
        cancel_latency_ms(h, [&] { return av::run_one_shot_ai_voice_generate(h.app, request, h.limits); }, 150ms));
  }
  if (std::getenv("QUILLMAR_BENCH_SAMPLES") != nullptr) {
    for (double v : one_shot) fmt::print("{:.1f} ", v);
    fmt::print("\n");
  }
  const Figures p = percentiles(persistent);
  const Figures o = percentiles(one_shot);
  fmt::print("cancel, persistent  p50 {:8.2f} ms  p95 {:8.2f} ms   p95 / 100 ms slice {:.2f}\n", p.p50, p.p95,
             p.p95 / 100.0);
  fmt::print("cancel, one-shot    p50 {:8.2f} ms  p95 {:8.2f} ms   p95 / 100 ms poll  {:.2f}\n", o.p50, o.p95,
             o.p95 / 100.0);
}

void measure_idle_stop(Harness& h, std::size_t rounds) {
  h.manager->terminate();
  h.limits.idle_after = 200ms;
  std::vector<double> late;
  for (std::size_t i = 0; i < rounds; ++i) {
    if (!av::ensure_ai_voice_worker_running(*h.manager, h.app, "qwen3tts", std::nullopt, false, h.limits)) return;
    const auto due = Clock::now() + h.limits.idle_after;
    for (;;) {
      auto event = h.events.recv_timeout(5s);
      if (!event) break;
      if (event->name == ar::EVENT_AI_VOICE_WORKER_IDLE_SHUTDOWN) {
        late.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
        break;
      }
    }
  }
  const Figures l = percentiles(late);
  fmt::print("idle stop past limit p50 {:8.2f} ms  p95 {:8.2f} ms   p95 / 100 ms slice {:.2f}\n", l.p50, l.p95,
             l.p95 / 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = quillmar::bench::numeric_option(argc, argv, "--rounds", 100);
  const std::size_t cancels = quillmar::bench::numeric_option(argc, argv, "--cancels", 20);
  const fs::path dir = fs::temp_directory_path() / fmt::format("quillmar-ai-voice-host-bench-{}", ::getpid());
  quillmar::bench::point_home_into(dir);
  const std::string fake = read_text(QUILLMAR_AI_VOICE_FAKE_WORKER);
  for (std::string_view name : {av::VOXCPM_SCRIPT_RESOURCE, av::QWEN3TTS_SCRIPT_RESOURCE, av::INDEXTTS2_SCRIPT_RESOURCE}) {
    av::set_worker_script_override(name, fake);
  }
  {
    Harness h = make_harness(dir);
    measure_start(h, rounds);
    measure_round_trip(h, rounds * 5);
    measure_cancel(h, cancels);
    measure_idle_stop(h, cancels);
    h.manager->terminate();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
