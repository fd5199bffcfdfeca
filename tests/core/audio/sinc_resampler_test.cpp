#include "core/audio/sinc_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tests/support/allocation_counter.h"

namespace quillmar::audio_convert {
namespace {

constexpr double kRate = 48000.0;

// A sine of `hz` at 48 kHz, 0.5 high, phase-shifted by a quarter turn per channel.
float tone(std::int64_t frame, std::size_t channel, double hz) {
  return static_cast<float>(
      0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / kRate + 0.5 * std::numbers::pi * channel));
}

// Feeds the converter the tone from frame 0 on and collects `chunks` chunks.
struct Feeder {
  double hz = 1000.0;
  std::int64_t next = 0;
  std::vector<float> output;

  void run(SincResampler& r, std::size_t chunks = 1) {
    for (std::size_t i = 0; i < chunks; ++i) {
      const std::size_t needed = r.input_frames_needed();
      std::vector<float> input(needed * r.channels());
      for (std::size_t f = 0; f < needed; ++f, ++next) {
        for (std::size_t c = 0; c < r.channels(); ++c) input[f * r.channels() + c] = tone(next, c, hz);
      }
      std::vector<float> chunk(r.chunk_frames() * r.channels());
      ASSERT_TRUE(r.process(input, chunk));
      output.insert(output.end(), chunk.begin(), chunk.end());
    }
  }
};

SincResampler make(double ratio, double change, std::uint16_t channels, std::size_t chunk) {
  auto r = SincResampler::create(ratio, change, channels, chunk);
  EXPECT_TRUE(r) << r.error();
  return std::move(*r);
}

TEST(SincResampler, RefusesBadSettings) {
  EXPECT_FALSE(SincResampler::create(0.0, 2.0, 1, 64));
  EXPECT_FALSE(SincResampler::create(std::nan(""), 2.0, 1, 64));
  EXPECT_FALSE(SincResampler::create(1.0, 0.5, 1, 64));
  EXPECT_FALSE(SincResampler::create(1.0, 2.0, 0, 64));
  EXPECT_FALSE(SincResampler::create(1.0, 2.0, 1, 0));
  auto r = make(1.0, 16.0, 2, 512);
  EXPECT_TRUE(r.set_ratio(16.0));
  EXPECT_TRUE(r.set_target_ratio(1.0 / 16.0));
  EXPECT_FALSE(r.set_ratio(16.1));
  EXPECT_FALSE(r.set_target_ratio(0.06));
  EXPECT_FALSE(r.set_chunk_frames(0));
  EXPECT_FALSE(r.set_chunk_frames(513));
  EXPECT_TRUE(r.set_chunk_frames(1));
  std::vector<float> wrong(3);
  EXPECT_FALSE(r.process(wrong, wrong));
}

// Output frame j sits at input position j ÷ ratio: after the kernel's lead-in, the output is
// the tone sampled there, for the phase rows (made-with ratio), their combinations kept
// per phase (steps of small denominators: 1/2, 4, 3/4, 4/3, 1/3) and rows made for another
// steady ratio (with and without a small step), down and up, across many history
// compactions.
TEST(SincResampler, ReproducesASineAtTheAlignedPositions) {
  struct Case {
    double made_with;
    double ratio;
  };
  for (const Case& c : std::vector<Case>{{44100.0 / 48000.0, 44100.0 / 48000.0},
                                         {2.0, 2.0},
                                         {0.25, 0.25},
                                         {4.0 / 3.0, 4.0 / 3.0},
                                         {0.75, 0.75},
                                         {3.0, 3.0},
                                         {1.0, 0.8},
                                         {1.0, 0.5},
                                         {1.0, 0.125},
                                         {0.5, 1.5}}) {
    SCOPED_TRACE(::testing::Message() << c.made_with << " → " << c.ratio);
    auto r = make(c.made_with, 8.0, 2, 1024);
    ASSERT_TRUE(r.set_ratio(c.ratio));
    Feeder feed;
    feed.hz = 997.0;
    feed.run(r, 40);
    double worst = 0.0;
    for (std::size_t j = 1024; j < feed.output.size() / 2; ++j) {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        const double at = static_cast<double>(j) / c.ratio;
        const double ideal = 0.5 * std::sin(2.0 * std::numbers::pi * 997.0 * at / kRate + 0.5 * std::numbers::pi * ch);
        worst = std::max(worst, std::abs(feed.output[j * 2 + ch] - ideal));
      }
    }
    EXPECT_LT(worst, 1e-5);
  }
}

TEST(SincResampler, ChunkSizesDoNotChangeTheOutput) {
  auto whole = make(0.7, 8.0, 1, 512);
  auto pieces = make(0.7, 8.0, 1, 512);
  Feeder a, b;
  a.run(whole, 4);
  for (const std::size_t size : {100u, 412u, 1u, 511u, 512u, 512u}) {
    ASSERT_TRUE(pieces.set_chunk_frames(size));
    b.run(pieces);
  }
  ASSERT_EQ(a.output.size(), b.output.size());
  for (std::size_t j = 0; j < a.output.size(); ++j) ASSERT_NEAR(a.output[j], b.output[j], 1e-6) << j;
}

TEST(SincResampler, ResetStartsOverAtTheMadeWithRatio) {
  auto r = make(1.25, 4.0, 1, 256);
  Feeder first;
  first.run(r, 3);
  ASSERT_TRUE(r.set_ratio(2.0));
  Feeder other;
  other.run(r, 2);
  r.reset();
  EXPECT_EQ(r.ratio(), 1.25);
  Feeder again;
  again.run(r, 3);
  EXPECT_EQ(first.output, again.output);
}

// A ratio change glides across one chunk: the tone's frequency moves from the old to the
// new one without a jump in the waveform, and the chunks after it run at the new ratio.
TEST(SincResampler, TargetRatioGlidesWithoutAStep) {
  auto r = make(1.0, 16.0, 1, 512);
  Feeder feed;
  feed.hz = 200.0;
  feed.run(r, 4);
  ASSERT_TRUE(r.set_target_ratio(0.5));
  EXPECT_EQ(r.ratio(), 1.0);
  feed.run(r);
  EXPECT_EQ(r.ratio(), 0.5);
  feed.run(r, 6);
  const auto& y = feed.output;
  // The curvature of a 0.5-high sine is at most (2π f ÷ rate)² × 0.5, 400 Hz being the
  // highest tone heard; a jump of the read position shows as a spike far above it.
  const double w = 2.0 * std::numbers::pi * 400.0 / kRate;
  for (std::size_t j = 300; j + 2 < y.size(); ++j) {
    ASSERT_LE(std::abs(y[j + 2] - 2.0f * y[j + 1] + y[j]), w * w * 0.5 * 1.05) << j;
  }
  // Rising zero crossings: periods of 240 frames before, 120 after, and in between inside
  // the gliding chunk.
  std::vector<double> crossings;
  for (std::size_t j = 300; j + 1 < y.size(); ++j) {
    if (y[j] < 0.0f && y[j + 1] >= 0.0f) crossings.push_back(static_cast<double>(j) + y[j] / (y[j] - y[j + 1]));
  }
  ASSERT_GT(crossings.size(), 20u);
  for (std::size_t i = 1; i < crossings.size(); ++i) {
    const double period = crossings[i] - crossings[i - 1];
    if (crossings[i] < 2048) {
      EXPECT_NEAR(period, 240.0, 0.01) << crossings[i];
    } else if (crossings[i - 1] > 2560) {
      EXPECT_NEAR(period, 120.0, 0.01) << crossings[i];
    } else {
      EXPECT_GT(period, 120.0) << crossings[i];
      EXPECT_LT(period, 240.0) << crossings[i];
    }
  }
}

// The player runs the converter on the audio thread: once made, changing the chunk and the
// ratio and converting allocate nothing.
TEST(SincResampler, SteadyStateAllocatesNothing) {
  namespace counter = quillmar::testing;
  auto r = make(44100.0 / 48000.0, 16.0, 2, 512);
  std::vector<float> input(20000 * 2, 0.25f);
  std::vector<float> output(512 * 2);
  counter::g_allocations = 0;
  counter::g_counting_allocations = true;
  bool all_ran = true;
  for (std::size_t i = 0; i < 400; ++i) {
    const double speed = 0.1 + 0.05 * static_cast<double>(i % 150);
    all_ran = all_ran && r.set_chunk_frames(64 + (i * 37) % 449).has_value();
    // Mostly gliding; every third chunk steady at a new ratio, which makes its own rows.
    const double ratio = 44100.0 / 48000.0 / speed;
    all_ran = all_ran && (i % 3 == 0 ? r.set_ratio(ratio) : r.set_target_ratio(ratio)).has_value();
    const std::size_t needed = r.input_frames_needed();
    all_ran = all_ran && needed * 2 <= input.size() &&
              r.process(std::span<const float>(input).first(needed * 2),
                        std::span<float>(output).first(r.chunk_frames() * 2))
                  .has_value();
    if (i % 50 == 0) r.reset();
  }
  counter::g_counting_allocations = false;
  EXPECT_TRUE(all_ran);
  EXPECT_EQ(counter::g_allocations, 0u);
}

}  // namespace
}  // namespace quillmar::audio_convert
