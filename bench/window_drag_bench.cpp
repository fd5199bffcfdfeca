// A sound dragged out of the real window, timed from outside its process: `Quillmar` on an
// X server of its own (the journey harness, tests/journey/support/journey.h) with one
// imported sound, and the tests' drop target (tests/drop_target) beside the window. Each
// drag is what a hand does, without a hand's pauses: the XTest press on the drawn row, a
// move past the drag threshold inside the window, a move onto the target, the release once
// the target has been told the pointer is over it (the drag holds the pointer then; a
// release before that would go to the window); timed from the press to the moment the
// target has the first byte of the `text/uri-list`. The next drag starts once the window
// has logged the end of this one. The floor is a plain selection transfer of the same text
// to the same target program, from an owner that answers at once (bench/plain_selection_owner.h).
//
//   flock /tmp/quillmar-timing.lock build/bench/window_drag_bench [--drags 100] [--verbose]
//
// Needs the test hooks (-DQUILLMAR_TEST_HOOKS=ON: the harness reads the window's frame
// dumps, written to /dev/shm here) and the tests (the journey support, the drop target).
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/runtime/process_utils.h"
#include "platform/file_drag.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/xvfb.h"
// X11's macros last.
#include "bench/plain_selection_owner.h"

namespace {

using namespace quillmar;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace journey = quillmar::testing::journey;

constexpr std::string_view kSound = "Door Knock.wav";
constexpr std::string_view kEndLine = "[Quillmar][drag] ended";
// Where the target sits: beside the window (the screen is wider than the window).
constexpr int kTargetX = 1420, kTargetY = 200, kTargetSize = 160;

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return fmt::format("{} {} {}", one, five, fifteen);
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The drop target program and its lines.
struct DropTarget {
  process_utils::ChildProcess child;
  testing::LineReader lines;
  explicit DropTarget(process_utils::ChildProcess c) : child(std::move(c)), lines(child.stdout_fd()) {}
  // The next line starting with `word`; the arrival time of a "data" line is its first field.
  std::string next(std::string_view word, std::chrono::milliseconds patience = 15s) {
    for (;;) {
      auto line = lines.next(patience);
      if (!line) throw std::runtime_error("the drop target said no \"" + std::string(word) + "\" in time");
      if (*line == "nodata") throw std::runtime_error("the drop target got no data");
      if (line->starts_with(word)) return *line;
    }
  }
  long long next_data() {
    const std::string line = next("data ");
    return std::stoll(line.substr(5));
  }
  void say(const std::string& text) {
    const std::string line = text + "\n";
    if (::write(child.stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("the drop target stopped reading");
  }
};

// A folder in memory for the window's frame dumps (a rename on a busy disk can wait).
struct MemoryFolder {
  fs::path path;
  MemoryFolder() {
    std::string pattern = "/dev/shm/window-drag-bench-XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~MemoryFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// What the window said of its drags, for a drag that did not come.
std::string drag_lines(const std::string& output) {
  std::string lines;
  std::size_t at = 0;
  while (at < output.size()) {
    const std::size_t end = std::min(output.find('\n', at), output.size());
    const std::string_view line(output.data() + at, end - at);
    if (line.find("drag") != std::string_view::npos) lines.append(line).append("\n");
    at = end + 1;
  }
  return lines.empty() ? "(none)\n" : lines;
}

void print(std::string_view what, const std::vector<double>& ms) {
  const auto s = bench::spread(ms);
  std::printf("  %-44s p50 %8.3f ms   p95 %8.3f ms\n", std::string(what).c_str(), s.p50, s.p95);
}

}  // namespace

struct DragTimes {
  std::vector<double> to_data, to_position, to_seen;
  double first_to_data = 0, first_to_position = 0;
};

// Drags the row onto the target `drags` times: each from the XTest press on the row to the
// target's first byte, to the drag over the target and to the press's frame drawn.
DragTimes time_drags(journey::Journey& window, DropTarget& target, int drags, bool verbose) {
  const int target_x = kTargetX + kTargetSize / 2, target_y = kTargetY + kTargetSize / 2;
  DragTimes t;
  for (int i = 0; i < drags; ++i) {
    const auto* row = journey::list_row(window.frame(), kSound);
    if (row == nullptr) throw std::runtime_error("the list shows no row of the sound");
    const ImVec2 grab = row->rect.centre();
    // Back on the row, and the window has drawn the pointer there: it is idle there. (Its
    // last frame may still show the pointer where the last drag began: a point beside it
    // first, so the move is made and seen.)
    window.move(ImVec2(grab.x + 1, grab.y));
    window.move(grab);
    const ImVec2 origin = window.window_origin();
    const std::size_t ends_before = count_of(window.output(), kEndLine);

    const long long pressed = monotonic_ns();
    window.press(grab);  // the XTest press, then the window's frame that saw it
    const long long seen = monotonic_ns();
    window.screen_pointer_to(static_cast<int>(origin.x + grab.x) + 30, static_cast<int>(origin.y + grab.y) + 4);
    window.screen_pointer_to(target_x, target_y);
    try {
      target.next("position ");
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(std::string(error.what()) + "; the window's drag lines:\n" + drag_lines(window.output()));
    }
    const long long over = monotonic_ns();
    window.screen_release();
    const long long arrived = target.next_data();
    const double ms = static_cast<double>(arrived - pressed) / 1e6;
    const double position_ms = static_cast<double>(over - pressed) / 1e6;
    t.to_seen.push_back(static_cast<double>(seen - pressed) / 1e6);
    if (i == 0) t.first_to_data = ms, t.first_to_position = position_ms;
    t.to_data.push_back(ms);
    t.to_position.push_back(position_ms);
    if (verbose) std::fprintf(stderr, "drag %d: %.3f ms (over the target after %.3f ms)\n", i + 1, ms, position_ms);
    // The next drag once this one has ended in the window (its line written).
    for (const auto until = std::chrono::steady_clock::now() + 15s; count_of(window.output(), kEndLine) <= ends_before;) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the window never logged the drag's end");
      std::this_thread::sleep_for(2ms);
    }
  }
  return t;
}

int main(int argc, char** argv) {
#ifndef QUILLMAR_TEST_HOOKS
  std::fprintf(stderr, "window_drag_bench: needs a build with -DQUILLMAR_TEST_HOOKS=ON\n");
  return 2;
#endif
  int drags = 100;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--drags" && i + 1 < argc) {
      drags = std::max(2, std::atoi(argv[++i]));
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      std::fprintf(stderr, "usage: window_drag_bench [--drags N] [--verbose]\n");
      return 2;
    }
  }
  try {
    const std::string load_before = machine_load();
    MemoryFolder dumps;
    journey::JourneyOptions options{.name = "window-drag-bench", .library_assets = 0,
                                    .sounds = {{.path = std::string(kSound)}}, .import_sounds = true};
    if (!dumps.path.empty()) options.frame_dump_file = dumps.path / "frame.json";
    options.poll = 200us;  // the press's frame is seen at once
    journey::Journey window(std::move(options));
    const std::string uri_list =
        platform::file_uri_list({fs::canonical(window.sounds_folder() / std::string(kSound)).string()});
    window.start();
    window.wait_until("the row", [](const testing::FrameDump& f) { return journey::list_shows(f, kSound); });

    process_utils::Command command(QUILLMAR_XDND_DROP_TARGET);
    command.args({"--display", window.display_name(), "--geometry",
                  fmt::format("{},{},{},{}", kTargetX, kTargetY, kTargetSize, kTargetSize)});
    auto started = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                        process_utils::Stdio::Inherit);
    if (!started) throw std::runtime_error(started.error());
    DropTarget target(std::move(*started));
    target.next("ready ", 60s);

    const DragTimes t = time_drags(window, target, drags, verbose);
    const std::string output = window.output();
    const std::size_t dropped = count_of(output, "[Quillmar][drag] ended files=1 outcome=dropped data_sent=true");

    std::vector<double> floor;
    {
      bench::PlainSelectionOwner owner(window.display_name(), "QUILLMAR_BENCH_SELECTION", uri_list);
      for (int i = 0; i < drags; ++i) {
        const long long asked = monotonic_ns();
        target.say("convert QUILLMAR_BENCH_SELECTION");
        floor.push_back(static_cast<double>(target.next_data() - asked) / 1e6);
      }
    }
    target.say("quit");
    testing::end_child_process(target.child, 2s);
    (void)window.quit();

    std::printf("drag-out from a list row of the window under Xvfb: %d drags of one file (%zu bytes of "
                "text/uri-list), %zu logged dropped; load before %s, after %s (%u cores)\n",
                drags, uri_list.size(), dropped, load_before.c_str(), machine_load().c_str(),
                std::thread::hardware_concurrency());
    std::printf("  the first drag: press -> first byte %.3f ms (over the target after %.3f ms); all %d below\n",
                t.first_to_data, t.first_to_position, drags);
    print("press -> first byte at the target", t.to_data);
    print("  of which press -> the drag over the target", t.to_position);
    print("  of which press -> its frame seen drawn", t.to_seen);
    print("floor: plain selection transfer", floor);
    const auto d = bench::spread(t.to_data), f = bench::spread(floor);
    std::printf("  ratio                                         p50 %8.1fx      p95 %8.1fx\n", d.p50 / f.p50,
                d.p95 / f.p95);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window_drag_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
