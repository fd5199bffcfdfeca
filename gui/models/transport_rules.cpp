/*
 * Computes the transport bar's texts, speed slider values, reverse restart point and shuffle pick
 * from its arguments alone, with no state kept between calls. Speed passes through two layers: a
 * handle position is cubed into a log2 value, which then becomes a speed, and the inverse
 * functions run the other way.
 */
#include "gui/models/transport_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quillmar::app {
namespace {

constexpr float kMinSpeed = 0.1f;
constexpr float kMaxSpeed = 4.0f;
constexpr double kReverseEdge = 0.05;

std::string minutes_seconds(double seconds) {
  // The unsigned cast needs a finite, non-negative value, so NaN and infinity read as 0; 3725
  // gives 62:05.
  const double whole = std::isfinite(seconds) ? std::floor(std::max(seconds, 0.0)) : 0.0;
  const auto total = static_cast<std::uint64_t>(whole);
  return fmt::format("{:02}:{:02}", total / 60, total % 60);
}

}  // namespace

std::string transport_time_text(double playhead_seconds, double duration_seconds) {
  return fmt::format("{} / {}", minutes_seconds(playhead_seconds), minutes_seconds(duration_seconds));
}

std::string volume_text(float volume_percent) { return fmt::format("{}%", volume_percent); }

std::string speed_text(float speed) { return fmt::format("{:.2f}x", speed); }

float speed_slider_min() { return std::log2(kMinSpeed); }
float speed_slider_max() { return 2.0f; }

float speed_to_slider(float speed) { return std::log2(std::max(speed, kMinSpeed)); }

float slider_to_speed(float value) {
  if (value <= speed_slider_min()) return kMinSpeed;
  if (value >= speed_slider_max()) return kMaxSpeed;
  return std::clamp(std::exp2(value), kMinSpeed, kMaxSpeed);
}

float speed_slider_position(float speed) {
  const float value = speed_to_slider(speed);
  const float end = value < 0.0f ? speed_slider_min() : speed_slider_max();
  // The chosen end has the value's sign, so the ratio is not negative: 2.00x gives 1 / 2, whose
  // cube root puts the handle near 0.79.
  const float reach = std::cbrt(std::clamp(value / end, 0.0f, 1.0f));
  return value < 0.0f ? -reach : reach;
}

float speed_at_slider_position(float position) {
  const float p = std::clamp(position, -1.0f, 1.0f);
  if (p <= -1.0f) return kMinSpeed;
  if (p >= 1.0f) return kMaxSpeed;
  const float end = p < 0.0f ? speed_slider_min() : speed_slider_max();
  return slider_to_speed(end * std::fabs(p * p * p));
}

float fine_dragged_speed(float from, float points) {
  const float hundredths = std::round(from * 100.0f) + std::round(points);
  return std::clamp(hundredths / 100.0f, kMinSpeed, kMaxSpeed);
}

double reverse_restart_position(double playhead, double duration, bool reverse_on) {
  if (duration <= 0.0) return std::max(playhead, 0.0);
  // This close to the start almost nothing is left to play backwards, so playback jumps to the
  // end; the next line mirrors it for forward playback.
  if (reverse_on) return playhead <= kReverseEdge ? duration : playhead;
  return playhead >= std::max(duration - kReverseEdge, 0.0) ? 0.0 : playhead;
}

std::optional<std::size_t> shuffle_pick(std::size_t n, std::optional<std::size_t> current, std::uint64_t random) {
  if (n == 0) return std::nullopt;
  std::size_t index = n == 1 ? 0 : static_cast<std::size_t>(random % n);
  // With n = 5, current 2 and random 7 the index 2 moves to 3; the modulo wraps the last row to 0.
  if (current && index == *current) index = (index + 1) % n;
  return index;
}

bool render_has_work(const RenderEdits& edits) {
  return edits.region || edits.reverse || std::fabs(edits.speed - 1.0f) > 0.001f || edits.fast_fx_active ||
         edits.channels_chosen || edits.rack_active;
}

}  // namespace quillmar::app
