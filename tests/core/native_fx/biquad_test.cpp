// The biquad section against the analogue prototypes it is designed from, and the
// filter and equaliser nodes built of it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "core/native_fx/biquad.h"
#include "core/native_fx/filters.h"
#include "tests/core/native_fx/fx_test_support.h"

namespace quillmar::native_fx {
namespace {

using namespace quillmar::native_fx::testing;
using Complex = std::complex<double>;

// |H| in dB of the analogue prototype of each response, at the frequency the bilinear
// transform (warped at f0) maps to f.
double prototype_db(BiquadType type, double f, double f0, double q, double gain_db, double fs) {
  const double omega = std::tan(std::numbers::pi * f / fs) / std::tan(std::numbers::pi * f0 / fs);
  const Complex s(0.0, omega);
  const double a = std::pow(10.0, gain_db / 40.0);
  const double root = std::sqrt(a);
  const Complex den = s * s + s / q + 1.0;
  Complex h;
  switch (type) {
    case BiquadType::LowPass: h = 1.0 / den; break;
    case BiquadType::HighPass: h = s * s / den; break;
    case BiquadType::BandPass: h = (s / q) / den; break;
    case BiquadType::Notch: h = (s * s + 1.0) / den; break;
    case BiquadType::AllPass: h = (s * s - s / q + 1.0) / den; break;
    case BiquadType::Peak: h = (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0); break;
    case BiquadType::LowShelf: h = a * (s * s + (root / q) * s + a) / (a * s * s + (root / q) * s + 1.0); break;
    case BiquadType::HighShelf: h = a * (a * s * s + (root / q) * s + 1.0) / (s * s + (root / q) * s + a); break;
  }
  return 20.0 * std::log10(std::abs(h));
}

TEST(Biquad, MagnitudeMatchesTheAnaloguePrototypes) {
  constexpr double fs = 48000.0;
  const BiquadType types[] = {BiquadType::LowPass, BiquadType::HighPass, BiquadType::BandPass, BiquadType::Notch,
                              BiquadType::AllPass, BiquadType::Peak,     BiquadType::LowShelf, BiquadType::HighShelf};
  // Float coefficients place the poles of very low sections a little off: within 0.01 dB
  // from 200 Hz up, within 0.05 dB at 100 Hz (and about 0.1 dB at 30 Hz).
  const struct {
    double f0;
    double tolerance;
  } centres[] = {{100.0, 0.05}, {200.0, 0.01}, {1000.0, 0.01}, {8000.0, 0.01}, {20000.0, 0.01}};
  const double qs[] = {0.707, 3.0};
  const double gains[] = {-12.0, 6.0};
  const double frequencies[] = {20, 40, 80, 100, 150, 300, 700, 1000, 1500, 3000, 6000, 8000, 12000, 18000, 23000};
  for (const auto type : types) {
    for (const auto [f0, tolerance] : centres) {
      for (const double q : qs) {
        for (const double g : gains) {
          Biquad section(static_cast<std::uint32_t>(fs));
          section.set(type, float(f0), float(q), float(g));
          for (const double f : frequencies) {
            const double want = prototype_db(type, f, f0, q, g, fs);
            if (want < -80.0) continue;  // deep stop bands: float coefficients are not that exact
            EXPECT_NEAR(section.magnitude_db_at(float(f)), want, tolerance)
                << "type " << int(type) << " f0 " << f0 << " q " << q << " gain " << g << " at " << f;
          }
        }
      }
    }
  }
}

TEST(Biquad, FamiliarPointsOfTheCurves) {
  Biquad low_pass(48000);
  low_pass.set(BiquadType::LowPass, 1000.0f, 0.707f, 0.0f);
  EXPECT_NEAR(low_pass.magnitude_db_at(1000.0f), -3.01f, 0.01f);
  EXPECT_NEAR(low_pass.magnitude_db_at(100.0f), 0.0f, 0.01f);
  Biquad flat(48000);
  flat.set(BiquadType::Peak, 2500.0f, 2.0f, 0.0f);
  for (const float f : {0.0f, 50.0f, 2500.0f, 20000.0f, 24000.0f}) EXPECT_NEAR(flat.magnitude_db_at(f), 0.0f, 1e-4f);
  // Out-of-range queries read the edges.
  EXPECT_EQ(low_pass.magnitude_db_at(30000.0f), low_pass.magnitude_db_at(24000.0f));
  EXPECT_EQ(low_pass.magnitude_db_at(-5.0f), low_pass.magnitude_db_at(0.0f));
  EXPECT_EQ(low_pass.magnitude_db_at(std::numeric_limits<float>::quiet_NaN()), low_pass.magnitude_db_at(0.0f));
  // A notch's zero is clamped, not minus infinity.
  Biquad notch(48000);
  notch.set(BiquadType::Notch, 6000.0f, 1.0f, 0.0f);
  EXPECT_LE(notch.magnitude_db_at(6000.0f), -60.0f);
  EXPECT_GE(notch.magnitude_db_at(6000.0f), -120.0f);
}

TEST(Biquad, DesignFrequencyIsClamped) {
  EXPECT_EQ(biquad_coefficients(BiquadType::LowPass, 30000.0f, 0.707f, 0.0f, 44100),
            biquad_coefficients(BiquadType::LowPass, 19845.0f, 0.707f, 0.0f, 44100));
  EXPECT_EQ(biquad_coefficients(BiquadType::LowPass, std::numeric_limits<float>::quiet_NaN(), 0.707f, 0.0f, 44100),
            biquad_coefficients(BiquadType::LowPass, 1.0f, 0.707f, 0.0f, 44100));
  EXPECT_EQ(biquad_coefficients(BiquadType::Peak, 1000.0f, std::numeric_limits<float>::infinity(), 3.0f, 44100),
            biquad_coefficients(BiquadType::Peak, 1000.0f, 0.707f, 3.0f, 44100));
  // Absurd rates give a finite section rather than a failure.
  const auto tiny = biquad_coefficients(BiquadType::HighShelf, 1000.0f, 1.0f, 6.0f, 1);
  EXPECT_TRUE(std::isfinite(tiny.b0) && std::isfinite(tiny.a1) && std::isfinite(tiny.a2));
}

TEST(Biquad, CoefficientsGlideToTheirTargets) {
  Biquad section(48000);
  section.set(BiquadType::LowPass, 500.0f, 0.707f, 0.0f);
  section.set_smoothing(true, one_pole_coefficient(kStandardGlideSeconds, 48000));
  section.set(BiquadType::HighShelf, 3000.0f, 0.707f, 9.0f);
  const auto start = section.coefficients();
  EXPECT_NE(start, section.target_coefficients());
  section.process(0.0f);
  EXPECT_NE(section.coefficients(), start);  // moving at once …
  EXPECT_LT(std::fabs(section.coefficients().b0 - start.b0), 0.01f);  // … but gradually
  for (int i = 0; i < 4800; ++i) section.process(0.0f);  // 100 ms, 12.5 time constants
  const auto& c = section.coefficients();
  const auto& t = section.target_coefficients();
  for (const auto& [now, wanted] : {std::pair{c.b0, t.b0}, {c.b1, t.b1}, {c.b2, t.b2}, {c.a1, t.a1}, {c.a2, t.a2}}) {
    EXPECT_NEAR(now, wanted, 1e-5f * std::max(1.0f, std::fabs(wanted)));
  }
}

TEST(FilterNodes, Eq3MidGainMovesGradually) {
  Eq3 eq(48000, 2);
  eq.reset();
  eq.set_param(2, 12.0f);
  std::vector<float> one_ms = sine(1000.0, 48, 2);
  ASSERT_TRUE(eq.process_interleaved(one_ms).has_value());
  const float early = eq.section(1).magnitude_db_at(1000.0f);
  EXPECT_GT(early, 0.5f);
  EXPECT_LT(early, 6.0f);
  std::vector<float> rest = sine(1000.0, 4800, 2);
  ASSERT_TRUE(eq.process_interleaved(rest).has_value());
  EXPECT_NEAR(eq.section(1).magnitude_db_at(1000.0f), 12.0f, 0.05f);
  // And the signal follows the curve.
  const auto tail = channel_of(rest, 2, 1, 2400);
  EXPECT_NEAR(20.0 * std::log10(amplitude_at(tail, 1000.0) / 0.5), 12.0, 0.1);
}

TEST(FilterNodes, OnlyTheFirstTwoChannelsAreFiltered) {
  for (const auto kind : {NativeFxKind::LowPass, NativeFxKind::Eq3, NativeFxKind::Eq}) {
    auto node = make_node(kind, {{0, 200.0f}, {2, 9.0f}}, kRate, 3);
    std::vector<float> signal = noise(1024, 3);
    const auto original = signal;
    run(*node, signal, 3);
    EXPECT_TRUE(bitwise_equal(channel_of(signal, 3, 2), channel_of(original, 3, 2))) << kind_id(kind);
    EXPECT_FALSE(bitwise_equal(channel_of(signal, 3, 0), channel_of(original, 3, 0))) << kind_id(kind);
  }
}

TEST(FilterNodes, CutFiltersDoWhatTheySay) {
  for (const auto kind : {NativeFxKind::LowPass, NativeFxKind::HighPass}) {
    auto node = make_node(kind, {{0, 1000.0f}, {1, 0.707f}});
    std::vector<float> low = sine(100.0, 9600);
    std::vector<float> high = sine(10000.0, 9600);
    run(*node, low);
    node->reset();
    run(*node, high);
    const double low_db = 20 * std::log10(amplitude_at(channel_of(low, 2, 0, 4800), 100.0) / 0.5);
    const double high_db = 20 * std::log10(amplitude_at(channel_of(high, 2, 1, 4800), 10000.0) / 0.5);
    if (kind == NativeFxKind::LowPass) {
      EXPECT_NEAR(low_db, 0.0, 0.05);
      EXPECT_LT(high_db, -35.0);
    } else {
      EXPECT_LT(low_db, -35.0);
      EXPECT_NEAR(high_db, 0.0, 0.05);
    }
  }
}

TEST(FilterNodes, EqCutSwitches) {
  Eq eq(48000, 2);
  eq.reset();
  EXPECT_TRUE(eq.low_cut_on());
  // Low cut at 2 kHz: a 100 Hz tone is gone while it is on.
  eq.set_param(0, 2000.0f);
  eq.reset();
  std::vector<float> cut = sine(100.0, 9600);
  ASSERT_TRUE(eq.process_interleaved(cut).has_value());
  EXPECT_LT(amplitude_at(channel_of(cut, 2, 0, 4800), 100.0), 0.01);

  eq.set_param(Eq::kLowCutSwitch, 0.0f);
  EXPECT_EQ(eq.get_param(Eq::kLowCutSwitch), 0.0f);
  std::vector<float> open = sine(100.0, 9600);
  ASSERT_TRUE(eq.process_interleaved(open).has_value());
  EXPECT_NEAR(amplitude_at(channel_of(open, 2, 0, 4800), 100.0), 0.5, 0.01);

  // Silence lets the running sections die out; the switched-off low cut keeps what it
  // last held until it is switched on again, which starts it from silence.
  std::vector<float> quiet(2 * 48000, 0.0f);
  ASSERT_TRUE(eq.process_interleaved(quiet).has_value());
  eq.set_param(Eq::kLowCutSwitch, 1.0f);
  std::vector<float> after(2 * 256, 0.0f);
  ASSERT_TRUE(eq.process_interleaved(after).has_value());
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; }));
}

}  // namespace
}  // namespace quillmar::native_fx
