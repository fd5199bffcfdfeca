#pragma once
// The sine of a phase given in cycles, by a polynomial: within 1e-7 of the library's sine,
// a fraction of its cost, for the engines' many oscillating particles and grain windows.
#include <numbers>

namespace quillmar::instruments {

// sin(2π × phase) for a phase in [0, 1).
[[gnu::always_inline]] inline float sin_cycle(float phase) {
  float x = phase > 0.5f ? phase - 1.0f : phase;  // −0.5 … 0.5
  if (x > 0.25f) {
    x = 0.5f - x;
  } else if (x < -0.25f) {
    x = -0.5f - x;
  }
  const float y = 2.0f * std::numbers::pi_v<float> * x;  // −π/2 … π/2
  const float y2 = y * y;
  return y * (1.0f + y2 * (-1.0f / 6.0f + y2 * (1.0f / 120.0f + y2 * (-1.0f / 5040.0f +
                                                                       y2 * (1.0f / 362880.0f + y2 * (-1.0f / 39916800.0f))))));
}

// Four or eight phases at once, each in [0, 1), lane by lane the same steps as sin_cycle.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
using Int8 = int __attribute__((vector_size(32)));
// (By reference: eight-lane values passed by value would change the baseline build's ABI.)
// The polynomial of sin(2π × x) for x already folded into [−0.25, 0.25].
template <typename Floats>
[[gnu::always_inline]] inline void sin_folded_lanes(const Floats& x, Floats& sine) {
  const Floats y = 2.0f * std::numbers::pi_v<float> * x;
  const Floats y2 = y * y;
  sine = y * (1.0f + y2 * (-1.0f / 6.0f + y2 * (1.0f / 120.0f + y2 * (-1.0f / 5040.0f +
                                                                       y2 * (1.0f / 362880.0f + y2 * (-1.0f / 39916800.0f))))));
}
template <typename Floats>
[[gnu::always_inline]] inline void sin_cycle_lanes(const Floats& phase, Floats& sine) {
  const Floats half = phase > 0.5f ? phase - 1.0f : phase;
  const Floats x = half > 0.25f ? 0.5f - half : (half < -0.25f ? -0.5f - half : half);
  sin_folded_lanes(x, sine);
}
// The same for phases known to lie in [0, 1], folded by a minimum and a maximum instead
// of selections: x = min(phase, max(0.5 − phase, phase − 1)) picks what the steps above
// pick, and every subtraction of either fold is exact, so both give the same sine.
template <typename Floats>
[[gnu::always_inline]] inline void sin_unit_cycle_lanes(const Floats& phase, Floats& sine) {
  const Floats down = 0.5f - phase;
  const Floats wrapped = phase - 1.0f;
  const Floats folded = down > wrapped ? down : wrapped;
  sin_folded_lanes(phase < folded ? phase : folded, sine);
}
[[gnu::always_inline]] inline Float4 sin_cycle4(Float4 phase) {
  Float4 sine;
  sin_cycle_lanes(phase, sine);
  return sine;
}

}  // namespace quillmar::instruments
