// Every built-in effect on 48 kHz stereo in 512-frame blocks on one core, as a realtime
// factor: seconds of audio processed per second ("realtime" counter; goals: at least
// 200× for every kind, 50× for the reverb and the pitch shifter).
//
//   build/bench/native_fx_bench [--benchmark_filter=reverb]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/native_fx/fx_node.h"

namespace {

using namespace quillmar::native_fx;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlockFrames = 512;
constexpr std::uint16_t kChannels = 2;

void BM_NativeFx(benchmark::State& state) {
  const auto kind = static_cast<NativeFxKind>(state.range(0));
  state.SetLabel(std::string(kind_id(kind)));
  // Defaults, except a pitch shift that actually shifts.
  auto params = default_params(kind);
  if (kind == NativeFxKind::PitchShift) params = {{0, 7.0f}};
  auto node = std::move(*NativeFxSpec{"bench", params, true, kind}.build_node(kRate, kChannels));

  // A second of noise, processed block after block, round and round.
  std::vector<float> source(kRate * kChannels);
  std::uint32_t seed = 1;
  for (auto& v : source) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  std::vector<float> block(kBlockFrames * kChannels);
  std::size_t at = 0;
  for (auto _ : state) {
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), block.size(), block.begin());
    at = (at + block.size()) % (source.size() - block.size());
    auto result = node->process_interleaved(block);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(block.data());
  }
  // Seconds of audio per second of processing.
  state.counters["realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockFrames / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NativeFx)->DenseRange(0, static_cast<int>(kNativeFxKindCount) - 1)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
