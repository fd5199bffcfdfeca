#pragma once
// How the backend and its workers ask the window for a frame. The window's toolkit
// implements it; headless runs and tests pass their own.
#include <chrono>
#include <memory>

namespace quillmar::backend {

class RepaintHandle {
 public:
  virtual ~RepaintHandle() = default;
  // A frame as soon as possible. Callable from any thread.
  virtual void request_repaint() = 0;
  // A frame once `delay` has passed. Callable from any thread.
  virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
  // A frame at `when` (a deadline already set, which a delay counted from now would
  // overshoot by the time spent since it was set). Callable from any thread.
  virtual void request_repaint_at(std::chrono::steady_clock::time_point when) {
    request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()));
  }
};

using Repaint = std::shared_ptr<RepaintHandle>;

// Asks for nothing: for a backend without a window.
class NoRepaint final : public RepaintHandle {
 public:
  void request_repaint() override {}
  void request_repaint_after(std::chrono::milliseconds) override {}
};

}  // namespace quillmar::backend
