#pragma once
// A sound converted to another sample rate as a 24-bit WAV, every channel kept, with
// exactly round(target rate × frames ÷ source rate) frames. Native WAV files are read in
// blocks; other files are decoded twice (count, then convert) so memory stays bounded;
// only when that fails is the whole file decoded into memory. The converter is libsoxr at
// its very-high-quality setting.
#include <cstdint>
#include <filesystem>

#include "core/base/result.h"

namespace quillmar::audio_convert {

struct ResamplePlan {
  std::uint64_t channels = 0;
  std::uint64_t input_frames = 0;
  std::uint64_t output_frames = 0;
  std::uint64_t output_samples = 0;  // channels × output frames
  bool same_rate = false;
  bool operator==(const ResamplePlan&) const = default;
};

// "源音频采样率无效。", "源音频声道数无效。", "音频文件没有可重采样的采样数据。", and the
// memory text when channels × output frames passes 64 bits.
Result<ResamplePlan> resample_plan_for_shape(std::uint32_t input_rate, std::uint16_t channels,
                                             std::uint64_t input_frames, std::uint32_t output_rate);

// round(output rate × frames ÷ input rate), halves away from zero, saturated at 64 bits.
std::uint64_t resampled_frame_count(std::uint32_t input_rate, std::uint64_t input_frames, std::uint32_t output_rate);

// The routes a render takes: by default the native reader where it applies, else the
// decoder's two passes, falling back to a whole decode when those fail (reporting the
// first failure when both do). Naming a route runs only that one, so each can be checked.
enum class ResampleRoute : std::uint8_t { Automatic, DecoderStream, InMemory };

Result<void> create_resampled_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                  std::uint32_t target_sample_rate, ResampleRoute route = ResampleRoute::Automatic);

}  // namespace quillmar::audio_convert
