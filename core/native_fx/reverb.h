#pragma once
// The algorithmic reverb: the channels summed to one signal, a pre-delay, tapped early
// reflections, four diffusers and an eight-line feedback delay network with damping,
// decay gains from the reverb time and slow modulation of the line lengths.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/native_fx/fx_node.h"

namespace quillmar::native_fx {

namespace reverb {

// A one-lane circular line read with the 4-point cubic.
class DelayLine {
 public:
  DelayLine() = default;
  // Room for delays up to `longest` samples.
  explicit DelayLine(float longest);

  void write(float value) {
    buffer_[write_] = value;
    if (++write_ == buffer_.size()) write_ = 0;
  }
  // `delay` (clamped to 1 … length − 3) samples behind the write position.
  float read(float delay) const;
  void clear();
  std::size_t length() const { return buffer_.size(); }

 private:
  std::vector<float> buffer_;
  std::size_t write_ = 0;
};

struct InputDiffuser {
  DelayLine line;
  float delay = 0.0f;
};

struct FdnLine {
  DelayLine line;
  float base = 0.0f;
  float lfo_phase = 0.0f;
  float lfo_step = 0.0f;
  float damping_state = 0.0f;
};

}  // namespace reverb

class Reverb final : public NodeBase {
 public:
  Reverb(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

  // The network's per-pass gain of line `l` at the present reverb time.
  float decay_gain(std::size_t line) const;

 private:
  void build_lines();
  float predelay_target() const;

  reverb::DelayLine predelay_line_;
  reverb::DelayLine early_line_;
  std::array<reverb::InputDiffuser, 4> diffusers_;
  std::array<reverb::FdnLine, 8> network_;
  std::array<float, 6> left_taps_{};
  std::array<float, 6> right_taps_{};
  float predelay_ = 0.0f;
};

}  // namespace quillmar::native_fx
