// The clipboard spot on an Xvfb of its own, into the tests' paste target
// (tests/paste_target) running under REAPER's process name:
//  - a paste of --files files (default 10): from the start of the paste route (trust,
//    target, clipboard snapshot, the file list taken over, activation, the keys) to the
//    moment the target has the `text/uri-list` (it stamps it with the monotonic clock);
//  - the restore of a --megabytes image clipboard (default 20): the snapshot read from its
//    owner, the clipboard owned again, and the target's fetch of the image;
// each against its floor: one plain selection transfer of the same data from the same
// owner (the program's clipboard thread) to the same target. p50 and p95 over --rounds.
//
//   clipboard_spot_bench [--rounds N] [--files N] [--megabytes N]
//
// The route's pauses are part of what a user waits for: 80 ms before the keys and 40 ms
// from Control down to V down come to 120 ms of the paste's figure by design.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/daw_staging/clipboard_spot_commands.h"
#include "tests/support/paste_target.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

using namespace quillmar;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

long long monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Options {
  int rounds = 20;
  int files = 10;
  int megabytes = 20;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (arg == "--rounds") o.rounds = value;
    if (arg == "--files") o.files = value;
    if (arg == "--megabytes") o.megabytes = value;
  }
  return o;
}

// The arrival stamp of the target's next line beginning with `word` (its second field).
long long stamp_of(testing::PasteTarget& target, const std::string& word) {
  auto line = target.wait_for(word, 60s);
  if (!line) throw std::runtime_error("the paste target did not answer " + word);
  const auto first = line->find(' ', word.size());
  const auto second = line->find(' ', first + 1);
  const std::string field = line->substr(first + 1, second - first - 1);
  if (field == "none") throw std::runtime_error("the paste target got nothing for " + word);
  return std::stoll(field);
}

double ms(long long ns) { return static_cast<double>(ns) / 1e6; }

void report(const char* what, std::vector<long long> ours, std::vector<long long> floor) {
  std::ranges::sort(ours);
  std::ranges::sort(floor);
  const auto at = [](const std::vector<long long>& v, double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
  std::printf("%-28s p50 %9.2f ms  p95 %9.2f ms | floor p50 %8.2f ms  p95 %8.2f ms | p50 ratio %.1f\n", what,
              ms(at(ours, 0.5)), ms(at(ours, 0.95)), ms(at(floor, 0.5)), ms(at(floor, 0.95)),
              static_cast<double>(at(ours, 0.5)) / static_cast<double>(std::max(1LL, at(floor, 0.5))));
}

std::vector<std::string> sound_paths(const fs::path& folder, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    const fs::path path = folder / ("sound_" + std::to_string(i) + ".wav");
    testing::write_file(path, "RIFF");
    paths.push_back(path.string());
  }
  return paths;
}

void paste_rounds(const Options& o, testing::PasteTarget& target, const std::vector<std::string>& paths,
                  const clipboard_spot_commands::ClipboardSpotDesktop& desktop) {
  std::vector<long long> spot, floor;
  for (int round = 0; round < o.rounds; ++round) {
    if (!desktop.clipboard->write_file_list(paths)) throw std::runtime_error("the clipboard was not taken");
    const long long plain_start = monotonic_ns();
    target.send("read text/uri-list");
    floor.push_back(stamp_of(target, "clip text/uri-list") - plain_start);

    const long long start = monotonic_ns();
    auto pasted = clipboard_spot_commands::macos_clipboard_spot("com.cockos.reaper", paths, desktop);
    if (!pasted) throw std::runtime_error(pasted.error());
    spot.push_back(stamp_of(target, "paste") - start);
  }
  report(("paste of " + std::to_string(o.files) + " files").c_str(), spot, floor);
}

void restore_rounds(const Options& o, testing::PasteTarget& target,
                    const clipboard_spot_commands::ClipboardSpotDesktop& desktop) {
  std::string image(static_cast<std::size_t>(o.megabytes) << 20, '\0');
  std::mt19937 random(7);
  for (auto& byte : image) byte = static_cast<char>(random());
  const platform::ClipboardSnapshot held{{{{{"image/png", "image/png", 8, image}}}}};
  std::vector<long long> restore, floor;
  for (int round = 0; round < o.rounds; ++round) {
    if (!desktop.clipboard->restore(held)) throw std::runtime_error("the image was not taken");
    const long long plain_start = monotonic_ns();
    target.send("size image/png");
    floor.push_back(stamp_of(target, "size image/png") - plain_start);

    const long long start = monotonic_ns();
    const platform::ClipboardSnapshot saved = desktop.clipboard->snapshot();
    if (saved != held) throw std::runtime_error("the snapshot differs from the clipboard");
    if (!desktop.clipboard->restore(saved)) throw std::runtime_error("the restore failed");
    target.send("size image/png");
    restore.push_back(stamp_of(target, "size image/png") - start);
  }
  report(("restore of " + std::to_string(o.megabytes) + " MB image").c_str(), restore, floor);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options o = parse(argc, argv);
    testing::VirtualXServer server(640, 480);
    setenv("DISPLAY", server.display_name().c_str(), 1);
    testing::TempDir dir;
    fs::create_directories(dir.path() / "bin");
    fs::copy_file(testing::paste_target_program(), dir.path() / "bin" / "reaper");
    testing::PasteTarget target(server.display_name(), {}, dir.path() / "bin" / "reaper");
    const auto desktop = clipboard_spot_commands::linux_clipboard_spot_desktop();
    paste_rounds(o, target, sound_paths(dir.path(), o.files), desktop);
    restore_rounds(o, target, desktop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "clipboard_spot_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
