#pragma once
// The XDND drop target program standing in for another application beside the window: it
// starts at a place of the screen, says "ready", and says what a drop over it carried.
#include <unistd.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/process_utils.h"
#include "tests/support/xvfb.h"

namespace quillmar::testing::journey {

class JourneyDropTarget {
 public:
  // Started on `display` at `geometry` ("x,y,width,height") and ready; why not otherwise.
  static std::expected<std::unique_ptr<JourneyDropTarget>, std::string> start(const std::string& display,
                                                                             const std::string& geometry) {
    process_utils::Command command(QUILLMAR_XDND_DROP_TARGET);
    command.args({"--display", display, "--geometry", geometry});
    auto started = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                        process_utils::Stdio::Inherit);
    if (!started) return std::unexpected(started.error());
    std::unique_ptr<JourneyDropTarget> target(new JourneyDropTarget(std::move(*started)));
    const auto ready = target->reader_.next(std::chrono::seconds(15));
    if (!ready || ready->rfind("ready ", 0) != 0) return std::unexpected("not ready: " + ready.value_or("(nothing)"));
    return target;
  }

  // Its lines until the first "data" one, each added to `said`: the bytes dropped on it, or
  // none ("nodata", or nothing more said).
  std::optional<std::string> received_data(std::vector<std::string>& said) {
    while (auto line = reader_.next(std::chrono::seconds(15))) {
      said.push_back(*line);
      if (line->rfind("data ", 0) == 0) return hex_decode(line->substr(line->find(' ', 5) + 1));
      if (*line == "nodata") return std::nullopt;
    }
    return std::nullopt;
  }

  // Asks it to quit and reaps it.
  void quit() {
    const std::string quit = "quit\n";
    (void)::write(child_.stdin_fd(), quit.data(), quit.size());
    end_child_process(child_, std::chrono::seconds(2));
  }

 private:
  explicit JourneyDropTarget(process_utils::ChildProcess child)
      : child_(std::move(child)), reader_(child_.stdout_fd()) {}

  static std::string hex_decode(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
  }

  process_utils::ChildProcess child_;
  LineReader reader_;
};

}  // namespace quillmar::testing::journey
