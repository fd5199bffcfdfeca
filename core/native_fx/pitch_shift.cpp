/*
 * Transposes a block by running it through the stretch engine at equal input and output length
 * into a scratch buffer, then copying the flushed result back over the block. Parameter 0 holds
 * the shift in semitones and is pushed to the engine whenever it is set or the engine is rebuilt,
 * so the two stay in step.
 */
#include "core/native_fx/pitch_shift.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/native_fx/time_stretch.h"

namespace quillmar::native_fx {

namespace {
constexpr std::string_view kPitchShiftBlockError = "pitch shift block does not match the channel count";
constexpr std::string_view kPitchShiftLimitError = "pitch shift block exceeds the 8192-frame realtime limit";
static_assert(PitchShift::kMaxBlockFrames == 8192, "the limit is spelled out in the error text");
}  // namespace

PitchShift::PitchShift(std::uint32_t sample_rate, std::uint16_t channels)
    : NodeBase(NativeFxKind::PitchShift, sample_rate, channels) {
  prepare(sample_rate, channels);
}

PitchShift::~PitchShift() = default;

void PitchShift::prepare(std::uint32_t sample_rate, std::uint16_t channels) {
  store_format(sample_rate, channels);
  const std::uint16_t lanes = std::max<std::uint16_t>(channels_, 1);
  stretcher_ = std::make_unique<time_stretch::Stretcher>(sample_rate_, lanes, kMaxBlockFrames);
  stretcher_->set_transpose_semitones(target(0));
  scratch_.assign(kMaxBlockFrames * lanes, 0.0f);
}

void PitchShift::set_param(std::uint32_t id, float value) {
  if (id != 0) return;
  // The base class takes the value first, so the engine gets what target(0) reports rather than
  // the raw argument.
  NodeBase::set_param(id, value);
  stretcher_->set_transpose_semitones(target(0));
}

void PitchShift::reset() {
  stretcher_->reset();
  std::fill(scratch_.begin(), scratch_.end(), 0.0f);
}

FxResult PitchShift::process_interleaved(std::span<float> block) {
  // A shift near zero skips the engine, which then sees none of this audio.
  if (block.empty() || bypassed_ || std::fabs(target(0)) < kMixEpsilon) return {};
  if (!whole_frames(block.size(), channels_)) return std::unexpected(kPitchShiftBlockError);
  const std::size_t frames = block.size() / channels_;
  // The limit counts frames, so a stereo block may hold 16384 samples.
  if (frames > kMaxBlockFrames) return std::unexpected(kPitchShiftLimitError);
  std::fill_n(scratch_.begin(), block.size(), 0.0f);
  stretcher_->process(block.data(), scratch_.data(), frames);
  // The engine's arithmetic is not ours to flush; its output is, before the next node.
  std::transform(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(block.size()), block.begin(),
                 flush_subnormal);
  return {};
}

}  // namespace quillmar::native_fx
