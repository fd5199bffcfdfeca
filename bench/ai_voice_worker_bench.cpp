// The voice worker's start and its output reader, measured on the tests' fake worker.
//
// Start: from spawning a fake worker that answers at once to its "ready" reaching the
// host through the reader thread and the event channel, against the same interpreter
// started with `-c pass` (the interpreter's own start is the floor; goal: at most 1.3x).
// The first pass of each is reported beside the warm median and 95th percentile.
//
// Reader: the host's work per output line (log line, progress event, perf check, parsed
// event sent on the channel), timed line by line on a flood of progress lines, against
// the worker's own write of each line (json.dumps, write, flush, timed by the worker);
// and the lines per second the real reader thread passes on.
//
//   ai_voice_worker_bench [--rounds=N] [--lines=N] [--busy=N]
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "core/ai_voice/worker_lines.h"
#include "core/ai_voice/worker_process.h"
#include "core/runtime/process_utils.h"

namespace {

namespace fs = std::filesystem;
namespace av = quillmar::ai_voice_commands;
namespace pu = quillmar::process_utils;
using Clock = std::chrono::steady_clock;

struct Figures {
  double first_ms = 0;
  double median_ms = 0;
  double p95_ms = 0;
};

Figures figures_of(std::vector<double> samples) {
  Figures out;
  out.first_ms = samples.front();
  std::vector<double> warm(samples.begin() + 1, samples.end());
  std::sort(warm.begin(), warm.end());
  out.median_ms = warm[warm.size() / 2];
  out.p95_ms = warm[std::min(warm.size() - 1, warm.size() * 95 / 100)];
  return out;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double floor_start_ms() {
  pu::Command command("/usr/bin/python3");
  command.arg("-c").arg("pass");
  const auto start = Clock::now();
  auto child = pu::spawn(command, pu::Stdio::Null, pu::Stdio::Null, pu::Stdio::Null);
  if (!child || child->wait().value_or(-1) != 0) std::exit(1);
  return ms_since(start);
}

// The same interpreter writing one line at once, read by the host from its pipe: the start
// to a first line without the reader thread and channel. `-c pass` above includes the
// interpreter's exit instead.
double floor_first_line_ms() {
  pu::Command command("/usr/bin/python3");
  command.arg("-c").arg("import sys; sys.stdout.write('{}\\n'); sys.stdout.flush(); sys.stdin.read()");
  const auto start = Clock::now();
  auto child = pu::spawn(command, pu::Stdio::Pipe, pu::Stdio::Pipe, pu::Stdio::Null);
  if (!child) std::exit(1);
  char byte = 0;
  while (::read(child->stdout_fd(), &byte, 1) == 1 && byte != '\n') {
  }
  const double elapsed = ms_since(start);
  child->close_stdin();
  (void)child->wait();
  return elapsed;
}

pu::ChildProcess spawn_fake(const std::string& mode) {
  pu::Command command("/usr/bin/python3");
  command.arg(QUILLMAR_AI_VOICE_FAKE_WORKER).arg(mode);
  auto child = pu::spawn(command, pu::Stdio::Pipe, pu::Stdio::Pipe, pu::Stdio::Null);
  if (!child) {
    fmt::print(stderr, "{}\n", child.error());
    std::exit(1);
  }
  return std::move(*child);
}

// Waits for the named event; exits the bench when the worker never sends it.
av::AiVoiceWorkerEvent await_event(av::AiVoiceWorkerProcess& worker, std::string_view name) {
  for (;;) {
    auto event = worker.events->receiver.recv_timeout(std::chrono::seconds(60));
    if (!event) {
      fmt::print(stderr, "the fake worker never sent {}\n", name);
      std::exit(1);
    }
    if (event->event == name) return *event;
  }
}

double worker_start_ms(const fs::path& log, const quillmar::app_runtime::AppHandle& app) {
  const auto start = Clock::now();
  auto worker = av::build_worker_process(spawn_fake("ready"), log, app);
  if (!worker) std::exit(1);
  (void)await_event(*worker, "ready");
  const double elapsed = ms_since(start);
  av::terminate_worker(*worker);
  return elapsed;
}

void report_start(const fs::path& dir, std::size_t rounds) {
  quillmar::app_runtime::AppHandle app;
  std::vector<double> floor;
  std::vector<double> first_line;
  std::vector<double> ours;
  for (std::size_t i = 0; i < rounds; ++i) {
    floor.push_back(floor_start_ms());
    first_line.push_back(floor_first_line_ms());
    ours.push_back(worker_start_ms(dir / "start.log", app));
  }
  const Figures f = figures_of(floor);
  const Figures l = figures_of(first_line);
  const Figures o = figures_of(ours);
  fmt::print("start to ready ({} rounds, processes)\n", rounds);
  auto row = [](std::string_view name, const Figures& x) {
    fmt::print("  {:<22} first {:7.2f} ms  median {:7.2f} ms  p95 {:7.2f} ms\n", name, x.first_ms, x.median_ms,
               x.p95_ms);
  };
  row("python3 -c pass (exit)", f);
  row("python3 first line", l);
  row("fake worker ready", o);
  fmt::print("  ratio (median) to -c pass {:.2f}x, to the first line {:.2f}x  (goal <= 1.30x)\n",
             o.median_ms / f.median_ms, o.median_ms / l.median_ms);
}

// The host's per-line work, timed line by line on the same lines the flood writes.
void report_line_cost(const fs::path& dir, std::size_t lines) {
  auto [sink, events] = quillmar::unbounded_channel<quillmar::app_runtime::CoreEvent>();
  auto app = quillmar::app_runtime::AppHandle::builder().event_sink(std::move(sink)).build();
  auto [sender, receiver] = quillmar::unbounded_channel<av::AiVoiceWorkerEvent>();
  quillmar::UniqueFd log(::open((dir / "lines.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  std::vector<double> costs;
  costs.reserve(lines);
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string line = fmt::format(
        R"({{"event": "generate_progress", "request_id": "quillmar-voxcpm-1", "value": {}, "desc": "生成中"}})",
        static_cast<double>(i) / static_cast<double>(lines));
    const auto start = Clock::now();
    av::handle_worker_output_line(log, app, line, &sender);
    costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    (void)events.try_recv();
    (void)receiver.try_recv();
  }
  std::sort(costs.begin(), costs.end());
  fmt::print("host work per event line ({} lines): median {:.2f} us  p95 {:.2f} us\n", lines, costs[lines / 2],
             costs[std::min(lines - 1, lines * 95 / 100)]);
}

// The real reader thread on a flood, and the worker's own write cost it reports.
void report_flood(const fs::path& dir, std::size_t lines) {
  quillmar::app_runtime::AppHandle app;
  auto worker = av::build_worker_process(spawn_fake("ready"), dir / "flood.log", app);
  if (!worker) std::exit(1);
  (void)await_event(*worker, "ready");
  const auto start = Clock::now();
  (void)av::write_worker_line(*worker, fmt::format(R"({{"command":"generate","id":"f","flood":{}}})", lines));
  (void)await_event(*worker, "generated");
  const double elapsed = ms_since(start);
  av::terminate_worker(*worker);
  fmt::print("reader thread on a flood: {} lines in {:.1f} ms ({:.0f} lines/s, worker and host together)\n", lines,
             elapsed, static_cast<double>(lines) / (elapsed / 1000.0));
  // The worker's own timing travels in its perf line, which the reader copied into the log.
  std::ifstream log(dir / "flood.log");
  for (std::string line; std::getline(log, line);) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object() || value.value("stage", "") != "fake.flood") continue;
    fmt::print("worker's own write per event line: median {:.2f} us  p95 {:.2f} us\n", value.value("write_p50_us", 0.0),
               value.value("write_p95_us", 0.0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = std::max<std::size_t>(3, quillmar::bench::numeric_option(argc, argv, "--rounds", 30));
  const std::size_t lines = std::max<std::size_t>(100, quillmar::bench::numeric_option(argc, argv, "--lines", 20000));
  const std::size_t busy = quillmar::bench::numeric_option(argc, argv, "--busy", 0);
  quillmar::bench::ScratchDir dir("quillmar-ai-voice-bench");
  quillmar::bench::point_home_into(dir.path());
  quillmar::bench::BusyThreads load(busy);
  fmt::print("busy threads beside the work: {}\n", load.size());
  report_start(dir.path(), rounds);
  report_line_cost(dir.path(), lines);
  report_flood(dir.path(), lines);
  return 0;
}
