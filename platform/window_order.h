#pragma once
// Sending the program's main window behind the other windows of the desktop, so that an
// editing application that just received files is seen. On X11 the window is lowered in
// the window stack; Wayland gives clients no say in the stacking order, so there it is
// not possible and the caller is told so. Call from the thread that runs the window.
#include <cstdint>

#include "core/base/result.h"

struct SDL_Window;

namespace quillmar::platform {

enum class WindowOrderOutcome : std::uint8_t { sent_back, unsupported };

// The window to send back (none: no window, headless); remembered with the calling thread.
void set_main_window(SDL_Window* window);
// Errors: "未找到 Quillmar 主窗口" without a window, "只能在主线程调整 Quillmar 窗口层级"
// from another thread, or what the window system said.
Result<WindowOrderOutcome> send_main_window_to_back();

}  // namespace quillmar::platform
