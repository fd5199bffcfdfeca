#pragma once
// A virtual X server of a test's own (Xvfb on the first free display number) and the
// line-by-line reading of a helper program's output.
#include <chrono>
#include <optional>
#include <string>

#include "core/runtime/process_utils.h"

namespace quillmar::testing {

class VirtualXServer {
 public:
  // Starts Xvfb with one screen of the size given; throws std::runtime_error with the
  // reason when it does not come up.
  explicit VirtualXServer(int width = 1280, int height = 800);
  ~VirtualXServer();
  VirtualXServer(const VirtualXServer&) = delete;
  VirtualXServer& operator=(const VirtualXServer&) = delete;
  const std::string& display_name() const { return display_name_; }

 private:
  std::optional<process_utils::ChildProcess> server_;
  std::string display_name_;
};

// Reads whole lines from a file descriptor.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line feed; none when `limit` passed first or the end came.
  std::optional<std::string> next(std::chrono::milliseconds limit);

 private:
  int fd_;
  std::string buffer_;
};

// Ends a child: SIGTERM, then SIGKILL after `grace`; reaps it.
void end_child_process(process_utils::ChildProcess& child, std::chrono::milliseconds grace);

}  // namespace quillmar::testing
