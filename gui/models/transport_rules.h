#pragma once
// The transport bar's pure rules: the read-outs, the speed slider's log scale, where a
// reverse toggle restarts, the shuffle's pick, and whether a render has anything to do.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/models/daw_send.h"
#include "gui/models/folder_watch_state.h"

namespace quillmar::app {

inline constexpr float kTransportEpsilon = 1.1920929e-7f;

// "mm:ss / mm:ss": whole seconds, negatives as 0, minutes not limited to 59.
std::string transport_time_text(double playhead_seconds, double duration_seconds);
// "50%": the shortest decimal form of the value.
std::string volume_text(float volume_percent);
// "1.00x".
std::string speed_text(float speed);

// The speed slider runs over log2 of the speed: log2(0.1) … 2.
float speed_slider_min();
float speed_slider_max();
float speed_to_slider(float speed);
// 2^value held to 0.1 … 4.0; the slider's ends give exactly 0.1 and 4.0.
float slider_to_speed(float value);
// Where the handle stands, −1 … 1, for a speed: 1.00x in the middle, and log2 of the speed
// growing with the cube of the distance from it, so most of the travel lies near 1.00x.
float speed_slider_position(float speed);
// The speed at a handle position (the ends exactly 0.1 and 4.0, the middle 1.0).
float speed_at_slider_position(float position);
// A fine drag: the speed it started from moved a hundredth per point, in hundredths, held to
// 0.1 … 4.0.
float fine_dragged_speed(float from, float points);

// Where playback restarts when reverse is turned on (`reverse_on`) or off.
double reverse_restart_position(double playhead, double duration, bool reverse_on);

// The shuffle's row among n: the hashed index moved past the current row (n ≥ 2 never
// repeats it); n = 0 gives none.
std::optional<std::size_t> shuffle_pick(std::size_t n, std::optional<std::size_t> current, std::uint64_t random);

// What a render would change; nothing means "当前没有需要渲染的效果或编辑".
struct RenderEdits {
  bool region = false;
  bool reverse = false;
  float speed = 1.0f;
  bool fast_fx_active = false;
  bool channels_chosen = false;
  bool rack_active = false;
};
bool render_has_work(const RenderEdits& edits);

}  // namespace quillmar::app

namespace quillmar::app {

// What the transport bar shows, read from the application state each frame.
struct TransportBarView {
  float volume_percent = 50.0f;
  float playback_speed = 1.0f;
  bool is_playing = false;
  bool reverse_playback = false;
  bool loop_enabled = false;
  bool recording_output = false;
  bool render_running = false;
  double playhead_seconds = 0.0;
  double duration_seconds = 0.0;
  std::optional<std::string> status_line{};  // the player's message line
  // The folder watcher's line: a sync's progress or its summary, or the drives away.
  FolderWatchTransportStatus folder_watch{};
  // The send strip and its target popup at the bar's right end.
  DawSendView daw{};
};

}  // namespace quillmar::app
