

#include "core/base/clock.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "tests/support/wait.h"

namespace quillmar::clock {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, WholeMillisecondsAreNeverNegative) {
  EXPECT_EQ(whole_ms(1999us), 1u);
  EXPECT_EQ(whole_ms(2s), 2000u);
  EXPECT_EQ(whole_ms(std::chrono::nanoseconds(-5'000'000)), 0u);
  EXPECT_EQ(whole_ms(std::chrono::duration<double>(0.0025)), 2u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_GE(elapsed_ms(start - 50ms), 50u);
  EXPECT_EQ(elapsed_ms(start + 1h), 0u);
}

TEST(ClockTest, WholeMicrosecondsAreNeverNegative) {
  EXPECT_EQ(whole_us(1999ns), 1u);
  EXPECT_EQ(whole_us(2ms), 2000u);
  EXPECT_EQ(whole_us(std::chrono::nanoseconds(-5'000)), 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_GE(elapsed_us(start - 50ms), 50'000u);
  EXPECT_EQ(elapsed_us(start + 1h), 0u);
}

TEST(ClockTest, FractionalMillisecondsKeepTheFraction) {
  EXPECT_DOUBLE_EQ(fractional_ms(1500us), 1.5);
  EXPECT_DOUBLE_EQ(fractional_ms(2s), 2000.0);
  EXPECT_DOUBLE_EQ(fractional_ms(-250us), -0.25);
}

// A sleeper on the manual clock is woken by the advance that reaches its deadline, not by
// one short of it, and not by the passing of real time; a stop ends its sleep.
TEST(ClockTest, AManualClockSleeperWakesWhenTheClockReachesItsDeadlineOrOnStop) {
  ManualSteadyClock clock;
  std::atomic<int> woke{-1};
  std::jthread sleeper([&](std::stop_token stop) { woke = clock.sleep_until(clock.now() + 5s, stop) ? 1 : 0; });
  ASSERT_TRUE(testing::wait_until([&] { return clock.sleepers() == 1; }));
  clock.advance(4s);
  clock.advance(999ms);
  EXPECT_EQ(woke.load(), -1);
  clock.advance(1ms);
  ASSERT_TRUE(testing::wait_until([&] { return woke.load() == 1; }));
  EXPECT_EQ(clock.sleepers(), 0u);

  std::atomic<int> stopped{-1};
  std::jthread stopping([&](std::stop_token stop) { stopped = clock.sleep_until(clock.now() + 5s, stop) ? 1 : 0; });
  ASSERT_TRUE(testing::wait_until([&] { return clock.sleepers() == 1; }));
  stopping.request_stop();
  ASSERT_TRUE(testing::wait_until([&] { return stopped.load() == 0; }));
}

TEST(ClockTest, TheSystemClockSleepsUntilItsDeadlineOrAStop) {
  const SystemSteadyClock clock;
  EXPECT_TRUE(clock.sleep_until(clock.now() - 1s, {}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(clock.sleep_until(start + 2ms, {}));
  EXPECT_GE(std::chrono::steady_clock::now(), start + 2ms);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.sleep_until(clock.now() + 1h, stop.get_token()));
}

}  // namespace
}  // namespace quillmar::clock
