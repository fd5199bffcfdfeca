#include "core/audio/decode_parts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "core/audio/errors.h"
#include "core/audio/sample_vector.h"
#include "core/base/numbers.h"

namespace quillmar::audio_convert::decode_parts {

namespace {

// The most samples a part decode trusts per byte of input: FLAC stores at least about a
// bit per sample even for silence, so a length far beyond this is a damaged header, and
// the one-thread decode (which grows as it goes) takes it.
constexpr std::uint64_t kMostSamplesPerInputByte = 8;

// What every part must find in its own open of the file.
struct Stream {
  int track = -1;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
};

bool same_stream(const GeneralDecode& decode, const Stream& stream) {
  return decode.track().index == stream.track && decode.sample_rate() == stream.rate &&
         decode.channels() == stream.channels && decode.track().frames == stream.frames;
}

// Frames [first, end) of the stream into `all` (the whole output, frame `f` at
// `all + f * channels`). True when every frame from the one the seek landed on up to
// `end` decoded cleanly and in sequence; the last part must also meet the end of the
// stream exactly at `end`.
bool decode_part(const std::filesystem::path& path, const Stream& stream, std::uint64_t first, std::uint64_t end,
                 bool last, float* all, const std::atomic<bool>& abandoned) {
  const std::size_t channels = stream.channels;
  // This part's pages are faulted in on its own thread, beside the other parts'.
  sample_memory::populate(all + first * channels, static_cast<std::size_t>((end - first) * channels) * sizeof(float));
  auto decode = GeneralDecode::open(path);
  if (!decode || !same_stream(*decode, stream)) return false;
  decode->stop_at_first_fault();
  if (first > 0 && !decode->seek_coarse(first)) return false;
  std::optional<std::uint64_t> next_start;  // where the next buffer must start
  std::vector<float> scratch;
  while (!abandoned.load(std::memory_order_relaxed)) {
    auto buffer = decode->next_buffer();
    if (!buffer) return false;
    if (!*buffer) return last && next_start == end;
    const DecodedBuffer& decoded = **buffer;
    if (decoded.frames == 0) continue;
    if (!decoded.start_frame) return false;
    const std::uint64_t start = *decoded.start_frame;
    // The seek lands on a frame at or before the part's first; from there on each frame
    // follows the one before.
    if (next_start ? start != *next_start : start > first) return false;
    const std::uint64_t stop = start + decoded.frames;
    next_start = stop;
    if (stop <= first) continue;
    if (last && stop > end) return false;  // more frames than the stream states
    const std::uint64_t from = std::max(start, first);
    const std::uint64_t to = std::min(stop, end);
    if (from == start && to == stop) {
      if (!write_interleaved_f32_samples(all + start * channels, decoded)) return false;
    } else {
      // A frame across a part's edge: converted whole, then only this part's share kept.
      auto samples = copy_interleaved_f32_samples(scratch, decoded);
      if (!samples) return false;
      std::memcpy(all + from * channels, samples->data() + (from - start) * channels,
                  static_cast<std::size_t>((to - from) * channels) * sizeof(float));
    }
    if (!last && stop >= end) return true;
  }
  return false;
}

}  // namespace

std::optional<std::uint64_t> splittable_frames(const GeneralDecode& probe) {
  const DecodableTrack& track = probe.track();
  // Raw FLAC only: there the frames' own headers number them, so the timestamps are
  // exact; other containers bring edit lists, granule positions and trims of their own.
  if (track.params == nullptr || track.params->codec_id != AV_CODEC_ID_FLAC || probe.container_name() != "flac") {
    return std::nullopt;
  }
  if (!track.frames || *track.frames == 0 || !track.frames_exact || !probe.sample_rate() || !probe.channels()) {
    return std::nullopt;
  }
  const std::uint64_t samples = numbers::saturating_mul(*track.frames, std::uint64_t{*probe.channels()});
  if (samples > numbers::saturating_mul(probe.input_bytes(), kMostSamplesPerInputByte)) return std::nullopt;
  return *track.frames;
}

void run_parts_on_threads(unsigned parts, const std::function<void(unsigned)>& run) {
  std::vector<std::thread> helpers;
  helpers.reserve(parts);
  for (unsigned part = 0; part < parts; ++part) {
    if (part + 1 == parts) {
      run(part);  // the last part on this thread
      break;
    }
    try {
      helpers.emplace_back(run, part);
    } catch (const std::system_error&) {
      run(part);
    }
  }
  for (std::thread& helper : helpers) helper.join();
}

std::optional<DecodedAudio> decode_in_parts(const std::filesystem::path& path, const GeneralDecode& probe,
                                            unsigned parts) {
  const auto frames = splittable_frames(probe);
  if (!frames || parts < 2) return std::nullopt;
  const Stream stream{probe.track().index, *probe.sample_rate(), *probe.channels(), *frames};
  DecodedAudio audio;
  audio.sample_rate = stream.rate;
  audio.channels = stream.channels;
  // Written in place by the parts, so never initialised first.
  if (!try_grow(audio.samples, *frames * stream.channels, "创建解码采样缓冲失败：{}")) return std::nullopt;
  parts = static_cast<unsigned>(std::min<std::uint64_t>(parts, *frames));
  const std::uint64_t per_part = (*frames + parts - 1) / parts;
  std::atomic<bool> abandoned{false};
  std::vector<char> clean(parts, 0);
  run_parts_on_threads(parts, [&](unsigned part) {
    const std::uint64_t first = std::min(*frames, std::uint64_t{part} * per_part);
    const std::uint64_t end = part + 1 == parts ? *frames : std::min(*frames, first + per_part);
    bool done = false;
    try {
      done = decode_part(path, stream, first, end, part + 1 == parts, audio.samples.data(), abandoned);
    } catch (...) {
      done = false;
    }
    clean[part] = done ? 1 : 0;
    if (!done) abandoned.store(true, std::memory_order_relaxed);
  });
  if (!std::ranges::all_of(clean, [](char c) { return c != 0; })) return std::nullopt;
  return audio;
}

}  // namespace quillmar::audio_convert::decode_parts
