#pragma once
// Waiting in real time for other threads. The bound is generous on purpose: on a loaded
// machine a worker may not run for seconds, and a passing test never waits it out.
#include <chrono>
#include <functional>
#include <thread>

namespace quillmar::testing {

inline constexpr std::chrono::seconds kPatience{60};

// Polls `done` every millisecond until it holds (true) or `limit` of real time passed (false).
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quillmar::testing
