#pragma once
// Transposition by up to two octaves either way, as long as it comes in: the one effect
// built on the time-stretch engine.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/native_fx/fx_node.h"

namespace quillmar::time_stretch {
class Stretcher;
}

namespace quillmar::native_fx {

class PitchShift final : public NodeBase {
 public:
  // The scratch, and so every block, holds at most this many frames.
  static constexpr std::size_t kMaxBlockFrames = 8192;

  PitchShift(std::uint32_t sample_rate, std::uint16_t channels);
  ~PitchShift() override;
  void prepare(std::uint32_t sample_rate, std::uint16_t channels) override;
  FxResult process_interleaved(std::span<float> block) override;
  void set_param(std::uint32_t id, float value) override;
  void reset() override;

 private:
  std::unique_ptr<time_stretch::Stretcher> stretcher_;
  std::vector<float> scratch_;
};

}  // namespace quillmar::native_fx
