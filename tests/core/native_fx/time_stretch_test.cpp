/*
 * Runs the offline stretch through both of its engines, chosen by one flag, and checks refusals,
 * output lengths, pitch and level. The helpers that size the engines and the budget that turns
 * fractional source amounts into whole frames are tested by themselves. The stretch tests loop
 * over the same engine table, so an expectation holds for both engines unless it branches on the
 * flag. Results carry either samples or an error text, and success is asserted before the samples
 * are read.
 */
#include "core/native_fx/time_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/core/native_fx/fx_test_support.h"

namespace quillmar::time_stretch {
namespace {

using native_fx::testing::channel_of;
using native_fx::testing::impulse;
using native_fx::testing::noise;
using native_fx::testing::rms;
using native_fx::testing::sine;
using native_fx::testing::zero_crossing_frequency;

// The flag goes to stretch_interleaved as its last argument; the name only labels failures, as the
// loops would otherwise not tell which engine broke.
struct Engine {
  bool wsola;
  const char* name;
};
constexpr Engine kEngines[] = {{true, "wsola"}, {false, "phase vocoder"}};

// Largest magnitude over all channels together; an empty vector gives 0.
float peak(const std::vector<float>& x) {
  float p = 0.0f;
  for (float v : x) p = std::max(p, std::abs(v));
  return p;
}

// The messages are compared word for word, so rewording one in the engine code means changing it
// here too.
TEST(OwnStretch, RefusalsInTheirOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> samples;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t out;
    std::string error;
  };
  // Rows that break several rules at once pin the order of the checks. The first has a zero rate,
  // no channels and no output, yet must name the rate; {0.1, nan} with 0 output frames must name
  // the bad sample, not the output length. The last row asks for 2^63 frames of 2 channels, which
  // is 2^64 samples, one more than 64 bits can count.
  const std::vector<Case> cases = {
      {{}, 0, 0, 0, "time-stretch sample rate must be greater than zero"},
      {{0.1f}, 48000, 0, 0, "time-stretch channel count must be greater than zero"},
      {{}, 48000, 1, 10, "time-stretch samples do not match the channel count"},
      {{0.1f, 0.2f, 0.3f}, 48000, 2, 10, "time-stretch samples do not match the channel count"},
      {{0.1f, nan}, 48000, 2, 0, "time-stretch input contains non-finite samples"},
      {{-inf, 0.0f}, 48000, 1, 4, "time-stretch input contains non-finite samples"},
      {{0.1f, 0.2f}, 48000, 1, 0, "time-stretch output must contain at least one frame"},
      {{0.1f, 0.2f}, 48000, 2, std::numeric_limits<std::uint64_t>::max() / 2 + 1, "time-stretch sample count overflow"},
  };
  for (const Engine& engine : kEngines) {
    for (const Case& c : cases) {
      auto out = stretch_interleaved(c.samples, c.rate, c.channels, c.out, engine.wsola);
      ASSERT_FALSE(out) << engine.name << ": " << c.error;
      EXPECT_EQ(out.error(), c.error) << engine.name;
    }
  }
}

TEST(OwnStretch, EngineSizesByRate) {
  struct WsolaCase {
    std::uint32_t rate;
    std::size_t window, hop, radius;
  };
  // The expected sizes fit a 20 ms window, a hop of half of it and a 15 ms search radius: 48000 Hz
  // gives 960, 480 and 720. The low and high rates show the limits: at 1000 Hz the window is 128
  // instead of 20, at 192000 Hz it is 2048 instead of 3840. At 7050 Hz, 141 becomes 142, which
  // keeps the window even and the hop exactly half.
  for (const WsolaCase& c : std::vector<WsolaCase>{{48000, 960, 480, 720},
                                                   {44100, 882, 441, 662},
                                                   {8000, 160, 80, 120},
                                                   {1000, 128, 64, 32},
                                                   {192000, 2048, 1024, 2048},
                                                   {6350, 128, 64, 95},
                                                   {7000, 140, 70, 105},
                                                   {7050, 142, 71, 106}}) {
    const WsolaSizes sizes = wsola_sizes(c.rate);
    EXPECT_EQ(sizes.window, c.window) << c.rate;
    EXPECT_EQ(sizes.hop, c.hop) << c.rate;
    EXPECT_EQ(sizes.search_radius, c.radius) << c.rate;
  }
  for (const auto& [rate, size] : std::vector<std::pair<std::uint32_t, std::size_t>>{
           {44100, 2048}, {48000, 4096}, {22050, 1024}, {8000, 512}, {1, 512}, {192000, 4096}}) {
    EXPECT_EQ(phase_vocoder_fft_size(rate), size) << rate;
  }
  // The three results fit a quarter of the FFT size scaled by the second argument over the third,
  // kept between 1 and that quarter: 512 * 1000 / 2000 is 256, 512 * 2 is held at 512, and 128 /
  // 100000 is raised to 1. A hop of 0 would never advance through the input.
  EXPECT_EQ(phase_vocoder_analysis_hop(2048, 1000, 2000), 256u);
  EXPECT_EQ(phase_vocoder_analysis_hop(2048, 2000, 1000), 512u);
  EXPECT_EQ(phase_vocoder_analysis_hop(512, 1, 100000), 1u);
}

TEST(OwnStretch, ExactLengthsAndIdentity) {
  struct Case {
    std::size_t frames;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint64_t out;
  };
  for (const Engine& engine : kEngines) {
    // Besides plain ratios, the rows cover inputs shorter than one window: 100 frames at 48000 Hz
    // against a window of 960, and a single frame stretched to 7. The length must still be exact,
    // not rounded to a whole hop.
    for (const Case& c : std::vector<Case>{{4800, 2, 48000, 9600},
                                           {4800, 2, 48000, 2400},
                                           {10000, 1, 44100, 3333},
                                           {1000, 1, 48000, 10000},
                                           {100, 1, 48000, 250},
                                           {50, 3, 8000, 1},
                                           {1, 1, 48000, 7},
                                           {20000, 2, 22050, 80000}}) {
      SCOPED_TRACE(::testing::Message() << engine.name << " " << c.frames << " → " << c.out);
      auto out = stretch_interleaved(noise(c.frames, c.channels), c.rate, c.channels, c.out, engine.wsola);
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->size(), c.out * c.channels);
    }
    // With as many frames out as in, the input must come back bit for bit, so neither engine may
    // window or overlap it on the way.
    const auto input = noise(777, 2);
    auto same = stretch_interleaved(input, 48000, 2, 777, engine.wsola);
    ASSERT_TRUE(same) << same.error();
    EXPECT_TRUE(native_fx::testing::bitwise_equal(*same, input)) << engine.name;
  }
}

TEST(OwnStretch, HeldSineKeepsItsPitchAndIdenticalChannelsStayIdentical) {
  constexpr std::size_t kFrames = 96000;
  for (const std::uint32_t rate : {48000u, 44100u}) {
    const auto tone = sine(440.0, kFrames, 2, 0.5f, rate);
    for (const Engine& engine : kEngines) {
      for (const double speed : {0.5, 2.0}) {
        SCOPED_TRACE(::testing::Message() << engine.name << " at " << rate << " ×" << speed);
        // Speed 2 halves the 96000 frames to 48000 and speed 0.5 doubles them to 192000. Plain
        // resampling would move the tone to 880 or 220 Hz, far outside the 1 % allowed below.
        const auto out_frames = static_cast<std::uint64_t>(std::round(kFrames / speed));
        auto out = stretch_interleaved(tone, rate, 2, out_frames, engine.wsola);
        ASSERT_TRUE(out) << out.error();
        // Measuring starts a quarter of the way in, so the onset does not affect pitch or level.
        const auto left = channel_of(*out, 2, 0, out_frames / 4, out_frames / 2);
        EXPECT_NEAR(zero_crossing_frequency(left, rate), 440.0, 4.4);
        EXPECT_NEAR(rms(left), 0.5 / std::sqrt(2.0), 0.05);
        // Exact equality, without a tolerance: identical channels must get identical treatment, or
        // the stereo image would shift.
        EXPECT_EQ(left, channel_of(*out, 2, 1, out_frames / 4, out_frames / 2));
      }
    }
  }
}

TEST(OwnStretch, HardInputsStayFiniteAndBounded) {
  std::vector<float> clicks(48000, 0.0f);
  for (std::size_t f = 0; f < clicks.size(); f += 4800) clicks[f] = 1.0f;
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::uint16_t channels;
    float bound;
  };
  // The bound is the input's own peak. For silence it is 0, so the limit below is 0 for either
  // engine and the output must be silent too.
  const std::vector<Case> cases = {
      {"silence", std::vector<float>(2 * 24000, 0.0f), 2, 0.0f},
      {"one impulse", impulse(24000, 2), 2, 1.0f},
      {"click train", clicks, 1, 1.0f},
      {"full-scale noise", noise(48000, 2, 1.0f), 2, 1.0f},
  };
  for (const Engine& engine : kEngines) {
    for (const Case& c : cases) {
      const std::uint64_t frames = c.samples.size() / c.channels;
      for (const std::uint64_t out_frames : {frames * 2, frames / 2, frames * 4 + 1}) {
        SCOPED_TRACE(::testing::Message() << engine.name << " " << c.name << " → " << out_frames);
        auto out = stretch_interleaved(c.samples, 48000, c.channels, out_frames, engine.wsola);
        ASSERT_TRUE(out) << out.error();
        // WSOLA averages input samples, so it never passes the input's peak; the phase
        // vocoder's new phases may add a little, never a blow-up.
        EXPECT_LE(peak(*out), (engine.wsola ? 1.0001f : 3.0f) * c.bound);
        // Only the noise has more than 48000 samples (2 * 48000), so only it gets the level check;
        // the impulse and the clicks are mostly zeros.
        if (c.bound > 0.0f && c.samples.size() > 2 * 24000) {
          // Overlapping frames of unrelated phases partly cancel; the level drops, but
          // never to silence.
          const double level = rms(*out) / rms(c.samples);
          EXPECT_GT(level, 0.4);
          EXPECT_LT(level, 1.5);
        }
      }
    }
  }
}

TEST(FixedFrameBudget, CarriesTheFraction) {
  FixedFrameBudget budget;
  // Four quarters make one frame: the first three calls hand out nothing and the fourth hands out
  // 1, leaving no remainder.
  for (const std::uint64_t expected : {0u, 0u, 0u, 1u}) EXPECT_EQ(budget.consume_integrated_source_frames(0.25), expected);
  EXPECT_EQ(budget.carried_fraction(), 0u);
  EXPECT_EQ(budget.consume_integrated_source_frames(4.5), 4u);
  // The carry counts in units of 2^-32 frame, so the half left over from 4.5 reads as 2^31.
  EXPECT_EQ(budget.carried_fraction(), 1u << 31);
  EXPECT_EQ(budget.consume_integrated_source_frames(0.5), 1u);
  // Negative zero has its sign bit set but is not below zero, so it is accepted, unlike the -1.0
  // further down.
  EXPECT_EQ(budget.consume_integrated_source_frames(-0.0), 0u);
  EXPECT_EQ(budget.consume_integrated_source_frames(4294967296.0), 4294967296u);
  // Leaves three quarters of a frame in the carry, so that the reset has something to clear.
  budget.consume_integrated_source_frames(0.75).value();
  budget.reset();
  EXPECT_EQ(budget.carried_fraction(), 0u);

  for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
    auto refused = budget.consume_integrated_source_frames(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "integrated source frame count must be finite and non-negative");
  }
  // This is 2^33, while 2^32 was accepted above; the limit lies between the two.
  auto too_large = budget.consume_integrated_source_frames(8589934592.0);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "integrated source frame count is too large");
}

TEST(FixedFrameBudget, NeverDriftsByAFrame) {
  // Random per-callback amounts, as a stretch renderer at a varying speed asks for them:
  // the frames handed out stay within one frame of the exact running total, always below it.
  std::mt19937_64 random(19);
  std::uniform_real_distribution<double> amount(0.0, 2048.0);
  FixedFrameBudget budget;
  // The total stays below 2^29 (200000 * 2048 is about 4.1e8) and has 32 fractional bits, so the
  // exact sum can need 61 bits, more than the 53 of a double.
  long double asked = 0.0L;
  std::uint64_t given = 0;
  for (int i = 0; i < 200000; ++i) {
    // Amounts on the 2^-32 grid, so the exact total is known.
    const double a = std::ldexp(std::round(std::ldexp(amount(random), 32)), -32);
    asked += a;
    given += budget.consume_integrated_source_frames(a).value();
    const long double behind = asked - static_cast<long double>(given);
    ASSERT_GE(behind, 0.0L) << i;
    ASSERT_LT(behind, 1.0L) << i;
  }
}

}  // namespace
}  // namespace quillmar::time_stretch
