#pragma once
// The repaint requests of a frame's end: each is made only on the frame in which its
// condition holds, so a job that keeps running keeps the loop alive by renewing its
// request, and an idle window asks for nothing.
#include <chrono>

#include "gui/app/frame_context.h"

namespace quillmar::app {

struct QuillmarApp;

// Playback of a loaded file that has not stopped: 50 ms. A running library switch,
// database action or folder deletion: 80 ms. (Later parts add their rows here: the
// folder-watch sync and the import.)
void request_frame_end_repaints(const QuillmarApp& app, FrameContext& frame);

// With QUILLMAR_PERF set: the "[PERF]" line of a frame that changed the selection, or of
// one longer than 8 ms.
void log_frame_time(const QuillmarApp& app, const FrameContext& frame);

}  // namespace quillmar::app
