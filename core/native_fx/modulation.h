#pragma once
// The effects that modulate amplitude or phase without a delay line: chopper, phaser and
// ring modulator.
#include <cstdint>
#include <span>
#include <vector>

#include "core/native_fx/fx_node.h"

namespace quillmar::native_fx {

// A rhythmic gate whose waveform morphs from sine through triangle and soft square to a
// falling ramp; one gain for all channels, smoothed against clicks.
class Chopper final : public NodeBase {
 public:
  Chopper(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

 private:
  double phase_ = 0.0;
  float gain_ = 1.0f;
};

// The chopper's waveform at cycle position p (0 … 1) for a shape of 0 … 1.
float chopper_waveform(float p, float shape);

// Six swept first-order allpass stages per channel with feedback from the last stage.
class Phaser final : public NodeBase {
 public:
  Phaser(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

 private:
  struct AllpassStage {
    float coefficient = 0.0f;
    float state = 0.0f;
  };
  static constexpr std::size_t kStages = 6;

  std::vector<AllpassStage> stages_;
  std::vector<float> feedback_;
  double phase_ = 0.0;
};

// Multiplies by a sine carrier (the second channel by its cosine).
class RingMod final : public NodeBase {
 public:
  RingMod(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

 private:
  double phase_ = 0.0;
};

}  // namespace quillmar::native_fx
