/*
 * Renders reversed or speed-changed audio, either into memory or straight into a 24-bit WAV. A
 * speed within the unity tolerance only copies or reverses frames; otherwise the algorithm picks
 * the sinc converter, which shifts pitch with speed, or a time stretch, which keeps it. In-memory
 * results all come out of `playback_mod_samples_from_parts`, while the file renders of varispeed
 * and pitch-preserving bypass it and pass blocks to a writer as they are made. For the
 * pitch-preserving one that writer runs on a second thread, fed through a bounded queue that must
 * be closed before the thread is joined. The last function can first cut a region, apply fades and
 * pick channels, so fades are measured in source time, before the speed change.
 */
#include "core/audio/playback_mod.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/audio/decode.h"
#include "core/audio/errors.h"
#include "core/audio/renders.h"
#include "core/audio/riff_pcm.h"
#include "core/audio/sample_writers.h"
#include "core/audio/sinc_resampler.h"
#include "core/audio/wav_writer.h"
#include "core/base/channel.h"
#include "core/base/text.h"
#include "core/native_fx/time_stretch.h"

namespace quillmar::audio_convert {

namespace {

// Indexed by the numeric value of `PlaybackStretchAlgorithm`, both when parsing and when giving
// the text back, so the order here must match the enum's.
constexpr std::array<std::string_view, 4> kAlgorithmTexts = {"varispeed", "pitch-preserving", "quillmar-pv",
                                                             "quillmar-wsola"};
constexpr std::string_view kOutputBufferContext = "创建播放 Mod 输出缓冲失败：{}";
constexpr std::size_t kVarispeedChunkFrames = 1024;
constexpr double kVarispeedMaxRatioChange = 8.0;

// Returns a buffer already sized to frames × channels, so callers write through `data()` or
// `begin()` without appending. An overflowing product comes back as an error, which matters
// because `playback_mod_output_frames` can saturate at the 64-bit maximum.
Result<SampleVector> reserve_output(std::uint64_t frames, std::uint16_t channels) {
  auto count = checked_mul(frames, channels, kOutputBufferContext);
  if (!count) return err(count.error());
  SampleVector out;
  if (auto grown = try_grow(out, *count, kOutputBufferContext); !grown) return err(grown.error());
  return out;
}

Result<SampleVector> reverse_or_copy(std::span<const float> samples, std::uint16_t channels, std::uint64_t frames,
                                     bool reverse) {
  auto out = reserve_output(frames, channels);
  if (!out) return out;
  if (!reverse) {
    std::copy(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(frames * channels), out->begin());
    return out;
  }
  // Whole frames are reversed, not single samples, so each channel stays in its place: stereo L0
  // R0 L1 R1 becomes L1 R1 L0 R0.
  for (std::uint64_t f = 0; f < frames; ++f) {
    const float* from = samples.data() + (frames - 1 - f) * channels;
    std::copy(from, from + channels, out->data() + f * channels);
  }
  return out;
}

// The source read forwards (or backwards) through the sinc converter at 1 ÷ speed, with
// silence past its ends so the converter's tail comes out too; exactly `out_frames` frames
// are handed to `take` chunk by chunk.
template <typename Take>
Result<void> varispeed_chunks(std::span<const float> samples, std::uint16_t channels, std::uint64_t frames,
                              std::uint64_t out_frames, double speed, bool reverse, Take&& take) {
  // The converter's ratio is output over input, hence the inverse of the speed: at 2x it is 0.5,
  // and about half as many frames come out as go in.
  auto converter = SincResampler::create(1.0 / speed, kVarispeedMaxRatioChange, channels, kVarispeedChunkFrames);
  if (!converter) return err(fmt::format("创建播放 Mod 高质量重采样器失败：{}", converter.error()));
  std::vector<float> input;
  std::vector<float> chunk(kVarispeedChunkFrames * channels);
  // Signed, because a reversed read walks down past frame 0 to negative positions, and those have
  // to be recognised as lying outside the source.
  std::int64_t position = reverse ? static_cast<std::int64_t>(frames) - 1 : 0;
  const std::int64_t step = reverse ? -1 : 1;
  std::uint64_t written = 0;
  while (written < out_frames) {
    // Asked again on every pass, since the converter decides how much input the next fixed-size
    // output chunk takes; the amount need not be the same each time.
    const std::size_t needed = converter->input_frames_needed();
    // Zeroing the whole block first is what makes the silence: frames outside the source are
    // skipped below and keep these zeros, while `position` still advances.
    input.assign(needed * channels, 0.0f);
    for (std::size_t f = 0; f < needed; ++f, position += step) {
      if (position < 0 || position >= static_cast<std::int64_t>(frames)) continue;
      std::copy_n(samples.data() + static_cast<std::size_t>(position) * channels, channels, input.data() + f * channels);
    }
    if (auto ran = converter->process(input, chunk); !ran) {
      return err(fmt::format("播放 Mod 高质量重采样失败：{}", ran.error()));
    }
    // The last chunk is cut to the frames still owed. For 2,500 output frames the passes hand over
    // 1,024, 1,024 and 452.
    const std::uint64_t frames_taken = std::min<std::uint64_t>(kVarispeedChunkFrames, out_frames - written);
    // `written` is passed before it is advanced, so it is the frame index at which this chunk
    // begins. An error from `take` ends the render at once and is returned unchanged.
    if (auto took = take(std::span<const float>(chunk.data(), frames_taken * channels), written); !took) return took;
    written += frames_taken;
  }
  return ok();
}

Result<SampleVector> varispeed(std::span<const float> samples, std::uint16_t channels, std::uint64_t frames,
                               std::uint64_t out_frames, double speed, bool reverse) {
  auto out = reserve_output(out_frames, channels);
  if (!out) return out;
  // The chunks are laid side by side by their starting frame. They cannot run past `out`, because
  // `varispeed_chunks` hands over exactly `out_frames` frames and `out` was sized for that many.
  auto ran = varispeed_chunks(samples, channels, frames, out_frames, speed, reverse,
                              [&](std::span<const float> chunk, std::uint64_t at) -> Result<void> {
                                std::copy(chunk.begin(), chunk.end(), out->data() + at * channels);
                                return ok();
                              });
  if (!ran) return err(ran.error());
  return out;
}

// Used both to refuse a speed and to choose a route: `create_playback_mod_wav` takes a streaming
// route only when this holds, leaving the refusal to `playback_mod_samples_from_parts`.
bool speed_in_range(double speed) {
  return std::isfinite(speed) && speed >= kMinPlaybackModSpeed && speed <= kMaxPlaybackModSpeed;
}

// The pitch-keeping engines (Rubber Band, or our own WSOLA or phase vocoder), on the source
// read backwards when reversed.
Result<SampleVector> stretch(std::span<const float> samples, std::uint32_t rate, std::uint16_t channels,
                             std::uint64_t frames, std::uint64_t out_frames, bool reverse,
                             PlaybackStretchAlgorithm algorithm) {
  // Checked before the source is flipped or an engine runs, so an impossible output size costs no
  // work.
  if (auto size = checked_mul(out_frames, channels, kOutputBufferContext); !size) return err(size.error());
  // Declared outside the `if` because `source` is a view: when reversed, it points into this
  // buffer, which has to live until the engine has finished.
  SampleVector reversed;
  std::span<const float> source = samples.first(frames * channels);
  if (reverse) {
    auto flipped = reverse_or_copy(samples, channels, frames, true);
    if (!flipped) return flipped;
    reversed = std::move(*flipped);
    source = reversed;
  }
  std::vector<float> stretched;
  // The engines may throw `std::bad_alloc` for their working memory; it is turned into the same
  // kind of error value that a failed output buffer gives.
  try {
    if (algorithm == PlaybackStretchAlgorithm::PitchPreserving) {
      auto result = time_stretch::stretch_exact(source.data(), frames, rate, channels, out_frames);
      // This engine reports failure through a text in its result, and an empty text means success,
      // unlike the `Result` returned in the other branch.
      if (!result.error.empty()) return err(fmt::format("时间拉伸失败：{}", result.error));
      stretched = std::move(result.samples);
    } else {
      auto result = time_stretch::stretch_interleaved(source, rate, channels, out_frames,
                                                      algorithm == PlaybackStretchAlgorithm::QuillmarWsola);
      if (!result) return err(fmt::format("Quillmar 自研拉伸失败：{}", result.error()));
      stretched = std::move(*result);
    }
  } catch (const std::bad_alloc&) {
    return err(memory_error(kOutputBufferContext));
  }
  // The engine's plain vector is copied into a `SampleVector`, the type callers expect, so both
  // hold the full output for a moment. `stretch_to_wav` avoids that by passing blocks on.
  auto out = reserve_output(out_frames, channels);
  if (!out) return out;
  std::copy(stretched.begin(), stretched.end(), out->begin());
  return out;
}

// Converts and writes a render's blocks on a thread of its own, so the file's conversion
// and system calls leave the engine's thread. A few buffers circulate between the two
// (filled ones one way, emptied ones back), so the steady state allocates nothing. The
// file is made at the first block: a render refused before its first block leaves no
// folder or file behind, as the in-memory route did.
class BackgroundWavWriter {
 public:
  BackgroundWavWriter(std::filesystem::path path, std::uint32_t sample_rate, std::uint16_t channels)
      : path_(std::move(path)), sample_rate_(sample_rate), channels_(channels) {}
  // Joining here covers every early return and exception in `stretch_to_wav`: destroying a
  // `std::thread` that is still joinable would terminate the program.
  ~BackgroundWavWriter() { join(); }
  BackgroundWavWriter(const BackgroundWavWriter&) = delete;
  BackgroundWavWriter& operator=(const BackgroundWavWriter&) = delete;

  // Queues a copy of `samples`; waits while every buffer is in flight. Once a write has
  // failed on the thread this gives `kWriterStopped`, and `finish` the write's error.
  Result<void> write(std::span<const float> samples) {
    if (!writer_started_) {
      if (auto started = start(); !started) return started;
    }
    // Without a writer the start has failed, and its stored error is repeated on each later call.
    if (!writer_) return err(write_error_);
    // A thread that could not be created leaves `thread_` not joinable, and the caller's thread
    // then does the writing itself.
    if (!thread_.joinable()) return writer_->write_samples(samples);
    // Takes back an emptied buffer if one is waiting, otherwise begins with a new vector. `assign`
    // then reuses the capacity a returned buffer already has.
    std::vector<float> buffer = empty_buffers_.try_recv().value_or(std::vector<float>());
    buffer.assign(samples.begin(), samples.end());
    // Sending fails once the thread has returned and dropped its receiver. The real cause is in
    // `write_error_`, which must not be read here while the thread has not been joined, so a fixed
    // marker text is given instead.
    if (!full_.send(std::move(buffer))) return err(std::string(kWriterStopped));
    return ok();
  }

  // Waits for the queued blocks to be written and finishes the file.
  Result<void> finish() {
    // A render that handed over no block still gets its file, made here.
    if (!writer_started_) {
      if (auto started = start(); !started) return started;
    }
    // The join comes before `write_error_` is looked at: it makes the thread's last store visible,
    // and only then is the writer free to be moved out and finalized.
    join();
    if (!writer_ || !write_error_.empty()) return err(write_error_);
    return finalize_wav_writer(std::move(*writer_));
  }

  // `stretch_to_wav` compares against this text to tell a stopped thread from an error that
  // already carries its own wording, so no other failure should use it.
  static constexpr std::string_view kWriterStopped = "the WAV writer stopped";

 private:
  static constexpr std::size_t kBlocksInFlight = 4;

  Result<void> start() {
    // Set before anything is tried, so a failed start is not repeated by the next `write` or
    // `finish`; they find no writer and return the stored error.
    writer_started_ = true;
    auto writer = [&]() -> Result<Pcm24WavWriter> {
      if (auto folder = create_output_folder(path_); !folder) return err(folder.error());
      return create_pcm24_wav_writer(path_, sample_rate_, channels_);
    }();
    if (!writer) {
      write_error_ = writer.error();
      return err(write_error_);
    }
    writer_ = std::move(*writer);
    auto [full_sender, full_receiver] = bounded_channel<std::vector<float>>(kBlocksInFlight);
    // Room for every buffer that can exist at once: four queued, one being written and one being
    // filled make six. Returning a buffer therefore never has to wait, and `try_send` is enough.
    auto [empty_sender, empty_receiver] = bounded_channel<std::vector<float>>(kBlocksInFlight + 2);
    try {
      // The thread owns the receiving end of the full queue and the sending end of the empty one.
      // When its function returns both are dropped, which is how the other side learns that it has
      // stopped.
      thread_ = std::thread([this, blocks = std::move(full_receiver), emptied = std::move(empty_sender)]() mutable {
        while (auto block = blocks.recv()) {
          if (auto wrote = writer_->write_samples(*block); !wrote) {
            write_error_ = wrote.error();
            return;  // dropping `blocks` makes the next send fail
          }
          (void)emptied.try_send(std::move(*block));
        }
      });
    } catch (const std::system_error&) {
      return ok();  // no thread to be had: written in line
    }
    // Stored only after the thread exists. If its creation throws, these members stay empty and
    // `write` goes the in-line way.
    full_ = std::move(full_sender);
    empty_buffers_ = std::move(empty_receiver);
    return ok();
  }

  void join() {
    // Replacing the sender drops the real one, which closes the queue: the thread drains the
    // blocks still in it, then `recv` gives nothing and the loop ends. Joining first would wait
    // forever on a thread that is itself waiting for blocks. Calling this twice does no harm, as
    // the second call finds nothing to join.
    full_ = Sender<std::vector<float>>();
    if (thread_.joinable()) thread_.join();
  }

  std::filesystem::path path_;
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  bool writer_started_ = false;
  // Made by `start` on the caller's thread. While the thread runs, only it writes samples through
  // this; the caller merely tests that it is set until after the join.
  std::optional<Pcm24WavWriter> writer_;
  // The file could not be made, or (set by the thread before it ends, read after the
  // join) a write failed.
  std::string write_error_;
  Sender<std::vector<float>> full_;
  Receiver<std::vector<float>> empty_buffers_;
  std::thread thread_;
};

// The pitch-keeping Rubber Band render written as it is made: the same samples and errors
// as the in-memory route, without holding (and first touching) the whole output twice.
// `read` hands out the source's frames in source order; the frames are taken from the
// far end when reversed.
Result<void> stretch_to_wav(const std::filesystem::path& temp, const time_stretch::StretchReadFn& read,
                            std::uint64_t frames, std::uint32_t rate, std::uint16_t channels, double speed,
                            bool reverse) {
  // Counted here with the same function as the in-memory route, so both produce the same length.
  const std::uint64_t out_frames = playback_mod_output_frames(frames, speed);
  if (auto size = checked_mul(out_frames, channels, kOutputBufferContext); !size) return err(size.error());
  BackgroundWavWriter file(temp, rate, channels);
  // The engine's own result cannot say which side a failure came from, so the two callbacks note
  // their errors here and the code after the run sorts them.
  std::optional<std::string> read_error;
  std::optional<std::string> write_error;
  const auto source = [&](std::uint64_t from, std::span<float> block) -> Result<void> {
    const std::uint64_t count = block.size() / channels;
    // Maps a request on the reversed sound to the source. With 1,000 frames, a request for 100
    // frames from 0 reads source frames 900 to 999, and the swap below then puts 999 first.
    auto got = read(reverse ? frames - from - count : from, block);
    if (!got) {
      read_error = got.error();
      return got;
    }
    if (reverse) {
      for (std::uint64_t f = 0, b = count - 1; f < b; ++f, --b) {
        std::swap_ranges(block.data() + f * channels, block.data() + (f + 1) * channels, block.data() + b * channels);
      }
    }
    return ok();
  };
  try {
    auto ran = time_stretch::stretch_exact_blocks(source, frames, rate, channels, out_frames,
                                                  [&](std::span<const float> block) {
                                                    auto wrote = file.write(block);
                                                    if (!wrote) write_error = wrote.error();
                                                    return wrote;
                                                  });
    // A read error is returned as it is. With neither error noted, the failure is the engine's own
    // and gets the stretch prefix. What remains is a write error, so dereferencing `write_error`
    // below is valid.
    if (!ran && read_error) return ran;
    if (!ran && !write_error) return err(fmt::format("时间拉伸失败：{}", ran.error()));
    // A write that failed on the writer's thread is told by `finish` in its own words.
    if (!ran && *write_error != BackgroundWavWriter::kWriterStopped) return ran;
  } catch (const std::bad_alloc&) {
    return err(memory_error(kOutputBufferContext));
  }
  // Reached after a complete run, and also when the thread stopped early; in the second case this
  // returns the error that stopped it.
  return file.finish();
}

// The decoded samples as a source for `stretch_to_wav`.
Result<void> stretch_decoded_to_wav(const std::filesystem::path& temp, std::span<const float> samples,
                                    std::uint32_t rate, std::uint16_t channels, double speed, bool reverse) {
  auto shape = validate_decoded_sample_parts(samples.size(), rate, channels);
  if (!shape) return err(shape.error());
  const auto read = [&](std::uint64_t from, std::span<float> block) -> Result<void> {
    // No bounds check: this relies on the stretch asking only for frames inside the count it was
    // given, which is the validated shape's.
    std::copy_n(samples.data() + from * channels, block.size(), block.data());
    return ok();
  };
  return stretch_to_wav(temp, read, shape->frames, rate, channels, speed, reverse);
}

// A native WAV read straight from the file, a block at a time, on each of the stretch's two
// passes: the source is never decoded whole.
Result<void> stretch_native_to_wav(const std::filesystem::path& input, const std::filesystem::path& temp,
                                   const RiffPcmInfo& info, double speed, bool reverse) {
  // Works out the sample count from the header's figures so the file passes the same shape check
  // as decoded samples, without any audio having been read.
  auto samples = checked_mul(info.frame_count, info.channels, "WAV 采样数量过大：{}");
  if (!samples) return err(samples.error());
  auto shape = validate_decoded_sample_parts(*samples, info.sample_rate, info.channels);
  if (!shape) return err(shape.error());
  auto reader = open_riff_pcm_data_reader(input, info.data_offset);
  if (!reader) return err(reader.error());
  std::vector<unsigned char> bytes;
  std::uint64_t next = 0;  // the frame the reader stands at
  const auto read = [&](std::uint64_t from, std::span<float> block) -> Result<void> {
    // Seeks only when the request does not continue where the last read ended. Forward reads run
    // on without seeking until the second pass goes back to the start; reversed reads move before
    // nearly every block. With data at byte 44 and 6 bytes a frame, frame 1,000 lies at byte
    // 6,044.
    if (from != next) {
      if (auto moved = reader->seek(info.data_offset + from * info.block_align); !moved) {
        return err(fmt::format("读取 WAV 音频数据失败：{}", moved.error()));
      }
    }
    const std::uint64_t frames = block.size() / info.channels;
    auto size = checked_mul(frames, info.block_align, "WAV 音频数据块过大：{}");
    if (!size) return err(size.error());
    // The byte buffer is kept between calls, so blocks of a similar size share one allocation.
    if (auto grown = try_grow(bytes, *size, "创建 WAV 音频数据分块缓冲区：{}"); !grown) return grown;
    if (auto got = reader->read_exact(bytes.data(), static_cast<std::size_t>(*size)); !got) {
      return err(fmt::format("读取 WAV 音频数据失败：{}", got.error()));
    }
    decode_riff_samples(bytes.data(), block.size(), info, block.data());
    // Updated only after a complete read, since it must name the frame the reader really stands
    // at.
    next = from + frames;
    return ok();
  };
  return stretch_to_wav(temp, read, shape->frames, info.sample_rate, info.channels, speed, reverse);
}

}  // namespace

Result<PlaybackStretchAlgorithm> parse_playback_stretch_algorithm(std::optional<std::string_view> text) {
  if (!text) return PlaybackStretchAlgorithm::Varispeed;
  const std::string_view trimmed = text::trim_unicode_white_space(*text);
  if (trimmed.empty()) return PlaybackStretchAlgorithm::Varispeed;
  for (std::size_t i = 0; i < kAlgorithmTexts.size(); ++i) {
    // The position in the table is the enum value, so "quillmar-pv" at index 2 gives `QuillmarPv`.
    if (trimmed == kAlgorithmTexts[i]) return static_cast<PlaybackStretchAlgorithm>(i);
  }
  return err(fmt::format("unsupported playback stretch algorithm: {}", trimmed));
}

std::string_view playback_stretch_algorithm_text(PlaybackStretchAlgorithm algorithm) {
  // The modulo keeps a value outside the enum within the table: 5 would give the text at index 1.
  return kAlgorithmTexts[static_cast<std::size_t>(algorithm) % kAlgorithmTexts.size()];
}

std::uint64_t playback_mod_output_frames(std::uint64_t frames, double speed) {
  if (std::abs(speed - 1.0) <= kUnitySpeedTolerance) return frames;
  const double value = std::round(static_cast<double>(frames) / speed);
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so it is caught before
  // the cast.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  // Written as a negation so that NaN lands here too. One frame at 4x is 0.25, which rounds to 0
  // and is raised to 1.
  if (!(value >= 1.0)) return 1;
  return static_cast<std::uint64_t>(value);
}

Result<SampleVector> playback_mod_samples_from_parts(std::span<const float> samples, std::uint32_t sample_rate,
                                                     std::uint16_t channels, bool reverse, double speed,
                                                     PlaybackStretchAlgorithm algorithm) {
  if (!speed_in_range(speed)) {
    return err(fmt::format("播放速度必须在 {}x 到 {}x 之间。", kMinPlaybackModSpeed, kMaxPlaybackModSpeed));
  }
  auto shape = validate_decoded_sample_parts(samples.size(), sample_rate, channels);
  if (!shape) return err(shape.error());
  const std::uint64_t frames = shape->frames;
  // Near unity the algorithm plays no part: frames are copied or reversed bit for bit, and no
  // engine adds its own rounding or filtering.
  if (std::abs(speed - 1.0) <= kUnitySpeedTolerance) return reverse_or_copy(samples, channels, frames, reverse);
  const std::uint64_t out_frames = playback_mod_output_frames(frames, speed);
  // There is no default case, so the compiler can warn when a new algorithm is added to the enum
  // without being placed here.
  switch (algorithm) {
    case PlaybackStretchAlgorithm::Varispeed:
      return varispeed(samples, channels, frames, out_frames, speed, reverse);
    case PlaybackStretchAlgorithm::PitchPreserving:
    case PlaybackStretchAlgorithm::QuillmarPv:
    case PlaybackStretchAlgorithm::QuillmarWsola:
      break;
  }
  return stretch(samples, sample_rate, channels, frames, out_frames, reverse, algorithm);
}

Result<void> create_playback_mod_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                     bool reverse, double speed, PlaybackStretchAlgorithm algorithm) {
  return render_to_target(output, [&](const std::filesystem::path& temp) -> Result<void> {
    // False for a refused or near-unity speed even when pitch-preserving was asked for; those fall
    // through to the in-memory call at the end, which gives the error or the plain copy.
    const bool stretched = algorithm == PlaybackStretchAlgorithm::PitchPreserving && speed_in_range(speed) &&
                           std::abs(speed - 1.0) > kUnitySpeedTolerance;
    if (stretched) {
      auto native = try_parse_supported_riff_pcm(input);
      if (!native) return err(native.error());
      // No value means the file is not a WAV the native reader supports, and it goes on to the
      // general decoder below.
      if (*native) return stretch_native_to_wav(input, temp, **native, speed, reverse);
    }
    auto decoded = decode_to_f32_interleaved(input);
    if (!decoded) return err(decoded.error());
    if (algorithm == PlaybackStretchAlgorithm::Varispeed && speed_in_range(speed) &&
        std::abs(speed - 1.0) > kUnitySpeedTolerance) {
      // The converter's chunks go straight to the file: the same samples as the in-memory
      // result, without holding (and first touching) a second copy of the sound.
      auto shape = validate_decoded_sample_parts(decoded->samples.size(), decoded->sample_rate, decoded->channels);
      if (!shape) return err(shape.error());
      if (auto folder = create_output_folder(temp); !folder) return folder;
      auto writer = create_pcm24_wav_writer(temp, decoded->sample_rate, decoded->channels);
      if (!writer) return err(writer.error());
      auto ran = varispeed_chunks(decoded->samples, decoded->channels, shape->frames,
                                  playback_mod_output_frames(shape->frames, speed), speed, reverse,
                                  [&](std::span<const float> chunk, std::uint64_t) { return writer->write_samples(chunk); });
      if (!ran) return ran;
      return finalize_wav_writer(std::move(*writer));
    }
    if (stretched) {
      return stretch_decoded_to_wav(temp, decoded->samples, decoded->sample_rate, decoded->channels, speed, reverse);
    }
    // What is left for memory: the two Quillmar engines, near-unity speeds and speeds out of
    // range. A refused speed is therefore reported only after the file has been decoded.
    auto modified = playback_mod_samples_from_parts(decoded->samples, decoded->sample_rate, decoded->channels,
                                                    reverse, speed, algorithm);
    if (!modified) return err(modified.error());
    return write_wav(temp, *modified, decoded->sample_rate, decoded->channels);
  });
}

Result<void> create_processed_wav_from_decoded(const std::filesystem::path& target, std::span<const float> samples,
                                               std::uint32_t sample_rate, double speed, double fade_in_ms,
                                               double fade_out_ms, std::uint16_t channels,
                                               std::optional<RegionSeconds> region,
                                               std::span<const std::uint64_t> channel_list, bool reverse,
                                               PlaybackStretchAlgorithm algorithm, std::string_view fade_curve) {
  return render_to_target(target, [&](const std::filesystem::path& temp) -> Result<void> {
    // The negated comparison makes NaN count as a change, so it reaches the speed check and is
    // refused instead of being written out as if it were 1x.
    const bool speed_changed = !(std::abs(speed - 1.0) <= kUnitySpeedTolerance);
    auto shape = validate_decoded_sample_parts(samples.size(), sample_rate, channels);
    if (!shape) return err(shape.error());
    // Outlives the block below because `current` may end up as a view of it.
    SampleVector selected;
    std::span<const float> current = samples;
    std::uint16_t current_channels = channels;
    if (region || !channel_list.empty()) {
      ChannelList list;
      if (channel_list.empty()) {
        // A region without a channel list keeps every channel in source order.
        for (std::uint16_t c = 0; c < channels; ++c) list.push_back(c);
      } else {
        auto normalised = normalized_channel_indices(channel_list, channels);
        if (!normalised) return err(normalised.error());
        list = std::move(*normalised);
      }
      // Without a region the range is the whole sound and the fades stay 0.
      RegionFrameRange range{0, shape->frames, shape->frames};
      std::uint64_t fade_in = 0;
      std::uint64_t fade_out = 0;
      if (region) {
        auto clamped = region_frame_range(sample_rate, true, shape->frames, region->start, region->end);
        if (!clamped) return err(clamped.error());
        range = *clamped;
        // Lengths are taken at the source rate before any speed change, so a 100 ms fade rendered
        // at 2x lasts 50 ms in the file.
        fade_in = fade_length_frames(sample_rate, fade_in_ms, range.count);
        fade_out = fade_length_frames(sample_rate, fade_out_ms, range.count);
      }
      const bool equal_power = is_equal_power_curve(fade_curve);
      auto count = checked_mul(range.count, list.size(), "创建 DAW 拖拽音频缓冲失败：{}");
      if (!count) return err(count.error());
      if (auto grown = try_grow(selected, *count, "创建 DAW 拖拽音频缓冲失败：{}"); !grown) return grown;
      float* out = selected.data();
      for (std::uint64_t p = 0; p < range.count; ++p) {
        const float gain = region ? region_fade_gain(p, range.count, fade_in, fade_out, equal_power) : 1.0f;
        // The stride is the source's channel count, while output advances by one sample per listed
        // channel. With four channels and the list {2, 0}, each frame gives its samples 2 and 0,
        // in that order.
        const float* frame = samples.data() + (range.start + p) * channels;
        for (std::uint64_t c : list) *out++ = frame[c] * gain;
      }
      // From here on the samples and the channel count must change together, as the later steps
      // read frames by `current_channels`.
      current = selected;
      current_channels = static_cast<std::uint16_t>(list.size());
    }
    if (reverse || speed_changed) {
      auto modified = playback_mod_samples_from_parts(current, sample_rate, current_channels, reverse, speed, algorithm);
      if (!modified) return err(modified.error());
      return write_wav(temp, *modified, sample_rate, current_channels);
    }
    return write_wav(temp, current, sample_rate, current_channels);
  });
}

}  // namespace quillmar::audio_convert
