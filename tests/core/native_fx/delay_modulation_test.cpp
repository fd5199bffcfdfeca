// Echo, Doppler fly-by, flanger and vibrato.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/native_fx/delay_line.h"
#include "core/native_fx/delay_modulation.h"
#include "tests/core/native_fx/fx_test_support.h"

namespace quillmar::native_fx {
namespace {

using namespace quillmar::native_fx::testing;

TEST(DelayLine, CubicReadPassesThroughItsSamples) {
  // At whole positions the interpolation returns the stored sample; between them it
  // follows a cubic exactly (Catmull-Rom reproduces polynomials up to degree 2).
  std::vector<float> line(16);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = 0.1f * float(i) * float(i);
  for (std::size_t i = 2; i < 12; ++i) EXPECT_EQ(cubic_read(line.data(), 16, 1, 0, double(i)), line[i]);
  EXPECT_NEAR(cubic_read(line.data(), 16, 1, 0, 5.5), 0.1 * 5.5 * 5.5, 1e-4);
}

TEST(DelayNode, EchoArrivesOnTheExactSample) {
  struct Case {
    float ms;
    std::uint32_t rate;
    std::size_t samples;
  } cases[] = {{1.0f, 48000, 48}, {250.0f, 48000, 12000}, {10.0f, 44100, 441}, {2000.0f, 48000, 96000},
               {0.5f, 48000, 48}, {2000.0f, 8000, 16000}};
  for (const auto& c : cases) {
    auto delay = make_node(NativeFxKind::Delay, {{0, c.ms}, {1, 0.0f}, {2, 1.0f}, {3, 1.0f}}, c.rate, 2);
    std::vector<float> signal = impulse(c.samples + 64, 2);
    run(*delay, signal);
    for (std::size_t f = 0; f < c.samples + 64; ++f) {
      const float want = f == c.samples ? 1.0f : 0.0f;
      ASSERT_NEAR(signal[2 * f], want, 1e-6f) << c.ms << " ms at " << c.rate << ", frame " << f;
    }
  }
}

TEST(DelayNode, RepeatsAreFilteredAndCrossOver) {
  // Ping-pong 1: the left impulse's first echo is left, its repeat comes back on the right.
  auto delay = make_node(NativeFxKind::Delay, {{0, 10.0f}, {1, 0.5f}, {2, 1.0f}, {3, 1.0f}, {4, 1.0f}});
  std::vector<float> signal(2 * 1500, 0.0f);
  signal[0] = 1.0f;
  run(*delay, signal);
  EXPECT_NEAR(signal[2 * 480], 1.0f, 1e-6f);
  EXPECT_NEAR(signal[2 * 480 + 1], 0.0f, 1e-6f);
  EXPECT_NEAR(signal[2 * 960 + 1], 0.5f, 1e-6f);
  EXPECT_NEAR(signal[2 * 960], 0.0f, 1e-6f);

  // Tone 0: the repeat of a high tone is much weaker than the first echo.
  auto dull = make_node(NativeFxKind::Delay, {{0, 100.0f}, {1, 0.9f}, {2, 1.0f}, {3, 0.0f}});
  std::vector<float> tone = sine(8000.0, 4800, 2);
  tone.resize(2 * 14400, 0.0f);
  run(*dull, tone);
  const double first = rms(channel_of(tone, 2, 0, 4800 + 1000, 2000));
  const double second = rms(channel_of(tone, 2, 0, 9600 + 1000, 2000));
  EXPECT_NEAR(first, 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_LT(second, 0.1 * first);
}

// The Doppler's geometry: a source at x = −30 cos θ on a line `closest` metres away,
// θ advancing at speed / 30 rad/s; the heard frequency is scaled by 1 − (dH/dt) / 343.
double doppler_ratio(double t, double speed, double closest) {
  const double theta = speed / 30.0 * t;
  const double x = -30.0 * std::cos(theta);
  const double dx = 30.0 * std::sin(theta) * speed / 30.0;
  const double h = std::hypot(x, closest);
  return 1.0 - (x * dx / h) / 343.0;
}

TEST(DopplerNode, PitchFollowsTheGeometry) {
  constexpr double speed = 40.0, closest = 6.0, tone = 2000.0;
  auto doppler = make_node(NativeFxKind::Doppler,
                           {{0, float(speed)}, {1, float(closest)}, {2, 1.0f}, {3, 1.0f}, {4, 0.0f}, {5, 0.0f},
                            {6, 0.0f}, {7, 0.0f}});
  const std::size_t frames = 2 * kRate;
  std::vector<float> signal = sine(tone, frames, 2, 0.5f);
  run(*doppler, signal);
  const auto left = channel_of(signal, 2, 0);
  // Windows of 20 ms while approaching, passing (θ = π/2 at 1.178 s) and receding.
  for (const double t : {0.6, 0.9, 1.178, 1.5, 1.8}) {
    const std::size_t centre = std::size_t(t * kRate);
    const std::vector<float> window(left.begin() + long(centre - 480), left.begin() + long(centre + 480));
    const double heard = tone * doppler_ratio(t, speed, closest);
    EXPECT_NEAR(zero_crossing_frequency(window) / heard, 1.0, 0.004) << "t = " << t;
  }
  EXPECT_GT(zero_crossing_frequency(std::vector<float>(left.begin() + 28800, left.begin() + 29800)), tone * 1.05);
  EXPECT_LT(zero_crossing_frequency(std::vector<float>(left.begin() + 86400, left.begin() + 87400)), tone * 0.95);
}

TEST(DopplerNode, NegativeSpeedStartsAtTheFarEnd) {
  Doppler doppler(kRate, 2);
  doppler.set_param(0, -40.0f);
  EXPECT_EQ(doppler.path_angle(), 0.0);  // setting the speed does not restart the pass
  doppler.reset();
  EXPECT_EQ(doppler.path_angle(), std::numbers::pi);
}

TEST(VibratoNode, PitchFollowsTheLfo) {
  // Delay 3 + 2.4 × depth × sin(2π rate t) ms: the heard frequency is scaled by
  // 1 − d(delay)/dt, lowest where the sine rises fastest.
  constexpr double rate = 2.0, depth = 1.0, tone = 3000.0;
  auto vibrato = make_node(NativeFxKind::Vibrato, {{0, float(rate)}, {1, float(depth)}});
  std::vector<float> signal = sine(tone, kRate, 2, 0.5f);
  run(*vibrato, signal);
  const auto left = channel_of(signal, 2, 0);
  for (const double t : {0.5, 0.625, 0.75, 0.875}) {
    const double slope = 2.4e-3 * depth * 2.0 * std::numbers::pi * rate * std::cos(2.0 * std::numbers::pi * rate * t);
    const std::size_t centre = std::size_t(t * kRate);
    const std::vector<float> window(left.begin() + long(centre - 240), left.begin() + long(centre + 240));
    EXPECT_NEAR(zero_crossing_frequency(window) / (tone * (1.0 - slope)), 1.0, 0.003) << "t = " << t;
  }
}

TEST(VibratoNode, TinyDepthStillDelays) {
  auto vibrato = make_node(NativeFxKind::Vibrato, {{1, 0.0001f}});
  std::vector<float> signal = impulse(400, 2);
  run(*vibrato, signal);
  std::size_t peak = 0;
  for (std::size_t f = 1; f < 400; ++f) {
    if (std::fabs(signal[2 * f]) > std::fabs(signal[2 * peak])) peak = f;
  }
  EXPECT_EQ(peak, 144u);  // 3 ms at 48 kHz
}

TEST(FlangerNode, SecondChannelReadsLater) {
  // Depth 0: a fixed delay, the second channel 0.7 sample behind the first.
  auto flanger = make_node(NativeFxKind::Flanger, {{0, 1.0f}, {1, 0.0f}, {3, 0.0f}, {4, 1.0f}});
  std::vector<float> signal = sine(500.0, 4800, 2, 0.5f);
  run(*flanger, signal);
  const auto left = channel_of(signal, 2, 0, 2400);
  const auto right = channel_of(signal, 2, 1, 2400);
  const auto phase = [](const std::vector<float>& x) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
      re += x[n] * std::cos(2 * std::numbers::pi * 500.0 * double(n) / kRate);
      im -= x[n] * std::sin(2 * std::numbers::pi * 500.0 * double(n) / kRate);
    }
    return std::atan2(im, re);
  };
  const double lag_samples = (phase(left) - phase(right)) / (2 * std::numbers::pi * 500.0 / kRate);
  EXPECT_NEAR(lag_samples, 0.7, 0.02);
}

}  // namespace
}  // namespace quillmar::native_fx
