// Chopper, phaser, ring modulator and pitch shifter.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/native_fx/modulation.h"
#include "core/native_fx/pitch_shift.h"
#include "tests/core/native_fx/fx_test_support.h"

namespace quillmar::native_fx {
namespace {

using namespace quillmar::native_fx::testing;

// Feeds synthetic signals to the ring modulator, chopper, phaser and pitch shifter and compares
// the result with a formula or a measured level or frequency. Most signals go through run() in
// 512-frame blocks, so carrier phase, sweep and pitch state must carry over from one block to the
// next. Several checks skip the start of the output, where gains, filters or latency are still
// settling.
TEST(RingModNode, MultipliesBySineAndCosineCarriers) {
  constexpr double carrier = 440.0;
  auto ring = make_node(NativeFxKind::RingMod, {{0, float(carrier)}, {1, 1.0f}}, kRate, 3);
  std::vector<float> signal = noise(48000, 3);
  const auto original = signal;
  run(*ring, signal, 3);
  for (std::size_t f = 0; f < 48000; f += 7) {
    const double angle = 2.0 * std::numbers::pi * carrier * double(f) / kRate;
    ASSERT_NEAR(signal[3 * f], original[3 * f] * std::sin(angle), 1e-5) << f;
    ASSERT_NEAR(signal[3 * f + 1], original[3 * f + 1] * std::cos(angle), 1e-5) << f;
    // A third channel has no carrier and must pass exactly, even at full mix.
    ASSERT_EQ(signal[3 * f + 2], original[3 * f + 2]);
  }
  // Half mix: half the ring, half the dry.
  auto half = make_node(NativeFxKind::RingMod, {{0, float(carrier)}, {1, 0.5f}}, kRate, 1);
  std::vector<float> mono = noise(4800, 1);
  const auto dry = mono;
  run(*half, mono, 1);
  for (std::size_t f = 0; f < 4800; f += 5) {
    const double angle = 2.0 * std::numbers::pi * carrier * double(f) / kRate;
    // Mono takes the sine carrier. At frame 0 the sine is 0, so only the dry half remains.
    ASSERT_NEAR(mono[f], dry[f] * (0.5 * std::sin(angle) + 0.5), 1e-5);
  }
}

TEST(ChopperNode, GainFollowsTheWaveform) {
  struct Case {
    float shape;
    float depth;
    // Expected gain at full depth for a phase p from 0 to 1: a sine at shape 0, a triangle at 1/3,
    // a falling ramp at 1.
    double (*wave)(double p);
    double tolerance;
  } cases[] = {
      {0.0f, 1.0f, [](double p) { return 0.5 + 0.5 * std::sin(2 * std::numbers::pi * p); }, 0.005},
      {0.0f, 0.5f, [](double p) { return 0.5 + 0.5 * std::sin(2 * std::numbers::pi * p); }, 0.005},
      {1.0f / 3.0f, 1.0f, [](double p) { return 1.0 - std::fabs(2 * p - 1); }, 0.005},
      {1.0f, 1.0f, [](double p) { return 1.0 - p; }, 0.01},
  };
  constexpr double rate = 0.5;  // slow enough that the gain's glide barely lags
  for (const auto& c : cases) {
    auto chopper = make_node(NativeFxKind::Chopper, {{0, float(rate)}, {1, c.depth}, {2, c.shape}}, kRate, 2);
    // A constant 1 makes the output equal to the gain. Two seconds at 0.5 Hz are exactly one
    // cycle.
    std::vector<float> ones(2 * 2 * kRate, 1.0f);
    run(*chopper, ones);
    for (std::size_t f = 4800; f < 2 * kRate; f += 97) {
      const double p = std::fmod(rate * double(f) / kRate, 1.0);
      if (p < 0.02 || p > 0.98) continue;  // the ramp's jump needs a moment
      // Depth sets the floor: at depth 0.5 and p = 0.75 the sine is 0 and the gain 0.5.
      const double want = c.wave(p) * c.depth + (1.0 - c.depth);
      ASSERT_NEAR(ones[2 * f], want, c.tolerance) << "shape " << c.shape << " p " << p;
      ASSERT_EQ(ones[2 * f], ones[2 * f + 1]);
    }
  }
  // Depth 0 settles at unity.
  auto still = make_node(NativeFxKind::Chopper, {{1, 0.0f}});
  std::vector<float> ones(2 * 4800, 1.0f);
  run(*still, ones);
  EXPECT_EQ(ones.back(), 1.0f);
}

TEST(PhaserNode, AllpassStagesKeepTheLevelOfAFixedTone) {
  // Equal minimum and maximum: the sweep spans one hertz, no feedback, full wet: the
  // stages only turn the phase.
  auto phaser = make_node(NativeFxKind::Phaser, {{1, 800.0f}, {2, 800.0f}, {3, 0.0f}, {4, 1.0f}});
  std::vector<float> tone = sine(1300.0, 9600, 2, 0.5f);
  run(*phaser, tone);
  // The last 4800 frames hold 130 whole cycles of 1300 Hz, so the measured amplitude is not skewed
  // by a partial cycle.
  EXPECT_NEAR(amplitude_at(channel_of(tone, 2, 0, 4800), 1300.0), 0.5, 0.005);
  EXPECT_NEAR(amplitude_at(channel_of(tone, 2, 1, 4800), 1300.0), 0.5, 0.005);
  // Half wet, the phase turn makes a notch: at some frequency the sum cancels.
  auto notch = make_node(NativeFxKind::Phaser, {{1, 800.0f}, {2, 800.0f}, {3, 0.0f}, {4, 0.5f}});
  double deepest = 1.0;
  for (const double f : {300.0, 500.0, 700.0, 900.0, 1100.0, 1500.0, 2000.0, 3000.0}) {
    // Clears the filter memory so the previous probe's tone does not ring into this one.
    notch->reset();
    std::vector<float> probe = sine(f, 9600, 2, 0.5f);
    run(*notch, probe);
    deepest = std::min(deepest, amplitude_at(channel_of(probe, 2, 0, 4800), f) / 0.5);
  }
  // Equal dry and wet parts turned by an angle φ sum to |cos(φ/2)|, so 0.3 needs a turn within
  // about 35° of 180°.
  EXPECT_LT(deepest, 0.3);
}

TEST(PitchShiftNode, TwelveSemitonesDoublesTheFrequency) {
  for (const float semitones : {12.0f, -12.0f, 7.0f}) {
    auto shifter = make_node(NativeFxKind::PitchShift, {{0, semitones}});
    std::vector<float> tone = sine(440.0, 2 * kRate, 2, 0.5f);
    run(*shifter, tone);
    // Twelve semitones double or halve 440 Hz to 880 or 220; seven give about 659.3.
    const double want = 440.0 * std::exp2(semitones / 12.0);
    for (std::size_t c = 0; c < 2; ++c) {
      const double got = zero_crossing_frequency(channel_of(tone, 2, c, kRate, kRate / 2));
      EXPECT_NEAR(got / want, 1.0, 0.01) << semitones << " st, channel " << c;
    }
  }
}

TEST(PitchShiftNode, ZeroSemitonesAndOversizedBlocks) {
  auto shifter = make_node(NativeFxKind::PitchShift);
  std::vector<float> block = noise(9000, 2);
  const auto original = block;
  ASSERT_TRUE(shifter->process_interleaved(block).has_value());  // 0 st: untouched, any size
  EXPECT_TRUE(bitwise_equal(block, original));
  shifter->set_param(0, 12.0f);
  // The limit counts frames, not samples: 8192 stereo frames, 16384 samples, must still pass.
  std::vector<float> oversized = noise(8193, 2);
  const auto refused = shifter->process_interleaved(oversized);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "pitch shift block exceeds the 8192-frame realtime limit");
  std::vector<float> largest = noise(8192, 2);
  EXPECT_TRUE(shifter->process_interleaved(largest).has_value());
  // The shift stands at 12, so reading 0 shows that NaN restores the default.
  shifter->set_param(0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(shifter->get_param(0), 0.0f);
}

TEST(PitchShiftNode, KeepsTheStreamContinuousAcrossBlockSizes) {
  // Uneven device blocks: after the start-up latency the output has no dropouts.
  auto shifter = make_node(NativeFxKind::PitchShift, {{0, 5.0f}});
  std::vector<float> tone = sine(300.0, 3 * kRate, 2, 0.5f);
  const std::size_t sizes[] = {64, 512, 33, 2048, 128, 1000, 8192, 7};
  std::size_t at = 0;
  for (std::size_t i = 0; at < tone.size() / 2; ++i) {
    // The sizes add up to 11984 frames and repeat; the last block is cut to the frames that
    // remain.
    const std::size_t n = std::min(sizes[i % std::size(sizes)], tone.size() / 2 - at);
    // Positions count frames, hence the doubling for stereo samples.
    ASSERT_TRUE(shifter->process_interleaved(std::span<float>(tone).subspan(2 * at, 2 * n)).has_value());
    at += n;
  }
  const auto left = channel_of(tone, 2, 0);
  // From one second on, every 5 ms window carries the tone.
  for (std::size_t f = kRate; f + 240 <= left.size(); f += 240) {
    const std::vector<float> window(left.begin() + long(f), left.begin() + long(f + 240));
    ASSERT_GT(rms(window), 0.1) << "dropout at frame " << f;
  }
}

}  // namespace
}  // namespace quillmar::native_fx
