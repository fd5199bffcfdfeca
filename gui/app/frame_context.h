#pragma once
// What one frame of the window is given besides the application state: where it asks for
// the next frame, the frame's start instant, and the native window (none when headless).
#include <chrono>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "gui/backend/repaint.h"
#include "gui/widgets/window_drag_strip.h"

namespace quillmar::app {

struct FrameContext {
  backend::RepaintHandle& repaint;
  std::chrono::steady_clock::time_point now;
  widgets::WindowControls* window = nullptr;
  // The names of the phases run, in order, when given (tests).
  std::vector<std::string_view>* phase_trace = nullptr;
  // Set at the frame's start while QUILLMAR_PERF is set: the start instant and the
  // selected row then, for the frame-time line at its end.
  std::optional<std::chrono::steady_clock::time_point> perf_started_at{};
  std::optional<std::size_t> selected_at_start{};
  // Whether the window has the keyboard focus this frame (none: not known, headless).
  std::optional<bool> window_focused{};
  // The files and folders dropped onto the window since the last frame, in drop order; a
  // phase that takes them (an own drag-out coming back) empties the list.
  std::vector<std::string> dropped_files{};
  // Files another program drags over the window, and the drag's last position (window
  // points; kept for the frame of the drop, which lands there).
  bool files_hovering = false;
  std::optional<std::pair<float, float>> drag_pointer{};
  // Set by the frame: a page of the list is asked for and not in yet (a search typed or
  // entered). The window's second frame for an input waits briefly for it, so the rows
  // do not wait for a frame that was already being drawn when they came.
  bool list_page_pending = false;
};

}  // namespace quillmar::app
