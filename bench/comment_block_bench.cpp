// A FLAC whose comment block holds a million comments (11 MB) beside the same three-second
// stereo sound without them (ffmpeg's own encode, its one comment), through the roads a
// click takes after it: the metadata reader the import and the inspector read with, the
// player's open to its first decoded block (the part of a click's first sound that depends on
// the file; player_click_bench times the rest through an output), and the waveform the
// player draws. Each row: the first pass after the file was written (its pages still in the
// cache, as after an import), then the median and the slowest of --runs more.
//
// Beside them, what FFmpeg costs when it is handed such a block: ffprobe (the same library,
// a process) on the plain file and on files of --peer-comments comments (30,000 by default:
// a million would take hours).
//
//   build/bench/comment_block_bench [--comments=1000000] [--runs=10] [--peer-comments=30000]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/audio/decoder.h"
#include "core/runtime/process_utils.h"
#include "core/waveform/peaks_router.h"
#include "metadata-probe/metadata_probe.h"
#include "tests/support/flac_comments.h"

namespace fs = std::filesystem;
using namespace quillmar;
using Clock = std::chrono::steady_clock;

namespace {

double ms_of(const std::function<bool()>& step, bool& ok) {
  const auto start = Clock::now();
  ok = step() && ok;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool run(const std::string& program, const std::vector<std::string>& args) {
  auto ran = process_utils::run_command(process_utils::Command(program).args(args));
  return ran && ran->exit_code == 0;
}

// The first pass, then the median and the slowest of `runs` more.
void row(std::string_view what, std::string_view file, std::size_t runs, const std::function<bool()>& step) {
  bool ok = true;
  const double first = ms_of(step, ok);
  std::vector<double> warm;
  for (std::size_t i = 0; i < runs; ++i) warm.push_back(ms_of(step, ok));
  std::sort(warm.begin(), warm.end());
  fmt::print("{:<34} {:<14} {:>10.2f} {:>10.2f} {:>10.2f}{}\n", what, file, first,
             warm.empty() ? 0.0 : warm[warm.size() / 2], warm.empty() ? 0.0 : warm.back(), ok ? "" : "  (FAILED)");
}

fs::path flooded_copy(const fs::path& plain, const fs::path& dir, std::uint32_t comments) {
  const fs::path out = dir / fmt::format("flooded-{}.flac", comments);
  std::ofstream(out, std::ios::binary) << testing::flac_with_comment_block(
      read_file(plain), testing::comment_block_body(testing::flood_comments(comments), comments));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const auto comments = static_cast<std::uint32_t>(bench::numeric_option(argc, argv, "--comments", 1'000'000));
  const std::size_t runs = bench::numeric_option(argc, argv, "--runs", 10);
  const auto peer_comments = static_cast<std::uint32_t>(bench::numeric_option(argc, argv, "--peer-comments", 30'000));
  bench::ScratchDir scratch("comment-block-bench");
  bench::point_home_into(scratch.path());
  const fs::path plain = scratch.path() / "plain.flac";
  if (!run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=441:sample_rate=48000:duration=3",
                      "-ac", "2", "-c:a", "flac", plain.string()})) {
    fmt::print(stderr, "ffmpeg could not make the FLAC\n");
    return 1;
  }
  const fs::path flooded = flooded_copy(plain, scratch.path(), comments);
  fmt::print("a 3 s stereo FLAC: plain {} bytes, with {} comments {} bytes; machine load {}\n", fs::file_size(plain),
             comments, fs::file_size(flooded), bench::load_average_text());
  fmt::print("{:<34} {:<14} {:>10} {:>10} {:>10}\n", "road", "file", "first ms", "median ms", "max ms");
  for (const auto& [label, path] : {std::pair{std::string("plain"), plain}, {fmt::format("{} comments", comments), flooded}}) {
    const std::string text = path.string();
    row("metadata reader", label, runs, [&] { return metadata_probe::read_metadata_fields_fast_inner(text).has_value(); });
    row("player open to first block", label, runs, [&] {
      auto decode = audio_convert::GeneralDecode::open(path, false, true);
      if (!decode) return false;
      for (;;) {
        auto block = decode->next_block();
        if (!block || !*block) return false;
        if (!(*block)->empty()) return true;
      }
    });
    row("waveform (800 columns)", label, runs, [&] {
      return waveform::generate_waveform_peaks_with_progress_cancellable(text, 800, std::nullopt, std::nullopt, {})
          .has_value();
    });
  }
  const fs::path peer = flooded_copy(plain, scratch.path(), peer_comments);
  for (const auto& [label, path] :
       {std::pair{std::string("plain"), plain}, {fmt::format("{} comments", peer_comments), peer}}) {
    row("ffprobe (FFmpeg unbounded)", label, std::min<std::size_t>(runs, 2), [&] {
      return run("ffprobe", {"-v", "error", "-show_format", path.string()});
    });
  }
  return 0;
}
