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
// On a connection we do not own (the window's): an event sent to another client's window
// that has gone (a drag's source or target closed mid-drag) is dropped, said on stderr,
// instead of ending the program through Xlib's handler; every other error is handled as
// that connection's owner set.
void x11_forgive_events_to_gone_windows(Display* display);

}  // namespace quillmar::platform
