#pragma once
// The effects that change level: gain, stereo balance, compressor, limiter, transient
// shaper and bass enhancer.
#include <cstdint>
#include <span>
#include <vector>

#include "core/native_fx/fx_node.h"

namespace quillmar::native_fx {

// A linear gain with an 8 ms glide. Never fails: a block of partial frames is scaled
// sample by sample.
class Gain final : public NodeBase {
 public:
  Gain(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;
};

// A linear balance: the side away from the pan loses level, the centre leaves both at unity.
class StereoPan final : public NodeBase {
 public:
  StereoPan(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;
};

// A soft-knee compressor with a 0.8 ms look-ahead (the audio is delayed by it while the
// mix is up) and a dry/wet mix; all channels share one detector.
class Compressor final : public NodeBase {
 public:
  Compressor(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

  std::size_t lookahead_frames() const { return lookahead_; }

 private:
  std::vector<float> ring_;
  std::size_t position_ = 0;
  std::size_t lookahead_ = 1;
  float reduction_db_ = 0.0f;
  float mean_square_ = 0.0f;
};

// The compressor's target gain reduction in dB (0 or negative) for a detector level
// `over` dB above the threshold.
float compressor_target_reduction(float over, float ratio, float knee);

// A look-ahead peak limiter (1.5 ms). The gain follows the peaks with the attack and
// release times; whatever the gain has not caught by the time a frame leaves the
// look-ahead is clipped at the ceiling, so the output never exceeds it.
class Limiter final : public NodeBase {
 public:
  Limiter(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

  std::size_t lookahead_frames() const { return lookahead_; }

 private:
  std::vector<float> ring_;
  std::size_t position_ = 0;
  std::size_t lookahead_ = 4;
  float gain_ = 1.0f;
};

// Emphasises attacks and sustains from a fast and a slow envelope of the linked peak.
class TransientShaper final : public NodeBase {
 public:
  TransientShaper(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

 private:
  float fast_ = 0.0f;
  float slow_ = 0.0f;
  float follower_ = 0.0f;
};

// Adds odd and even harmonics of the band below the frequency.
class BassEnhancer final : public NodeBase {
 public:
  BassEnhancer(std::uint32_t sample_rate, std::uint16_t channels);
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void reset() override;

 private:
  std::vector<float> band_;
  std::vector<float> mean_;
};

}  // namespace quillmar::native_fx
