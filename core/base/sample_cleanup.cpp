/*
 * Three in-place passes over a block of samples, each of which tests one sample at a time and
 * counts those it overwrites.
 */
#include "core/base/sample_cleanup.h"

#include <cmath>

namespace quillmar::sample_cleanup {

std::size_t zero_non_finite(std::span<float> block) {
  std::size_t count = 0;
  for (float& x : block) {
    if (!std::isfinite(x)) {
      x = 0.0f;
      ++count;
    }
  }
  return count;
}

std::size_t hold_input_samples(std::span<float> block) {
  std::size_t count = 0;
  for (float& x : block) {
    // One comparison in the common case; a NaN fails it too.
    if (!(std::fabs(x) <= kChainInputLimit)) {
      // An infinity becomes 0, not the limit; 100 becomes 64 and -100 becomes -64.
      x = std::isfinite(x) ? std::copysign(kChainInputLimit, x) : 0.0f;
      ++count;
    }
  }
  return count;
}

std::size_t zero_runaway_samples(std::span<float> block) {
  std::size_t count = 0;
  for (float& x : block) {
    // Negated so that NaN, which fails every ordered comparison, is zeroed too.
    if (!(std::fabs(x) <= kNodeOutputLimit)) {
      x = 0.0f;
      ++count;
    }
  }
  return count;
}

}  // namespace quillmar::sample_cleanup
