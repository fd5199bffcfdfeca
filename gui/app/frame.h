#pragma once
// One frame of the main window: seventeen phases in a fixed order, each a free function
// over the application state. The frame never blocks: every phase only polls (receives
// without waiting, loads atomics), applies what arrived and draws; slow work runs on the
// backend's workers. It asks for the next frame only while something runs or a timer is
// set (the repaint table, frame_end.h), so an idle window draws nothing.
//
// A phase is made of the steps of the parts of the window it serves; each such part keeps
// its steps in a file of its own (frame_steps.h says which).
#include <array>
#include <string_view>

#include "gui/app/frame_context.h"

namespace quillmar::app {

struct QuillmarApp;

struct FramePhase {
  std::string_view name;
  void (*run)(QuillmarApp& app, FrameContext& frame);
};

// The phases in the order a frame runs them.
const std::array<FramePhase, 17>& frame_phases();

// Runs every phase once, in order.
void run_frame(QuillmarApp& app, FrameContext& frame);

// While the window is minimised, hidden or of no size it draws no frame; on each wake-up
// the loop runs these steps instead, which take in what arrives on its own (the core's
// events, a sound's load, the player's pictures) without the toolkit.
void run_hidden_steps(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
