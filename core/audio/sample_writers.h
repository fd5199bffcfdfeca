#pragma once
// The sample-level writers behind the renders: each takes one block of interleaved float
// samples and writes 24-bit samples into an open writer, choosing channels, mixing them
// down, decoding mid/side or fading a region on the way; and the channel-list rules that
// decide which source channels a render uses. Channel indices are zero-based; messages
// name them one-based ("CH1"). Only whole frames of a block are used.
#include <cstdint>
#include <span>
#include <vector>

#include "core/audio/wav_writer.h"
#include "core/base/result.h"

namespace quillmar::audio_convert {

using ChannelList = std::vector<std::uint64_t>;

// Distinct indices below the channel count in the order of their first appearance:
// "音频文件声道数无效。", "没有选择要导入的音频通道。", "选择的 CH{} 超出源文件声道数（{}）。",
// "选中的通道数量过多，无法写入 WAV。".
Result<ChannelList> normalized_channel_indices(std::span<const std::uint64_t> requested, std::uint16_t channel_count);
// As above; an empty request means every channel in order.
Result<ChannelList> normalized_downmix_channel_indices(std::span<const std::uint64_t> requested,
                                                       std::uint16_t channel_count);
// The downmix list; exactly two channels is refused (neither dual mono nor a 3+ mix).
Result<ChannelList> normalized_stereo_downmix_channel_indices(std::span<const std::uint64_t> requested,
                                                              std::uint16_t channel_count);
// The downmix list; it must hold exactly two channels, Mid first and Side second.
Result<ChannelList> normalized_ms_decode_channel_indices(std::span<const std::uint64_t> requested,
                                                         std::uint16_t channel_count);

// The listed channels' samples unchanged, in list order.
Result<void> write_selected_interleaved_samples(Pcm24WavWriter& writer, std::span<const float> samples,
                                                std::uint16_t channels, const ChannelList& list);
// The mean of the listed channels.
Result<void> write_mono_downmix_interleaved_samples(Pcm24WavWriter& writer, std::span<const float> samples,
                                                    std::uint16_t channels, const ChannelList& list);
// One listed channel: that sample left and right. Three or more: left is the mean of the
// 1st, 3rd, 5th … listed channels, right the mean of the 2nd, 4th ….
Result<void> write_stereo_downmix_interleaved_samples(Pcm24WavWriter& writer, std::span<const float> samples,
                                                      std::uint16_t channels, const ChannelList& list);
// left = (Mid + Side) × √½, right = (Mid − Side) × √½.
Result<void> write_ms_decode_interleaved_samples(Pcm24WavWriter& writer, std::span<const float> samples,
                                                 std::uint16_t channels, const ChannelList& list);

// The gain of the frame at region position `position` of a region of `region_frames`
// frames with the given fades (in frames): the smaller of the fade-in and fade-out gains
// that apply, linear or sin(x·π/2), limited to 0…1.
float region_fade_gain(std::uint64_t position, std::uint64_t region_frames, std::uint64_t fade_in_frames,
                       std::uint64_t fade_out_frames, bool equal_power);
// Every whole frame of the block times its fade gain; `first_position` is the region
// position of the block's first frame.
Result<void> write_region_interleaved_samples(Pcm24WavWriter& writer, std::span<const float> samples,
                                              std::uint16_t channels, std::uint64_t first_position,
                                              std::uint64_t region_frames, std::uint64_t fade_in_frames,
                                              std::uint64_t fade_out_frames, bool equal_power);

struct SampleShape {
  std::uint64_t channels = 0;
  std::uint64_t frames = 0;
  bool operator==(const SampleShape&) const = default;
};
// The shape check before an in-memory render: "源音频采样率无效。", "源音频声道数无效。",
// "音频文件没有可处理的采样数据。", "音频采样数据长度和声道数不匹配。".
Result<SampleShape> validate_decoded_sample_parts(std::uint64_t sample_count, std::uint32_t sample_rate,
                                                  std::uint16_t channels);

}  // namespace quillmar::audio_convert
