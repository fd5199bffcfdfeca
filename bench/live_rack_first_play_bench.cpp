// The live rack's first play through the tests' slow-starting plug-in (QM Slow Start, which
// waits QM_TEST_PLUGIN_START_MS in setActive before its first block) on the built helper:
// from the play's request (the output stream thread's rack preparation, which the stream
// waits for) to the first audible sample at a device driven at 48 kHz stereo (each
// 256-frame callback at its period's deadline), in ms. Two rows:
//   cold    — the play's own chain (no standby: how every play started before);
//   standby — the play issued once the rack, switched live, has its standby chain ready
//             (the user presses Live, then Play), which the play takes over.
// Each trial switches the rack live anew. Decoding and the device's own start are not in it.
//
//   live_rack_first_play_bench [--trials=N] [--start-ms=1500] [--busy=4]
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
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/realtime_chain_worker.h"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kPeriod = 256;

dsp_rack_commands::HelperLocator helper() {
  return [] { return std::optional<std::filesystem::path>(std::filesystem::path(QUILLMAR_PLUGIN_HOST)); };
}

double run_trial(bool standby) {
  auto rack = std::make_shared<DspRackManager>(helper());
  dsp_rack_commands::DspRackSlotDto slot;
  slot.id = "slow";
  slot.plugin_path = std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/qm_slow_start.vst3";
  slot.display_name = "QM Slow Start";
  if (!dsp_rack_commands::dsp_rack_insert_slot(slot, std::nullopt, rack) ||
      !dsp_rack_commands::dsp_rack_set_enabled(true, rack)) {
    std::fprintf(stderr, "the rack did not take the slot\n");
    std::exit(1);
  }
  if (standby && !rack->standby().wait_ready(std::chrono::seconds(20))) {
    std::fprintf(stderr, "no standby: %s\n", rack->standby().last_error().value_or("").c_str());
    std::exit(1);
  }
  const auto requested = Clock::now();
  auto play = standby ? rack->register_realtime_state()
                      : std::make_shared<dsp_rack_commands::DspRackRealtimeState>(helper());
  if (!standby) play->set_from_state(*rack->copy_state());
  if (auto prepared = play->prepare_output(kRate, kChannels); !prepared) {
    std::fprintf(stderr, "preparation failed: %s\n", prepared.error().c_str());
    std::exit(1);
  }
  std::vector<float> block(kPeriod * kChannels);
  const auto period = std::chrono::nanoseconds(1'000'000'000LL * kPeriod / kRate);
  auto deadline = Clock::now();
  for (std::size_t frame = 0; frame < kRate; frame += kPeriod) {
    std::fill(block.begin(), block.end(), 0.25f);
    play->process_output_block(block, kRate, kChannels);
    if (std::any_of(block.begin(), block.end(), [](float x) { return std::fabs(x) > 1e-4f; })) {
      return std::chrono::duration<double, std::milli>(Clock::now() - requested).count();
    }
    deadline += period;
    std::this_thread::sleep_until(deadline);
  }
  return -1.0;  // nothing heard in a second
}

}  // namespace

int main(int argc, char** argv) {
  const bench::SlowStartRun run(argc, argv);
  const std::size_t trials = run.trials;
  const std::size_t start_ms = run.start_ms;
  const std::size_t busy = run.busy;
  for (const bool standby : {false, true}) {
    std::vector<double> starts;
    for (std::size_t t = 0; t < trials; ++t) {
      starts.push_back(run_trial(standby));
      fmt::print("{} trial {}: request to first audible sample {:.1f} ms\n", standby ? "standby" : "cold", t + 1,
                 starts.back());
    }
    (void)dsp_rack_commands::flush_realtime_chain_worker(std::chrono::seconds(10));
    std::sort(starts.begin(), starts.end());
    fmt::print("{}: plug-in start {} ms, busy threads {}: p50 {:.1f} ms, max {:.1f} ms\n",
               standby ? "standby" : "cold", start_ms, busy, starts[starts.size() / 2], starts.back());
  }
  return 0;
}
