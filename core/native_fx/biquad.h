#pragma once
// One second-order filter section (cookbook formulas, transposed direct form II) whose
// coefficients glide to new settings, with the magnitude query the effect panel draws
// its filter curves from.
#include <array>
#include <cstdint>

#include "core/native_fx/fx_node.h"

namespace quillmar::native_fx {

enum class BiquadType : std::uint8_t { LowPass, HighPass, BandPass, Notch, AllPass, Peak, LowShelf, HighShelf };

// b0, b1, b2, a1, a2, divided by a0.
struct BiquadCoefficients {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  bool operator==(const BiquadCoefficients&) const = default;
};

// The normalised coefficients of a section at `sample_rate` (frequency clamped to
// 1 … 0.45 × rate, Q to 0.1 … 20, gain to ±96 dB; non-finite frequency 1 Hz, Q 0.707).
BiquadCoefficients biquad_coefficients(BiquadType type, float frequency, float q, float gain_db,
                                       std::uint32_t sample_rate);

class Biquad {
 public:
  // The identity section at `sample_rate` (0 counts as 1), smoothing off.
  explicit Biquad(std::uint32_t sample_rate = 1);

  // New target coefficients; with smoothing off they act at once. The state is kept.
  void set(BiquadType type, float frequency, float q, float gain_db);
  // The response of the current coefficients in dB, clamped to ±120.
  float magnitude_db_at(float frequency) const;

  void set_smoothing(bool on, float coefficient) {
    smoothing_ = on;
    smoothing_coefficient_ = coefficient;
  }
  // Current ← target and a clear state.
  void snap_and_clear() {
    current_ = target_;
    z1_ = z2_ = 0.0f;
  }
  void snap() { current_ = target_; }
  void clear_state() { z1_ = z2_ = 0.0f; }
  // Takes `other`'s current and target coefficients, keeping this section's state.
  void copy_coefficients(const Biquad& other) {
    current_ = other.current_;
    target_ = other.target_;
  }

  // One smoothing step (when on), then one sample through the filter.
  float process(float x) {
    if (smoothing_) {
      const float k = smoothing_coefficient_;
      glide(current_.b0, target_.b0, k);
      glide(current_.b1, target_.b1, k);
      glide(current_.b2, target_.b2, k);
      glide(current_.a1, target_.a1, k);
      glide(current_.a2, target_.a2, k);
    }
    return filter(x);
  }
  // One sample with the current coefficients, no smoothing step.
  float filter(float x) {
    const auto& c = current_;
    const float y = c.b0 * x + z1_;
    z1_ = flush_subnormal(c.b1 * x - c.a1 * y + z2_);
    z2_ = flush_subnormal(c.b2 * x - c.a2 * y);
    return y;
  }

  const BiquadCoefficients& coefficients() const { return current_; }
  const BiquadCoefficients& target_coefficients() const { return target_; }
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  // One smoothing step that arrives rather than stalling a rounding short.
  static void glide(float& current, float target, float k) {
    const float next = current + (target - current) * k;
    current = next == current ? target : next;
  }

  BiquadCoefficients current_;
  BiquadCoefficients target_;
  float z1_ = 0.0f;
  float z2_ = 0.0f;
  std::uint32_t sample_rate_;
  float smoothing_coefficient_ = 1.0f;
  bool smoothing_ = false;
};

}  // namespace quillmar::native_fx
