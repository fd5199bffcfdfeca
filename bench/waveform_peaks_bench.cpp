// Display peaks of large files: seconds and source MB/s of our peak router per file, the
// WAV files also read front to back (the mode of slow volumes and interactive requests),
// and the floor of reading the same bytes from the page cache.
//
// For every FILE it reads the file once untimed (warm page cache), then times PASSES
// peak computations (1200 bins) in the default mode, PASSES in sequential mode and PASSES
// plain reads of the whole file into one reused 1 MiB buffer, and prints the medians:
//   file, bytes, peaks seconds, sequential peaks seconds, read seconds.
// bench/waveform_peaks_vs_ffmpeg.sh runs it beside `ffmpeg -f null` on the same files.
//
//   build/bench/waveform_peaks_bench FILE... [--passes=N]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/large_file_timing.h"
#include "core/waveform/peaks_router.h"

using quillmar::bench::median;
using quillmar::bench::read_whole_file;

namespace {

// Seconds of one peak computation, or a negative number after printing the error.
double time_peaks(const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  auto peaks = quillmar::waveform::generate_waveform_peaks_with_progress_cancellable(
      file, 1200, std::nullopt, std::nullopt, [](const quillmar::waveform::WaveformPeaks&) {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!peaks) {
    fmt::print(stderr, "{}: {}\n", file, peaks.error());
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  quillmar::bench::LargeFileArgs args;
  if (!quillmar::bench::parse_large_file_args(argc, argv, "waveform_peaks_bench", args)) return 2;
  const int passes = args.passes;
  const std::vector<std::string>& files = args.files;
  std::vector<char> buffer(1 << 20);
  fmt::print("file\tbytes\tpeaks_s\tsequential_s\tread_s\n");
  for (const std::string& file : files) {
    const double bytes = static_cast<double>(std::filesystem::file_size(file));
    read_whole_file(file, buffer);
    std::vector<double> peaks_times, sequential_times, read_times;
    for (int pass = 0; pass < passes; ++pass) {
      ::unsetenv("QUILLMAR_WAVEFORM_SEEK_MODE");
      peaks_times.push_back(time_peaks(file));
      ::setenv("QUILLMAR_WAVEFORM_SEEK_MODE", "sequential", 1);
      sequential_times.push_back(time_peaks(file));
      read_times.push_back(read_whole_file(file, buffer));
      if (peaks_times.back() < 0 || sequential_times.back() < 0) return 1;
    }
    ::unsetenv("QUILLMAR_WAVEFORM_SEEK_MODE");
    fmt::print("{}\t{:.0f}\t{:.4f}\t{:.4f}\t{:.4f}\n", std::filesystem::path(file).filename().string(), bytes,
               median(peaks_times), median(sequential_times), median(read_times));
  }
  return 0;
}
