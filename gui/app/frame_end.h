#pragma once
// The repaint requests of a frame's end: each is made only on the frame in which its
// condition holds, so a job that keeps running keeps the loop alive by renewing its
// request, and an idle window asks for nothing.
#include <chrono>

#include "gui/app/frame_context.h"
#include "gui/app/player_state.h"

namespace quillmar::app {

struct QuillmarApp;

// Whether the player needs the next frame: a sound playing (its playhead and meter move),
// or the meter's bars still falling after it stopped. A paused or ended sound holds still
// and asks for nothing.
bool playback_asks_for_frames(const PlayerTransportState& transport);

// While the player needs frames: 50 ms. A running library switch, database action or folder
// deletion: 80 ms. A folder-watch sync, a finished sync's line, a running import's clock
// and plug-in activity: see frame_end.cpp.
void request_frame_end_repaints(const QuillmarApp& app, FrameContext& frame);

// With QUILLMAR_PERF set: the "[PERF]" line of a frame that changed the selection, or of
// one longer than 8 ms.
void log_frame_time(const QuillmarApp& app, const FrameContext& frame);

}  // namespace quillmar::app
