#include <X11/Xlib.h>

#include "platform/x11_errors.h"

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

}  // namespace

void x11_trap_errors(Display* display) {
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, record_error);
}
int x11_last_error() { return t_error; }
void x11_clear_error() { t_error = 0; }

}  // namespace quillmar::platform
