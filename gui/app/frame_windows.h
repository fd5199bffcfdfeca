#pragma once
// The windows, dialogs and overlays of the main window in their drawing order: later
// entries are drawn above earlier ones. Each entry draws only when its state says so;
// entries still empty are filled by the work that builds their window.
#include <array>
#include <string_view>

#include "gui/app/frame_context.h"

namespace quillmar::app {

struct QuillmarApp;

struct WindowStep {
  std::string_view name;
  void (*draw)(QuillmarApp& app, FrameContext& frame);
};

const std::array<WindowStep, 17>& window_steps();

// Brings the open in-app window with this id ("###…") to the front and gives it the
// keyboard; nothing outside a frame.
void bring_window_forward(const char* window_id);

}  // namespace quillmar::app
