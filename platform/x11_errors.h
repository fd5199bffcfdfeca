#pragma once
// X errors on one of our own connections (a window that went away, a request the server
// refused) are recorded per thread and kept from Xlib's process-wide handler, which would
// end the program. Include after X11/Xlib.h.

namespace quillmar::platform {

// Routes every error of `display` to the calling threads' records.
void x11_trap_errors(Display* display);
// The last error code recorded on this thread since x11_clear_error (0: none).
int x11_last_error();
void x11_clear_error();
// A broken connection of `display` (the server gone) no longer ends the program: Xlib then
// calls the display's own exit handler, which the caller sets. Other connections keep the
// handler they had.
void x11_survive_io_errors(Display* display);

}  // namespace quillmar::platform
