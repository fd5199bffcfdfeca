#pragma once
// The backend update drain: once a frame, the one place where what the core reported
// reaches the application state: playback positions (with the seek guard and the end of
// play), the plug-in editor's events, the assets-changed signal (refresh passes and the
// sidebar), the finished sidebar snapshot and the folder watcher's changes. It never blocks, and a burst of events costs
// a frame at most about a millisecond: what is left waits for the next frame, which it asks
// for at once.
#include <chrono>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

inline constexpr std::chrono::microseconds DRAIN_BUDGET{1000};
// A position within this of the seek's target, or arriving this long after the seek, is
// the engine's answer to it.
inline constexpr double SEEK_GUARD_SECONDS = 0.12;
inline constexpr std::chrono::milliseconds SEEK_GUARD_TIMEOUT{300};

// Whether a reported position is taken, given the seek guard (dropped once one is taken).
bool accept_playback_position(PlayerTransportState& transport, double position, Instant now);
// Whether a paused report at `position` means the end of play: the region's end (or start
// in reverse) for a sound that does not loop, else the file's end (or 0 in reverse).
bool playback_end_reached(const PlayerTransportState& transport, double position, double duration);

void drain_updates(QuillmarApp& app, FrameContext& frame, std::chrono::nanoseconds budget = DRAIN_BUDGET);
// A finished sidebar snapshot into the state: its lists, and the folder tree rebuilt in the
// user's order (not while a text search shows its own folder counts); every page's rows are
// laid out again.
void apply_sidebar_snapshot(QuillmarApp& app, backend::SidebarSnapshotData snapshot);

}  // namespace quillmar::app
