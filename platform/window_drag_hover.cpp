/*
 * Picks the drag-and-drop client messages addressed to one window out of SDL's raw X11 events and
 * folds them into the caller's DragHover, holding no state of its own. SDL leaves these events off
 * by default, so watch_drag_hover has to run before there is anything to observe. Built without
 * SDL's X11 driver, observing reports no change.
 */
#include "platform/window_drag_hover.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace quillmar::platform {

void watch_drag_hover() { SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); }

bool observe_drag_hover(DragHover& hover, const SDL_Event& event, SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11) {
    return false;
  }
  const XEvent& x = event.syswm.msg->msg.x11.event;
  if (x.type != ClientMessage || x.xclient.format != 32 || window == nullptr) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  if (x.xclient.window != info.info.x11.window) return false;
  Display* display = x.xclient.display;
  // Xlib keeps interned atoms: only the first message of a run asks the server.
  const auto named = [&](const char* name) { return x.xclient.message_type == XInternAtom(display, name, False); };
  if (named("XdndEnter")) {
    hover = DragHover{true, std::nullopt};
    return true;
  }
  if (named("XdndPosition")) {
    // The pointer in root coordinates, x in the high half.
    const long packed = x.xclient.data.l[2];
    // For x 300 and y 200 the packed value is 300 * 65536 + 200 = 19661000; the shift gives back
    // 300 and the lower mask 200.
    const int root_x = static_cast<int>((packed >> 16) & 0xFFFF);
    const int root_y = static_cast<int>(packed & 0xFFFF);
    int wx = 0, wy = 0;
    Window child = 0;
    XTranslateCoordinates(display, DefaultRootWindow(display), info.info.x11.window, root_x, root_y, &wx, &wy, &child);
    // A position repeated at the same spot reports no change, while the first one after an enter
    // does, as `at` is still empty then.
    const bool changed = !hover.hovering || hover.at != std::pair{wx, wy};
    hover.hovering = true;
    hover.at = std::pair{wx, wy};
    return changed;
  }
  if (named("XdndLeave")) {
    hover = DragHover{};
    return true;
  }
  if (named("XdndDrop")) {
    hover.hovering = false;
    return true;
  }
#else
  (void)hover;
  (void)event;
  (void)window;
#endif
  return false;
}

}  // namespace quillmar::platform
