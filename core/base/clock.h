#pragma once
// Durations as the logs and counters report them: whole milliseconds, never negative.
#include <chrono>
#include <cstdint>

namespace quillmar::clock {

// Whole milliseconds of `d` (rounded toward zero); 0 for a negative duration.
template <typename Rep, typename Period>
constexpr std::uint64_t whole_ms(std::chrono::duration<Rep, Period> d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Whole milliseconds on the steady clock since `start`.
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return whole_ms(std::chrono::steady_clock::now() - start);
}

}  // namespace quillmar::clock
