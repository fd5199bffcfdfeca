#pragma once
// The algorithmic reverb: the channels summed to one signal, a pre-delay, tapped early
// reflections, four diffusers and an eight-line feedback delay network with damping,
// decay gains from the reverb time and slow modulation of the line lengths.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/native_fx/delay_line.h"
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
  float read(float delay) const { return read_clamped(clamp_delay(delay)); }
  // `delay` as `read` clamps it.
  double clamp_delay(float delay) const {
    const double d = std::clamp(static_cast<double>(delay), 1.0, static_cast<double>(buffer_.size() - 3));
    return std::isfinite(d) ? d : 1.0;
  }
  // `read` of a delay `clamp_delay` gave. Such a delay lies within the line, so the read
  // position needs no remainder and no finiteness check.
  float read_clamped(double delay) const {
    const std::size_t n = buffer_.size();
    double r = static_cast<double>(write_) - delay;
    if (r < 0) r += static_cast<double>(n);
    return cubic_read(buffer_.data(), n, 1, 0, std::min(r, static_cast<double>(n - 1)));
  }

  // A delay that holds still, taken apart once: its whole frames (rounded up) and the
  // fraction of a frame the cubic is read at. Exact: the difference of a whole number and a
  // clamped delay has no rounding, so `read_fixed` gives the bits `read_clamped` gives.
  struct FixedTap {
    std::size_t whole = 1;
    float t = 0.0f;
  };
  FixedTap fixed_tap(float delay) const {
    const double d = clamp_delay(delay);
    const double whole = std::ceil(d);
    return {static_cast<std::size_t>(whole), static_cast<float>(whole - d)};
  }
  float read_fixed(FixedTap tap) const {
    const std::size_t n = buffer_.size();
    std::size_t i = 0;
    float t = tap.t;
    if (write_ >= tap.whole) {
      i = write_ - tap.whole;
    } else if (t != 0.0f && write_ + 1 == tap.whole) {
      // Less than a frame behind the start: `read_clamped` stops at the last frame.
      i = n - 1;
      t = 0.0f;
    } else {
      i = write_ + n - tap.whole;
    }
    const std::size_t before = i == 0 ? n - 1 : i - 1;
    const std::size_t next = i + 1 == n ? 0 : i + 1;
    const std::size_t after = next + 1 == n ? 0 : next + 1;
    return catmull_rom(buffer_[before], buffer_[i], buffer_[next], buffer_[after], t);
  }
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
