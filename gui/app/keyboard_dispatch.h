#pragma once
// The window's keyboard: this frame's key presses turned into operations. The theme
// editor's keys come first (frame_keyboard.cpp), then four fixed keys no setting rebinds
// (digits + Enter name a new marker, Ctrl+A selects all rows, F9 pauses or resumes the
// folder watcher, a double Space replays), then the user's shortcut table.
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "gui/app/frame_context.h"
#include "gui/shortcuts/shortcuts.h"

namespace quillmar::app {

struct QuillmarApp;

// One frame's keyboard as the dispatch sees it.
struct KeyboardInput {
  std::vector<shortcuts::Key> pressed{};  // this frame's presses
  shortcuts::Modifiers modifiers{};       // held during the frame
  bool text_has_focus = false;
  // Where the pointer is (the metadata-edit shortcut acts on the hovered cell).
  std::optional<std::pair<float, float>> pointer{};
  // The toolkit's input clock and double-click interval (the header's click-to-sort waits
  // that long, whether clicked or activated from the keyboard).
  double toolkit_seconds = 0.0;
  double double_click_seconds = 0.0;
};

// This frame's presses from the toolkit. Dear ImGui 1.86 keeps no press order within a
// frame: presses come in key-code order.
KeyboardInput read_keyboard_input();

// Whether a dialog, a form or a popup is open: the keys are its own, none runs a shortcut
// or reaches a control behind it.
bool dialog_holds_the_keys(const QuillmarApp& app);

// Runs the fixed keys and the shortcut table over `input`'s presses.
void dispatch_key_presses(QuillmarApp& app, FrameContext& frame, const KeyboardInput& input);

// Carries out one shortcut action.
void run_shortcut_action(QuillmarApp& app, FrameContext& frame, shortcuts::ShortcutAction action,
                         const KeyboardInput& input);

// Starts the F9 pause/resume of the folder watcher on a worker (the status read may wait on
// the watcher); a toggle already running makes this a no-op.
void start_folder_watch_toggle(QuillmarApp& app);
// Takes the toggle's answer when it arrived.
void poll_folder_watch_toggle(QuillmarApp& app);

}  // namespace quillmar::app
