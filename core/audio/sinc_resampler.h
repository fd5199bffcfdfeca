#pragma once
// A windowed-sinc sample-rate converter that hands out a fixed number of output frames per
// call and asks beforehand how many input frames that call needs, so a caller can feed it
// from any source (forwards, backwards, a ring). 256 taps of a squared-Blackman-windowed
// sinc cut at 0.9629916 of Nyquist, tabulated at 256 points per tap and read with cubic
// interpolation. The ratio (output rate ÷ input rate) may change between calls within
// `max_ratio_change` of the ratio it was made with. The output is aligned with the input:
// output frame j sits at input position j ÷ ratio (no delay to drop).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/result.h"

namespace quillmar::audio_convert {

class SincResampler {
 public:
  static constexpr std::size_t kTaps = 256;
  static constexpr std::size_t kPointsPerTap = 256;
  static constexpr float kCutoff = 0.9629916f;

  // A ratio that is not finite and positive, zero channels or zero chunk frames fail.
  static Result<SincResampler> create(double ratio, double max_ratio_change, std::uint16_t channels,
                                      std::size_t chunk_frames);

  // From the next call on; refused outside the allowed change.
  Result<void> set_ratio(double ratio);
  double ratio() const { return ratio_; }
  std::size_t chunk_frames() const { return chunk_frames_; }
  std::uint16_t channels() const { return channels_; }

  // Input frames the next `process` takes.
  std::size_t input_frames_needed() const;
  // `input` holds exactly `input_frames_needed()` interleaved frames; `output` receives
  // `chunk_frames()` interleaved frames.
  Result<void> process(std::span<const float> input, std::span<float> output);
  // Back to the state just after creation, ratio kept.
  void reset();

 private:
  SincResampler() = default;
  float kernel(double distance) const;

  std::vector<float> table_;     // the window·sinc at u = i / kPointsPerTap, u ∈ [0, kTaps/2]
  std::vector<float> history_;   // interleaved input from absolute frame `first_`
  std::int64_t first_ = 0;       // absolute input frame of history_[0]
  double position_ = 0.0;        // absolute input position of the next output frame
  double ratio_ = 1.0;
  double base_ratio_ = 1.0;
  double max_change_ = 1.0;
  std::size_t chunk_frames_ = 0;
  std::uint16_t channels_ = 0;
};

}  // namespace quillmar::audio_convert
