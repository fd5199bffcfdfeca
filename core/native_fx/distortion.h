#pragma once
// The waveshaping effects: distortion and saturation (both oversampled 2× on the first
// two channels), the exciter and the lo-fi downgrade.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/native_fx/biquad.h"
#include "core/native_fx/fx_node.h"
#include "core/native_fx/oversample.h"

namespace quillmar::native_fx {

// The distortion's soft clipper: 1.5u − 0.5u³ inside ±1, ±1 beyond.
inline float clip_curve(float u) {
  if (u <= -1.0f) return -1.0f;
  if (u >= 1.0f) return 1.0f;
  return 1.5f * u - 0.5f * u * u * u;
}

// tanh within 1.1e-7 of the exact value (the library's tanhf: 1.0e-7), with one exp instead of the
// library's expm1 route, which was half of the saturator's time. Near zero the series.
inline float saturation_tanh(float x) {
  const float a = std::fabs(x);
  if (a < 0.0625f) {
    const float x2 = x * x;
    return x * (1.0f + x2 * (-1.0f / 3.0f + x2 * (2.0f / 15.0f)));
  }
  if (!(a < 9.5f)) return std::isnan(x) ? x : std::copysign(1.0f, x);
  return std::copysign(1.0f - 2.0f / (std::exp(2.0f * a) + 1.0f), x);
}

// A 12 Hz high-pass that takes off the offset the asymmetric filtering leaves.
struct DcBlocker {
  float previous_input = 0.0f;
  float previous_output = 0.0f;
  float pole = 0.0f;

  float step(float y) {
    const float out = y - previous_input + pole * previous_output;
    previous_input = flush_subnormal(y);
    previous_output = flush_subnormal(out);
    return out;
  }
  void clear() { previous_input = previous_output = 0.0f; }
};

class Distortion final : public NodeBase {
 public:
  Distortion(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

 private:
  DcBlocker dc_[2];
  float tone_state_[2] = {0.0f, 0.0f};
  oversample::Oversampler2x oversampler_;
};

class Saturator final : public NodeBase {
 public:
  Saturator(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

 private:
  DcBlocker dc_[2];
  oversample::Oversampler2x oversampler_;
};

// Adds saturated highs to the dry signal, which always passes at unity.
class Exciter final : public NodeBase {
 public:
  Exciter(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void set_param(std::uint32_t id, float value) override;
  void reset() override;

 private:
  void set_banks();

  std::vector<Biquad> first_bank_;
  std::vector<Biquad> second_bank_;
};

// Sample-and-hold rate reduction and bit-depth quantisation, between an anti-alias
// pre-filter and an optional post filter. Wet only.
class Downgrade final : public NodeBase {
 public:
  Downgrade(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

 private:
  std::vector<float> held_;
  std::vector<float> pre_state_;
  std::vector<float> post_state_;
  std::uint32_t counter_ = 0;
};

// Rounds to the nearest integer with a value just below a half rounding down.
inline float downgrade_round(float v) { return std::trunc(v + std::copysign(0.49999997f, v)); }

}  // namespace quillmar::native_fx
