// Offline renders of one long file: the resampled render (48 kHz → 44.1 kHz) and the
// speed renders (×0.5 and ×2, pitch kept or not). The file comes from
// QUILLMAR_BENCH_AUDIO (bench/offline_render_vs_tools.sh makes a 10-minute stereo one
// and compares these figures with the sox, ffmpeg and rubberband commands).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/audio/playback_mod.h"
#include "core/audio/resample.h"

namespace {

using quillmar::audio_convert::PlaybackStretchAlgorithm;

std::filesystem::path source_file() {
  const char* path = std::getenv("QUILLMAR_BENCH_AUDIO");
  return path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
}

// QUILLMAR_BENCH_OUTPUT names a file to keep the render in (to compare two builds' bytes);
// otherwise a temporary file is written and removed.
std::filesystem::path output_file() {
  const char* path = std::getenv("QUILLMAR_BENCH_OUTPUT");
  return path != nullptr ? std::filesystem::path(path)
                         : std::filesystem::temp_directory_path() / "quillmar-offline-render-bench.wav";
}

void remove_output() {
  if (std::getenv("QUILLMAR_BENCH_OUTPUT") == nullptr) std::filesystem::remove(output_file());
}

void BM_Resample48kTo44k1(benchmark::State& state) {
  const auto source = source_file();
  if (source.empty()) return state.SkipWithError("QUILLMAR_BENCH_AUDIO is not set");
  for (auto _ : state) {
    auto done = quillmar::audio_convert::create_resampled_wav(source, output_file(), 44100);
    if (!done) return state.SkipWithError(done.error().c_str());
  }
  remove_output();
}
BENCHMARK(BM_Resample48kTo44k1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PlaybackMod(benchmark::State& state) {
  const auto source = source_file();
  if (source.empty()) return state.SkipWithError("QUILLMAR_BENCH_AUDIO is not set");
  const auto algorithm = static_cast<PlaybackStretchAlgorithm>(state.range(0));
  const double speed = static_cast<double>(state.range(1)) / 100.0;
  state.SetLabel(std::string(quillmar::audio_convert::playback_stretch_algorithm_text(algorithm)));
  for (auto _ : state) {
    auto done = quillmar::audio_convert::create_playback_mod_wav(source, output_file(), false, speed, algorithm);
    if (!done) return state.SkipWithError(done.error().c_str());
  }
  remove_output();
}
BENCHMARK(BM_PlaybackMod)
    ->ArgsProduct({{0, 1, 2, 3}, {50, 200}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
