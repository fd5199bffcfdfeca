#pragma once
// The clipboard spot's counterpart for tests and benchmarks: tests/paste_target run as a
// child on a virtual X server, as a paste target (a window that reads the clipboard's file
// list on Ctrl+V) or as another client owning CLIPBOARD, with its lines read back.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/process_utils.h"
#include "tests/support/xvfb.h"

namespace quillmar::testing {

std::filesystem::path paste_target_program();

class PasteTarget {
 public:
  // Starts `program` (the paste target, or a copy of it under another name) with
  // "--display" and `flags`; throws std::runtime_error when it does not say "ready".
  PasteTarget(const std::string& display, const std::vector<std::string>& flags,
              const std::filesystem::path& program = paste_target_program());
  ~PasteTarget();
  PasteTarget(const PasteTarget&) = delete;
  PasteTarget& operator=(const PasteTarget&) = delete;

  int pid() const;
  // The next line beginning with `word` (others skipped), within `limit`.
  std::optional<std::string> wait_for(const std::string& word, std::chrono::milliseconds limit);
  void send(const std::string& line);
  // "read TARGET": the bytes another client gets for TARGET now (none: refused).
  std::optional<std::string> read_clipboard(const std::string& target);

 private:
  std::optional<process_utils::ChildProcess> child_;
  std::optional<LineReader> reader_;
};

// Bytes from and to the lowercase hex the paste target writes ("-" is empty).
std::string from_hex(const std::string& text);
std::string to_hex(const std::string& bytes);

}  // namespace quillmar::testing
