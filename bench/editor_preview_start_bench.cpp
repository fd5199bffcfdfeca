// An editor's preview through the tests' slow-starting plug-in (QM Slow Start, which waits
// QM_TEST_PLUGIN_START_MS in setActive before its first block) on the built helper, the
// playback's own chain driven like a device at 48 kHz stereo (each 256-frame callback at
// its period's deadline) over a two-second tone:
//   start — from the request (the output stream thread's chain preparation, which the
//           stream waits for) to the first audible sample at the device, in ms;
//   heard — the frames from the first audible one to the last, against the tone's 96000.
// Each trial starts a new helper. Decoding and the device's own start are not in it.
//
//   editor_preview_start_bench [--trials=N] [--start-ms=1500] [--busy=4]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/slow_start_run.h"
#include "core/dsp_rack/realtime_chain_worker.h"
#include "core/playback/realtime_chain_seams.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kPeriod = 256;
constexpr std::size_t kToneFrames = 2 * kRate;

struct Trial {
  double start_ms = 0.0;
  std::size_t heard_frames = 0;
};

Trial run_trial() {
  const dsp_rack_commands::RealtimePluginSpec slow{
      .plugin_path = std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/qm_slow_start.vst3",
      .display_name = "QM Slow Start",
      .class_id = std::nullopt,
      .state_base64 = std::nullopt,
      .parameter_edits_base64 = std::nullopt};
  const auto requested = Clock::now();
  playback_engine::TransientRealtimeChain chain(
      {slow}, [] { return std::optional<std::filesystem::path>(std::filesystem::path(QUILLMAR_PLUGIN_HOST)); });
  if (auto prepared = chain.prepare_output(kRate, kChannels); !prepared) {
    std::fprintf(stderr, "preparation failed: %s\n", prepared.error().c_str());
    std::exit(1);
  }
  Trial trial;
  std::optional<std::size_t> first, last;
  std::vector<float> block(kPeriod * kChannels);
  const auto period = std::chrono::nanoseconds(1'000'000'000LL * kPeriod / kRate);
  auto deadline = Clock::now();
  // The tone, then half a second of silence for what is still in the helper.
  for (std::size_t frame = 0; frame < kToneFrames + kRate / 2; frame += kPeriod) {
    for (std::size_t i = 0; i < kPeriod; ++i) {
      const std::size_t at = frame + i;
      const float x = at < kToneFrames ? 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 441.0 * at / kRate)) : 0.0f;
      block[i * 2] = block[i * 2 + 1] = at < kToneFrames && x == 0.0f ? 1e-3f : x;
    }
    chain.process_output_block(block, kRate, kChannels);
    for (std::size_t i = 0; i < kPeriod; ++i) {
      if (std::fabs(block[i * 2]) < 1e-4f) continue;
      if (!first) trial.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - requested).count();
      if (!first) first = frame + i;
      last = frame + i;
    }
    deadline += period;
    std::this_thread::sleep_until(deadline);
  }
  trial.heard_frames = first ? *last - *first + 1 : 0;
  return trial;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::SlowStartRun run(argc, argv);
  const std::size_t trials = run.trials;
  const std::size_t start_ms = run.start_ms;
  const std::size_t busy = run.busy;
  std::vector<double> starts;
  std::size_t least_heard = kToneFrames * 2;
  for (std::size_t t = 0; t < trials; ++t) {
    const Trial trial = run_trial();
    starts.push_back(trial.start_ms);
    least_heard = std::min(least_heard, trial.heard_frames);
    fmt::print("trial {}: start {:.1f} ms, heard {} of {} frames\n", t + 1, trial.start_ms, trial.heard_frames,
               kToneFrames);
  }
  (void)dsp_rack_commands::flush_realtime_chain_worker(std::chrono::seconds(10));
  std::sort(starts.begin(), starts.end());
  fmt::print("plug-in start {} ms, busy threads {}: request to first audible sample p50 {:.1f} ms, max {:.1f} ms; "
             "least heard {} of {} frames ({:.1f} %)\n",
             start_ms, busy, starts[starts.size() / 2], starts.back(), least_heard, kToneFrames,
             100.0 * static_cast<double>(least_heard) / kToneFrames);
  return 0;
}
