#pragma once
// The library session document off the GUI thread: the debounced save after a search or a
// selection, and any large one, hands a capture of the tabs (their large lists shared, not
// copied) to a worker that makes the text and stores it; even a small session's commit
// takes 2-3 ms, and tens when the disk is busy, on a thread that draws. A flush the caller
// forces writes a small session in place, as every other UI key is. A stored document above
// a few hundred kilobytes is parsed and spread over the tab lists on a worker, then
// installed by a later frame. One write is on its way at a time, so texts never land out
// of order; while a read is on its way nothing stores the session.
#include <cstddef>

#include "gui/app/app_state.h"
#include "gui/backend/backend_session_io.h"
#include "gui/models/session_state.h"

namespace quillmar::app {

// Sessions of up to this many paths (selections and collapsed folders of every tab) are
// written in place by a forced flush.
inline constexpr std::size_t SESSION_INLINE_WRITE_MAX_PATHS = 2'000;
// Stored documents of up to this many bytes are read in place.
inline constexpr std::size_t SESSION_INLINE_READ_MAX_BYTES = 128 * 1024;

// The open tabs as the session stores them, without copying their stored lists.
session_state::SessionCapture capture_library_session(const QuillmarApp& app);

enum class SessionWriteRoute {
  in_place,   // forced, small and nothing on its way: the caller writes it with the other keys
  started,    // on a worker now
  held_back,  // a write is still on its way: the key waits for the next flush
};
SessionWriteRoute route_session_write(QuillmarApp& app, bool forced);

// Waits for the write on its way, taking its answer (the exit, and a library change, must
// not overtake it).
void wait_for_session_write(QuillmarApp& app);

// Reads the stored session of `request` and installs it: in place when its text is small
// or there is no backend, else on a worker (installed by poll_session_io).
void read_and_install_session(QuillmarApp& app, backend::SessionReadRequest request);

// Takes the answers of the writer and the reader: a failed write of the open library marks
// the key again; a read session is installed.
void poll_session_io(QuillmarApp& app);

}  // namespace quillmar::app
