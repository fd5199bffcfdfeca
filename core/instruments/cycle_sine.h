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

// Four phases at once, each in [0, 1).
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));
[[gnu::always_inline]] inline Float4 sin_cycle4(Float4 phase) {
  const Float4 half = phase > 0.5f ? phase - 1.0f : phase;
  const Float4 x = half > 0.25f ? 0.5f - half : (half < -0.25f ? -0.5f - half : half);
  const Float4 y = 2.0f * std::numbers::pi_v<float> * x;
  const Float4 y2 = y * y;
  return y * (1.0f + y2 * (-1.0f / 6.0f + y2 * (1.0f / 120.0f + y2 * (-1.0f / 5040.0f +
                                                                       y2 * (1.0f / 362880.0f + y2 * (-1.0f / 39916800.0f))))));
}

}  // namespace quillmar::instruments
