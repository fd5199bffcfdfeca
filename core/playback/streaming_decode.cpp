#include "core/playback/streaming_decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "core/audio/decoder.h"
#include "core/audio/riff_pcm.h"
#include "core/base/clock.h"
#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "platform/thread_latency.h"

namespace quillmar::audio_convert {

namespace {

using streaming_pcm::StreamingPcmBuffer;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kChunkFrames = 4096;
constexpr std::uint64_t kLogEveryChunks = 32;
constexpr auto kSlowChunk = std::chrono::milliseconds(250);

// Once the ring holds this much ahead of the reader (1/20 s), the producer gives its core
// away after every chunk: decoding seconds ahead in one burst would otherwise hold up the
// play start, the output stream's thread and the device on the core they share with it.
constexpr std::uint64_t kPoliteAheadDivisor = 20;

// A play start's producer may run at the start's real-time priority (an urgent standby
// job): it keeps it for the first block the stream waits on, and no longer than this while
// it decodes up to a start far into the file.
constexpr auto kStartPriorityLimit = std::chrono::milliseconds(20);

class FirstBlock {
 public:
  // The block the stream waits on is in the ring (or the wait is long enough).
  void written() {
    if (!ended_) end();
  }
  void decoded() {
    if (!ended_ && Clock::now() - begun_ > kStartPriorityLimit) end();
  }

 private:
  void end() {
    ended_ = true;
    platform::end_start_priority();
  }
  Clock::time_point begun_ = Clock::now();
  bool ended_ = false;
};

void yield_when_ahead(const StreamingPcmBuffer& buffer, std::uint64_t written_end) {
  const std::uint64_t consumer = buffer.consumer_frame();
  if (written_end > consumer && written_end - consumer >= buffer.sample_rate() / kPoliteAheadDivisor) {
    std::this_thread::yield();
  }
}

Result<void> native_route(const std::string& path, const RiffPcmInfo& info, StreamingPcmBuffer& buffer,
                          const std::atomic<bool>& cancel, std::uint64_t start_frame, std::uint64_t generation) {
  const std::uint64_t total = info.frame_count;
  buffer.producer_set_total_for_generation(generation, total);
  std::uint64_t frame = std::min(start_frame, total);
  std::uint64_t remaining_frames = total - frame;
  if (remaining_frames == 0) {
    buffer.producer_finish_for_generation(generation, total);
    return {};
  }
  auto file = open_read_only(path);
  if (!file) return err(fmt::format("打开音频文件失败：{}", file.error()));
  RiffDataReader reader(std::move(*file));
  if (auto moved = reader.seek(info.data_offset + frame * info.block_align); !moved) {
    return err(fmt::format("定位音频数据失败：{}", moved.error()));
  }
  const std::uint64_t chunk = std::min(remaining_frames, kChunkFrames);
  std::vector<unsigned char> bytes;
  std::vector<float> samples;
  bytes.resize(chunk * info.block_align);
  samples.resize(chunk * info.channels);
  FirstBlock first_block;
  const auto loop_start = Clock::now();
  auto previous = loop_start;
  std::uint64_t written = 0;
  std::uint64_t chunks = 0;
  while (remaining_frames > 0) {
    if (cancel.load()) return {};
    const std::uint64_t frames = std::min(remaining_frames, chunk);
    // The reader's own text is the system's, so the producer's prefix is the only one.
    if (auto read = reader.read_exact(bytes.data(), frames * info.block_align); !read) {
      return err(fmt::format("读取 WAV 数据失败：{}", read.error()));
    }
    decode_riff_samples(bytes.data(), frames * info.channels, info, samples.data());
    if (cancel.load()) return {};
    const std::span<const float> block(samples.data(), frames * info.channels);
    if (auto wrote = buffer.producer_write_for_generation(generation, frame, frames, block); !wrote) {
      return err(fmt::format("写入 PCM 环形缓冲区失败：{}", wrote.error()));
    }
    first_block.written();
    yield_when_ahead(buffer, frame + frames);
    written += frames;
    ++chunks;
    const auto now = Clock::now();
    if (chunks % kLogEveryChunks == 0 || now - previous > kSlowChunk) {
      const double total_ms = clock::fractional_ms(now - loop_start);
      log::write_stderr(fmt::format(
          "[Quillmar][play] producer.riff.chunk written={} ready={} chunk_dt_ms={} producer_total_ms={} "
          "frames_per_sec={}",
          written, buffer.ready_frames(), static_cast<std::uint64_t>(clock::fractional_ms(now - previous)),
          static_cast<std::uint64_t>(total_ms),
          total_ms >= 1.0 ? static_cast<double>(written) * 1000.0 / total_ms : 0.0));
    }
    previous = now;
    frame += frames;
    remaining_frames -= frames;
  }
  buffer.producer_finish_for_generation(generation, total);
  return {};
}

Result<void> decoder_route(const std::string& path, StreamingPcmBuffer& buffer, const std::atomic<bool>& cancel,
                           std::uint64_t start_frame, std::uint64_t generation) {
  // A play start's producer: the header's own statement is enough to begin decoding.
  FirstBlock first_block;
  auto decode = GeneralDecode::open(path, false, true);
  if (!decode) return err(decode.error());
  std::uint64_t decoded = 0;
  for (;;) {
    if (cancel.load()) return {};
    auto block = decode->next_block();
    if (!block) return err(block.error());
    if (!*block) {
      buffer.producer_finish_for_generation(generation, decoded);
      return {};
    }
    const std::span<const float> samples = **block;
    const std::uint64_t channels = std::max<std::uint64_t>(decode->channels().value_or(1), 1);
    // The ring was sized for the header's channel count; a file whose packets disagree
    // would be misread frame by frame.
    if (channels != buffer.channels()) {
      return err(fmt::format("音频声道数从 {} 变为 {}，暂不支持转换。", buffer.channels(), channels));
    }
    const std::uint64_t frames = samples.size() / channels;
    if (decoded + frames > start_frame) {
      const std::uint64_t skip = start_frame > decoded ? start_frame - decoded : 0;
      if (cancel.load()) return {};
      const auto part = samples.subspan(skip * channels, (frames - skip) * channels);
      if (auto wrote = buffer.producer_write_for_generation(generation, decoded + skip, frames - skip, part); !wrote) {
        return err(fmt::format("写入 PCM 环形缓冲区失败：{}", wrote.error()));
      }
      first_block.written();
    } else {
      first_block.decoded();
    }
    decoded += frames;
    yield_when_ahead(buffer, decoded);
  }
}

}  // namespace

Result<void> decode_into_streaming_buffer_for_generation(const std::string& path, StreamingPcmBuffer& buffer,
                                                         const std::atomic<bool>& cancel, std::uint64_t start_frame,
                                                         std::uint64_t generation) {
  if (cancel.load()) return {};
  Result<void> result;
  if (auto native = try_parse_supported_riff_pcm(path); !native) {
    result = err(native.error());
  } else if (*native) {
    result = native_route(path, **native, buffer, cancel, start_frame, generation);
  } else {
    result = decoder_route(path, buffer, cancel, start_frame, generation);
  }
  // Every failure ends the stream with its text, so no playback runs silently to the end;
  // the ring ignores it when a seek or shutdown has already moved on.
  if (!result && !cancel.load()) buffer.producer_fail_for_generation(generation, result.error());
  return result;
}

}  // namespace quillmar::audio_convert
