#pragma once
// Setup the benchmark programs share: a scratch folder, HOME and the XDG folders moved
// into it, and the word lists the synthetic assets are made of.
#include <fmt/format.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillmar::bench {

// The whole buffer to a pipe or from it (a helper's stream): false when the other end went.
inline bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool read_all(int fd, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// CPU time a process has had, from the scheduler's own account, in microseconds.
inline double process_cpu_us(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/schedstat", pid));
  double ns = 0;
  in >> ns;
  return ns / 1e3;
}

// CPU time of the calling thread, in milliseconds.
inline double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// A temporary folder "<tmp>/<prefix>-XXXXXX", removed on exit.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).native();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The machine's load averages (1, 5, 15 minutes), for each figure's line.
inline std::string load_average_text() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) return "?";
  char one[16] = "?", five[16] = "?", fifteen[16] = "?";
  const int read = std::fscanf(file, "%15s %15s %15s", one, five, fifteen);
  std::fclose(file);
  return read == 3 ? fmt::format("{} {} {}", one, five, fifteen) : std::string("?");
}

// Points HOME and the XDG folders at dir/home, so the program's logs and settings stay
// out of the real ones.
inline void point_home_into(const std::filesystem::path& dir) {
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    setenv(name, (dir / "home").c_str(), 1);
  }
}

// The number given as "--name=N" on the command line, else `fallback`.
inline std::size_t numeric_option(int argc, char** argv, std::string_view name, std::size_t fallback) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
      return std::stoul(std::string(arg.substr(name.size() + 1)));
    }
  }
  return fallback;
}

// A sound-effects theme: English and Chinese words that belong together.
struct Theme {
  std::string_view category;
  std::string_view subcategory;
  std::string_view noun;
  std::string_view noun_zh;
  std::array<std::string_view, 4> actions;
  std::array<std::string_view, 3> keywords_zh;
};

inline constexpr std::string_view kLibraries[] = {"Field Recordings Vol 1", "Cinematic Impacts", "Urban Atmos",
                                                  "Nature Essentials",      "Foley Kit Pro",     "声音素材库"};
inline constexpr std::string_view kAdjectives[] = {"close", "distant", "heavy", "soft", "sharp", "dull",    "long",
                                                   "short", "stereo",  "mono",  "dry",  "wet",   "muffled", "bright"};
inline constexpr std::string_view kPlaces[] = {"in a forest",     "on a street",     "in a warehouse",   "near the sea",
                                               "in a small room", "in a large hall", "outdoors at night"};
inline constexpr std::string_view kFiletypes[] = {"WAV", "WAV", "WAV", "FLAC", "AIFF", "MP3"};
inline constexpr int64_t kSampleRates[] = {44'100, 48'000, 48'000, 96'000};

template <typename T, std::size_t N>
const T& pick(std::mt19937_64& rng, const T (&items)[N]) {
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

template <typename T, std::size_t N>
const T& pick(std::mt19937_64& rng, const std::array<T, N>& items) {
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

// The file name extension for one of kFiletypes.
inline std::string_view extension_of(std::string_view audio_filetype) {
  return audio_filetype == "AIFF"   ? "aif"
         : audio_filetype == "FLAC" ? "flac"
         : audio_filetype == "MP3"  ? "mp3"
                                    : "wav";
}

// The p50 and p95 of timed samples (nearest rank), in the samples' unit.
struct Figures {
  double p50 = 0;
  double p95 = 0;
};

inline Figures percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto rank = [&](double p) {
    const auto index = static_cast<size_t>(std::ceil(p * static_cast<double>(samples.size())));
    return samples[std::clamp<size_t>(index, 1, samples.size()) - 1];
  };
  return {rank(0.50), rank(0.95)};
}

}  // namespace quillmar::bench
