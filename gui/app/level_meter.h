#pragma once
// The player's six channel level bars, read off the shown waveform at the playhead (the
// engine reports no per-channel levels) and eased towards it: fast up, slow down.
#include <array>
#include <cstdint>
#include <vector>

#include "gui/app/player_state.h"

namespace quillmar::app {

struct QuillmarApp;

inline constexpr double METER_RISE_MS = 34.0;
inline constexpr double METER_FALL_MS = 130.0;
inline constexpr double METER_MAX_STEP_MS = 100.0;

// The bars' targets now: the square root of the loudest waveform point around the
// playhead, per channel (0 for channels not shown or not selected).
std::array<float, METER_BARS> meter_targets(const QuillmarApp& app);
// One frame of `frame_ms` milliseconds (held to 100).
void update_meter_levels(QuillmarApp& app, double frame_ms);

}  // namespace quillmar::app
