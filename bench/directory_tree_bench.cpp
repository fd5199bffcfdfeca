// The sidebar's folder tree built from the library's directory list. The build should
// grow linearly with the number of path components; Google Benchmark's complexity fit
// reports the slope (run: build/bench/directory_tree_bench).
#include <benchmark/benchmark.h>

#include "bench/directory_library.h"
#include "gui/models/directory_tree.h"

namespace {

void BM_BuildDirectoryTree(benchmark::State& state) {
  const auto dirs = quillmar::bench::directory_library(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(quillmar::sidebar_tree::build_directory_tree(dirs));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildDirectoryTree)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
