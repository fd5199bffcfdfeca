#pragma once
// Scrubbing with the radar's needle: each pointer time of a drag becomes a speed (0.12 to
// 8×) and a direction that follow the pointer, with a seek only for moves of 0.08 s or
// more; the speed, direction and playing state of before the drag are kept for its end.
#include "gui/app/app_state.h"

namespace quillmar::app {

// Starts a scratch at file time `seconds` (an update when one runs already).
void begin_radar_scratch(QuillmarApp& app, double seconds);
// Moves the running scratch to `seconds` (a start when none runs).
void update_radar_scratch(QuillmarApp& app, double seconds);
// The drag ended: speed, direction, the configured stretch algorithm and the playing
// state of before the scratch come back.
void end_radar_scratch(QuillmarApp& app);

}  // namespace quillmar::app
