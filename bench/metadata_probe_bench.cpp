// Metadata probe: files per second of the compact-text read the import makes for every
// file, per format and overall, on one thread and on N threads.
//
// Reads every WAV/BWF/RF64, MP3 and FLAC file under FOLDER (recursively; --all-files:
// every regular file, the rest as "other") once untimed to warm the page cache, then
// times PASSES passes per thread count and format and prints the median pass as one row:
// threads, format, files, errors, seconds, files/s. The "all" rows read the formats
// mixed, as an import does. bench/probe_vs_ffprobe.sh reads these rows.
//
//   build/bench/metadata_probe_bench FOLDER [--threads=N] [--passes=N] [--show-errors]
//                                    [--all-files]
//
// A plain program rather than a Google Benchmark one: the figure wanted is a rate over a
// set of files, not a per-call time.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "metadata-probe/metadata_probe.h"

namespace {

namespace fs = std::filesystem;
namespace probe = quillmar::metadata_probe;

struct Options {
  fs::path folder;
  unsigned threads = 0;
  int passes = 5;
  bool show_errors = false;
  bool all_files = false;
};

struct PassResult {
  double seconds = 0;
  std::size_t errors = 0;
};

[[noreturn]] void usage_and_exit(const char* why) {
  std::fprintf(stderr,
               "%s\nusage: metadata_probe_bench FOLDER [--threads=N] [--passes=N] "
               "[--show-errors] [--all-files]\n",
               why);
  std::exit(2);
}

int parse_count(std::string_view text, int low, int high, const char* what) {
  int value = 0;
  if (text.empty() || text.size() > 6) usage_and_exit(what);
  for (char c : text) {
    if (c < '0' || c > '9') usage_and_exit(what);
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) usage_and_exit(what);
  return value;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--threads=")) {
      options.threads =
          static_cast<unsigned>(parse_count(arg.substr(10), 1, 1024, "bad --threads"));
    } else if (arg.starts_with("--passes=")) {
      options.passes = parse_count(arg.substr(9), 1, 1000, "bad --passes");
    } else if (arg == "--show-errors") {
      options.show_errors = true;
    } else if (arg == "--all-files") {
      options.all_files = true;
    } else if (arg.starts_with("--")) {
      usage_and_exit("unknown option");
    } else if (options.folder.empty()) {
      options.folder = arg;
    } else {
      usage_and_exit("one folder only");
    }
  }
  if (options.folder.empty()) usage_and_exit("missing FOLDER");
  if (options.threads == 0) options.threads = std::max(1u, std::thread::hardware_concurrency());
  return options;
}

std::string format_of(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "bwf" || ext == "wave" || ext == "rf64") return "wav";
  if (ext == "wav" || ext == "mp3" || ext == "flac") return ext;
  return "other";
}

// Reads every file with `threads` workers pulling the next index; returns the wall time
// from the first start to the last join and the number of failed reads.
PassResult read_all(const std::vector<std::string>& files, unsigned threads) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> errors{0};
  std::atomic<std::size_t> sink{0};  // keeps the reads from being optimised away
  auto work = [&] {
    std::size_t local_errors = 0;
    std::size_t local_bytes = 0;
    for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
      auto compact = probe::read_metadata_compact_fast_inner(files[i]);
      if (compact) {
        local_bytes += compact->size();
      } else {
        ++local_errors;
      }
    }
    errors += local_errors;
    sink += local_bytes;
  };
  auto start = std::chrono::steady_clock::now();
  if (threads <= 1) {
    work();
  } else {
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  }
  auto end = std::chrono::steady_clock::now();
  if (sink.load() == 0 && !files.empty() && errors.load() < files.size()) {
    std::fputs("unexpected: no compact text read\n", stderr);
  }
  return {std::chrono::duration<double>(end - start).count(), errors.load()};
}

PassResult median_pass(const std::vector<std::string>& files, unsigned threads, int passes) {
  std::vector<PassResult> results;
  results.reserve(static_cast<std::size_t>(passes));
  for (int p = 0; p < passes; ++p) results.push_back(read_all(files, threads));
  std::sort(results.begin(), results.end(),
            [](const PassResult& a, const PassResult& b) { return a.seconds < b.seconds; });
  return results[results.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse_options(argc, argv);

  std::map<std::string, std::vector<std::string>> by_format;
  std::vector<std::string> all;
  std::error_code ec;
  fs::recursive_directory_iterator it(options.folder,
                                      fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    std::fprintf(stderr, "cannot list %s: %s\n", options.folder.c_str(), ec.message().c_str());
    return 1;
  }
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    std::string format = format_of(it->path());
    if (format == "other" && !options.all_files) continue;
    by_format[format].push_back(it->path().native());
  }
  if (ec) {
    std::fprintf(stderr, "cannot list %s: %s\n", options.folder.c_str(), ec.message().c_str());
    return 1;
  }
  // The mixed list in file-name order, which interleaves the formats of a generated set.
  for (auto& [format, files] : by_format) std::sort(files.begin(), files.end());
  for (auto& [format, files] : by_format) all.insert(all.end(), files.begin(), files.end());
  std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
    return fs::path(a).filename() < fs::path(b).filename();
  });
  if (all.empty()) {
    std::fprintf(stderr, "no files under %s\n", options.folder.c_str());
    return 1;
  }

  // Untimed warm-up: the page cache holds every file, as it does for the peer tools.
  std::size_t warm_errors = 0;
  for (const std::string& path : all) {
    auto compact = probe::read_metadata_compact_fast_inner(path);
    if (!compact) {
      if (options.show_errors || warm_errors < 5) {
        std::fprintf(stderr, "error: %s: %s\n", path.c_str(), compact.error().message().c_str());
      }
      ++warm_errors;
    }
  }

  std::string summary;
  for (const auto& [format, files] : by_format) summary += fmt::format(", {} {}", format, files.size());
  fmt::print("{} files under {} ({}); median of {} passes\n", all.size(), options.folder.string(),
             summary.substr(2), options.passes);
  fmt::print("{:>7} {:>6} {:>7} {:>7} {:>10} {:>10}\n", "threads", "format", "files", "errors",
             "seconds", "files/s");

  std::vector<unsigned> thread_counts{1};
  if (options.threads > 1) thread_counts.push_back(options.threads);
  for (unsigned threads : thread_counts) {
    auto row = [&](const std::string& format, const std::vector<std::string>& files) {
      PassResult r = median_pass(files, threads, options.passes);
      double rate = r.seconds > 0 ? static_cast<double>(files.size()) / r.seconds : 0;
      fmt::print("{:>7} {:>6} {:>7} {:>7} {:>10.4f} {:>10.0f}\n", threads, format, files.size(),
                 r.errors, r.seconds, rate);
      std::fflush(stdout);
    };
    for (const auto& [format, files] : by_format) row(format, files);
    row("all", all);
  }
  return 0;
}
