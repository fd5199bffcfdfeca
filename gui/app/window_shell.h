#pragma once
// The native window and its loop: SDL opens one window with an OpenGL 3.3 context, Dear
// ImGui draws into it, and the loop draws a frame only on input or when a repaint is due
// (repaint_schedule.h). It sleeps in SDL's wait meanwhile; the backend's threads wake it
// with an SDL user event.
//
// Test switches, read once at start: QUILLMAR_SCREENSHOT=<file.png> saves frame number
// QUILLMAR_SCREENSHOT_FRAME (default 3) as a PNG and closes the window; while it waits for
// that frame every frame asks for the next one. QUILLMAR_WINDOW_SIZE=<w>x<h> asks for that
// size after the window opens (the minimum size still holds). With QUILLMAR_PERF set the
// window writes at its close how many frames it drew and when the last one was.
// Minimised, hidden or of no size, the window draws nothing (window_draws); its sound, its
// jobs and the core's events go on.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "gui/app/repaint_schedule.h"
#include "gui/app/shared_app.h"
#include "gui/app/startup.h"

union SDL_Event;

namespace quillmar::app {

inline constexpr const char* WINDOW_TITLE = "Quillmar";
// The window's class (X11) and application id (Wayland): the desktop entry's name, so the
// desktop finds its icon.
inline constexpr const char* WINDOW_CLASS = "Quillmar";
inline constexpr int WINDOW_WIDTH = 1400;
inline constexpr int WINDOW_HEIGHT = 860;
inline constexpr int WINDOW_MIN_WIDTH = 1046;
inline constexpr int WINDOW_MIN_HEIGHT = 560;

// Whether an SDL event asks for a frame: input and changes of what the window shows do;
// the wake-up event (`wake_type`) only makes the loop look at the repaint deadline again.
bool event_asks_for_frame(const SDL_Event& event, unsigned wake_type);

// Whether the window can be drawn, from its SDL flags and its drawable size: not while it
// is minimised or hidden, nor while it has no pixel either way (the toolkit would lay the
// panels out in nothing). The loop sleeps on events then and runs only the hidden steps
// (frame.h); the restore, the showing or the new size ask for the next frame.
bool window_draws(std::uint32_t window_flags, int drawable_width, int drawable_height);

// Called once, after the window, the toolkit and its fonts exist and before the first
// frame; `fonts` are the window's font hooks for start-up (valid while the window is open).
using AppCreator = std::function<std::unique_ptr<SharedQuillmarApp>(
    backend::Repaint repaint, std::shared_ptr<const clock::SteadyClock> clock, ToolkitHooks fonts)>;

// Opens the window, runs the loop until the window closes and the exit hook ran. The
// error when no window or OpenGL context could be made, or a screenshot could not be saved.
Result<void> run_window(const AppCreator& create);

}  // namespace quillmar::app
