#pragma once
// What the large-file benchmarks (audio_decode_bench, waveform_peaks_bench) share: their
// command line, medians, and the floor of reading a file from the page cache.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::bench {

struct LargeFileArgs {
  int passes = 3;
  std::vector<std::string> files;
};

// FILE... [--passes=N]; prints the usage and returns false when no file is given.
inline bool parse_large_file_args(int argc, char** argv, const char* program, LargeFileArgs& out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--passes=")) {
      out.passes = std::max(1, std::atoi(argv[i] + 9));
    } else {
      out.files.emplace_back(arg);
    }
  }
  if (out.files.empty()) {
    std::fprintf(stderr, "usage: %s FILE... [--passes=N]\n", program);
    return false;
  }
  return true;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Reads the whole file through one buffer; the seconds taken, or a negative number.
inline double read_whole_file(const std::string& path, std::vector<char>& buffer) {
  const auto start = std::chrono::steady_clock::now();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (true) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      ::close(fd);
      return -1;
    }
    if (got == 0) break;
  }
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quillmar::bench
