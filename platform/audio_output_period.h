#pragma once
// Whether a device's server ran out of sound, judged from when the device asks for its
// periods. A server asks for the next period as it plays out what it holds, so once the
// requests come at the device's even pace, one that comes a good part of a period later
// than that pace means the server played everything it had: an underrun. Against PulseAudio
// at 256 frames this finds the underruns the server itself logs, give or take one.
//
// The pace is taken afresh after every start (a server takes its time over its first
// requests: a null sink waits up to two seconds before it asks for the second), after every
// underrun (the server starts again from its prebuffer), and follows a device clock that
// runs a little slower or faster than ours.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quillmar::platform {

class PeriodWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Even requests in a row before the pace counts, and how late a request may come.
  static constexpr int kSettlingRequests = 8;
  static constexpr double kLateFraction = 0.5;  // of a period

  // `late_periods`: how late a request may come, in periods, before it counts as one the
  // server ran dry for.
  explicit PeriodWatch(std::uint32_t sample_rate, double late_periods = kLateFraction);

  // A request at `now` for `frames` frames; true when it came too late for the server.
  bool request(Clock::time_point now, std::size_t frames);
  // The device stops asking for a while (paused): its next request starts a new pace.
  void restart() { state_ = State::Idle; }

 private:
  enum class State { Idle, Settling, Pacing };
  double seconds_of(std::size_t frames) const;

  double rate_;
  double late_periods_;
  State state_ = State::Idle;
  int even_ = 0;
  Clock::time_point last_{};
  std::size_t last_frames_ = 0;
  // The paced request times: `origin_` plus the frames delivered since, at the rate.
  Clock::time_point origin_{};
  double paced_seconds_ = 0.0;
  // The smallest lateness of the current stretch of requests: a device clock slower than
  // ours shows as a lateness that never goes away, and the pace moves on by it.
  double least_late_ = 0.0;
  int stretch_ = 0;
};

}  // namespace quillmar::platform
