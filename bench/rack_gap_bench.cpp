// Gaps in a long sine through the live rack, quiet and beside busy threads: the built helper
// on the tests' gain bundle, driven as a device drives it (48 kHz stereo, one 256-frame
// callback at each period's deadline) by a thread that takes the scheduling SDL's audio
// thread has: SDL's own request for a time-critical thread, then whatever the output's
// callback asks for at its first call (real-time where the system allows it). Each row plays
// --seconds of a 441 Hz sine at a quarter of full scale and counts, after its first audible
// block:
//   silent blocks    whole 256-frame callbacks of silence (a 5.3 ms gap each);
//   dropout blocks   callbacks holding two or more consecutive silent frames (a sine at
//                    this level and pitch never has two), the silent ones included;
//   late callbacks   callbacks that began a whole period or more after their deadline (the
//                    driving thread itself kept waiting);
// and the policy the driving thread ran with at the row's end ("audio-thread"): a grant of
// the desktop's real-time broker comes after the first callback (bench/rtkit_session.sh).
// Rows: quiet, then beside --busy busy threads (default twice the processors this process
// may use), then (row "background", asked for by name) beside as many busy threads placed as
// the program's own background work is (an import's workers: platform/background_priority),
// each on a chain of its own.
//
//   rack_gap_bench [--seconds=30] [--busy=N] [--plugins=1] [--rows=quiet,busy,background]
#include <SDL.h>
#include <fmt/format.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/rack_realtime_state.h"
#include "core/dsp_rack/realtime_chain_worker.h"
#if __has_include("platform/realtime_priority.h")
#include "platform/realtime_priority.h"
#define QUILLMAR_BENCH_HAS_REALTIME 1
#endif
#if __has_include("platform/background_priority.h")
#include "platform/background_priority.h"
#define QUILLMAR_BENCH_HAS_BACKGROUND 1
#endif

namespace {

using namespace quillmar;
using namespace quillmar::dsp_rack_commands;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kPeriod = 256;
constexpr double kFrequency = 441.0;
constexpr float kAmplitude = 0.25f;
constexpr float kSilent = 1e-6f;

std::string gain_bundle() { return std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/qm_gain.vst3"; }

std::shared_ptr<DspRackManager> rack_of(std::size_t plugins) {
  auto rack = std::make_shared<DspRackManager>(
      [] { return std::optional<std::filesystem::path>(std::filesystem::path(QUILLMAR_PLUGIN_HOST)); });
  for (std::size_t i = 0; i < plugins; ++i) {
    DspRackSlotDto slot;
    slot.id = fmt::format("s{}", i);
    slot.plugin_path = gain_bundle();
    slot.display_name = fmt::format("QM Gain {}", i);
    (void)dsp_rack_insert_slot(slot, std::nullopt, rack);
  }
  (void)dsp_rack_set_enabled(true, rack);
  return rack;
}

struct Counts {
  std::size_t blocks = 0;
  std::size_t silent = 0;
  std::size_t dropouts = 0;
  std::size_t late = 0;
  bool heard = false;
  bool realtime = false;
};

bool runs_realtime() {
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

// The scheduling the output's audio thread ends up with (a broker's grant comes later:
// `runs_realtime` is asked again at the end).
void take_audio_thread_scheduling() {
  (void)SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
#ifdef QUILLMAR_BENCH_HAS_REALTIME
  (void)platform::request_realtime_priority();
#endif
}

Counts play(DspRackRealtimeState& state, double seconds) {
  Counts counts;
  std::thread audio([&] {
    take_audio_thread_scheduling();
    std::vector<float> block(kPeriod * kChannels);
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * kPeriod / kRate);
    const auto total = static_cast<std::size_t>(seconds * kRate / kPeriod);
    const double step = 2.0 * M_PI * kFrequency / kRate;
    std::size_t frame = 0;
    // Up to 10 s for the helper's start, then the measured blocks.
    const std::size_t start_limit = 10 * kRate / kPeriod;
    auto deadline = Clock::now() + period;
    for (std::size_t i = 0; counts.blocks < total && (counts.heard || i < start_limit); ++i) {
      std::this_thread::sleep_until(deadline);
      if (Clock::now() - deadline >= period) ++counts.late;
      for (std::size_t f = 0; f < kPeriod; ++f, ++frame) {
        const float x = kAmplitude * static_cast<float>(std::sin(step * static_cast<double>(frame % kRate)));
        std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(f * kChannels), kChannels, x);
      }
      state.process_output_block(block, kRate, kChannels);
      std::size_t run = 0, longest = 0;
      for (std::size_t f = 0; f < kPeriod; ++f) {
        run = std::fabs(block[f * kChannels]) < kSilent ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      if (!counts.heard) {
        counts.heard = longest < kPeriod;
        if (counts.heard) counts.late = 0;  // the start's own waits are not counted
      }
      if (counts.heard) {
        ++counts.blocks;
        if (longest == kPeriod) ++counts.silent;
        if (longest >= 2) ++counts.dropouts;
      }
      deadline += period;
    }
    counts.realtime = runs_realtime();
  });
  audio.join();
  return counts;
}

void row(std::string_view name, std::size_t plugins, std::size_t busy, double seconds, void (*on_start)() = nullptr) {
  auto rack = rack_of(plugins);
  auto state = rack->register_realtime_state();
  if (auto ready = state->prepare_output(kRate, kChannels); !ready) {
    std::printf("%.*s: the chain did not start: %s\n", static_cast<int>(name.size()), name.data(),
                ready.error().c_str());
    return;
  }
  std::optional<bench::BusyThreads> load;
  if (busy > 0) load.emplace(busy, on_start);
  const Counts counts = play(*state, seconds);
  load.reset();
  if (!counts.heard) {
    std::printf("%.*s: nothing heard\n", static_cast<int>(name.size()), name.data());
    return;
  }
  std::printf("%-5.*s plug-ins=%zu busy=%zu audio-thread=%s  silent blocks=%zu  dropout blocks=%zu  "
              "late callbacks=%zu  of %zu blocks (%.1f s)\n",
              static_cast<int>(name.size()), name.data(), plugins, busy, counts.realtime ? "real-time" : "normal",
              counts.silent, counts.dropouts, counts.late, counts.blocks,
              static_cast<double>(counts.blocks * kPeriod) / kRate);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = static_cast<double>(bench::numeric_option(argc, argv, "--seconds", 30));
  const std::size_t plugins = std::max<std::size_t>(bench::numeric_option(argc, argv, "--plugins", 1), 1);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const std::size_t cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  const std::size_t busy = bench::numeric_option(argc, argv, "--busy", 2 * cpus);
  std::string rows = "quiet,busy";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--rows=")) rows = std::string(arg.substr(7));
  }
  if (rows.find("quiet") != std::string::npos) row("quiet", plugins, 0, seconds);
  if (rows.find("busy") != std::string::npos) row("busy", plugins, busy, seconds);
#if defined(QUILLMAR_BENCH_HAS_BACKGROUND)
  if (rows.find("background") != std::string::npos) {
    row("background", plugins, busy, seconds, [] { (void)platform::enter_background_priority(); });
  }
#endif
  (void)flush_realtime_chain_worker(std::chrono::seconds(10));
  return 0;
}
