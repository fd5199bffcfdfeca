/*
 * Turns a script of key chords into KeyboardInput values and feeds them to the dispatch one at a
 * time. parse_key_script builds the whole list up front, so a bad chord cancels the script before
 * a key is pressed. run_test_key_script keeps its place between frames in function statics.
 */
#include "gui/app/keyboard_test_script.h"

#include <cstdlib>
#include <string>

#include "gui/app/app_state.h"

namespace quillmar::app {

std::optional<std::vector<KeyboardInput>> parse_key_script(std::string_view script) {
  std::vector<KeyboardInput> chords;
  std::size_t at = 0;
  while (at < script.size()) {
    const std::size_t end = std::min(script.find(' ', at), script.size());
    std::string_view chord = script.substr(at, end - at);
    at = end + 1;
    if (chord.empty()) continue;
    KeyboardInput input;
    // A "+" counts as a joiner only while text follows it: "Ctrl++" loses "Ctrl" and leaves "+",
    // which is looked up as the key.
    for (std::size_t plus = chord.find('+'); plus != std::string_view::npos && plus + 1 < chord.size();
         plus = chord.find('+')) {
      const std::string_view modifier = chord.substr(0, plus);
      if (modifier == "Ctrl") {
        input.modifiers.command = true;
      } else if (modifier == "Shift") {
        input.modifiers.shift = true;
      } else if (modifier == "Alt") {
        input.modifiers.alt = true;
      } else {
        return std::nullopt;
      }
      chord.remove_prefix(plus + 1);
    }
    std::optional<shortcuts::Key> key = shortcuts::key_from_name(chord);
    if (!key) return std::nullopt;
    input.pressed.push_back(*key);
    chords.push_back(std::move(input));
  }
  return chords;
}

void run_test_key_script([[maybe_unused]] QuillmarApp& app, [[maybe_unused]] FrameContext& frame) {
#ifdef QUILLMAR_TEST_HOOKS
  static std::optional<std::vector<KeyboardInput>> chords;
  static std::size_t next = 0;
  static bool read = false;
  if (!read) {
    // Set before parsing, so a missing or rejected script is not tried again on later frames.
    read = true;
    if (const char* script = std::getenv("QUILLMAR_TEST_KEYS")) chords = parse_key_script(script);
  }
  if (!chords || next >= chords->size() || !app.player.transport.loaded_path) return;
  dispatch_key_presses(app, frame, (*chords)[next++]);
  // Asks for another frame, because the next chord waits for the next call.
  frame.repaint.request_repaint();
#endif
}

}  // namespace quillmar::app
