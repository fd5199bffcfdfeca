#pragma once
// A scripted key sequence for the window's screenshot tests, only in builds with the test
// hooks: QUILLMAR_TEST_KEYS ("1 2 Enter T Ctrl+F": chords apart by spaces, modifiers
// Ctrl, Shift and Alt joined by "+") is pressed once, one chord a frame, from the first
// frame that has a file in the player.
#include <optional>
#include <string_view>
#include <vector>

#include "gui/app/keyboard_dispatch.h"

namespace quillmar::app {

// The chords of a script; none when a chord names no key.
std::optional<std::vector<KeyboardInput>> parse_key_script(std::string_view script);

// Presses the script's next chord (nothing without the hooks or the variable).
void run_test_key_script(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
