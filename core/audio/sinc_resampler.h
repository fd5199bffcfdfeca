#pragma once
// A windowed-sinc sample-rate converter that hands out a fixed number of output frames per
// call and asks beforehand how many input frames that call needs, so a caller can feed it
// from any source (forwards, backwards, a ring). 256 taps of a squared-Blackman-windowed
// sinc cut at 0.9629916 of Nyquist, tabulated at 256 points per tap and read with cubic
// interpolation. The ratio (output rate ÷ input rate) may change within `max_ratio_change`
// of the ratio it was made with, at once or gliding across the next call. Away from the
// made-with ratio, a kernel narrower than the input's (a lower output rate) is cut a
// twelfth of an octave step low at most, and a glide uses the narrower end's kernel
// throughout, so rows of taps made once serve a ratio that keeps moving. The output is
// aligned with the input: output frame j sits at input position j ÷ ratio (no delay to
// drop).
//
// After `create`, no call allocates: the history and the scratch are sized for the largest
// chunk at the lowest allowed ratio, so the converter can run on the audio thread.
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
  // `chunk_frames` is also the largest chunk `set_chunk_frames` accepts.
  static Result<SincResampler> create(double ratio, double max_ratio_change, std::uint16_t channels,
                                      std::size_t chunk_frames);

  // From the next call on, at once; refused outside the allowed change.
  Result<void> set_ratio(double ratio);
  // The ratio the next call glides to: its output frames step from the current ratio to
  // this one, and it is the current ratio afterwards. Refused outside the allowed change.
  Result<void> set_target_ratio(double ratio);
  // Output frames of the next calls, 1 … the chunk the converter was made with.
  Result<void> set_chunk_frames(std::size_t frames);

  double ratio() const { return ratio_; }
  double target_ratio() const { return target_; }
  std::size_t chunk_frames() const { return chunk_frames_; }
  std::size_t max_chunk_frames() const { return max_chunk_frames_; }
  std::uint16_t channels() const { return channels_; }

  // Input frames the next `process` takes.
  std::size_t input_frames_needed() const;
  // `input` holds exactly `input_frames_needed()` interleaved frames; `output` receives
  // `chunk_frames()` interleaved frames.
  Result<void> process(std::span<const float> input, std::span<float> output);
  // Back to the state just after creation: history cleared, the ratio it was made with.
  void reset();

 private:
  SincResampler() = default;
  struct Span {
    double last;  // input position of the chunk's last output frame
    double reach; // widest kernel half-width over the chunk, in input frames
  };
  Span chunk_span() const;
  Result<void> check_ratio(double ratio) const;
  void render_table(double position, std::size_t j, float* out);
  bool render_cached(double position, std::size_t j, float* out);
  // One output frame from `count` combined taps over the history from index `base`.
  void apply(const float* taps, std::size_t base, std::size_t count, float* frame) const;
  void use_step(double step);
  // The tabulated kernel at `u` table points from its centre, cubic between points.
  float table_kernel(double u) const;
  // Phase rows (and an empty phase cache) for a kernel of `scale`; `kernel` gives the
  // scaled kernel at a distance in input frames.
  template <typename Kernel>
  void make_phase_rows(double scale, Kernel kernel);
  // Whether rows serve a steady chunk at `scale`, making them when they fit the room kept
  // for them.
  bool use_rows_for(double scale);
  // The kernel scale rows are made for: the made-with one itself, else `scale` rounded down
  // to a twelfth of an octave, so a ratio that keeps moving (a dragged speed) makes new
  // rows only when it crosses a step, at a cut-off at most 6 % lower.
  double rows_scale(double scale) const;
  // The scale of the widest kernel any allowed ratio uses.
  double lowest_scale() const;
  void render_direct(double position, double scale, std::size_t j, float* out);

  std::vector<float> table_;     // the window·sinc at u = i / kPointsPerTap, u ∈ [0, kTaps/2]
  // The kernel at the made-with ratio laid out by phase: row r holds, for each tap, the
  // kernel at input distance (r / kPointsPerTap − tap offset); rows −1 … kPointsPerTap + 1
  // let one set of cubic weights per output frame serve every tap.
  std::vector<float> phases_;    // room kept for the widest rows that fit; never grown later
  std::size_t phase_taps_ = 0;   // taps per row; 0 when the rows would be too large
  std::size_t phase_half_ = 0;   // taps before the output position in each row
  double phase_scale_ = 1.0;     // the kernel scale the rows were made for
  std::vector<float> weights_;   // one output frame's combined taps
  // Combined taps by output phase, for steps between output frames that are fractions with
  // a small denominator (ratios such as 2, 1/2 or 3/4): each phase is combined only once.
  std::vector<float> phase_cache_;     // cache_slots_ rows of phase_taps_
  std::vector<std::uint8_t> cached_;   // whether each row is filled
  std::size_t cache_slots_ = 0;
  std::size_t cache_period_ = 0;       // the step's denominator; 0 when it has no small one
  double cache_step_ = 0.0;            // the step cache_period_ belongs to
  std::vector<float> history_;   // planar: channel c at c × capacity_, from absolute frame first_
  std::size_t capacity_ = 0;
  std::size_t held_ = 0;         // frames held per channel
  std::int64_t first_ = 0;       // absolute input frame of each channel's first held frame
  double position_ = 0.0;        // absolute input position of the next output frame
  double ratio_ = 1.0;
  double target_ = 1.0;
  double base_ratio_ = 1.0;
  double max_change_ = 1.0;
  std::size_t chunk_frames_ = 0;
  std::size_t max_chunk_frames_ = 0;
  std::uint16_t channels_ = 0;
};

}  // namespace quillmar::audio_convert
