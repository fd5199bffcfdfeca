/*
 * Cuts faded regions and makes downmixes, mid/side decodes, channel subsets and upmixes from audio
 * files, each written as a 24-bit WAV block by block. Each public call goes through
 * `render_to_target` and then takes one of two routes: native PCM WAV data is read directly by
 * offset, other input comes from the general decoder. The native route knows rate, channels and
 * length before it begins; the decoded one learns rate and channels from its first usable block
 * and creates its writer only then. The channel renders share both routes and differ only in a
 * small table of functions.
 */
#include "core/audio/renders.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/audio/decoder.h"
#include "core/audio/errors.h"
#include "core/audio/riff_pcm.h"
#include "core/audio/sample_writers.h"
#include "core/audio/wav_writer.h"
#include "core/base/numbers.h"
#include "core/base/text.h"

namespace quillmar::audio_convert {

namespace {

constexpr std::string_view kEmptyRegionText = "选区为空，无法导出。请选择更长的时间区域。";

// seconds × rate as a frame index (floor or ceil), or nothing when it passes 64 bits.
std::optional<std::uint64_t> seconds_to_frame(double seconds, std::uint32_t rate, bool round_up) {
  // NaN and negative times count as the start of the sound.
  if (std::isnan(seconds) || seconds < 0.0) seconds = 0.0;
  double value = seconds * static_cast<double>(rate);
  // The start is floored and the end is ceiled, so a region shorter than a frame still holds one:
  // at 48,000 Hz, 1.00001 s to 1.00002 s gives 48000.48 and 48000.96, hence frames 48000 to 48001.
  value = round_up ? std::ceil(value) : std::floor(value);
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (!std::isfinite(value) || value > kTwoTo64) return std::nullopt;
  // Only exactly 2^64 is left for this line. It is one past the largest integer, and casting it
  // would be undefined.
  if (value >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// ---- Region ----------------------------------------------------------------------------

Result<void> render_native_region(const std::filesystem::path& source, const std::filesystem::path& temp,
                                  const RiffPcmInfo& info, std::string_view curve, double start, double end,
                                  double fade_in_ms, double fade_out_ms) {
  // The length is known from the header, so the range is clamped to it, and an empty region is
  // refused before the folder or the file is made.
  auto range = region_frame_range(info.sample_rate, true, info.frame_count, start, end);
  if (!range) return err(range.error());
  const std::uint64_t fade_in = fade_length_frames(info.sample_rate, fade_in_ms, range->count);
  const std::uint64_t fade_out = fade_length_frames(info.sample_rate, fade_out_ms, range->count);
  const bool equal_power = is_equal_power_curve(curve);
  if (auto folder = create_output_folder(temp); !folder) return folder;
  auto reader = open_riff_pcm_data_reader(source, info.data_offset);
  if (!reader) return err(reader.error());
  // The multiplication is checked because a wrapped offset would seek to a wrong but valid-looking
  // place.
  auto offset = checked_mul(range->start, info.block_align, "WAV 选区位置过大：{}");
  if (!offset) return err(offset.error());
  if (auto moved = reader->seek(info.data_offset + *offset); !moved) {
    return err(fmt::format("定位 WAV 选区失败：{}", moved.error()));
  }
  auto writer = create_pcm24_wav_writer(temp, info.sample_rate, info.channels);
  if (!writer) return err(writer.error());
  // Counts region frames already written. The writer needs it to know where a block stands within
  // the fades, so a fade longer than one block carries on smoothly across the boundary; it must be
  // advanced after the write, not before.
  std::uint64_t written = 0;
  auto copied = for_each_native_block(*reader, info, range->count, [&](std::span<const float> samples, std::uint64_t n) {
    auto wrote = write_region_interleaved_samples(*writer, samples, info.channels, written, range->count, fade_in,
                                                  fade_out, equal_power);
    written += n;
    return wrote;
  });
  if (!copied) return copied;
  return finalize_wav_writer(std::move(*writer));
}

Result<void> render_decoded_region(const std::filesystem::path& source, const std::filesystem::path& temp,
                                   std::string_view curve, double start, double end, double fade_in_ms,
                                   double fade_out_ms) {
  auto decode = GeneralDecode::open(source);
  if (!decode) return err(decode.error());
  const bool equal_power = is_equal_power_curve(curve);
  // Stays empty until the first block with a whole frame, because rate and channel count are not
  // known earlier. A source that fails before then creates no folder or file here.
  std::optional<Pcm24WavWriter> writer;
  RegionFrameRange range;
  std::uint64_t fade_in = 0;
  std::uint64_t fade_out = 0;
  // `position` is the source frame at which the current block begins, `decoded` tells whether any
  // sound arrived at all, and `written` counts region frames in the file.
  std::uint64_t position = 0;
  std::uint64_t decoded = 0;
  std::uint64_t written = 0;
  while (true) {
    auto block = decode->next_block();
    if (!block) return err(block.error());
    if (!*block) break;
    const std::uint16_t channels = *decode->channels();
    // Less than one whole frame: nothing to place, and `position` does not move.
    if ((*block)->size() < channels) continue;
    const std::uint64_t k = (*block)->size() / channels;
    decoded = numbers::saturating_add(decoded, k);
    if (!writer) {
      const std::uint32_t rate = *decode->sample_rate();
      // The total length is unknown while decoding, so clamping is off. An end beyond the sound is
      // simply never reached, and the loop stops when the blocks run out.
      auto computed = region_frame_range(rate, false, std::numeric_limits<std::uint64_t>::max(), start, end);
      if (!computed) return err(computed.error());
      range = *computed;
      fade_in = fade_length_frames(rate, fade_in_ms, range.count);
      fade_out = fade_length_frames(rate, fade_out_ms, range.count);
      if (auto folder = create_output_folder(temp); !folder) return folder;
      auto created = create_pcm24_wav_writer(temp, rate, channels);
      if (!created) return err(created.error());
      writer.emplace(std::move(*created));
    }
    const std::uint64_t block_end = numbers::saturating_add(position, k);
    // Blocks lying wholly before the region are decoded only to advance `position`.
    if (block_end > range.start) {
      // The region is complete, so the rest of the source need not be decoded.
      if (written >= range.count) break;
      // With a region of 600 frames from 1,500 and a block of 1,024 frames at 1,000, `skip` is
      // 500, `available` 524 and `n` 524. The next block begins at 2,024, skips nothing and gives
      // the last 76.
      const std::uint64_t skip = range.start > position ? range.start - position : 0;
      const std::uint64_t available = k > skip ? k - skip : 0;
      const std::uint64_t n = std::min(range.count - written, available);
      if (n > 0) {
        // From here the figures are in samples, not frames, hence the multiplications by the
        // channel count.
        auto offset = checked_mul(skip, channels, "WAV 选区采样位置过大：{}");
        if (!offset) return err(offset.error());
        auto count = checked_mul(n, channels, "WAV 选区采样数量过大：{}");
        if (!count) return err(count.error());
        std::uint64_t last = 0;
        // Guards the end of the subspan, offset plus count; `last` itself is not needed.
        if (__builtin_add_overflow(*offset, *count, &last)) return err(memory_error("WAV 选区采样范围过大：{}"));
        auto samples = (*block)->subspan(static_cast<std::size_t>(*offset), static_cast<std::size_t>(*count));
        if (auto wrote = write_region_interleaved_samples(*writer, samples, channels, written, range.count, fade_in,
                                                          fade_out, equal_power);
            !wrote) {
          return wrote;
        }
        written += n;
      }
    }
    position = block_end;
  }
  // The order picks the message: a source with no sound at all is reported as such, and only a
  // source with sound but none inside the region is called an empty region.
  if (decoded == 0) return err(empty_decoded_samples_error(decode->skipped_packets()));
  if (written == 0) return err(std::string(kEmptyRegionText));
  // Frames were written, so the writer is sure to exist.
  return finalize_wav_writer(std::move(*writer));
}

// ---- Channel renders -------------------------------------------------------------------

using Normaliser = Result<ChannelList> (*)(std::span<const std::uint64_t>, std::uint16_t);
using FrameWriter = Result<void> (*)(Pcm24WavWriter&, std::span<const float>, std::uint16_t, const ChannelList&);

// How the four channel renders differ.
struct ChannelRender {
  // Runs first: checks the request against the source's channel count and gives the list the other
  // two functions work with.
  Normaliser normalise;
  // Takes the normalised list, not the request, since for subsets and upmixes the list's length is
  // the output's channel count.
  std::uint16_t (*output_channels)(const ChannelList& list);
  // Given one block of interleaved source samples, the source's channel count and the list; it
  // must write as many channels per frame as `output_channels` announced.
  FrameWriter write;
};

std::uint16_t one_channel(const ChannelList&) { return 1; }
std::uint16_t two_channels(const ChannelList&) { return 2; }
std::uint16_t listed_channels(const ChannelList& list) { return static_cast<std::uint16_t>(list.size()); }

// In each of these tables the channel-count function has to agree with the frame writer, because
// the WAV header is made from the one and the samples come from the other.
constexpr ChannelRender kMonoDownmix{normalized_downmix_channel_indices, one_channel,
                                     write_mono_downmix_interleaved_samples};
constexpr ChannelRender kStereoDownmix{normalized_stereo_downmix_channel_indices, two_channels,
                                       write_stereo_downmix_interleaved_samples};
constexpr ChannelRender kMidSideDecode{normalized_ms_decode_channel_indices, two_channels,
                                       write_ms_decode_interleaved_samples};
constexpr ChannelRender kChannelSubset{normalized_channel_indices, listed_channels,
                                       write_selected_interleaved_samples};

// The upmix is asked for by destination channel; each takes the source channel it wraps to.
Result<ChannelList> upmix_channel_indices(std::span<const std::uint64_t> destinations, std::uint16_t channel_count) {
  // Also keeps the modulo below from dividing by zero.
  if (channel_count == 0) return err(std::string("音频文件声道数无效。"));
  ChannelList list(destinations.begin(), destinations.end());
  // Six channels from a stereo source give 0, 1, 0, 1, 0, 1. A target smaller than the source
  // keeps just the first channels.
  for (auto& index : list) index %= channel_count;
  return list;
}
// Shares the subset's writer; only the normaliser differs, and here a source channel may appear
// several times in the list.
constexpr ChannelRender kChannelUpmix{upmix_channel_indices, listed_channels, write_selected_interleaved_samples};

Result<void> render_native_channels(const ChannelRender& render, const std::filesystem::path& input,
                                    const std::filesystem::path& temp, const RiffPcmInfo& info,
                                    std::span<const std::uint64_t> requested) {
  // Done before the folder is made, so a refused channel request leaves nothing on disk.
  auto list = render.normalise(requested, info.channels);
  if (!list) return err(list.error());
  if (auto folder = create_output_folder(temp); !folder) return folder;
  auto reader = open_riff_pcm_data_reader(input, info.data_offset);
  if (!reader) return err(reader.error());
  auto writer = create_pcm24_wav_writer(temp, info.sample_rate, render.output_channels(*list));
  if (!writer) return err(writer.error());
  auto copied = for_each_native_block(*reader, info, info.frame_count, [&](std::span<const float> samples, std::uint64_t) {
    return render.write(*writer, samples, info.channels, *list);
  });
  if (!copied) return copied;
  return finalize_wav_writer(std::move(*writer));
}

Result<void> render_decoded_channels(const ChannelRender& render, const std::filesystem::path& input,
                                     const std::filesystem::path& temp, std::span<const std::uint64_t> requested) {
  auto decode = GeneralDecode::open(input);
  if (!decode) return err(decode.error());
  std::optional<Pcm24WavWriter> writer;
  ChannelList list;
  while (true) {
    auto block = decode->next_block();
    if (!block) return err(block.error());
    if (!*block) break;
    if ((*block)->empty()) continue;
    const std::uint16_t channels = *decode->channels();
    // Normalising waits for the first block with samples, which tells the channel count; the same
    // list then serves all later blocks.
    if (!writer) {
      auto normalised = render.normalise(requested, channels);
      if (!normalised) return err(normalised.error());
      list = std::move(*normalised);
      if (auto folder = create_output_folder(temp); !folder) return folder;
      auto created = create_pcm24_wav_writer(temp, *decode->sample_rate(), render.output_channels(list));
      if (!created) return err(created.error());
      writer.emplace(std::move(*created));
    }
    if (auto wrote = render.write(*writer, **block, channels, list); !wrote) return wrote;
  }
  // No writer means no block ever held samples, so the error is built from the decoder's count of
  // skipped packets.
  if (!writer) return err(empty_decoded_samples_error(decode->skipped_packets()));
  return finalize_wav_writer(std::move(*writer));
}

Result<void> create_channel_wav(const ChannelRender& render, const std::filesystem::path& input,
                                const std::filesystem::path& output, std::span<const std::uint64_t> requested) {
  return render_to_target(output, [&](const std::filesystem::path& temp) -> Result<void> {
    // A WAVE file the native reader refuses (MPEG data, odd bit depths) fails here with
    // the reader's text rather than going to the general decoders.
    auto candidate = try_riff_wave_candidate(input);
    if (!candidate) return err(candidate.error());
    // Only a file that is not a WAVE candidate takes the general route; from here on a parse
    // failure is final.
    if (!*candidate) return render_decoded_channels(render, input, temp, requested);
    auto info = parse_riff_pcm_info(input);
    if (!info) return err(info.error());
    return render_native_channels(render, input, temp, *info, requested);
  });
}

}  // namespace

Result<RegionFrameRange> region_frame_range(std::uint32_t sample_rate, bool clamp, std::uint64_t total_frames,
                                            double start_seconds, double end_seconds) {
  if (sample_rate == 0) return err("音频文件采样率无效。");
  auto start = seconds_to_frame(start_seconds, sample_rate, false);
  auto end = seconds_to_frame(end_seconds, sample_rate, true);
  if (!start || !end) return err("选区时间范围过大，无法导出。");
  // Without clamping, `total_frames` is ignored. With it, a region that starts beyond the end
  // collapses: for 1,000 frames, 2,000 to 3,000 becomes 1,000 to 1,000 and is refused below as
  // empty.
  if (clamp) {
    *start = std::min(*start, total_frames);
    *end = std::min(*end, total_frames);
  }
  if (*start >= *end) return err(std::string(kEmptyRegionText));
  return RegionFrameRange{*start, *end, *end - *start};
}

std::uint64_t fade_length_frames(std::uint32_t sample_rate, double milliseconds, std::uint64_t region_frames) {
  // Infinite, NaN, zero and negative lengths all mean no fade.
  if (!std::isfinite(milliseconds) || milliseconds <= 0.0) return 0;
  // 10 ms at 44,100 Hz is 441 frames.
  const double frames = std::round(static_cast<double>(sample_rate) * milliseconds / 1000.0);
  const std::uint64_t whole = frames >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                               : static_cast<std::uint64_t>(frames);
  // Each fade is limited to the region on its own, so fade-in and fade-out may overlap: in a
  // region of 300 frames, two fades of 441 both become 300.
  return std::min(whole, region_frames);
}

// Any other name, including an empty or misspelt one, is not an error; it selects the curve used
// when this is false.
bool is_equal_power_curve(std::string_view name) { return text::eq_ignore_ascii_case(name, "equal-power"); }

Result<void> create_region_wav(const std::filesystem::path& source, const std::filesystem::path& target,
                               std::string_view fade_curve, double start_seconds, double end_seconds,
                               double fade_in_ms, double fade_out_ms) {
  // Needed here because `seconds_to_frame` would quietly turn a NaN into 0. Both checks come
  // before `render_to_target`, so a bad request never begins a render.
  if (!std::isfinite(start_seconds) || !std::isfinite(end_seconds)) return err("选区时间无效。");
  if (start_seconds >= end_seconds) return err(std::string(kEmptyRegionText));
  return render_to_target(target, [&](const std::filesystem::path& temp) -> Result<void> {
    auto native = try_parse_supported_riff_pcm(source);
    if (!native) return err(native.error());
    // An empty result sends the file to the general decoder, whereas a parse error has already
    // ended the render. The channel renders are stricter and never decode a WAVE candidate that
    // way.
    if (*native) {
      return render_native_region(source, temp, **native, fade_curve, start_seconds, end_seconds, fade_in_ms,
                                  fade_out_ms);
    }
    return render_decoded_region(source, temp, fade_curve, start_seconds, end_seconds, fade_in_ms, fade_out_ms);
  });
}

Result<void> create_mono_downmix_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                     std::span<const std::uint64_t> channels) {
  return create_channel_wav(kMonoDownmix, input, output, channels);
}

Result<void> create_stereo_downmix_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                       std::span<const std::uint64_t> channels) {
  return create_channel_wav(kStereoDownmix, input, output, channels);
}

Result<void> create_ms_decode_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                  std::span<const std::uint64_t> channels) {
  return create_channel_wav(kMidSideDecode, input, output, channels);
}

Result<void> create_channel_subset_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                       std::span<const std::uint64_t> channels) {
  return create_channel_wav(kChannelSubset, input, output, channels);
}

Result<void> create_channel_upmix_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                      std::uint16_t target_channels) {
  // Lists the wanted output channels 0, 1, 2 and so on; `upmix_channel_indices` maps them to
  // source channels once the source's count is known.
  ChannelList destinations(target_channels);
  for (std::size_t c = 0; c < destinations.size(); ++c) destinations[c] = c;
  return create_channel_wav(kChannelUpmix, input, output, destinations);
}

}  // namespace quillmar::audio_convert
