/*
 * Turns blocks of interleaved floats into output samples, handed one at a time to a WAV writer as
 * a channel selection, a mono or stereo downmix, a mid/side decode or a faded region. The
 * normalising functions come first: they turn a requested channel list into distinct, in-range,
 * zero-based indices, whose order decides the output. The write functions then take that list with
 * each block and check it again against the block's channel count. They keep no state between
 * blocks, so the region writer must be told where its block starts. The first failed write ends
 * the call with its error.
 */
#include "core/audio/sample_writers.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/audio/errors.h"

namespace quillmar::audio_convert {

namespace {

// The float nearest √½.
constexpr float kMidSideScale = 0.70710677f;
constexpr std::string_view kStereoDownmixRefusal =
    "下混为立体声至少需要 3 个源声道，或使用 1 个源声道创建 Dual Mono。";
constexpr std::string_view kMidSideRefusal = "MS 解码需要恰好 2 个声道：第一个为 Mid，第二个为 Side。";

// A trailing partial frame is dropped: 7 samples in 2 channels give 3 frames. Callers rule out
// zero channels first, since this divides by them.
std::size_t whole_frames(std::span<const float> samples, std::uint16_t channels) { return samples.size() / channels; }

// The first listed index at or above the channel count, if any.
std::optional<std::uint64_t> out_of_range(const ChannelList& list, std::uint16_t channels) {
  for (std::uint64_t index : list) {
    if (index >= channels) return index;
  }
  return std::nullopt;
}

// Indices count from 0 but messages count from 1, so index 2 is reported as CH3.
std::string unreadable_channel(std::uint64_t index) { return fmt::format("读取 CH{} 采样失败。", index + 1); }

}  // namespace

// Keeps the order of the request and the first of any duplicates: {2, 0, 2} on a 4-channel source
// becomes {2, 0}. One index out of range refuses the whole request.
Result<ChannelList> normalized_channel_indices(std::span<const std::uint64_t> requested, std::uint16_t channel_count) {
  if (channel_count == 0) return err(std::string(kInvalidChannelCountText));
  if (requested.empty()) return err("没有选择要导入的音频通道。");
  ChannelList kept;
  try {
    // Distinct in-range indices can't outnumber the channels or the request, so the push_back
    // below never reallocates outside this try.
    kept.reserve(std::min<std::size_t>(channel_count, requested.size()));
  } catch (const std::exception&) {
    return err(memory_error("创建通道选择临时缓冲失败：{}"));
  }
  for (std::uint64_t index : requested) {
    if (index >= channel_count) {
      return err(fmt::format("选择的 CH{} 超出源文件声道数（{}）。", index + 1, channel_count));
    }
    if (std::find(kept.begin(), kept.end(), index) == kept.end()) kept.push_back(index);
  }
  if (kept.size() > 65535) return err("选中的通道数量过多，无法写入 WAV。");
  if (kept.empty()) return err("没有选择要导入的音频通道。");
  return kept;
}

// Here an empty request means all channels in source order, where normalized_channel_indices
// refuses it.
Result<ChannelList> normalized_downmix_channel_indices(std::span<const std::uint64_t> requested,
                                                       std::uint16_t channel_count) {
  if (channel_count == 0) return err(std::string(kInvalidChannelCountText));
  if (!requested.empty()) return normalized_channel_indices(requested, channel_count);
  ChannelList all;
  try {
    all.reserve(channel_count);
  } catch (const std::exception&) {
    return err(memory_error("创建单声道合并临时缓冲失败：{}"));
  }
  for (std::uint64_t index = 0; index < channel_count; ++index) all.push_back(index);
  return all;
}

Result<ChannelList> normalized_stereo_downmix_channel_indices(std::span<const std::uint64_t> requested,
                                                              std::uint16_t channel_count) {
  auto list = normalized_downmix_channel_indices(requested, channel_count);
  // Counted after duplicates are removed: {1, 1} shrinks to one channel and passes, while an empty
  // request on a two-channel source expands to two and is refused.
  if (list && list->size() == 2) return err(std::string(kStereoDownmixRefusal));
  return list;
}

Result<ChannelList> normalized_ms_decode_channel_indices(std::span<const std::uint64_t> requested,
                                                         std::uint16_t channel_count) {
  auto list = normalized_downmix_channel_indices(requested, channel_count);
  // List order assigns the roles: an empty request on a two-channel source gives {0, 1}, so
  // channel 0 is Mid, and {1, 0} swaps them.
  if (list && list->size() != 2) return err(std::string(kMidSideRefusal));
  return list;
}

Result<void> write_selected_interleaved_samples(Pcm24WavWriter& writer, std::span<const float> samples,
                                                std::uint16_t channels, const ChannelList& list) {
  if (channels == 0) return err(std::string(kInvalidChannelCountText));
  const std::size_t frames = whole_frames(samples, channels);
  // One check per block lets the loop index without bounds tests, and a bad list fails before any
  // sample of the block is written. A block without a whole frame succeeds whatever the list
  // holds.
  if (frames > 0) {
    if (auto bad = out_of_range(list, channels)) return err(unreadable_channel(*bad));
  }
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* in = samples.data() + frame * channels;
    for (std::uint64_t index : list) {
      if (auto wrote = writer.write_sample(in[index]); !wrote) return wrote;
    }
  }
  return ok();
}

Result<void> write_mono_downmix_interleaved_samples(Pcm24WavWriter& writer, std::span<const float> samples,
                                                    std::uint16_t channels, const ChannelList& list) {
  if (channels == 0) return err(std::string(kInvalidChannelCountText));
  if (list.empty()) return err("没有选择要合并的音频通道。");
  const std::size_t frames = whole_frames(samples, channels);
  if (frames > 0) {
    if (auto bad = out_of_range(list, channels)) return err(unreadable_channel(*bad));
  }
  // Averaging rather than summing keeps the mix within the range of its inputs: four channels at
  // 0.8 give 0.8, not 3.2.
  const float scale = 1.0f / static_cast<float>(list.size());
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* in = samples.data() + frame * channels;
    float sum = 0.0f;
    for (std::uint64_t index : list) sum += in[index];
    if (auto wrote = writer.write_sample(sum * scale); !wrote) return wrote;
  }
  return ok();
}

Result<void> write_stereo_downmix_interleaved_samples(Pcm24WavWriter& writer, std::span<const float> samples,
                                                      std::uint16_t channels, const ChannelList& list) {
  if (channels == 0) return err(std::string(kInvalidChannelCountText));
  if (list.empty() || list.size() == 2) return err(std::string(kStereoDownmixRefusal));
  const std::size_t frames = whole_frames(samples, channels);
  if (frames > 0) {
    if (auto bad = out_of_range(list, channels)) return err(unreadable_channel(*bad));
  }
  // Sides alternate by place in the list, not by channel number. Five entries put places 0, 2 and
  // 4 on the left and 1 and 3 on the right, and each side is averaged over its own count so the
  // extra left channel doesn't make it louder.
  const std::size_t left_count = (list.size() + 1) / 2;
  const std::size_t right_count = list.size() / 2;
  const float left_scale = 1.0f / static_cast<float>(left_count);
  // The right side is empty only for a one-entry list, which is copied to both outputs below
  // without scaling; the test avoids dividing by zero.
  const float right_scale = right_count == 0 ? 0.0f : 1.0f / static_cast<float>(right_count);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* in = samples.data() + frame * channels;
    float left = 0.0f;
    float right = 0.0f;
    if (list.size() == 1) {
      left = right = in[list[0]];
    } else {
      for (std::size_t i = 0; i < list.size(); i += 2) left += in[list[i]];
      for (std::size_t i = 1; i < list.size(); i += 2) right += in[list[i]];
      left *= left_scale;
      right *= right_scale;
    }
    if (auto wrote = writer.write_sample(left); !wrote) return wrote;
    if (auto wrote = writer.write_sample(right); !wrote) return wrote;
  }
  return ok();
}

Result<void> write_ms_decode_interleaved_samples(Pcm24WavWriter& writer, std::span<const float> samples,
                                                 std::uint16_t channels, const ChannelList& list) {
  if (channels == 0) return err(std::string(kInvalidChannelCountText));
  if (list.size() != 2) return err(std::string(kMidSideRefusal));
  const std::size_t frames = whole_frames(samples, channels);
  if (frames > 0) {
    if (list[0] >= channels) return err(fmt::format("读取 CH{} Mid 采样失败。", list[0] + 1));
    if (list[1] >= channels) return err(fmt::format("读取 CH{} Side 采样失败。", list[1] + 1));
  }
  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* in = samples.data() + frame * channels;
    const float mid = in[list[0]];
    const float side = in[list[1]];
    // Scaling by √½ preserves energy: Mid 0.6 and Side 0.2 give about 0.566 and 0.283, whose
    // squares again add up to 0.40. Full-scale Mid and Side together reach about 1.414, and
    // nothing here limits that.
    if (auto wrote = writer.write_sample((mid + side) * kMidSideScale); !wrote) return wrote;
    if (auto wrote = writer.write_sample((mid - side) * kMidSideScale); !wrote) return wrote;
  }
  return ok();
}

// Gain of one frame, counted from the start of the region. With a linear fade-in of 4 frames,
// positions 0 to 3 get 0, 0.25, 0.5 and 0.75, and position 4 is the first at full level. A fade
// length of 0 turns that fade off.
float region_fade_gain(std::uint64_t position, std::uint64_t region_frames, std::uint64_t fade_in_frames,
                       std::uint64_t fade_out_frames, bool equal_power) {
  // Maps fade progress to gain: halfway is 0.5 on the linear curve and about 0.707 on the
  // equal-power quarter sine.
  auto shape = [equal_power](double x) {
    x = std::clamp(x, 0.0, 1.0);
    return equal_power ? std::min(std::sin(x * std::numbers::pi / 2.0), 1.0) : x;
  };
  double gain = 1.0;
  bool faded = false;
  if (position < fade_in_frames) {
    gain = shape(static_cast<double>(position) / static_cast<double>(fade_in_frames));
    faded = true;
  }
  // A fade-out longer than the region starts at frame 0 instead of wrapping below zero. Its slope
  // still follows the full fade length, so 3 frames with a 10-frame fade begin at 0.2.
  const std::uint64_t fade_out_start = region_frames > fade_out_frames ? region_frames - fade_out_frames : 0;
  if (fade_out_frames > 0 && position >= fade_out_start) {
    // Frames still to come after this one, so the region's last frame is exactly silent: in 10
    // frames with a linear 4-frame fade-out, positions 6 to 9 get 0.75, 0.5, 0.25 and 0.
    const std::uint64_t left = region_frames > position + 1 ? region_frames - 1 - position : 0;
    const double out_gain = shape(static_cast<double>(left) / static_cast<double>(fade_out_frames));
    // Where the fades overlap the quieter one wins; multiplying them would dip lower than either.
    gain = faded ? std::min(gain, out_gain) : out_gain;
  }
  return static_cast<float>(std::clamp(gain, 0.0, 1.0));
}

// first_position is the block's place in the region, so the caller must advance it by the frames
// already written for a fade to run smoothly across blocks.
Result<void> write_region_interleaved_samples(Pcm24WavWriter& writer, std::span<const float> samples,
                                              std::uint16_t channels, std::uint64_t first_position,
                                              std::uint64_t region_frames, std::uint64_t fade_in_frames,
                                              std::uint64_t fade_out_frames, bool equal_power) {
  if (channels == 0) return err(std::string(kInvalidChannelCountText));
  const std::size_t frames = whole_frames(samples, channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    std::uint64_t position = 0;
    // A wrapped position would land back at the region's start and repeat the fade-in.
    if (__builtin_add_overflow(first_position, static_cast<std::uint64_t>(frame), &position)) {
      return err(memory_error("WAV 选区帧位置过大：{}"));
    }
    // One gain for all channels of a frame keeps their balance through the fade.
    const float gain = region_fade_gain(position, region_frames, fade_in_frames, fade_out_frames, equal_power);
    const float* in = samples.data() + frame * channels;
    for (std::uint16_t c = 0; c < channels; ++c) {
      if (auto wrote = writer.write_sample(in[c] * gain); !wrote) return wrote;
    }
  }
  return ok();
}

Result<SampleShape> validate_decoded_sample_parts(std::uint64_t sample_count, std::uint32_t sample_rate,
                                                  std::uint16_t channels) {
  if (sample_rate == 0) return err("源音频采样率无效。");
  // Must precede the remainder test below, which divides by the channel count.
  if (channels == 0) return err("源音频声道数无效。");
  if (sample_count == 0) return err("音频文件没有可处理的采样数据。");
  // Stricter than the writers, which drop a partial frame: 7 samples in 2 channels are refused
  // here. A returned shape therefore has at least one frame.
  if (sample_count % channels != 0) return err("音频采样数据长度和声道数不匹配。");
  return SampleShape{channels, sample_count / channels};
}

}  // namespace quillmar::audio_convert
