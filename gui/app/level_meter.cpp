/*
 * Reads a target height per channel from the waveform peaks near the playhead, then moves the
 * stored levels part of the way there on each frame. With a file loaded but not playing the
 * targets are zero, so the bars sink instead of vanishing.
 */
#include "gui/app/level_meter.h"

#include <algorithm>
#include <cmath>

#include "gui/app/app_state.h"

namespace quillmar::app {

std::array<float, METER_BARS> meter_targets(const QuillmarApp& app) {
  std::array<float, METER_BARS> targets{};
  const PlayerTransportState& t = app.player.transport;
  if (!t.is_playing || !app.player.player_waveform) return targets;
  const waveform::WaveformPeaks& peaks = app.player.player_waveform->second;
  const double duration = t.duration_seconds;
  if (!(duration > 0.0) || peaks.peaks.empty()) return targets;
  // Reverse playback mirrors the position: 2 s into a 10 s file reads the peaks at 0.8.
  double progress = t.reverse_playback ? (duration - std::clamp(t.playhead_seconds, 0.0, duration)) / duration
                                       : t.playhead_seconds / duration;
  progress = std::clamp(progress, 0.0, 1.0);
  const std::vector<std::uint32_t>& selected = t.selected_channels;
  for (std::size_t c = 0; c < METER_BARS && c < peaks.peaks.size(); ++c) {
    // An empty selection means that all channels show.
    if (!selected.empty() && std::find(selected.begin(), selected.end(), c) == selected.end()) continue;
    const std::vector<float>& points = peaks.peaks[c];
    const std::size_t n = points.size();
    if (n == 0) continue;
    // The window reaches about 1/180 of the points to either side, at least one: 1800 points at
    // progress 0.5 give w = 10 and the range 889 to 910.
    const double w = static_cast<double>(std::max<std::size_t>(n / 180, 1));
    const double at = progress * static_cast<double>(n - 1);
    const auto first = static_cast<std::size_t>(std::max(std::floor(at - w), 0.0));
    const auto last = static_cast<std::size_t>(std::min(std::ceil(at + w), static_cast<double>(n - 1)));
    float loudest = 0.0f;
    for (std::size_t i = first; i <= last; ++i) loudest = std::max(loudest, points[i]);
    targets[c] = std::min(std::sqrt(std::max(loudest, 0.0f)), 1.0f);
  }
  return targets;
}

void update_meter_levels(QuillmarApp& app, double frame_ms) {
  PlayerTransportState& t = app.player.transport;
  if (!t.is_playing && !t.loaded_path) {
    t.meter_levels.fill(0.0f);
    return;
  }
  const double dt = std::clamp(std::isfinite(frame_ms) ? frame_ms : 0.0, 0.0, METER_MAX_STEP_MS);
  const std::array<float, METER_BARS> targets = meter_targets(app);
  for (std::size_t c = 0; c < METER_BARS; ++c) {
    const float level = t.meter_levels[c];
    const float target = targets[c];
    const double tau = target >= level ? METER_RISE_MS : METER_FALL_MS;
    // Exponential easing makes the speed independent of the frame rate: a 34 ms step upwards
    // covers about 63% of the gap.
    t.meter_levels[c] = level + static_cast<float>(1.0 - std::exp(-dt / tau)) * (target - level);
  }
}

}  // namespace quillmar::app
