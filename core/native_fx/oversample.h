#pragma once
// The 2× oversampler of the waveshaping effects: zero-stuffing and decimation through
// fourth-order low-passes at 0.45 × the base rate. Its group delay is not compensated.
#include <array>
#include <cstdint>
#include <utility>

#include "core/native_fx/biquad.h"

namespace quillmar::native_fx::oversample {

// One channel: two sections for upsampling, two for downsampling.
class Stage {
 public:
  void configure(std::uint32_t sample_rate);
  // x and a zero through the upsampling filters, each scaled by 2.
  std::pair<float, float> upsample(float x) {
    const float first = filters_[1].filter(filters_[0].filter(x)) * 2.0f;
    const float second = filters_[1].filter(filters_[0].filter(0.0f)) * 2.0f;
    return {first, second};
  }
  // The filtered first sample; the second only advances the filters.
  float downsample(float w0, float w1) {
    const float out = filters_[3].filter(filters_[2].filter(w0));
    filters_[3].filter(filters_[2].filter(w1));
    return out;
  }
  void reset() {
    for (auto& f : filters_) f.snap_and_clear();
  }

 private:
  std::array<Biquad, 4> filters_;
};

class Oversampler2x {
 public:
  void configure(std::uint32_t sample_rate) {
    for (auto& s : stages) s.configure(sample_rate);
  }
  void reset() {
    for (auto& s : stages) s.reset();
  }

  std::array<Stage, 2> stages;
};

}  // namespace quillmar::native_fx::oversample
