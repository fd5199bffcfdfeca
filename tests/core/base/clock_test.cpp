

#include "core/base/clock.h"
#include <gtest/gtest.h>

#include <chrono>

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

}  // namespace
}  // namespace quillmar::clock
