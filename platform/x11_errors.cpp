#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "platform/x11_errors.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.h"

// Xlib's hook for an error arriving on one connection (declared in Xlibint.h, whose min
// and max macros would break the standard headers); the last argument is the wire error.
extern "C" {
using QuillmarErrorHook = Bool (*)(Display*, XErrorEvent*, void*);
QuillmarErrorHook XESetWireToError(Display* display, int error_number, QuillmarErrorHook handler);
}

namespace quillmar::platform {
namespace {

thread_local int t_error = 0;

extern "C" Bool record_error(Display*, XErrorEvent* event, void*) {
  t_error = event->error_code;
  return False;
}

extern "C" Bool forgive_event_to_gone_window(Display*, XErrorEvent* event, void*) {
  if (event->request_code != X_SendEvent) return True;
  log::write_stderr(fmt::format("[Quillmar][x11] an event for window 0x{:x}, which has gone, was dropped",
                                event->resourceid));
  return False;
}

std::mutex g_io_mutex;
std::vector<Display*> g_surviving;
XIOErrorHandler g_previous_io = nullptr;

// Ours: back to Xlib, which calls the display's exit handler. Any other: the handler it had.
extern "C" int on_io_error(Display* display) {
  {
    std::lock_guard lock(g_io_mutex);
    if (std::ranges::find(g_surviving, display) != g_surviving.end()) return 0;
  }
  return g_previous_io != nullptr ? g_previous_io(display) : 0;
}

}  // namespace

void x11_survive_io_errors(Display* display) {
  std::lock_guard lock(g_io_mutex);
  static const bool installed = [] {
    g_previous_io = XSetIOErrorHandler(on_io_error);
    return true;
  }();
  (void)installed;
  g_surviving.push_back(display);
}

void x11_trap_errors(Display* display) {
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, record_error);
}
void x11_forgive_events_to_gone_windows(Display* display) {
  XESetWireToError(display, BadWindow, forgive_event_to_gone_window);
}
int x11_last_error() { return t_error; }
void x11_clear_error() { t_error = 0; }

}  // namespace quillmar::platform
