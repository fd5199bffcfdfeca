/*
 * Runs the paste target as a child process and talks to it in lines: `send` writes commands to its
 * stdin, and `wait_for` reads its stdout until a line with the wanted first word comes. The
 * constructor returns only once the child has said "ready". Clipboard bytes travel as hex, which
 * `from_hex` and `to_hex` convert.
 */
#include "tests/support/paste_target.h"

#include <unistd.h>

#include <stdexcept>

using namespace std::chrono_literals;

namespace quillmar::testing {

std::filesystem::path paste_target_program() { return QUILLMAR_PASTE_TARGET; }

PasteTarget::PasteTarget(const std::string& display, const std::vector<std::string>& flags,
                         const std::filesystem::path& program) {
  process_utils::Command command(program);
  command.args({"--display", display});
  command.args(flags);
  auto started = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                      process_utils::Stdio::Inherit);
  if (!started) throw std::runtime_error(started.error());
  child_.emplace(std::move(*started));
  reader_.emplace(child_->stdout_fd());
  if (!wait_for("ready", 30s)) throw std::runtime_error("the paste target did not start");
}

PasteTarget::~PasteTarget() {
  if (child_) end_child_process(*child_, 2s);
}

int PasteTarget::pid() const { return child_->pid(); }

std::optional<std::string> PasteTarget::wait_for(const std::string& word, std::chrono::milliseconds limit) {
  // One deadline for the whole wait: skipped lines use up the same limit instead of starting it
  // again.
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    auto line = reader_->next(left);
    if (!line) return std::nullopt;
    // The word must match in full: "clip" accepts "clip x" but not "clipper".
    if (*line == word || line->rfind(word + " ", 0) == 0) return line;
  }
}

void PasteTarget::send(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] auto written = ::write(child_->stdin_fd(), text.data(), text.size());
}

std::optional<std::string> PasteTarget::read_clipboard(const std::string& target) {
  send("read " + target);
  auto line = wait_for("clip " + target, 30s);
  if (!line) return std::nullopt;
  // The 6 covers "clip " and the space after the target. What is left is "none" or a text whose
  // hex follows its first space.
  const std::string rest = line->substr(6 + target.size());
  if (rest == "none") return std::nullopt;
  return from_hex(rest.substr(rest.find(' ') + 1));
}

std::string from_hex(const std::string& text) {
  std::string out;
  if (text == "-") return out;
  // Two digits a byte: "4a6f" gives "Jo". An odd last digit is dropped.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so a byte of 0x80 or more shifts to an index from 8 to 15 and not to a negative one.
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

}  // namespace quillmar::testing
