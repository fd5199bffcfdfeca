/*
 * Works out a player's numbers and decisions from the arguments alone and keeps no state; just
 * push_playback_history changes what it is given. The playhead functions build on each other:
 * playhead_limit picks a duration, clamped_playhead applies it, and nudge_target steps from the
 * result. In the same way replay_start judges an edit region and play_again_start relies on that
 * verdict.
 */
#include "gui/models/player_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "gui/models/session_state.h"

namespace quillmar::app {

std::uint64_t next_nonzero_id(std::uint64_t id) {
  return id == std::numeric_limits<std::uint64_t>::max() ? 1 : id + 1;
}

bool is_missing_file_error(std::string_view error) {
  // The English phrases are sought in this lowercased copy, so a new entry must be lowercase too.
  const std::string lowered = text::unicode_lowercase(text::trim_unicode_white_space(error));
  static constexpr std::array<std::string_view, 4> kLowered = {"file not found", "no such file or directory",
                                                               "os error 2", "cannot find the file"};
  for (const auto needle : kLowered) {
    if (lowered.find(needle) != std::string::npos) return true;
  }
  // Our own reads say a missing file with system_errors' sentence.
  if (system_errors::cause_named_in(error) == system_errors::Cause::not_found) return true;
  return error.find("文件不存在") != std::string_view::npos ||
         error.find("素材根未连接或尚未重定位") != std::string_view::npos;
}

std::optional<SecondsRange> region_from_edit_points(std::optional<double> in_point, std::optional<double> out_point) {
  if (!in_point || !out_point || !std::isfinite(*in_point) || !std::isfinite(*out_point)) return std::nullopt;
  // IN 5 and OUT 2 give (2, 5), while two equal points give no region.
  if (std::abs(*in_point - *out_point) <= std::numeric_limits<double>::epsilon()) return std::nullopt;
  return SecondsRange{std::min(*in_point, *out_point), std::max(*in_point, *out_point)};
}

double replay_start(const std::optional<SecondsRange>& region) {
  if (!region) return 0.0;
  const auto [start, end] = *region;
  if (std::isfinite(start) && start >= 0.0 && std::isfinite(end) && start < end) return start;
  return 0.0;
}

double play_again_start(const std::optional<SecondsRange>& region, bool reverse, double duration) {
  const double end = std::max(duration, 0.0);
  if (!reverse) return std::min(replay_start(region), end);
  // replay_start also answers 0 for an unusable region, so its result is compared with the
  // region's own start. That cannot expose a bad region starting at 0, such as (0, 0), hence the
  // further tests of the end.
  const bool usable = region && replay_start(region) == region->first && region->first < region->second &&
                      std::isfinite(region->second);
  return usable ? std::min(region->second, end) : end;
}

void push_playback_history(std::vector<std::string>& history, const std::string& path) {
  // Removing the old entry first keeps the path in the list once. `path` must not refer to an
  // element of `history`, whose strings move during the erase.
  std::erase(history, path);
  history.push_back(path);
  if (history.size() > session_state::MAX_HISTORY) {
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(session_state::MAX_HISTORY));
  }
}

std::uint64_t waveform_target_width(std::uint64_t view_width) {
  const std::uint64_t width = std::max<std::uint64_t>(view_width, 1);
  // 8 × width overflows only far beyond the cap.
  const std::uint64_t wanted = width > 8192 ? 8192 : 8 * width;
  // Width 300 gives 2400, raised to 4096; 700 gives 5600; 1024 and above give 8192.
  return std::min<std::uint64_t>(std::max<std::uint64_t>(wanted, 4096), 8192);
}

std::uint64_t peaks_memory_bytes(const waveform::WaveformPeaks& peaks) {
  std::uint64_t bytes = 0;
  for (const auto& channel : peaks.peaks) bytes += static_cast<std::uint64_t>(channel.size()) * 4;
  return bytes;
}

std::optional<double> playhead_limit(double duration_seconds, std::optional<double> waveform_duration) {
  // The waveform counts only when the file's duration is not above 0, so an infinite duration
  // gives no limit whatever the waveform says.
  const double d = duration_seconds > 0.0 ? duration_seconds : waveform_duration.value_or(0.0);
  if (std::isfinite(d) && d > 0.0) return d;
  return std::nullopt;
}

double clamped_playhead(double playhead_seconds, std::optional<double> limit) {
  const double p = std::max(playhead_seconds, 0.0);
  return limit ? std::min(p, *limit) : p;
}

double nudge_target(double playhead_seconds, double duration_seconds, std::optional<double> waveform_duration,
                    std::int32_t delta) {
  const double p = clamped_playhead(playhead_seconds, playhead_limit(duration_seconds, waveform_duration));
  // The step may pass the limit used for its start: playhead 4.0, file 4.0 s and waveform 4.02 s
  // give 4.04, held to 4.02.
  const double larger = std::max(duration_seconds, waveform_duration.value_or(0.0));
  const double target = std::max(0.0, p + static_cast<double>(delta) / 25.0);
  if (std::isfinite(larger) && larger > 0.0) return std::min(larger, target);
  return target;
}

std::string default_marker_label(std::size_t marker_count) { return std::to_string(marker_count + 1); }

MarkerKeyOutcome marker_number_key(std::string input, const MarkerKey& key) {
  MarkerKeyOutcome out;
  if (key.any_modifier) return out;  // the input is emptied; the key goes on to the shortcuts
  // Text focus is tested before digits, so typing in a field leaves the pending number unchanged.
  if (key.text_focus || key.kind == MarkerKey::Kind::Other) {
    out.input = std::move(input);
    return out;
  }
  if (key.kind == MarkerKey::Kind::Digit) {
    out.input = std::move(input);
    out.input += key.digit;
    out.consumed = true;
    return out;
  }
  if (input.empty()) return out;  // Enter plays the selection
  out.add_label = std::move(input);
  out.consumed = true;
  return out;
}

ScratchMotion scratch_motion(double last_seconds, double seconds, double duration, double elapsed_seconds) {
  ScratchMotion motion;
  if (std::isfinite(last_seconds) && std::isfinite(seconds) && std::isfinite(duration) && duration > 0.0) {
    // A jump of more than half the duration is read as crossing the start of the turn: with
    // duration 10, moving from 9.8 to 0.1 gives -9.7, corrected to +0.3.
    motion.delta = seconds - last_seconds;
    if (motion.delta > duration / 2.0) {
      motion.delta -= duration;
    } else if (motion.delta < -duration / 2.0) {
      motion.delta += duration;
    }
  }
  // The delta is still reported here, but speed and direction keep their defaults: minimum speed,
  // forward.
  if (std::abs(motion.delta) <= SCRATCH_DEAD_ZONE || elapsed_seconds <= 0.0) return motion;
  const double velocity = motion.delta / std::max(elapsed_seconds, SCRATCH_MIN_INTERVAL);
  motion.speed = std::clamp(std::abs(velocity), SCRATCH_MIN_SPEED, SCRATCH_MAX_SPEED);
  motion.reverse = velocity < 0.0;
  return motion;
}

}  // namespace quillmar::app
