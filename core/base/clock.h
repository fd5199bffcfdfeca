#pragma once
// Durations as the logs and counters report them: whole milli- or microseconds, never
// negative, or milliseconds with their fraction for rates; and the steady clock that
// timer-driven workers read, which tests drive by hand.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace quillmar::clock {

// Whole units of `d` (rounded toward zero); 0 for a negative duration.
template <typename Unit, typename Rep, typename Period>
constexpr std::uint64_t whole_units(std::chrono::duration<Rep, Period> d) {
  const auto count = std::chrono::duration_cast<Unit>(d).count();
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// Whole milliseconds of `d` (rounded toward zero); 0 for a negative duration.
template <typename Rep, typename Period>
constexpr std::uint64_t whole_ms(std::chrono::duration<Rep, Period> d) {
  return whole_units<std::chrono::milliseconds>(d);
}

// Whole microseconds of `d` (rounded toward zero); 0 for a negative duration.
template <typename Rep, typename Period>
constexpr std::uint64_t whole_us(std::chrono::duration<Rep, Period> d) {
  return whole_units<std::chrono::microseconds>(d);
}

// Milliseconds of `d` with their fraction, for rates worked out over short spans.
template <typename Rep, typename Period>
constexpr double fractional_ms(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The system clock's time since the Unix epoch; nothing while the clock is set before it
// (callers that stamp names with Unix time refuse then, each with its own message).
inline std::optional<std::chrono::system_clock::duration> since_unix_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return since;
}

// Whole milliseconds on the steady clock since `start`.
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return whole_ms(std::chrono::steady_clock::now() - start);
}

// Whole microseconds on the steady clock since `start`.
inline std::uint64_t elapsed_us(std::chrono::steady_clock::time_point start) {
  return whole_us(std::chrono::steady_clock::now() - start);
}

// The steady time a timer-driven worker reads. Workers wait for a deadline in slices:
// they block for wait_slice(deadline), then read now() again.
class SteadyClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~SteadyClock() = default;
  virtual time_point now() const = 0;
  // How long to block before looking at now() again; never negative.
  virtual duration wait_slice(time_point deadline) const = 0;
};

// std::chrono::steady_clock: a waiter blocks until its deadline at once.
class SystemSteadyClock final : public SteadyClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  duration wait_slice(time_point deadline) const override { return std::max(deadline - now(), duration::zero()); }
};

// A clock that moves only when told to. Waiters block for at most a millisecond at a
// time, so a test that advances it sees its workers react without waiting the real time.
class ManualSteadyClock final : public SteadyClock {
 public:
  explicit ManualSteadyClock(time_point start = time_point{} + std::chrono::hours(1))
      : ticks_(start.time_since_epoch().count()) {}
  time_point now() const override { return time_point(duration(ticks_.load())); }
  duration wait_slice(time_point deadline) const override {
    return std::clamp<duration>(deadline - now(), duration::zero(), std::chrono::milliseconds(1));
  }
  void advance(duration by) { ticks_.fetch_add(by.count()); }

 private:
  std::atomic<duration::rep> ticks_;
};

}  // namespace quillmar::clock
