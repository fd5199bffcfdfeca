#include "platform/window_file_drag.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <optional>
#include <utility>

namespace quillmar::platform {
namespace {

std::optional<DragSourceWindow> source_window_of(SDL_Window* window) {
  if (window == nullptr) return std::nullopt;
  DragSourceWindow source;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return source;  // no handle: not a window we can drag from
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    source.system = DragSourceWindow::System::x11;
    source.x11_display = info.info.x11.display;
    source.x11_window = info.info.x11.window;
  }
#endif
  return source;
}

#if defined(SDL_VIDEO_DRIVER_X11)
// The crossing or button event `type` of the window at the pointer, as the server would
// have sent it.
XEvent pointer_event_at_pointer(const DragSourceWindow& source, int type) {
  auto* display = static_cast<Display*>(source.x11_display);
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, source.x11_window, &root, &child, &root_x, &root_y, &x, &y, &mask);
  XEvent event{};
  // Crossing and button events share these fields under their own names.
  const auto at_pointer = [&](auto& e) {
    e.type = type;
    e.display = display;
    e.window = source.x11_window;
    e.root = root;
    e.time = CurrentTime;
    e.x = x;
    e.y = y;
    e.x_root = root_x;
    e.y_root = root_y;
    e.same_screen = True;
  };
  if (type == LeaveNotify) {
    at_pointer(event.xcrossing);
    event.xcrossing.mode = NotifyNormal;
    event.xcrossing.detail = NotifyNonlinear;
    return event;
  }
  at_pointer(event.xbutton);
  event.xbutton.state = Button1Mask;
  event.xbutton.button = Button1;
  return event;
}

// Tells the window's own connection what the drag's grab keeps from it. The release of the
// first button (the drag takes it) goes to the head of its queue. The pointer's leaving goes
// through the server, behind the leave the grab itself caused: that one (mode NotifyGrab)
// does not count as a leave for SDL, which would then still hold the pointer for in the
// window when it comes back, take the enter of its return for a motion to the place it
// already knows and drop it, with every motion to that same place, as no change; a window
// entered with a jump (a warp, a remote desktop, a tablet, a test's pointer) would not
// follow the pointer until it moved again or a button was pressed.
void tell_what_the_drag_takes(const DragSourceWindow& source) {
  auto* display = static_cast<Display*>(source.x11_display);
  if (display == nullptr || source.x11_window == 0) return;
  XEvent release = pointer_event_at_pointer(source, ButtonRelease);
  XPutBackEvent(display, &release);
  XEvent leave = pointer_event_at_pointer(source, LeaveNotify);
  XSendEvent(display, source.x11_window, False, LeaveWindowMask, &leave);
  XFlush(display);
}
#endif

}  // namespace

std::expected<std::shared_ptr<const FileDragSession>, FileDragError> drag_files_from_window(
    SDL_Window* window, const std::vector<std::string>& paths, FileDragOptions options) {
  const std::optional<DragSourceWindow> source = source_window_of(window);
  const bool x11 = source && source->system == DragSourceWindow::System::x11;
  // SDL holds the pointer while a button is down (its capture, for Dear ImGui): the drag
  // cannot grab it before that ends.
  if (x11 && !file_drag_running()) SDL_CaptureMouse(SDL_FALSE);
  auto started = drag_files(source, paths, std::move(options));
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x11 && started && *started) tell_what_the_drag_takes(*source);
#endif
  return started;
}

}  // namespace quillmar::platform
