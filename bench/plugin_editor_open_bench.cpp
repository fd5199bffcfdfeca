// The plug-in editor's opening: from the start of `quillmar-plugin-host edit` on the tests'
// gain (with its X11 editor view) to its {"event":"open"} line, on an Xvfb of the bench's
// own without a window manager; then from CLOSE to the helper's exit. Each open is closed
// before the next starts.
//
//   plugin_editor_open_bench [--opens=N]   (default 50)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/process_utils.h"
#include "tests/support/xvfb.h"

// Last: Xlib's macros would rename words of the headers above.
#include <X11/Xlib.h>

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

struct Round {
  double open_ms = 0;
  double close_ms = 0;
};

// One open and close; false when the helper did not open.
bool one_round(const std::string& display, Round& round) {
  process_utils::Command command{std::string(QUILLMAR_PLUGIN_HOST)};
  command.args({"edit", std::string(QUILLMAR_TEST_PLUGIN_DIR) + "/qm_gain.vst3", "-", "/bench/target.wav", "-", "-"});
  command.env("DISPLAY", display);
  const auto start = Clock::now();
  auto child = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Null);
  if (!child) {
    fmt::print(stderr, "spawn failed: {}\n", child.error());
    return false;
  }
  testing::LineReader reader(child->stdout_fd());
  bool opened = false;
  while (auto line = reader.next(std::chrono::seconds(20))) {
    if (*line == "{\"event\":\"open\"}") {
      opened = true;
      break;
    }
  }
  round.open_ms = ms_since(start);
  const auto closing = Clock::now();
  const std::string close = "CLOSE\n";
  [[maybe_unused]] const ssize_t n = ::write(child->stdin_fd(), close.data(), close.size());
  (void)child->wait();
  round.close_ms = ms_since(closing);
  return opened;
}

}  // namespace

int main(int argc, char** argv) {
  int opens = 50;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--opens=", 8) == 0) opens = std::max(1, std::atoi(argv[i] + 8));
  }
  std::signal(SIGPIPE, SIG_IGN);
  testing::VirtualXServer server(1280, 800);
  // The server ends with its last client; this one stays until the bench ends.
  Display* keeper = XOpenDisplay(server.display_name().c_str());
  if (!keeper) {
    fmt::print(stderr, "no connection to the bench's X server\n");
    return 1;
  }
  Round warm;
  if (!one_round(server.display_name(), warm)) {
    fmt::print(stderr, "the editor did not open\n");
    return 1;
  }
  std::vector<double> open_ms, close_ms;
  for (int i = 0; i < opens; ++i) {
    Round round;
    if (!one_round(server.display_name(), round)) {
      fmt::print(stderr, "open {} failed\n", i);
      return 1;
    }
    open_ms.push_back(round.open_ms);
    close_ms.push_back(round.close_ms);
  }
  fmt::print("editor open  ({} opens): p50 {:.1f} ms  p95 {:.1f} ms  max {:.1f} ms  (goal p95 <= 300 ms)\n", opens,
             percentile(open_ms, 0.5), percentile(open_ms, 0.95), *std::max_element(open_ms.begin(), open_ms.end()));
  fmt::print("CLOSE to exit ({} closes): p50 {:.1f} ms  p95 {:.1f} ms  max {:.1f} ms\n", opens,
             percentile(close_ms, 0.5), percentile(close_ms, 0.95), *std::max_element(close_ms.begin(), close_ms.end()));
  XCloseDisplay(keeper);
  return percentile(open_ms, 0.95) <= 300.0 ? 0 : 2;
}
