// The sidebar's folder tree built from the library's directory list. The build should
// grow linearly with the number of path components; Google Benchmark's complexity fit
// reports the slope (run: build/bench/directory_tree_bench).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "core/query/asset_rows.h"
#include "gui/models/directory_tree.h"

namespace {

// `count` directories of a library laid out as /Volumes/Disk/<lib>/<cat>/<sub>/<n>.
std::vector<quillmar::db::AssetDirectoryDto> directories(std::int64_t count) {
  std::vector<quillmar::db::AssetDirectoryDto> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    out.push_back({fmt::format("/Volumes/Disk/Library {}/Category {}/Sub {}/Take {}", i % 7, i % 41, i % 263, i), 3});
  }
  return out;
}

void BM_BuildDirectoryTree(benchmark::State& state) {
  const auto dirs = directories(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(quillmar::sidebar_tree::build_directory_tree(dirs));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildDirectoryTree)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
