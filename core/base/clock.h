#pragma once
// Durations as the logs and counters report them: whole milli- or microseconds, never
// negative, or milliseconds with their fraction for rates; and the steady clock that
// timer-driven workers read, which tests drive by hand.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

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

// The steady time a timer-driven worker reads. Workers that also wait for something else
// (a channel) wait for a deadline in slices: they block for wait_slice(deadline), then read
// now() again. Workers that wait only for the time block in sleep_until.
class SteadyClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~SteadyClock() = default;
  virtual time_point now() const = 0;
  // How long to block before looking at now() again; never negative.
  virtual duration wait_slice(time_point deadline) const = 0;
  // Blocks until now() has reached `deadline` (true) or `stop` is requested (false).
  virtual bool sleep_until(time_point deadline, std::stop_token stop) const = 0;
};

// std::chrono::steady_clock: a waiter blocks until its deadline at once.
class SystemSteadyClock final : public SteadyClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  duration wait_slice(time_point deadline) const override { return std::max(deadline - now(), duration::zero()); }
  bool sleep_until(time_point deadline, std::stop_token stop) const override {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

// A clock that moves only when told to. Slice waiters block for at most a millisecond at
// a time, so a test that advances it sees its workers react without waiting the real
// time; sleepers are woken by advance() itself and use no time while it stands still.
class ManualSteadyClock final : public SteadyClock {
 public:
  explicit ManualSteadyClock(time_point start = time_point{} + std::chrono::hours(1))
      : ticks_(start.time_since_epoch().count()) {}
  time_point now() const override { return time_point(duration(ticks_.load())); }
  duration wait_slice(time_point deadline) const override {
    return std::clamp<duration>(deadline - now(), duration::zero(), std::chrono::milliseconds(1));
  }
  bool sleep_until(time_point deadline, std::stop_token stop) const override {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    const bool reached = moved_.wait(lock, stop, [&] { return now() >= deadline; });
    --sleepers_;
    return reached;
  }
  void advance(duration by) {
    {
      std::lock_guard lock(mutex_);
      ticks_.fetch_add(by.count());
    }
    moved_.notify_all();
  }
  // Threads blocked in sleep_until now (tests wait for a worker to be asleep).
  std::size_t sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
  }

 private:
  std::atomic<duration::rep> ticks_;
  mutable std::mutex mutex_;
  mutable std::condition_variable_any moved_;
  mutable std::size_t sleepers_ = 0;
};

}  // namespace quillmar::clock
