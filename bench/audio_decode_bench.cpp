// Whole-file decoding to float samples: seconds and source MB/s of our decode per file,
// and for WAV files the floor of reading the same bytes from the page cache.
//
// For every FILE it reads the file once untimed (warm page cache), then times PASSES
// decodes with `audio_convert::decode_to_f32_interleaved` and PASSES plain reads of the
// whole file into one reused 1 MiB buffer, and prints the medians as one row:
//   file, bytes, samples, decode seconds, decode MB/s, read seconds, read MB/s.
// bench/audio_decode_vs_ffmpeg.sh runs it beside the ffmpeg command on the same files.
//
//   build/bench/audio_decode_bench FILE... [--passes=N]
//
// With --once it decodes each FILE once, as the program does (no warm-up read, nothing
// else timed), and prints per file: file, bytes, samples, decode seconds, output MiB and
// the process's peak resident MiB so far. bench/audio_decode_process_vs_ffmpeg.sh runs it
// once per file and process, beside one ffmpeg process per file, and times both whole.
//
//   build/bench/audio_decode_bench --once FILE...
//
// A plain program rather than a Google Benchmark one: one figure per large file is wanted.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/large_file_timing.h"
#include "core/audio/decode.h"

using quillmar::bench::median;
using quillmar::bench::read_whole_file;

namespace {

double peak_resident_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// One decode per file, nothing before it.
int decode_once(const std::vector<std::string>& files) {
  fmt::print("file\tbytes\tsamples\tdecode_s\toutput_MB\tpeak_MB\n");
  for (const std::string& file : files) {
    const auto start = std::chrono::steady_clock::now();
    auto decoded = quillmar::audio_convert::decode_to_f32_interleaved(file);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!decoded) {
      fmt::print(stderr, "{}: {}\n", file, decoded.error());
      return 1;
    }
    const std::size_t samples = decoded->samples.size();
    fmt::print("{}\t{}\t{}\t{:.4f}\t{:.1f}\t{:.1f}\n", std::filesystem::path(file).filename().string(),
               std::filesystem::file_size(file), samples, seconds, static_cast<double>(samples) * 4.0 / 1048576.0,
               peak_resident_mb());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--once") {
    return decode_once(std::vector<std::string>(argv + 2, argv + argc));
  }
  quillmar::bench::LargeFileArgs args;
  if (!quillmar::bench::parse_large_file_args(argc, argv, "audio_decode_bench", args)) return 2;
  const int passes = args.passes;
  const std::vector<std::string>& files = args.files;
  std::vector<char> buffer(1 << 20);
  fmt::print("file\tbytes\tsamples\tdecode_s\tdecode_MBps\tread_s\tread_MBps\n");
  for (const std::string& file : files) {
    const double bytes = static_cast<double>(std::filesystem::file_size(file));
    read_whole_file(file, buffer);  // warm the page cache
    std::vector<double> decode_times;
    std::vector<double> read_times;
    std::size_t samples = 0;
    for (int pass = 0; pass < passes; ++pass) {
      const auto start = std::chrono::steady_clock::now();
      auto decoded = quillmar::audio_convert::decode_to_f32_interleaved(file);
      decode_times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (!decoded) {
        fmt::print(stderr, "{}: {}\n", file, decoded.error());
        return 1;
      }
      samples = decoded->samples.size();
      read_times.push_back(read_whole_file(file, buffer));
    }
    const double decode_s = median(decode_times);
    const double read_s = median(read_times);
    fmt::print("{}\t{:.0f}\t{}\t{:.4f}\t{:.1f}\t{:.4f}\t{:.1f}\n", std::filesystem::path(file).filename().string(),
               bytes, samples, decode_s, bytes / decode_s / 1e6, read_s, bytes / read_s / 1e6);
  }
  return 0;
}
