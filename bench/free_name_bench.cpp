// The free-name search of rendered files (every render, export rewrite and staging copy
// takes its name through it): one search in a folder where the first 1, 100 or 999 names
// of the sequence are taken. At 999 the search looks at every number it may use and
// answers that none is free. Also the shortened road: a 259-byte render name.
// Goal: ≤ 1 ms per search at 999 (the Time column, µs).
//
//   build-bench/bench/free_name_bench [--benchmark_filter=Taken] [--load]
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/busy_threads.h"
#include "core/audio/audio_file_utils.h"

namespace {

namespace fs = std::filesystem;
using quillmar::audio_file_utils::numbered_file_name;
using quillmar::audio_file_utils::unique_destination_path;

std::unique_ptr<quillmar::bench::BusyThreads> g_load;

// A folder holding `taken` names of the sequence of `name`.
fs::path folder_with(const std::string& name, int taken) {
  const fs::path folder = fs::temp_directory_path() / ("quillmar-free-name-bench-" + std::to_string(taken) + "-" +
                                                       std::to_string(name.size()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (int n = 1; n <= taken; ++n) std::ofstream(folder / numbered_file_name(name, n, 255));
  return folder;
}

void search(benchmark::State& state, const std::string& name) {
  const fs::path folder = folder_with(name, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto found = unique_destination_path(folder, name);
    benchmark::DoNotOptimize(found);
  }
  fs::remove_all(folder);
}

// range(0): how many names of the sequence are taken (999: all of them).
void BM_FreeNameTaken(benchmark::State& state) { search(state, "Door Slam.wav"); }
void BM_FreeNameTakenLongName(benchmark::State& state) {
  std::string stem;
  for (int i = 0; i < 76; ++i) stem += "雨";
  search(state, stem + "_ch1-ch2_play1250_pitch_rev.wav");
}

}  // namespace

BENCHMARK(BM_FreeNameTaken)->Arg(1)->Arg(100)->Arg(999)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeNameTakenLongName)->Arg(1)->Arg(100)->Arg(999)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  bool load = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--load") == 0) load = true;
  }
  if (load) g_load = std::make_unique<quillmar::bench::BusyThreads>(4);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_load.reset();
  return 0;
}
