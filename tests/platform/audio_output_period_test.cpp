#include "platform/audio_output_period.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;
using Clock = PeriodWatch::Clock;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 256;
// 256 frames at 48 kHz.
constexpr auto kPeriod = std::chrono::nanoseconds(5'333'333);

// A device's requests, as gaps after the one before (the first comes at the start).
struct Timeline {
  std::string name;
  std::vector<Clock::duration> gaps;
  std::size_t underruns;
};

std::vector<Clock::duration> even(std::size_t count, Clock::duration gap = kPeriod) {
  return std::vector<Clock::duration>(count, gap);
}

std::vector<Clock::duration> joined(std::initializer_list<std::vector<Clock::duration>> parts) {
  std::vector<Clock::duration> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::size_t underruns_of(const Timeline& timeline, double late_periods = PeriodWatch::kLateFraction) {
  PeriodWatch watch(kRate, late_periods);
  auto now = Clock::time_point{} + 1h;
  std::size_t underruns = 0;
  for (const auto gap : timeline.gaps) {
    now += gap;
    underruns += watch.request(now, kFrames) ? 1 : 0;
  }
  return underruns;
}

TEST(PeriodWatchTest, CountsTheRequestsThatCameTooLateForTheServer) {
  const std::vector<Timeline> timelines = {
      {"an even pace", even(2000), 0},
      // A null sink asks for its second period up to two seconds after the first.
      {"a server's slow start", joined({even(1), {1500ms}, even(500)}), 0},
      {"a period a whole period late", joined({even(100), {2 * kPeriod}, even(100)}), 1},
      // Requests that pile up while the callback ran long come back to back, on the pace.
      {"a long callback within the period", joined({even(100), {kPeriod + 2ms, kPeriod - 2ms}, even(100)}), 0},
      {"wake-ups a millisecond off either way", joined({even(100), {kPeriod + 1ms, kPeriod - 1ms, kPeriod + 1ms,
                                                                    kPeriod - 1ms}, even(100)}), 0},
      {"two stalls", joined({even(100), {4 * kPeriod}, even(50), {3 * kPeriod}, even(50)}), 2},
      // A device clock 0.1 % slower than ours: late by a whole period after a thousand
      // requests if the pace did not follow it.
      {"a slow device clock", even(5000, kPeriod + kPeriod / 1000), 0},
      {"a faster one", even(5000, kPeriod - kPeriod / 1000), 0},
  };
  for (const Timeline& timeline : timelines) EXPECT_EQ(underruns_of(timeline), timeline.underruns) << timeline.name;
}

// A server that holds three periods asks in steps of its own (a third of its buffer, here
// 4 ms against a 5.33 ms period): the device's requests keep the pace only on average. The
// server runs dry only when a request is later than what it still holds.
TEST(PeriodWatchTest, WithThreePeriodsInTheServerOnlyARealStallCounts) {
  std::vector<Clock::duration> stepped;
  Clock::duration last{};
  for (int k = 1; k <= 2000; ++k) {
    const auto due = kPeriod * k;
    const auto step = std::chrono::duration_cast<Clock::duration>(4ms);
    const auto at = ((due + step - Clock::duration(1)) / step) * step;
    stepped.push_back(at - last);
    last = at;
  }
  constexpr double kThreeInServer = 2.0;
  EXPECT_GT(underruns_of({"stepped", stepped, 0}), 0u) << "the half-period rule takes the steps for underruns";
  EXPECT_EQ(underruns_of({"stepped", stepped, 0}, kThreeInServer), 0u);
  const auto stalled = joined({stepped, {4 * kPeriod}, even(100)});
  EXPECT_EQ(underruns_of({"stepped, then a stall", stalled, 1}, kThreeInServer), 1u);
}

// Paused, the device asks for nothing; after it the pace starts afresh, so the pause is not
// a late request.
TEST(PeriodWatchTest, APauseStartsANewPace) {
  PeriodWatch watch(kRate);
  auto now = Clock::time_point{} + 1h;
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(watch.request(now += kPeriod, kFrames));
  watch.restart();
  EXPECT_FALSE(watch.request(now += 3s, kFrames));
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(watch.request(now += kPeriod, kFrames)) << i;
}

}  // namespace
}  // namespace quillmar::platform
