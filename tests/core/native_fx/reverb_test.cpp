// The reverb's tail: how it decays, and that it stays stable at every setting.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/native_fx/reverb.h"
#include "tests/core/native_fx/fx_test_support.h"

namespace quillmar::native_fx {
namespace {

using namespace quillmar::native_fx::testing;

// Energy of channel 0 in consecutive windows from `first` on.
std::vector<double> window_energies(const std::vector<float>& signal, std::size_t first, std::size_t window,
                                    std::size_t count) {
  std::vector<double> out;
  for (std::size_t w = 0; w < count; ++w) {
    double e = 0;
    for (std::size_t f = first + w * window; f < first + (w + 1) * window; ++f) e += double(signal[2 * f]) * signal[2 * f];
    out.push_back(e);
  }
  return out;
}

TEST(ReverbNode, TailDecaysSteadilyAtTheReverbTime) {
  for (const float time : {0.8f, 2.0f, 5.0f}) {
    auto reverb = make_node(NativeFxKind::Reverb, {{0, time}, {1, 0.0f}, {2, 0.0f}, {3, 1.0f}, {4, 1.0f}});
    const std::size_t frames = std::size_t((time + 0.5f) * kRate);
    std::vector<float> signal = impulse(frames, 2);
    run(*reverb, signal);
    // After the early reflections, every 100 ms window holds less energy than the last.
    const std::size_t window = kRate / 10;
    const auto energies = window_energies(signal, kRate / 5, window, std::size_t(time * 10));
    for (std::size_t i = 1; i < energies.size(); ++i) EXPECT_LT(energies[i], energies[i - 1]) << time << " s, " << i;
    // 60 dB of energy over the reverb time, measured over its first half.
    const std::size_t half = energies.size() / 2;
    const double db_per_second = 10.0 * std::log10(energies[0] / energies[half]) / (double(half) / 10.0);
    EXPECT_NEAR(db_per_second * time, 60.0, 12.0) << time << " s";
  }
}

TEST(ReverbNode, StableAtEveryCornerOfItsParameters) {
  const auto rows = param_descriptors(NativeFxKind::Reverb);
  for (unsigned corner = 0; corner < (1u << rows.size()); ++corner) {
    std::vector<FxParam> params;
    for (const auto& r : rows) params.push_back({r.id, (corner >> r.id) & 1 ? r.max : r.min});
    params[3].value = 1.0f;  // a silent reverb would prove nothing
    auto reverb = make_node(NativeFxKind::Reverb, params);
    std::vector<float> signal = noise(kRate / 4, 2, 1.0f);
    signal.resize(2 * 2 * kRate, 0.0f);
    run(*reverb, signal);
    float peak = 0.0f;
    for (float v : signal) {
      ASSERT_TRUE(std::isfinite(v)) << "corner " << corner;
      peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LT(peak, 16.0f) << "corner " << corner;
    // The tail dies away: a second on, even the 7 s tail has lost about 9 dB.
    const auto energies = window_energies(signal, kRate / 2, kRate / 2, 3);
    EXPECT_LT(energies[2], 0.5 * energies[0]) << "corner " << corner;
  }
}

TEST(ReverbNode, ChannelsShareOneInputAndAlternateSides) {
  auto reverb = make_node(NativeFxKind::Reverb, {{3, 1.0f}, {4, 1.0f}}, kRate, 6);
  std::vector<float> signal = noise(4800, 6);
  run(*reverb, signal, 6);
  for (std::size_t f = 0; f < 4800; ++f) {
    const float* frame = &signal[6 * f];
    ASSERT_EQ(frame[0], frame[2]);
    ASSERT_EQ(frame[0], frame[4]);
    ASSERT_EQ(frame[1], frame[3]);
    ASSERT_EQ(frame[1], frame[5]);
  }
  EXPECT_GT(rms(channel_of(signal, 6, 0)), 0.01);
  EXPECT_FALSE(bitwise_equal(channel_of(signal, 6, 0), channel_of(signal, 6, 1)));
}

TEST(ReverbNode, WidthNarrowsTowardsTheMid) {
  // Width 0: both sides carry the mid, so stereo output is identical on the two channels.
  auto narrow = make_node(NativeFxKind::Reverb, {{3, 1.0f}, {4, 0.0f}});
  std::vector<float> signal = noise(4800, 2);
  run(*narrow, signal);
  for (std::size_t f = 0; f < 4800; ++f) ASSERT_EQ(signal[2 * f], signal[2 * f + 1]);
}

TEST(ReverbNode, DecayGainsFollowTheReverbTime) {
  Reverb reverb(48000, 2);
  reverb.set_param(0, 0.45f);
  EXPECT_NEAR(reverb.decay_gain(0), 0.614f, 0.002f);
  reverb.set_param(0, 7.0f);
  EXPECT_NEAR(reverb.decay_gain(0), 0.969f, 0.002f);
  for (std::size_t l = 0; l < 8; ++l) EXPECT_LE(reverb.decay_gain(l), 0.9997f);
}

TEST(ReverbNode, PrepareKeepsTheSettingsAndStartsSilent) {
  auto reverb = make_node(NativeFxKind::Reverb, {{0, 1.5f}, {3, 1.0f}});
  std::vector<float> signal = noise(4800, 2);
  run(*reverb, signal);
  reverb->set_bypassed(true);
  reverb->prepare(96000, 2);
  EXPECT_EQ(reverb->get_param(0), 1.5f);
  EXPECT_TRUE(reverb->is_bypassed());
  reverb->set_bypassed(false);
  std::vector<float> quiet(2 * 4800, 0.0f);
  run(*reverb, quiet);
  EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](float v) { return v == 0.0f; }));
}

// The taps that hold still are read through integer offsets; at every write position they
// must give the bits of the general read, including a delay just past the write position
// (the general read stops at the last frame there) and delays outside the line.
TEST(ReverbDelayLine, FixedTapsReadTheBitsOfTheGeneralRead) {
  reverb::DelayLine line(12.0f);
  const std::size_t n = line.length();
  for (std::size_t f = 0; f < n; ++f) line.write(std::sin(0.7f * static_cast<float>(f)) + 0.1f * f);
  const float delays[] = {0.0f, 0.5f, 1.0f, 1.25f, 2.0f, 3.7f, 6.0f, 9.999f, static_cast<float>(n - 3),
                          static_cast<float>(n) - 3.5f, static_cast<float>(n + 5), -4.0f, std::nanf("")};
  for (std::size_t step = 0; step < 2 * n; ++step) {
    for (const float delay : delays) {
      const float general = line.read(delay);
      const float fixed = line.read_fixed(line.fixed_tap(delay));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(fixed), std::bit_cast<std::uint32_t>(general))
          << "delay " << delay << " after " << step << " writes";
    }
    line.write(0.5f * static_cast<float>(step % 7) - 1.0f);
  }
}

}  // namespace
}  // namespace quillmar::native_fx
