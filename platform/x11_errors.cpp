#include <X11/Xlib.h>

#include "platform/x11_errors.h"

#include <algorithm>
#include <mutex>
#include <vector>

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
int x11_last_error() { return t_error; }
void x11_clear_error() { t_error = 0; }

}  // namespace quillmar::platform
