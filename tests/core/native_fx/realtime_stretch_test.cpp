#include "core/native_fx/realtime_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/support/allocation_counter.h"

namespace quillmar::time_stretch {
namespace {

// Stereo sine input for one call, continuing from `next`.
std::vector<float> stretch_input(std::size_t frames, std::size_t& next) {
  std::vector<float> in(frames * 2);
  for (std::size_t f = 0; f < frames; ++f, ++next) {
    const auto x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(next) / 48000.0));
    in[f * 2] = in[f * 2 + 1] = x;
  }
  return in;
}

// Once started, a steady tempo plays without drop-outs: the queue evens out the engine's
// uneven steps, however the calls are cut.
TEST(RealtimeStretcher, SteadyTempoNeverRunsDry) {
  for (const double speed : {0.5, 2.0}) {
    SCOPED_TRACE(speed);
    RealtimeStretcher stretcher(48000, 2, 8192, 65536);
    std::size_t next = 0;
    std::vector<float> played;
    for (int call = 0; call < 200; ++call) {
      const std::size_t out = call % 3 == 0 ? 480 : 512;
      const auto in = stretch_input(static_cast<std::size_t>(std::lround(out * speed)), next);
      std::vector<float> block(out * 2);
      stretcher.process(in.data(), in.size() / 2, block.data(), out);
      played.insert(played.end(), block.begin(), block.end());
    }
    std::size_t start = 0;
    while (start < played.size() && std::abs(played[start]) < 0.05f) ++start;
    ASSERT_LT(start, played.size() / 4) << "starts after the engine's latency and a cushion";
    // No 10 ms stretch after the start is silent.
    for (std::size_t at = start; at + 960 <= played.size(); at += 480) {
      float peak = 0.0f;
      for (std::size_t i = at; i < at + 960; ++i) peak = std::max(peak, std::abs(played[i]));
      ASSERT_GT(peak, 0.2f) << at;
    }
  }
}

// It runs on the audio thread: any tempo from the slowest to the fastest preview speed, any
// call size up to the maxima, and resets allocate nothing.
TEST(RealtimeStretcher, CallsAllocateNothing) {
  RealtimeStretcher stretcher(48000, 2, 8192, 65536);
  std::vector<float> in(65536 * 2, 0.1f);
  std::vector<float> out(8192 * 2);
  struct Call {
    std::size_t in, out;
  };
  const Call calls[] = {{512, 512}, {26, 512}, {4096, 512}, {65536, 8192}, {410, 8192}, {0, 256}, {1, 1}, {700, 300}};
  quillmar::testing::AllocationCount counter;
  for (int round = 0; round < 3; ++round) {
    for (const Call& c : calls) stretcher.process(in.data(), c.in, out.data(), c.out);
    stretcher.reset();
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace quillmar::time_stretch
