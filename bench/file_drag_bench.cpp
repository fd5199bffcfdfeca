// Dragging files out, end to end on an Xvfb of its own: from the XTest button press on the
// window the drag starts from to the moment the drop target (tests/drop_target) has the
// first byte of the `text/uri-list`, p50/p95 over --drags drags. Each drag: press on the
// source window, drag_files, the pointer moved onto the target and released there, the
// target fetching the list after the drop. The floor is a plain selection transfer of the
// same text to the same target program (XConvertSelection from an owner that answers at
// once): from the request written to the target to the bytes it received.
//
//   file_drag_bench [--drags N] [--files N]
//
// The pointer jumps straight onto the target, so the figure is the drag's own cost (its
// connection, grabs, the XDND messages and the transfer), not a user's hand.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime/process_utils.h"
#include "platform/file_drag.h"
#include "tests/support/test_env.h"
#include "tests/support/xvfb.h"

// X11's headers last: their macros (None, Bool…) clash with other headers.
#include "bench/plain_selection_owner.h"
#include <X11/extensions/XTest.h>

using namespace quillmar;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// The target program, its lines read as they come.
struct Target {
  process_utils::ChildProcess child;
  testing::LineReader lines;
  explicit Target(process_utils::ChildProcess c) : child(std::move(c)), lines(child.stdout_fd()) {}
  // The arrival time of the next "data" line.
  long long next_data() {
    for (;;) {
      auto line = lines.next(60s);
      if (!line) throw std::runtime_error("the drop target said nothing for a minute");
      if (line->rfind("data ", 0) == 0) return std::stoll(line->substr(5));
      if (*line == "nodata") throw std::runtime_error("the drop target got no data");
    }
  }
  void say(const std::string& text) {
    const std::string line = text + "\n";
    if (::write(child.stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("the drop target stopped reading");
  }
};

}  // namespace

int main(int argc, char** argv) {
  int drags = 100, files = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--drags" && i + 1 < argc) {
      drags = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--files" && i + 1 < argc) {
      files = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: file_drag_bench [--drags N] [--files N]\n");
      return 2;
    }
  }
  try {
    testing::TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
      const fs::path path = dir.path() / ("Door Slam " + std::to_string(i + 1) + ".wav");
      std::ofstream(path) << "RIFF";
      paths.push_back(path.string());
    }
    const std::string text = platform::file_uri_list(platform::normalise_drag_paths(paths));

    testing::VirtualXServer server(1280, 800);
    Display* display = XOpenDisplay(server.display_name().c_str());
    if (display == nullptr) throw std::runtime_error("no display");
    process_utils::Command command(QUILLMAR_XDND_DROP_TARGET);
    command.args({"--display", server.display_name(), "--geometry", "600,300,200,200"});
    auto started = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                        process_utils::Stdio::Inherit);
    if (!started) throw std::runtime_error(started.error());
    Target target(std::move(*started));
    auto ready = target.lines.next(60s);
    if (!ready || ready->rfind("ready ", 0) != 0) throw std::runtime_error("the drop target did not start");

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
    const Window source = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 300, 300, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, source);
    XSync(display, False);
    const platform::DragSourceWindow window{platform::DragSourceWindow::System::x11, display, server.display_name(),
                                            source};

    std::vector<double> drag_ms, start_ms, floor_ms;
    for (int i = 0; i < drags; ++i) {
      XTestFakeMotionEvent(display, -1, 100, 100, 0);
      XSync(display, False);
      const long long pressed = monotonic_ns();
      XTestFakeButtonEvent(display, 1, True, 0);
      XSync(display, False);
      auto session = platform::drag_files(window, paths);
      if (!session || !*session) throw std::runtime_error("the drag did not start");
      start_ms.push_back(static_cast<double>(monotonic_ns() - pressed) / 1e6);
      XTestFakeMotionEvent(display, -1, 700, 400, 0);
      XTestFakeButtonEvent(display, 1, False, 0);
      XSync(display, False);
      const long long arrived = target.next_data();
      drag_ms.push_back(static_cast<double>(arrived - pressed) / 1e6);
      const auto end = (*session)->wait_for_end(60s);
      if (!end || end->outcome != platform::FileDragOutcome::dropped) throw std::runtime_error("a drag did not drop");
    }
    {
      bench::PlainSelectionOwner owner(server.display_name(), "QUILLMAR_BENCH_SELECTION", text);
      for (int i = 0; i < drags; ++i) {
        const long long asked = monotonic_ns();
        target.say("convert QUILLMAR_BENCH_SELECTION");
        floor_ms.push_back(static_cast<double>(target.next_data() - asked) / 1e6);
      }
    }
    target.say("quit");
    XCloseDisplay(display);

    double load[3] = {0, 0, 0};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
      if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
      std::fclose(f);
    }
    const auto drag = bench::spread(drag_ms), start = bench::spread(start_ms), floor = bench::spread(floor_ms);
    std::printf("file drag-out under Xvfb: %d drags of %d files (%zu bytes of text/uri-list), load %.2f %.2f %.2f\n",
                drags, files, text.size(), load[0], load[1], load[2]);
    std::printf("  press -> first byte at the target   p50 %7.3f ms   p95 %7.3f ms\n", drag.p50, drag.p95);
    std::printf("    of which press -> drag holds it   p50 %7.3f ms   p95 %7.3f ms\n", start.p50, start.p95);
    std::printf("  floor: plain selection transfer     p50 %7.3f ms   p95 %7.3f ms\n", floor.p50, floor.p95);
    std::printf("  ratio                               p50 %7.1fx     p95 %7.1fx\n", drag.p50 / floor.p50,
                drag.p95 / floor.p95);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "file_drag_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
