#include "core/audio/decode.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavutil/error.h>
}

#include "core/audio/decode_parts.h"
#include "core/audio/decoder.h"
#include "core/audio/errors.h"
#include "core/audio/riff_pcm.h"
#include "core/base/numbers.h"

namespace quillmar::audio_convert {

namespace {

// Raw bytes are read and converted in runs of about this size, so the raw data never has
// to be held whole and the conversion reads from cache.
constexpr std::uint64_t kNativeChunkBytes = 1u << 20;
// The most samples the up-front reservation grants per byte of encoded input. Common
// encodings stay below it (PCM at most 1, FLAC about 1, MP3 at 128 kbit/s about 5.5);
// streams that compress further simply grow as they decode.
constexpr std::uint64_t kReservedSamplesPerInputByte = 8;

// Frames [first, first + count) of the data chunk into `out` (their floats, in place):
// the pages of that part are faulted in at once, then the bytes read and converted in
// runs of about a mebibyte.
Result<void> decode_native_part(const std::filesystem::path& path, const RiffPcmInfo& info, std::uint64_t first,
                                std::uint64_t count, float* out) {
  if (count == 0) return ok();
  sample_memory::populate(out, static_cast<std::size_t>(count * info.channels) * sizeof(float));
  auto reader = open_riff_pcm_data_reader(path, info.data_offset + first * info.block_align);
  if (!reader) return err(reader.error());
  const std::uint64_t chunk_frames = std::max<std::uint64_t>(1, kNativeChunkBytes / info.block_align);
  std::vector<unsigned char> bytes;
  const std::uint64_t chunk_bytes = std::min(chunk_frames, count) * info.block_align;
  if (auto grown = try_grow(bytes, chunk_bytes, "创建 WAV 音频数据缓冲区失败：{}"); !grown) return err(grown.error());
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t frames = std::min(chunk_frames, count - done);
    if (auto read = reader->read_exact(bytes.data(), static_cast<std::size_t>(frames * info.block_align)); !read) {
      return err(fmt::format("读取 WAV 音频数据失败：{}", read.error()));
    }
    decode_riff_samples(bytes.data(), static_cast<std::size_t>(frames * info.channels), info,
                        out + done * info.channels);
    done += frames;
  }
  return ok();
}

// How many parts a native decode of `bytes` of floats runs in at once: one per 64 MiB of
// output, at most one per core and four in all. Faulting in fresh memory is most of the
// cost of a large decode, and the kernel does that for several threads at once.
constexpr std::uint64_t kNativePartBytes = std::uint64_t{64} << 20;
std::atomic<std::uint64_t> g_native_part_bytes{kNativePartBytes};

unsigned native_parts(std::uint64_t bytes) {
  constexpr unsigned kMostParts = 4;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t per_part = std::max<std::uint64_t>(g_native_part_bytes.load(), 1);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(bytes / per_part, 1, std::min(cores, kMostParts)));
}

Result<DecodedAudio> decode_native(const std::filesystem::path& path, const RiffPcmInfo& info) {
  auto sample_count = checked_mul(info.frame_count, info.channels, "WAV 采样数量过大：{}");
  if (!sample_count) return err(sample_count.error());
  if (auto opened = open_riff_pcm_data_reader(path, info.data_offset); !opened) return err(opened.error());
  DecodedAudio audio;
  audio.sample_rate = info.sample_rate;
  audio.channels = info.channels;
  // The frame count is already cut to what the file holds (parse_riff_pcm_info); the
  // samples are written in place, so they are never initialised first.
  if (auto grown = try_grow(audio.samples, *sample_count, "创建 WAV 采样缓冲失败：{}"); !grown) return err(grown.error());
  const unsigned parts = native_parts(*sample_count * sizeof(float));
  const std::uint64_t per_part = (info.frame_count + parts - 1) / parts;
  std::vector<Result<void>> results(parts);
  decode_parts::run_parts_on_threads(parts, [&](unsigned part) {
    const std::uint64_t first = std::min(info.frame_count, std::uint64_t{part} * per_part);
    const std::uint64_t count = std::min(per_part, info.frame_count - first);
    results[part] = decode_native_part(path, info, first, count, audio.samples.data() + first * info.channels);
  });
  for (Result<void>& result : results) {
    if (!result) return err(result.error());
  }
  return audio;
}

// Room for `more` samples: doubling growth, at least 4.
Result<void> grow_decoded(SampleVector& samples, std::size_t more) {
  const std::size_t needed = samples.size() + more;
  if (needed <= samples.capacity()) return ok();
  try {
    samples.reserve(std::max({samples.capacity() * 2, needed, std::size_t{4}}));
  } catch (const std::exception&) {
    return err(memory_error("扩展解码采样缓冲失败：{}"));
  }
  return ok();
}

// The stated length (when there is one) sizes the buffer once, but never past what the
// file's bytes could plausibly decode to: a damaged header may state terabytes. A stated
// size is faulted in beside the decode (`prefault`); doubling covers the rest as samples
// arrive.
void reserve_stated_length(const GeneralDecode& decode, SampleVector& samples,
                           sample_memory::BackgroundPopulate& prefault) {
  if (!decode.track().frames || !decode.track().channels) return;
  const std::uint64_t expected =
      numbers::saturating_mul(*decode.track().frames, std::uint64_t{*decode.track().channels});
  const std::uint64_t plausible = numbers::saturating_mul(decode.input_bytes(), kReservedSamplesPerInputByte);
  const std::uint64_t stated = numbers::saturating_add(expected, expected / 64 + 4096);
  const std::uint64_t wanted = std::min(stated, plausible);
  if (wanted > samples.max_size()) return;
  try {
    samples.reserve(static_cast<std::size_t>(wanted));
  } catch (const std::exception&) {
    return;  // the doubling growth reports a real shortage
  }
  if (wanted == stated) prefault.start(samples.data(), samples.capacity() * sizeof(float));
}

Result<DecodedAudio> decode_general(const std::filesystem::path& path) {
  // Not FFmpeg's frame threads: they hand every packet between threads, and FLAC and ALAC
  // packets decode faster than the hand-over (measured on two and on eight cores: a
  // ten-minute 24-bit FLAC took 0.55-0.6 s on one thread and 0.7-0.9 s with frame
  // threads, which also cost 0.1-0.3 s more CPU in the scheduler). A large FLAC is split
  // into coarse parts of our own instead, as many as a native WAV decode of its size;
  // anything but clean frames there, and it is decoded here on one thread after all.
  auto decode = GeneralDecode::open(path, false);
  if (!decode) return err(decode.error());
  if (const auto frames = decode_parts::splittable_frames(*decode)) {
    const unsigned parts = native_parts(*frames * *decode->channels() * sizeof(float));
    if (parts > 1) {
      if (auto audio = decode_parts::decode_in_parts(path, *decode, parts)) return std::move(*audio);
    }
  }
  SampleVector samples;
  // Declared after the samples, so it ends before their memory goes.
  sample_memory::BackgroundPopulate prefault;
  reserve_stated_length(*decode, samples, prefault);
  while (true) {
    auto buffer = decode->next_buffer();
    if (!buffer) return err(buffer.error());
    if (!*buffer) break;
    // Converted straight into the result, not through a scratch copy.
    const auto count = static_cast<std::size_t>((*buffer)->frames * (*buffer)->channels);
    // Growing moves the samples: the thread faulting the old block in ends first.
    if (samples.size() + count > samples.capacity()) prefault.stop();
    if (auto grown = grow_decoded(samples, count); !grown) return err(grown.error());
    const std::size_t at = samples.size();
    samples.resize(at + count);
    if (auto written = write_interleaved_f32_samples(samples.data() + at, **buffer); !written) {
      return err(written.error());
    }
  }
  // Nothing decoded says more than a rate or channel count the container never stated
  // (a stream of only damaged frames states neither): the emptiness is reported first.
  if (samples.empty()) {
    // Nothing recognised at all: no rate or channels stated, no frame found, not even a
    // damaged one. The extension picked a demuxer that never saw its format.
    if (!decode->track().sample_rate && !decode->track().channels && decode->skipped_packets() == 0) {
      return err(fmt::format("识别音频格式失败：{}", ffmpeg_failure_text(AVERROR_INVALIDDATA)));
    }
    return err(empty_decoded_samples_error(decode->skipped_packets()));
  }
  if (!decode->sample_rate()) return err("音频文件缺少采样率信息。");
  if (!decode->channels()) return err("音频文件缺少声道信息。");
  return DecodedAudio{std::move(samples), *decode->sample_rate(), *decode->channels()};
}

}  // namespace

Result<DecodedAudio> decode_to_f32_interleaved(const std::filesystem::path& path) {
  auto native = [&]() -> Result<std::optional<DecodedAudio>> {
    auto candidate = try_riff_wave_candidate(path);
    if (!candidate) return err(candidate.error());
    if (!*candidate) return std::optional<DecodedAudio>();
    auto info = parse_riff_pcm_info(path);
    if (!info) return err(info.error());
    auto audio = decode_native(path, *info);
    if (!audio) return err(audio.error());
    return std::optional<DecodedAudio>(std::move(*audio));
  }();
  if (native && *native) return std::move(**native);
  if (!native && !is_riff_refusal(native.error())) return err(native.error());
  return decode_general(path);
}

void decode_testing::set_native_part_bytes(std::uint64_t bytes) {
  g_native_part_bytes.store(bytes == 0 ? kNativePartBytes : bytes);
}

Result<AudioHeaderInfo> probe_audio_header(const std::filesystem::path& path) {
  auto native = try_parse_supported_riff_pcm(path);
  if (!native) return err(native.error());
  if (*native) return AudioHeaderInfo{(*native)->frame_count, (*native)->sample_rate, (*native)->channels};
  auto input = open_decoder_input(path);
  if (!input) return err(input.error());
  // The play start waits for this look: the header's own statement is enough.
  auto container = AudioContainer::open(std::move(*input), true);
  if (!container) return err(fmt::format("探测音频格式失败：{}", container.error()));
  auto track = select_decodable_track(*container);
  if (!track) return err(track.error());
  if (!track->channels) return err("音频文件缺少声道信息");
  if (!track->sample_rate) return err("音频文件缺少采样率信息");
  return AudioHeaderInfo{track->frames.value_or(0), *track->sample_rate, *track->channels};
}

}  // namespace quillmar::audio_convert
