#pragma once
// The effects that run on a moving delay line: echo, Doppler fly-by, flanger, vibrato.
#include <cstdint>
#include <span>
#include <vector>

#include "core/native_fx/delay_line.h"
#include "core/native_fx/fx_node.h"

namespace quillmar::native_fx {

// An echo of up to 2 s whose repeats are low-passed by the tone and can cross between
// the first two channels (ping-pong).
class Delay final : public NodeBase {
 public:
  Delay(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

  // Channel `channel` `delay` samples behind the write position.
  float delayed_sample(std::size_t channel, float delay) const { return line_.read_clamped(channel, delay); }

 private:
  float target_delay() const;

  InterleavedDelayLine line_;
  float delay_ = 1.0f;
  float tone_state_[2] = {0.0f, 0.0f};
};

// A source flying past the listener along a straight 60 m path: delay from the
// distance (pitch bend), level, panning and air damping from the geometry.
class Doppler final : public NodeBase {
 public:
  Doppler(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

  double path_angle() const { return theta_; }

 private:
  InterleavedDelayLine line_;
  double theta_ = 0.0;
  // The angle's sine and cosine, turned on frame by frame; taken afresh from `theta_`
  // whenever `turned_frames_` is 0. Kept across blocks, so the output does not depend on
  // how the sound is cut into blocks.
  double sin_theta_ = 0.0;
  double cos_theta_ = 1.0;
  std::uint32_t turned_frames_ = 0;
  float damping_state_[2] = {0.0f, 0.0f};
};

class Flanger final : public NodeBase {
 public:
  Flanger(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

 private:
  InterleavedDelayLine line_;
  double phase_ = 0.0;
  std::vector<float> feedback_state_;
};

// A sine-modulated delay around 3 ms, wet only.
class Vibrato final : public NodeBase {
 public:
  Vibrato(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

 private:
  InterleavedDelayLine line_;
  double phase_ = 0.0;
};

}  // namespace quillmar::native_fx
