// The plug-in rack's realtime side on the built helper and the tests' gain bundle, driven
// like a device at 48 kHz stereo (each callback at its period's deadline):
//   callback — `process_output_block` with 1, 4 and 16 helpers, 256- and 512-frame
//              callbacks: p50/p99/max of its time as a share of the period, quiet and with
//              busy threads beside it;
//   latency  — an impulse's delay through n helpers against the floor of n leads (512-frame
//              callbacks);
//   rebuild  — from the command that takes a slot out of bypass to the first block the new
//              chain runs, and to the first processed sample out of it (1 and 16 plug-ins);
//   drop     — from the callback that drops a chain of 16 to no helper left in /proc.
//
//   dsp_rack_realtime_bench [--callbacks=N] [--trials=N] [--busy=4] [--only=callback|latency|rebuild|drop]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/bench_support.h"
#include "bench/busy_threads.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/dsp_rack/rack_realtime_state.h"
#include "core/dsp_rack/realtime_chain_worker.h"

namespace {

using namespace quillmar;
using namespace quillmar::dsp_rack_commands;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;

struct Options {
  std::size_t callbacks = 3000;
  std::size_t trials = 20;
  std::size_t busy = 4;
  std::string only;
};

std::string gain_bundle() { return std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/qm_gain.vst3"; }

std::shared_ptr<DspRackManager> rack_of(std::size_t plugins, bool extra_bypassed = false) {
  auto rack = std::make_shared<DspRackManager>(
      [] { return std::optional<std::filesystem::path>(std::filesystem::path(QUILLMAR_PLUGIN_HOST)); });
  for (std::size_t i = 0; i < plugins + (extra_bypassed ? 1 : 0); ++i) {
    DspRackSlotDto slot;
    slot.id = fmt::format("s{}", i);
    slot.plugin_path = gain_bundle();
    slot.display_name = fmt::format("QM Gain {}", i);
    slot.bypassed = extra_bypassed && i == plugins;
    (void)dsp_rack_insert_slot(slot, std::nullopt, rack);
  }
  (void)dsp_rack_set_enabled(true, rack);
  return rack;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// Calls `callback` once per period, each at its deadline, `count` times or until it
// answers false.
template <typename Callback>
void paced(std::size_t frames, std::size_t count, Callback callback) {
  const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(frames) / kRate));
  // One period first, so a run never follows the previous one's last callback at once.
  auto deadline = Clock::now() + period;
  for (std::size_t i = 0; i < count; ++i) {
    std::this_thread::sleep_until(deadline);
    if constexpr (std::is_same_v<decltype(callback(i)), bool>) {
      if (!callback(i)) return;
    } else {
      callback(i);
    }
    deadline += period;
  }
}

void callback_row(std::size_t plugins, std::size_t frames, std::size_t busy, const Options& options) {
  auto rack = rack_of(plugins);
  auto state = rack->register_realtime_state();
  if (auto ready = state->prepare_output(kRate, kChannels); !ready) {
    std::printf("prepare failed: %s\n", ready.error().c_str());
    return;
  }
  std::optional<bench::BusyThreads> load;
  if (busy > 0) load.emplace(busy);
  std::vector<float> block(frames * kChannels, 0.25f);
  const double period_us = 1e6 * static_cast<double>(frames) / kRate;
  std::vector<double> times;
  const std::size_t warm = 200;  // the helpers load their plug-in during the first exchanges
  paced(frames, warm + options.callbacks, [&](std::size_t i) {
    const auto start = Clock::now();
    state->process_output_block(block, kRate, kChannels);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (i >= warm) times.push_back(us);
  });
  const auto share = [&](double us) { return 100.0 * us / period_us; };
  std::printf("callback  helpers=%2zu frames=%3zu busy=%zu  p50=%6.2f us (%.3f %%)  p99=%7.2f us (%.3f %%)  "
              "max=%8.2f us (%.3f %%)  n=%zu\n",
              plugins, frames, busy, percentile(times, 0.5), share(percentile(times, 0.5)), percentile(times, 0.99),
              share(percentile(times, 0.99)), percentile(times, 1.0), share(percentile(times, 1.0)), times.size());
}

// Frames from the impulse's block to the first sample above half its height.
std::optional<std::size_t> impulse_delay(DspRackRealtimeState& state) {
  constexpr std::size_t kFrames = 512;
  std::optional<std::size_t> found;
  std::size_t out_frame = 0;
  const std::size_t impulse_at = 100;  // callbacks of silence first
  paced(kFrames, impulse_at + 200, [&](std::size_t i) {
    std::vector<float> block(kFrames * kChannels, 0.0f);
    if (i == impulse_at) block[0] = block[1] = 1.0f;
    state.process_output_block(block, kRate, kChannels);
    if (i < impulse_at) return true;
    for (std::size_t f = 0; f < kFrames && !found; ++f) {
      if (block[f * kChannels] > 0.5f) found = out_frame + f;
    }
    out_frame += kFrames;
    return !found;
  });
  return found;
}

void latency_rows(const Options& options) {
  for (std::size_t plugins : {1u, 4u, 16u}) {
    auto rack = rack_of(plugins);
    auto state = rack->register_realtime_state();
    if (!state->prepare_output(kRate, kChannels)) continue;
    std::vector<double> extra;
    std::string each;
    for (std::size_t t = 0; t < std::min<std::size_t>(options.trials, 5); ++t) {
      const auto delay = impulse_delay(*state);
      if (delay) extra.push_back(static_cast<double>(*delay) - static_cast<double>(plugins * answer_lead_frames(512)));
      each += delay ? fmt::format(" {}", *delay) : std::string(" none");
    }
    std::printf("latency   helpers=%2zu measured delays in trial order (frames):%s\n", plugins, each.c_str());
    std::printf("latency   helpers=%2zu floor=%5zu frames  measured-floor: min=%.0f p50=%.0f max=%.0f frames "
                "(%.2f ms at p50)  trials=%zu\n",
                plugins, plugins * answer_lead_frames(512), percentile(extra, 0.0), percentile(extra, 0.5),
                percentile(extra, 1.0), 1e3 * percentile(extra, 0.5) / kRate, extra.size());
  }
}

struct RebuildTimes {
  double adopted_ms = 0;
  double sounding_ms = 0;
};

// One trial: the extra slot leaves bypass; time to the new chain's first block and first sound.
std::optional<RebuildTimes> rebuild_trial(std::size_t plugins) {
  auto rack = rack_of(plugins - 1, true);
  auto state = rack->register_realtime_state();
  if (!state->prepare_output(kRate, kChannels)) return std::nullopt;
  std::vector<float> block(512 * kChannels, 0.25f);
  paced(512, 50, [&](std::size_t) { state->process_output_block(block, kRate, kChannels); });
  const auto before = state->helper_pids();
  const auto start = Clock::now();
  (void)dsp_rack_set_slot_bypass(fmt::format("s{}", plugins - 1), false, rack);
  RebuildTimes times;
  bool adopted = false;
  std::optional<double> sounding;
  paced(512, 2000, [&](std::size_t) {
    std::fill(block.begin(), block.end(), 0.25f);
    state->process_output_block(block, kRate, kChannels);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const auto now = state->helper_pids();
    if (!adopted && now.size() == plugins && now != before) {
      adopted = true;
      times.adopted_ms = ms;
    }
    if (adopted && std::any_of(block.begin(), block.end(), [](float x) { return x > 0.1f; })) sounding = ms;
    return !sounding;
  });
  if (!sounding) return std::nullopt;
  times.sounding_ms = *sounding;
  return times;
}

void rebuild_rows(const Options& options) {
  for (std::size_t plugins : {1u, 16u}) {
    std::vector<double> adopted;
    std::vector<double> sounding;
    for (std::size_t t = 0; t < options.trials; ++t) {
      if (auto times = rebuild_trial(plugins)) {
        adopted.push_back(times->adopted_ms);
        sounding.push_back(times->sounding_ms);
      }
      (void)flush_realtime_chain_worker(std::chrono::seconds(20));
    }
    std::printf("rebuild   plug-ins=%2zu  to the new chain's first block: p50=%.1f ms p95=%.1f ms  "
                "to its first processed sample: p50=%.1f ms p95=%.1f ms  trials=%zu\n",
                plugins, percentile(adopted, 0.5), percentile(adopted, 0.95), percentile(sounding, 0.5),
                percentile(sounding, 0.95), adopted.size());
  }
}

// One trial: a chain of 16 dropped by the callback; time until no helper is left in /proc
// (neither running nor a zombie).
std::optional<double> drop_trial() {
  auto rack = rack_of(16);
  auto state = rack->register_realtime_state();
  if (!state->prepare_output(kRate, kChannels)) return std::nullopt;
  std::vector<float> block(512 * kChannels, 0.25f);
  paced(512, 50, [&](std::size_t) { state->process_output_block(block, kRate, kChannels); });
  const auto pids = state->helper_pids();
  (void)dsp_rack_set_all_bypassed(true, rack);
  const auto start = Clock::now();
  state->process_output_block(block, kRate, kChannels);
  const auto gone = [&] {
    return std::none_of(pids.begin(), pids.end(),
                        [](pid_t pid) { return std::filesystem::exists(fmt::format("/proc/{}", pid)); });
  };
  while (!gone()) {
    if (Clock::now() - start > std::chrono::seconds(10)) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void drop_rows(const Options& options) {
  std::vector<double> times;
  for (std::size_t t = 0; t < options.trials; ++t) {
    if (auto ms = drop_trial()) times.push_back(*ms);
  }
  std::printf("drop      helpers=16  from the dropping callback to no helper in /proc: p50=%.1f ms p95=%.1f ms "
              "max=%.1f ms  trials=%zu\n",
              percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0), times.size());
}

Options read_options(int argc, char** argv) {
  Options options;
  options.callbacks = bench::numeric_option(argc, argv, "--callbacks", options.callbacks);
  options.trials = bench::numeric_option(argc, argv, "--trials", options.trials);
  options.busy = bench::numeric_option(argc, argv, "--busy", options.busy);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--only=")) options.only = std::string(arg.substr(7));
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it is measured
  const Options options = read_options(argc, argv);
  bench::ScratchDir scratch("qm-rack-bench");
  bench::point_home_into(scratch.path());
  const auto wanted = [&](std::string_view part) { return options.only.empty() || options.only == part; };
  if (wanted("callback")) {
    for (std::size_t busy : {std::size_t{0}, options.busy}) {
      for (std::size_t frames : {256u, 512u}) {
        for (std::size_t plugins : {1u, 4u, 16u}) callback_row(plugins, frames, busy, options);
      }
    }
  }
  if (wanted("latency")) latency_rows(options);
  if (wanted("rebuild")) rebuild_rows(options);
  if (wanted("drop")) drop_rows(options);
  (void)flush_realtime_chain_worker(std::chrono::seconds(20));
  return 0;
}
