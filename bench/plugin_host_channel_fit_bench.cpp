// A mono plug-in on a stereo sound against the same plug-in on a mono sound, on the stream
// road as the rack's chain drives it: one `stream` helper, 512-frame blocks at 48 kHz written
// and read back in lock-step. On the stereo sound the helper runs the plug-in once per
// channel (two instances). The figure is CPU per second of audio: the helper's (from the
// scheduler's account) and this thread's, which stands in for the chain's IO thread; the
// helper's start and first block are left out. The tests' stereo gain on both sounds is the
// row to compare with. Quiet and with busy threads beside it.
//
//   plugin_host_channel_fit_bench [--seconds=N] [--busy=4]
#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "core/runtime/process_utils.h"

namespace {

using namespace quillmar;
using quillmar::bench::process_cpu_us;
using quillmar::bench::read_all;
using quillmar::bench::write_all;

constexpr std::uint32_t kFrames = 512;
constexpr double kRate = 48000.0;

double thread_cpu_us() { return quillmar::bench::thread_cpu_ms() * 1e3; }

struct Cpu {
  double helper_us = 0;  // per second of audio
  double self_us = 0;
  double total() const { return helper_us + self_us; }
};

std::optional<Cpu> run(const std::string& bundle, std::size_t channels, double seconds) {
  process_utils::Command command{std::filesystem::path(QUILLMAR_PLUGIN_HOST)};
  command.args({"stream", std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/" + bundle + ".vst3", "-", "48000",
                std::to_string(channels), std::to_string(kFrames)});
  auto child = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Null);
  if (!child) {
    fmt::print(stderr, "{}\n", child.error());
    return std::nullopt;
  }
  std::vector<char> frame(4 + kFrames * channels * sizeof(float));
  const std::uint32_t n = kFrames;
  std::memcpy(frame.data(), &n, 4);
  for (std::size_t i = 0; i < kFrames * channels; ++i) {
    const float x = 0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(i / channels) * double(i % channels + 1)));
    std::memcpy(frame.data() + 4 + i * sizeof(float), &x, sizeof x);
  }
  std::vector<char> answer(kFrames * channels * sizeof(float));
  const auto exchange = [&] {
    return write_all(child->stdin_fd(), frame.data(), frame.size()) &&
           read_all(child->stdout_fd(), answer.data(), answer.size());
  };
  if (!exchange()) return std::nullopt;  // loaded, set up, first block answered
  const auto blocks = static_cast<std::size_t>(seconds * kRate / kFrames);
  const double helper0 = process_cpu_us(child->pid());
  const double self0 = thread_cpu_us();
  for (std::size_t b = 0; b < blocks; ++b) {
    if (!exchange()) return std::nullopt;
  }
  const double audio_seconds = static_cast<double>(blocks * kFrames) / kRate;
  Cpu cpu{(process_cpu_us(child->pid()) - helper0) / audio_seconds, (thread_cpu_us() - self0) / audio_seconds};
  child->close_stdin();
  (void)child->wait();
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const double seconds = static_cast<double>(quillmar::bench::numeric_option(argc, argv, "--seconds", 120));
  const std::size_t busy = quillmar::bench::numeric_option(argc, argv, "--busy", 4);
  fmt::print("CPU per second of audio, {} s of audio a row, 512-frame blocks at 48 kHz\n", seconds);
  for (bool loaded : {false, true}) {
    std::optional<quillmar::bench::BusyThreads> threads;
    if (loaded) threads.emplace(busy);
    const std::string load = loaded ? fmt::format("{} busy", busy) : "quiet";
    for (const char* bundle : {"qm_mono", "qm_gain"}) {
      const auto mono = run(bundle, 1, seconds);
      const auto stereo = run(bundle, 2, seconds);
      if (!mono || !stereo) {
        fmt::print(stderr, "{}: the helper failed\n", bundle);
        return 1;
      }
      fmt::print("{:<8} {:<7} mono sound {:7.1f} us/s (helper {:7.1f}, feeder {:6.1f})  stereo sound {:7.1f} us/s "
                 "(helper {:7.1f}, feeder {:6.1f})  stereo/mono {:4.2f}x\n",
                 bundle, load, mono->total(), mono->helper_us, mono->self_us, stereo->total(), stereo->helper_us,
                 stereo->self_us, stereo->total() / mono->total());
    }
  }
  return 0;
}
