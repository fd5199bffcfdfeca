/*
 * Builds a channel's four filters at twice the base rate, so 48 kHz gives 96 kHz sections cut at
 * 21.6 kHz.
 */
#include "core/native_fx/oversample.h"

#include <algorithm>

namespace quillmar::native_fx::oversample {

void Stage::configure(std::uint32_t sample_rate) {
  const std::uint32_t rate = std::max<std::uint32_t>(sample_rate, 1);
  for (auto& f : filters_) {
    f = Biquad(2 * rate);
    f.set(BiquadType::LowPass, 0.45f * static_cast<float>(rate), 0.707f, 0.0f);
  }
}

}  // namespace quillmar::native_fx::oversample
