/*
 * Compares each request's arrival with a running schedule built from the frames asked for so far.
 * request() goes from Idle through Settling to Pacing, and only Pacing can report an underrun;
 * restart() sends it back to Idle.
 */
#include "platform/audio_output_period.h"

#include <algorithm>

namespace quillmar::platform {

namespace {

// Requests over which the pace follows a slow device clock.
constexpr int kStretchRequests = 64;

}  // namespace

PeriodWatch::PeriodWatch(std::uint32_t sample_rate, double late_periods)
    : rate_(static_cast<double>(std::max<std::uint32_t>(sample_rate, 1))), late_periods_(late_periods) {}

double PeriodWatch::seconds_of(std::size_t frames) const { return static_cast<double>(frames) / rate_; }

bool PeriodWatch::request(Clock::time_point now, std::size_t frames) {
  const std::size_t previous_frames = last_frames_;
  const Clock::time_point previous = last_;
  last_ = now;
  last_frames_ = frames;
  if (state_ == State::Idle || previous_frames == 0) {
    state_ = State::Settling;
    even_ = 0;
    return false;
  }
  const double interval = std::chrono::duration<double>(now - previous).count();
  const double period = seconds_of(previous_frames);
  if (state_ == State::Settling) {
    // The interval is held against the previous request's length: 256 frames at 48000 Hz last 5.33
    // ms, so up to 8 ms counts as even. One longer gap starts the count again.
    even_ = interval <= 1.5 * period ? even_ + 1 : 0;
    if (even_ >= kSettlingRequests) {
      state_ = State::Pacing;
      origin_ = now;
      paced_seconds_ = 0.0;
      least_late_ = 0.0;
      stretch_ = 0;
    }
    return false;
  }
  paced_seconds_ += period;
  double late = std::chrono::duration<double>(now - origin_).count() - paced_seconds_;
  if (late < 0.0) {
    // Earlier than the pace: the pace was taken from a request that was itself a little late.
    origin_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(late));
    late = 0.0;
  }
  if (late > late_periods_ * period) {
    // The state stays Pacing, so the next request is already measured from this one.
    origin_ = now;
    paced_seconds_ = 0.0;
    least_late_ = 0.0;
    stretch_ = 0;
    return true;
  }
  least_late_ = stretch_ == 0 ? late : std::min(least_late_, late);
  if (++stretch_ >= kStretchRequests) {
    // If the lateness over 64 requests ranged from 0.3 to 1 ms, the schedule moves 0.3 ms later.
    origin_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(least_late_));
    stretch_ = 0;
  }
  return false;
}

}  // namespace quillmar::platform
