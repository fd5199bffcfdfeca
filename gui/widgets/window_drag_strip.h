#pragma once
// An invisible strip along the top of a window by which the user moves the window, and a
// double click on which maximises it or gives it back its size.
#include <imgui.h>
#include <imgui_internal.h>

namespace quillmar::widgets {

// What the strip asks of the window it sits in.
class WindowControls {
 public:
  virtual ~WindowControls() = default;
  // Maximised becomes the opposite of the window's current state.
  virtual void toggle_maximised() = 0;
  // A move by the window system follows the pointer until the button is released.
  virtual void start_move() = 0;
  // The strip's rectangle on this frame, for windows whose system asks before a press
  // reaches the frame which points of the window move it.
  virtual void note_drag_region(const ImRect& /*rect*/) {}
};

// The strip is `rect` with its left edge moved right by `left_inset` (room for buttons on
// the left). A double click toggles maximisation and starts no move in the same frame; a
// drag that starts on the strip starts a window move. Nothing is painted.
bool window_drag_strip(const ImRect& rect, float left_inset, WindowControls& window);

}  // namespace quillmar::widgets
