// Distortion, saturator, exciter and downgrade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "core/native_fx/distortion.h"
#include "tests/core/native_fx/fx_test_support.h"

namespace quillmar::native_fx {
namespace {

using namespace quillmar::native_fx::testing;

TEST(ClipCurve, Values) {
  EXPECT_EQ(clip_curve(1.0f), 1.0f);
  EXPECT_EQ(clip_curve(3.0f), 1.0f);
  EXPECT_EQ(clip_curve(-1.0f), -1.0f);
  EXPECT_EQ(clip_curve(-7.0f), -1.0f);
  EXPECT_EQ(clip_curve(0.5f), 0.6875f);
  EXPECT_EQ(clip_curve(4.0f * 0.5f) / 4.0f, 0.25f);
}

// Energy at the odd-harmonic alias frequencies below the tone of a 7 kHz clipped sine
// at 48 kHz (harmonics 35, 49, 91 … kHz fold to 13, 1, 5 … kHz), relative to the tone.
double alias_ratio(const std::vector<float>& x) {
  double alias = 0.0;
  for (const double f : {1000.0, 3000.0, 5000.0}) alias += std::pow(amplitude_at(x, f), 2);
  return std::sqrt(alias) / amplitude_at(x, 7000.0);
}

TEST(DistortionNode, OversamplingAliasesLessThanTheBaseRateCurve) {
  // Channels 0 and 1 are oversampled, channel 2 runs the same curve at the base rate.
  for (const auto kind : {NativeFxKind::Distortion, NativeFxKind::Saturator}) {
    for (const float drive : {3.0f, 20.0f}) {
      auto node = make_node(kind, {{0, drive}, {1, 1.0f}, {2, 1.0f}}, kRate, 3);
      std::vector<float> signal = sine(7000.0, 9600, 3, 0.8f);
      run(*node, signal, 3);
      const double oversampled = alias_ratio(channel_of(signal, 3, 0, 4800, 4800));
      const double plain = alias_ratio(channel_of(signal, 3, 2, 4800, 4800));
      EXPECT_LT(oversampled, 0.6 * plain) << kind_id(kind) << " drive " << drive << ": " << oversampled << " vs " << plain;
      EXPECT_GT(plain, 0.003) << kind_id(kind) << " drive " << drive;
    }
  }
}

TEST(DistortionNode, ThirdChannelRunsTheCurveDirectly) {
  auto node = make_node(NativeFxKind::Distortion, {{0, 4.0f}, {1, 1.0f}}, kRate, 3);
  std::vector<float> block = {0.1f, 0.1f, 0.5f, 0.1f, 0.1f, -0.1f};
  ASSERT_TRUE(node->process_interleaved(block).has_value());
  EXPECT_EQ(block[2], 0.25f);
  EXPECT_FLOAT_EQ(block[5], clip_curve(-0.4f) / 4.0f);
}

// The saturator's tanh stays as close to the exact curve as the library's tanhf, across
// the switch to the series near zero and out to where it reaches ±1.
TEST(SaturatorNode, ItsTanhIsAsCloseAsTheLibrarys) {
  double worst = 0.0;
  for (float x = -12.0f; x <= 12.0f; x += 0.000731f) {
    worst = std::max(worst, std::fabs(double(saturation_tanh(x)) - std::tanh(double(x))));
  }
  EXPECT_LT(worst, 1.2e-7);
  for (const float x : {0.0f, -0.0f, 0.0625f, -0.0625f, 9.5f, -9.5f, 1e-30f}) {
    EXPECT_NEAR(saturation_tanh(x), std::tanh(x), 1.2e-7) << x;
    EXPECT_EQ(std::signbit(saturation_tanh(x)), std::signbit(x)) << x;
  }
  EXPECT_EQ(saturation_tanh(INFINITY), 1.0f);
  EXPECT_EQ(saturation_tanh(-INFINITY), -1.0f);
  EXPECT_TRUE(std::isnan(saturation_tanh(NAN)));
}

TEST(SaturatorNode, ZeroOutputIsSilent) {
  auto node = make_node(NativeFxKind::Saturator, {{1, 1.0f}, {2, 0.0f}}, kRate, 3);
  std::vector<float> signal = noise(4800, 3);
  run(*node, signal, 3);
  for (std::size_t f = 0; f < 4800; ++f) ASSERT_EQ(signal[3 * f + 2], 0.0f);
  EXPECT_LT(rms(channel_of(signal, 3, 0)), 1e-6);
}

TEST(ExciterNode, AddsHighsAndKeepsTheDry) {
  auto exciter = make_node(NativeFxKind::Exciter, {{0, 2000.0f}, {1, 10.0f}, {2, 1.0f}});
  std::vector<float> low = sine(200.0, 9600, 2, 0.5f);
  std::vector<float> high = sine(6000.0, 9600, 2, 0.5f);
  run(*exciter, low);
  exciter->reset();
  run(*exciter, high);
  // The dry tone passes at unity; highs gain, lows barely.
  EXPECT_NEAR(amplitude_at(channel_of(low, 2, 0, 4800), 200.0), 0.5, 0.05);
  EXPECT_GT(amplitude_at(channel_of(high, 2, 0, 4800), 6000.0), 0.8);
  // Saturation adds odd harmonics of the high tone (18 kHz).
  EXPECT_GT(amplitude_at(channel_of(high, 2, 0, 4800), 18000.0), 0.01);
}

TEST(DowngradeNode, QuantisesToTheRoundedBitDepth) {
  struct Case {
    float bits;
    float step;
  } cases[] = {{2.4f, 0.5f}, {2.5f, 0.25f}, {8.0f, 1.0f / 128}, {16.0f, 1.0f / 32768}};
  for (const auto& c : cases) {
    // No hold, no post filter: every output is a multiple of the step.
    auto node = make_node(NativeFxKind::Downgrade, {{0, 0.0f}, {1, c.bits}, {2, 0.0f}});
    std::vector<float> signal = noise(4800, 2, 0.9f);
    run(*node, signal);
    std::set<float> distinct;
    for (float v : signal) {
      const float steps = v / c.step;
      ASSERT_EQ(steps, std::round(steps)) << c.bits;
      distinct.insert(v);
    }
    EXPECT_GT(distinct.size(), 2u);
  }
  EXPECT_EQ(downgrade_round(0.49999997f), 0.0f);
  EXPECT_EQ(downgrade_round(0.5f), 1.0f);
  EXPECT_EQ(downgrade_round(-2.5f), -3.0f);
}

TEST(DowngradeNode, HoldsEachValueForTheWholeGroup) {
  auto node = make_node(NativeFxKind::Downgrade, {{0, 1.0f}, {1, 16.0f}, {2, 0.0f}});
  std::vector<float> signal = noise(129 * 6, 2);
  run(*node, signal, 2, 100);  // blocks that do not line up with the groups
  for (std::size_t group = 0; group < 6; ++group) {
    for (std::size_t f = 1; f < 129; ++f) ASSERT_EQ(signal[2 * (group * 129 + f)], signal[2 * group * 129]);
  }
  EXPECT_NE(signal[0], signal[2 * 129]);
}

}  // namespace
}  // namespace quillmar::native_fx
