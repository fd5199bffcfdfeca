// The plug-in host helper's framed stream against the same plug-in called in-process:
// round trips of 512-frame stereo blocks at 48 kHz through one `stream` helper running the
// test gain (from the write of a block to the last byte of its answer read back), and the
// gain's process() on the same blocks in this process, each with its CPU per block (for
// the stream: this thread's and the helper's), quiet and with busy threads beside it.
//
//   plugin_host_stream_bench [--blocks=N] [--busy=4]
//
// The test bundles are the tests' (build/test-plugins); the period of a block is
// 512 / 48000 s = 10.67 ms.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "core/runtime/process_utils.h"
#include "plugin-host/vst3_session.h"

namespace {

using namespace quillmar;
using quillmar::bench::process_cpu_us;
using quillmar::bench::read_all;
using quillmar::bench::write_all;
using Clock = std::chrono::steady_clock;

// Times the same sine blocks down two roads and prints a row for each, first quiet, then loaded.
// Both roads build a lambda `one`, run it 200 times untimed, then take a wall time per block and
// CPU readings around the whole loop. summarise() turns these into Figures, which print() sets
// against the block period. A road that cannot start, or a stream that breaks off, returns
// nullopt, and main ends with exit code 1.
constexpr std::uint32_t kFrames = 512;
constexpr std::size_t kChannels = 2;
constexpr double kPeriodUs = 1e6 * kFrames / 48000.0;

std::string bundle() { return std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/qm_gain.vst3"; }

double thread_cpu_us() { return quillmar::bench::thread_cpu_ms() * 1e3; }

// The first three are wall times in microseconds; the CPU fields are means per block, not
// percentiles.
struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  double cpu_self_us = 0;
  double cpu_helper_us = 0;
};

// Takes the times by value because it sorts them; there must be at least one. With 20,000 times
// p50 is element 10,000 and p99 element 19,800. The CPU arguments are totals over the loop and are
// divided by the number of times.
Figures summarise(std::vector<double> us, double self_us, double helper_us) {
  std::sort(us.begin(), us.end());
  Figures f;
  f.p50 = us[us.size() / 2];
  f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  f.max = us.back();
  f.cpu_self_us = self_us / static_cast<double>(us.size());
  f.cpu_helper_us = helper_us / static_cast<double>(us.size());
  return f;
}

// Percentages are shares of the block period: 1,066.7 us prints as 10 %.
void print(const char* what, const char* load, const Figures& f, bool helper) {
  fmt::print("{:<12} {:<8} p50 {:8.1f} us ({:5.2f} %)  p99 {:8.1f} us ({:5.2f} %)  max {:8.1f} us  CPU/block: "
             "this {:6.1f} us ({:4.2f} %)",
             what, load, f.p50, 100 * f.p50 / kPeriodUs, f.p99, 100 * f.p99 / kPeriodUs, f.max, f.cpu_self_us,
             100 * f.cpu_self_us / kPeriodUs);
  if (helper) {
    fmt::print("  helper {:6.1f} us ({:4.2f} %)", f.cpu_helper_us, 100 * f.cpu_helper_us / kPeriodUs);
  }
  fmt::print("\n");
}

std::vector<float> block_samples() {
  std::vector<float> samples(kFrames * kChannels);
  // The index runs over interleaved samples, so left and right are neighbouring points of one
  // sine, not two equal channels.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.01 * i)) * 0.5f;
  return samples;
}

std::optional<Figures> stream_round_trips(std::size_t blocks) {
  process_utils::Command command{std::filesystem::path(QUILLMAR_PLUGIN_HOST)};
  // The last two arguments must agree with kChannels and kFrames: the reads below wait for an
  // answer of exactly that size.
  command.args({"stream", bundle(), "-", "48000", "2", "512"});
  auto child = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Inherit);
  if (!child) {
    fmt::print(stderr, "cannot start the helper: {}\n", child.error());
    return std::nullopt;
  }
  std::vector<float> samples = block_samples();
  std::string frame(4 + samples.size() * sizeof(float), '\0');
  // The frame count goes out lowest byte first: 512 is sent as 0, 2, 0, 0. The samples follow at
  // byte 4, which makes a frame of 4,100 bytes.
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>(kFrames >> (8 * i));
  std::memcpy(frame.data() + 4, samples.data(), samples.size() * sizeof(float));
  std::vector<float> answer(samples.size());
  // The whole block is written before the answer is read, so one block at most is under way. The
  // answer is bare samples, 4,096 bytes without a count in front.
  const auto one = [&] {
    return write_all(child->stdin_fd(), frame.data(), frame.size()) &&
           read_all(child->stdout_fd(), answer.data(), answer.size() * sizeof(float));
  };
  for (int i = 0; i < 200; ++i) {  // warm-up: the helper's start and the first blocks
    if (!one()) return std::nullopt;
  }
  std::vector<double> us;
  // Room is made beforehand so that growing the vector does not add to this thread's CPU figure.
  us.reserve(blocks);
  const double self0 = thread_cpu_us();
  const double helper0 = process_cpu_us(child->pid());
  for (std::size_t i = 0; i < blocks; ++i) {
    const auto start = Clock::now();
    if (!one()) return std::nullopt;
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // Read before stdin is closed, so the helper's shutdown is not charged to the blocks.
  const double self1 = thread_cpu_us();
  const double helper1 = process_cpu_us(child->pid());
  // Sample 0 is sin(0) = 0 and would stay 0 under any gain, so sample 1 is compared.
  if (answer[1] != samples[1]) fmt::print(stderr, "the gain changed the samples\n");
  // Closing the pipe ends the helper's input; it has to come before the wait.
  child->close_stdin();
  (void)child->wait();
  return summarise(std::move(us), self1 - self0, helper1 - helper0);
}

std::optional<Figures> in_process(std::size_t blocks) {
  LoadedPlugin plugin;
  std::string error;
  // The steps build on one another, and the first to fail skips the rest, leaving its message in
  // `error`.
  if (!load_module(plugin, bundle(), error) || !choose_class(plugin, "", error) || !create_instance(plugin, error) ||
      !obtain_processor(plugin, error)) {
    fmt::print(stderr, "cannot load the gain: {}\n", error);
    return std::nullopt;
  }
  // Declared after `plugin`, so it is destroyed first, while the component and processor it was
  // given are still held.
  ProcessingSession session(plugin.component, plugin.processor);
  if (!session.start(Steinberg::Vst::kRealtime, kFrames, 48000, error) || !session.assign_channel_buffers(true, error)) {
    fmt::print(stderr, "cannot start the gain: {}\n", error);
    return std::nullopt;
  }
  const std::vector<float> samples = block_samples();
  std::vector<float> answer(samples.size());
  float peak = 0;
  // The clock surrounds all three calls, so copying the samples in and out counts as well as
  // process().
  const auto one = [&] {
    session.load_interleaved(samples.data(), kFrames, kChannels);
    const bool ok = session.process(kFrames, nullptr);
    session.store_interleaved(answer.data(), kFrames, kChannels, peak);
    return ok;
  };
  for (int i = 0; i < 200; ++i) one();
  std::vector<double> us;
  us.reserve(blocks);
  const double self0 = thread_cpu_us();
  for (std::size_t i = 0; i < blocks; ++i) {
    const auto start = Clock::now();
    one();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return summarise(std::move(us), thread_cpu_us() - self0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, a write to a helper that has died fails and reaches the nullopt path
  // instead of killing the benchmark.
  std::signal(SIGPIPE, SIG_IGN);
  const std::size_t blocks = quillmar::bench::numeric_option(argc, argv, "--blocks", 20000);
  const std::size_t busy = quillmar::bench::numeric_option(argc, argv, "--busy", 4);
  fmt::print("{} blocks of {} stereo frames at 48 kHz; period {:.1f} us\n", blocks, kFrames, kPeriodUs);
  for (int loaded = 0; loaded < 2; ++loaded) {
    // Lives for one pass: the busy threads start before the helper does, so its warm-up is under
    // load too.
    std::optional<quillmar::bench::BusyThreads> threads;
    if (loaded) threads.emplace(busy);
    const std::string load = loaded ? fmt::format("{} busy", busy) : "quiet";
    const auto stream = stream_round_trips(blocks);
    if (!stream) return 1;
    print("stream", load.c_str(), *stream, true);
    // The stream's helper has been waited for by now and does not compete with this measurement.
    const auto local = in_process(blocks);
    if (!local) return 1;
    print("in-process", load.c_str(), *local, false);
  }
  return 0;
}
