/*
 * Remembers one window together with the thread that registered it, and lowers that window on
 * request. Registration therefore has to come first, on the same thread that will later ask for
 * the lowering. Both functions hold one mutex throughout, so the window can't be replaced while it
 * is being lowered.
 */
#include "platform/window_order.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#if defined(SDL_VIDEO_DRIVER_X11)
#include "platform/x11_errors.h"
#endif

namespace quillmar::platform {
namespace {

struct MainWindow {
  std::mutex mutex;
  SDL_Window* window = nullptr;
  std::thread::id thread{};
};

MainWindow& main_window() {
  static MainWindow state;
  return state;
}

}  // namespace

void set_main_window(SDL_Window* window) {
  auto& state = main_window();
  std::lock_guard lock(state.mutex);
  state.window = window;
  state.thread = std::this_thread::get_id();
#if defined(SDL_VIDEO_DRIVER_X11)
  // SDL answers a drag over the window on this connection; the drag's source may be gone
  // by then, and Xlib would end the program for it.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window != nullptr && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    x11_forgive_events_to_gone_windows(info.info.x11.display);
  }
#endif
}

Result<WindowOrderOutcome> send_main_window_to_back() {
  auto& state = main_window();
  std::lock_guard lock(state.mutex);
  if (!state.window) return err(std::string("未找到 Quillmar 主窗口"));
  if (state.thread != std::this_thread::get_id()) return err(std::string("只能在主线程调整 Quillmar 窗口层级"));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(state.window, &info)) return err(std::string(SDL_GetError()));
  switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
      XLowerWindow(info.info.x11.display, info.info.x11.window);
      // XLowerWindow only queues its request in Xlib's buffer; the flush sends it now instead of
      // with some later call. Neither waits for an answer, so `sent_back` means the request went
      // out.
      XFlush(info.info.x11.display);
      return WindowOrderOutcome::sent_back;
#endif
    default:
      return WindowOrderOutcome::unsupported;
  }
}

}  // namespace quillmar::platform
