#pragma once
// Signals, measurements and node helpers shared by the effect tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <cstring>
#include <vector>

#include "core/native_fx/fx_node.h"

namespace quillmar::native_fx::testing {

inline constexpr std::uint32_t kRate = 48000;

inline std::vector<NativeFxKind> all_kinds() {
  std::vector<NativeFxKind> kinds;
  for (std::size_t k = 0; k < kNativeFxKindCount; ++k) kinds.push_back(static_cast<NativeFxKind>(k));
  return kinds;
}

// A node built from `params` (defaults for the rest), enabled.
inline std::unique_ptr<FxNode> make_node(NativeFxKind kind, std::vector<FxParam> params = {},
                                         std::uint32_t rate = kRate, std::uint16_t channels = 2) {
  NativeFxSpec spec{"slot", std::move(params), true, kind};
  auto node = spec.build_node(rate, channels);
  EXPECT_TRUE(node.has_value());
  return std::move(*node);
}

// Parameters that keep each kind audible (the pitch shifter's default changes nothing).
inline std::vector<FxParam> audible_params(NativeFxKind kind) {
  if (kind == NativeFxKind::PitchShift) return {{0, 5.0f}};
  return {};
}

// Interleaved `frames` frames of a sine on every channel.
inline std::vector<float> sine(double hz, std::size_t frames, std::uint16_t channels = 2, float amplitude = 0.5f,
                               std::uint32_t rate = kRate) {
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const float v = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(f) / rate));
    for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = v;
  }
  return out;
}

// Deterministic white noise in ±amplitude, different on every channel.
inline std::vector<float> noise(std::size_t frames, std::uint16_t channels = 2, float amplitude = 0.5f,
                                std::uint32_t seed = 1) {
  std::vector<float> out(frames * channels);
  std::uint32_t state = seed;
  for (auto& v : out) {
    state = state * 1664525u + 1013904223u;
    v = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  return out;
}

inline std::vector<float> impulse(std::size_t frames, std::uint16_t channels = 2, float amplitude = 1.0f) {
  std::vector<float> out(frames * channels, 0.0f);
  for (std::size_t c = 0; c < channels; ++c) out[c] = amplitude;
  return out;
}

// Runs `signal` through `node` in blocks of `block_frames`; every block must succeed.
inline void run(FxNode& node, std::vector<float>& signal, std::uint16_t channels = 2, std::size_t block_frames = 512) {
  const std::size_t step = block_frames * channels;
  for (std::size_t i = 0; i < signal.size(); i += step) {
    const std::size_t n = std::min(step, signal.size() - i);
    const auto result = node.process_interleaved(std::span<float>(signal).subspan(i, n));
    ASSERT_TRUE(result.has_value()) << node.name() << ": " << result.error();
  }
}

// One channel of an interleaved signal, frames [first, first + count).
inline std::vector<float> channel_of(const std::vector<float>& signal, std::uint16_t channels, std::size_t channel,
                                     std::size_t first = 0, std::size_t count = SIZE_MAX) {
  std::vector<float> out;
  for (std::size_t f = first; f < signal.size() / channels && out.size() < count; ++f) {
    out.push_back(signal[f * channels + channel]);
  }
  return out;
}

// The frequency of a roughly periodic signal from its rising zero crossings, each placed
// by linear interpolation.
inline double zero_crossing_frequency(const std::vector<float>& x, std::uint32_t rate = kRate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double at = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * double(rate) / (last - first);
}

// The amplitude of the component at `hz` (Goertzel over the whole signal).
inline double amplitude_at(const std::vector<float>& x, double hz, std::uint32_t rate = kRate) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  double re = 0.0, im = 0.0;
  for (std::size_t n = 0; n < x.size(); ++n) {
    re += x[n] * std::cos(w * double(n));
    im -= x[n] * std::sin(w * double(n));
  }
  return 2.0 * std::hypot(re, im) / double(x.size());
}

inline double rms(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += double(v) * v;
  return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

inline bool bitwise_equal(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace quillmar::native_fx::testing
