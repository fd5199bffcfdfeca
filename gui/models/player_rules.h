#pragma once
// The player's pure rules: request numbering, the edit region, the play history, the
// waveform request width and memory size, the file-missing test, where a new marker or a
// nudged playhead lands, the keys that type a marker number, and the radar scratch's
// speed. The application state applies them (gui/app/player_*.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/waveform/waveform.h"

namespace quillmar::app {

using SecondsRange = std::pair<double, double>;

// The number after `id`; the largest value is followed by 1, never 0.
std::uint64_t next_nonzero_id(std::uint64_t id);

// Whether an error text says that the file is not there (or its root is not connected).
bool is_missing_file_error(std::string_view error);

// IN and OUT as a region (min, max); none unless both are finite and further apart than
// the machine epsilon.
std::optional<SecondsRange> region_from_edit_points(std::optional<double> in_point, std::optional<double> out_point);

// Where a replay starts: the region's start when the region is usable, else 0.
double replay_start(const std::optional<SecondsRange>& region);
// Where a sound that has ended plays again: `replay_start`, or, reversed, the usable
// region's end, else the file's end; held to 0 … duration.
double play_again_start(const std::optional<SecondsRange>& region, bool reverse, double duration);

// `path` moved to the end of the history without repeats, the oldest dropped beyond 200.
void push_playback_history(std::vector<std::string>& history, const std::string& path);

// The columns a player waveform request asks for: min(max(8 × width, 4096), 8192).
std::uint64_t waveform_target_width(std::uint64_t view_width);

// What a waveform costs the memory cache: 4 bytes per peak value.
std::uint64_t peaks_memory_bytes(const waveform::WaveformPeaks& peaks);

// The duration the playhead is held to: the loaded file's when positive, else the shown
// waveform's; none when neither is a positive finite number.
std::optional<double> playhead_limit(double duration_seconds, std::optional<double> waveform_duration);

// The playhead at 0 or later, held to `limit` when there is one.
double clamped_playhead(double playhead_seconds, std::optional<double> limit);

// One 25-fps frame (0.04 s) forward (+1) or back (-1) from the playhead, within 0 and the
// larger of the two durations when that is a positive finite number.
double nudge_target(double playhead_seconds, double duration_seconds, std::optional<double> waveform_duration,
                    std::int32_t delta);

// The label of a marker added without a typed number: the count of the file's markers + 1.
std::string default_marker_label(std::size_t marker_count);

// A key press seen by the marker-number typing.
struct MarkerKey {
  enum class Kind { Digit, Enter, Other };
  Kind kind = Kind::Other;
  char digit = '0';
  bool any_modifier = false;
  bool text_focus = false;  // a text field has the keyboard focus
};

// What the key does to the typed number: the input afterwards, the label of a marker to
// add now, and whether the key was taken (it goes no further to the shortcuts).
struct MarkerKeyOutcome {
  std::string input;
  std::optional<std::string> add_label;
  bool consumed = false;
};
MarkerKeyOutcome marker_number_key(std::string input, const MarkerKey& key);

// The radar scratch's constants.
inline constexpr double SCRATCH_MIN_SPEED = 0.12;
inline constexpr double SCRATCH_MAX_SPEED = 8.0;
inline constexpr double SCRATCH_DEAD_ZONE = 1e-6;
inline constexpr double SCRATCH_MIN_INTERVAL = 0.0001;
inline constexpr double SCRATCH_SEEK_THRESHOLD = 0.08;

// One scratch sample: the file-time movement (unwrapped across the start of the turn), the
// speed and the direction it plays at.
struct ScratchMotion {
  double delta = 0.0;
  double speed = SCRATCH_MIN_SPEED;
  bool reverse = false;
};
ScratchMotion scratch_motion(double last_seconds, double seconds, double duration, double elapsed_seconds);

}  // namespace quillmar::app
