// The fast-effects rack on the audio thread: 48 kHz stereo in 512-frame blocks (a period of
// 10.67 ms), block times taken from the rack's own histogram.
//
// BM_RackAllSlots: all nineteen slots switched on. Goal: p99 block time ≤ 25 % of the period
//   ("p99_of_period" ≤ 0.25).
// BM_RackChanges/{0,1}: the whole rack running while slot changes stream in at 100 per second
//   of audio, delivered between blocks: 0 = parameter values (knob turns), 1 = a slot switched
//   off and on again (each a chain rebuild behind the declick). Goal: no block over its period
//   ("blocks_over_period" = 0; "max_of_period" < 1).
// The rack's histogram times blocks by the clock, so on a loaded machine a block is also
// charged for the time the thread waited for a processor; the "cpu_" counters time the same
// blocks by the thread's own processor time.
//
//   build/bench/fast_fx_bench [--benchmark_filter=Changes]
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/fast_fx/fast_fx_commands.h"

namespace {

using namespace quillmar::fast_fx_commands;
using quillmar::native_fx::NativeFxKind;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlockFrames = 512;
constexpr std::uint16_t kChannels = 2;
constexpr double kPeriodUs = 1e6 * kBlockFrames / kRate;

// The default rack with every slot on, the pitch shift actually shifting.
std::shared_ptr<FastFxManager> full_rack() {
  auto manager = std::make_shared<FastFxManager>();
  for (const auto& slot : manager->snapshot().slots) {
    (void)fast_fx_set_bypass(slot.id, false, manager);
    if (slot.kind == NativeFxKind::PitchShift) (void)fast_fx_set_parameter(slot.id, 0, manager, 7.0f);
  }
  return manager;
}

std::vector<float> noise_second() {
  std::vector<float> source(kRate * kChannels);
  std::uint32_t seed = 1;
  for (auto& v : source) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return source;
}

// This thread's processor time in µs: blocks timed by it are not charged for the time other
// programs on a loaded machine hold the processor.
double thread_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// One block through the rack, its processor time kept.
void timed_block(FastFxRealtimeState& rack, std::vector<float>& block, std::vector<double>& cpu_us) {
  const double before = thread_cpu_us();
  rack.process_output_block(block, kRate, kChannels);
  cpu_us.push_back(thread_cpu_us() - before);
}

void report_cpu(benchmark::State& state, std::vector<double> cpu_us) {
  if (cpu_us.empty()) return;
  std::sort(cpu_us.begin(), cpu_us.end());
  const double p99 = cpu_us[std::min(cpu_us.size() - 1, cpu_us.size() * 99 / 100)];
  state.counters["cpu_p99_of_period"] = p99 / kPeriodUs;
  state.counters["cpu_max_of_period"] = cpu_us.back() / kPeriodUs;
  state.counters["cpu_blocks_over_period"] =
      static_cast<double>(cpu_us.end() - std::upper_bound(cpu_us.begin(), cpu_us.end(), kPeriodUs));
}

void report(benchmark::State& state, const FastFxRealtimeMetrics& metrics) {
  state.counters["p99_us"] = static_cast<double>(metrics.p99_block_us);
  state.counters["p99_of_period"] = static_cast<double>(metrics.p99_block_us) / kPeriodUs;
  state.counters["max_us"] = static_cast<double>(metrics.max_block_us);
  state.counters["max_of_period"] = static_cast<double>(metrics.max_block_us) / kPeriodUs;
  state.counters["blocks"] = static_cast<double>(metrics.blocks);
}

void BM_RackAllSlots(benchmark::State& state) {
  auto manager = full_rack();
  auto rack = manager->realtime_state();
  (void)rack->prepare_output(kRate, kChannels);
  const auto source = noise_second();
  std::vector<float> block(kBlockFrames * kChannels);
  std::vector<double> cpu_us;
  std::size_t at = 0;
  for (auto _ : state) {
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), block.size(), block.begin());
    at = (at + block.size()) % (source.size() - block.size());
    timed_block(*rack, block, cpu_us);
    benchmark::DoNotOptimize(block.data());
  }
  report(state, rack->metrics());
  report_cpu(state, std::move(cpu_us));
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlockFrames / kRate,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RackAllSlots)->MinTime(2.0);

void BM_RackChanges(benchmark::State& state) {
  const bool structural = state.range(0) == 1;
  auto manager = full_rack();
  auto rack = manager->realtime_state();
  (void)rack->prepare_output(kRate, kChannels);
  const auto slots = manager->snapshot().slots;
  const auto source = noise_second();
  std::vector<float> block(kBlockFrames * kChannels);
  std::vector<double> cpu_us;
  std::size_t at = 0;
  std::uint64_t frames = 0;
  std::uint64_t changes = 0;
  std::uint64_t over = 0;
  for (auto _ : state) {
    // Changes due by this block's start at 100 per second of audio.
    while (changes * kRate < frames * 100) {
      const auto& slot = slots[changes % slots.size()];
      if (structural) {
        (void)fast_fx_set_bypass(slot.id, (changes / slots.size()) % 2 == 0, manager);
      } else if (!slot.parameters.empty()) {
        const auto& p = slot.parameters[changes % slot.parameters.size()];
        (void)fast_fx_set_parameter(slot.id, p.id, manager, p.value * (changes % 2 == 0 ? 0.9f : 1.0f));
      }
      ++changes;
    }
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), block.size(), block.begin());
    at = (at + block.size()) % (source.size() - block.size());
    timed_block(*rack, block, cpu_us);
    benchmark::DoNotOptimize(block.data());
    if (static_cast<double>(rack->metrics().last_block_us) > kPeriodUs) ++over;
    frames += kBlockFrames;
  }
  report(state, rack->metrics());
  report_cpu(state, std::move(cpu_us));
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["blocks_over_period"] = static_cast<double>(over);
}
BENCHMARK(BM_RackChanges)->Arg(0)->Arg(1)->MinTime(2.0);

// What one node costs the audio thread when a structural change rebuilds the chain: its
// construction from its `NativeFxSpec` and the destruction of the node it replaces.
void BM_NodeRebuild(benchmark::State& state) {
  const auto kind = static_cast<NativeFxKind>(state.range(0));
  state.SetLabel(std::string(quillmar::native_fx::kind_id(kind)));
  const quillmar::native_fx::NativeFxSpec spec{"bench", quillmar::native_fx::default_params(kind), true, kind};
  const bool destroy_only = state.range(1) == 1;
  for (auto _ : state) {
    if (destroy_only) state.PauseTiming();
    auto node = spec.build_node(kRate, kChannels);
    benchmark::DoNotOptimize(node);
    if (destroy_only) state.ResumeTiming();
    node = std::unexpected(std::string());
  }
}
BENCHMARK(BM_NodeRebuild)->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int>(quillmar::native_fx::kNativeFxKindCount) - 1, 1), {0, 1}});

}  // namespace

BENCHMARK_MAIN();
