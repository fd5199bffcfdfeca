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
// A plain program rather than a Google Benchmark one: one figure per large file is wanted.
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
#include "core/audio/decode.h"

using quillmar::bench::median;
using quillmar::bench::read_whole_file;

namespace {

}  // namespace

int main(int argc, char** argv) {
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
