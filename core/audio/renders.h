#pragma once
// File renders that never hold the source whole: a time region with fades, and the four
// channel renders (mono and stereo downmix, mid/side decode, channel subset). A native
// WAV is read in blocks of 1,024 frames (a region render seeks straight to its first
// frame); any other file is decoded packet by packet. Output goes through a temporary
// file that replaces the target only when complete.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::audio_convert {

struct RegionFrameRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  std::uint64_t count = 0;
  bool operator==(const RegionFrameRange&) const = default;
};

// floor(start × rate) … ceil(end × rate) (negative and NaN times as 0), limited to
// `total_frames` with `clamp`: "音频文件采样率无效。", "选区时间范围过大，无法导出。",
// "选区为空，无法导出。请选择更长的时间区域。".
Result<RegionFrameRange> region_frame_range(std::uint32_t sample_rate, bool clamp, std::uint64_t total_frames,
                                            double start_seconds, double end_seconds);

// Fade length in frames: round(rate × ms / 1000) limited to the region; 0 for anything
// that is not a finite positive length.
std::uint64_t fade_length_frames(std::uint32_t sample_rate, double milliseconds, std::uint64_t region_frames);

// "equal-power" in any ASCII case; every other name is linear.
bool is_equal_power_curve(std::string_view name);

// The region start…end (seconds) of the source as a 24-bit WAV at the target, with
// fades in milliseconds.
Result<void> create_region_wav(const std::filesystem::path& source, const std::filesystem::path& target,
                               std::string_view fade_curve, double start_seconds, double end_seconds,
                               double fade_in_ms, double fade_out_ms);

// Channel renders at the source's rate; `channels` are zero-based source indices.
Result<void> create_mono_downmix_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                     std::span<const std::uint64_t> channels);
Result<void> create_stereo_downmix_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                       std::span<const std::uint64_t> channels);
Result<void> create_ms_decode_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                  std::span<const std::uint64_t> channels);
Result<void> create_channel_subset_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                       std::span<const std::uint64_t> channels);
// `target_channels` channels, channel c taking source channel c modulo the source's count
// (a mono file on every channel, a stereo one as L R L R …).
Result<void> create_channel_upmix_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                      std::uint16_t target_channels);

}  // namespace quillmar::audio_convert
