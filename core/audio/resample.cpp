/*
 * Turns a sound into a 24-bit WAV at a new rate by fixing the output length first, then pushing
 * interleaved floats through one converter into the writer. The order is plan, create the
 * StreamConverter, feed it block by block, finish it once, finalize the writer. Three renders
 * follow that path and differ in where samples come from: native WAV blocks, two decoder passes,
 * or a buffer already in memory. When the rates match no converter is built and the samples are
 * written unconverted. create_resampled_wav picks the render and hands it a temporary path.
 */
#include "core/audio/resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/audio/decode.h"
#include "core/audio/decoder.h"
#include "core/audio/errors.h"
#include "core/audio/riff_pcm.h"
#include "core/audio/wav_writer.h"

namespace quillmar::audio_convert {

namespace {

constexpr std::string_view kNoFramesText = "音频文件没有可重采样的采样数据。";
constexpr std::string_view kNotWholeFramesText = "音频采样数据长度和声道数不匹配。";
// Frames handed to the converter per call.
constexpr std::size_t kChunkFrames = 4096;
// Frames read from a native file per block: reads this large bypass the reader's own
// buffer and go straight into the block.
constexpr std::uint64_t kReadBlockFrames = 16384;

// One render's converter: interleaved floats in, written straight to the WAV writer, the
// output cut at the plan's length and padded with silence up to it. libsoxr removes its
// own filter delay, so the first frame out lines up with the first frame in.
class StreamConverter {
 public:
  // The writer is held by reference, so it must outlive the converter. A failure after soxr_create
  // still frees the handle, because `converter` owns it from the moment it is assigned.
  static Result<StreamConverter> create(std::uint32_t from, std::uint32_t to, const ResamplePlan& plan,
                                        Pcm24WavWriter& writer) {
    StreamConverter converter(plan, writer);
    soxr_error_t error = nullptr;
    // Interleaved on both sides, so soxr counts lengths in frames; that is why pointers and buffer
    // sizes are multiplied by the channel count while the lengths given to soxr_process are not.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    converter.soxr_ = soxr_create(from, to, static_cast<unsigned>(plan.channels), &error, &io, &quality, &runtime);
    if (error != nullptr || converter.soxr_ == nullptr) {
      return err(fmt::format("创建重采样器失败：{}", error != nullptr ? error : "unknown error"));
    }
    const double ratio = static_cast<double>(to) / static_cast<double>(from);
    // Output room for one chunk, in frames, with 256 to spare: 44100 to 48000 Hz gives 4096 ×
    // 1.0884 = 4458.2, rounded up to 4459, so 4715 frames. room_ must never exceed what out_
    // holds, since soxr is told it may fill that much.
    const std::uint64_t room = static_cast<std::uint64_t>(std::ceil(kChunkFrames * ratio)) + 256;
    if (auto grown = try_grow(converter.out_, room * plan.channels, "创建重采样输出临时缓冲失败：{}"); !grown) {
      return err(grown.error());
    }
    converter.room_ = room;
    return converter;
  }

  // Takes the handle and leaves null behind, so that only one of the two destructors deletes it.
  StreamConverter(StreamConverter&& other) noexcept
      : plan_(other.plan_), writer_(other.writer_), soxr_(std::exchange(other.soxr_, nullptr)),
        out_(std::move(other.out_)), room_(other.room_), written_(other.written_) {}
  StreamConverter& operator=(StreamConverter&&) = delete;
  ~StreamConverter() {
    if (soxr_ != nullptr) soxr_delete(soxr_);
  }

  // Converts whole frames of `samples`, in pieces of at most one chunk.
  Result<void> feed(std::span<const float> samples) {
    // The division drops a trailing partial frame, so callers pass whole frames. State carries
    // over between calls: consecutive blocks are heard by the converter as one continuous stream.
    const std::size_t frames = samples.size() / plan_.channels;
    for (std::size_t done = 0; done < frames;) {
      const std::size_t take = std::min(kChunkFrames, frames - done);
      if (auto ran = run(samples.data() + done * plan_.channels, take, "重采样音频失败：{}"); !ran) return ran;
      done += take;
    }
    return ok();
  }

  // Drains the converter's tail, pads with silence to the planned length.
  Result<void> finish() {
    // Must come after the last feed and run once: the null input tells soxr that the stream has
    // ended, and the samples it still holds back come out here.
    if (auto ran = run(nullptr, 0, "重采样音频尾部失败：{}"); !ran) return ran;
    static constexpr float kZero = 0.0f;
    for (; written_ < plan_.output_frames; ++written_) {
      for (std::uint64_t c = 0; c < plan_.channels; ++c) {
        if (auto wrote = writer_.write_sample(kZero); !wrote) return wrote;
      }
    }
    return ok();
  }

 private:
  StreamConverter(const ResamplePlan& plan, Pcm24WavWriter& writer) : plan_(plan), writer_(writer) {}

  // Hands `frames` frames to the converter (null input: the end of the stream, drained
  // until the converter gives nothing more) and writes what comes out, up to the plan.
  Result<void> run(const float* input, std::size_t frames, std::string_view failure) {
    std::size_t consumed = 0;
    while (true) {
      std::size_t used = 0;
      std::size_t produced = 0;
      const float* in = input != nullptr ? input + consumed * plan_.channels : nullptr;
      soxr_error_t error = soxr_process(soxr_, in, frames - consumed, &used, out_.data(), room_, &produced);
      if (error != nullptr) return err(fmt::format(fmt::runtime(failure), error));
      consumed += used;
      if (auto wrote = append(produced); !wrote) return wrote;
      // A completely filled output buffer may mean that more is waiting, so feeding ends only once
      // all input is taken and the last call left room unused. Draining ends when a call yields
      // nothing.
      if (input != nullptr ? consumed >= frames && produced < room_ : produced == 0) return ok();
      // While draining, anything past the planned length would be cut anyway, so there is no need
      // to go on.
      if (input == nullptr && written_ >= plan_.output_frames) return ok();
    }
  }

  Result<void> append(std::size_t produced) {
    // written_ never passes the planned length, so the subtraction cannot wrap. With 48000 frames
    // planned, 47900 written and 300 produced, 100 are kept; after that each call keeps 0.
    const std::uint64_t keep = std::min<std::uint64_t>(produced, plan_.output_frames - written_);
    written_ += keep;
    return writer_.write_samples(std::span<const float>(out_.data(), static_cast<std::size_t>(keep * plan_.channels)));
  }

  ResamplePlan plan_;
  Pcm24WavWriter& writer_;
  soxr_t soxr_ = nullptr;
  std::vector<float> out_;
  std::uint64_t room_ = 0;
  std::uint64_t written_ = 0;
};

Result<Pcm24WavWriter> open_writer(const std::filesystem::path& temp, std::uint32_t rate, std::uint16_t channels) {
  if (auto folder = create_output_folder(temp); !folder) return err(folder.error());
  return create_pcm24_wav_writer(temp, rate, channels);
}

Result<void> render_native(const std::filesystem::path& input, const std::filesystem::path& temp,
                           const RiffPcmInfo& info, std::uint32_t target) {
  auto writer = open_writer(temp, target, info.channels);
  if (!writer) return err(writer.error());
  auto plan = resample_plan_for_shape(info.sample_rate, info.channels, info.frame_count, target);
  if (!plan) return err(plan.error());
  auto reader = open_riff_pcm_data_reader(input, info.data_offset);
  if (!reader) return err(reader.error());
  // Equal rates need only the change of sample format, so the blocks go to the writer as they are
  // read.
  if (plan->same_rate) {
    auto copied = for_each_native_block(*reader, info, info.frame_count,
                                        [&](std::span<const float> samples, std::uint64_t) {
                                          return writer->write_samples(samples);
                                        });
    if (!copied) return copied;
    return finalize_wav_writer(std::move(*writer));
  }
  auto converter = StreamConverter::create(info.sample_rate, target, *plan, *writer);
  if (!converter) return err(converter.error());
  auto converted = for_each_native_block(
      *reader, info, info.frame_count,
      [&](std::span<const float> samples, std::uint64_t) { return converter->feed(samples); }, kReadBlockFrames);
  if (!converted) return converted;
  // finish() has to precede the finalize, because it still writes the tail and the padding through
  // the writer that is then moved away.
  if (auto finished = converter->finish(); !finished) return finished;
  return finalize_wav_writer(std::move(*writer));
}

struct DecodePass {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
};

// One pass of the general decoders: every block must hold whole frames; each is handed to
// `block` (when given) and counted.
Result<DecodePass> decode_pass(const std::filesystem::path& input,
                               const std::function<Result<void>(std::span<const float>)>& block) {
  auto decode = GeneralDecode::open(input);
  if (!decode) return err(decode.error());
  std::uint64_t frames = 0;
  while (true) {
    auto next = decode->next_block();
    if (!next) return err(next.error());
    if (!*next) break;
    // An empty block adds no frames and is passed over before the channel count is asked for.
    if ((*next)->empty()) continue;
    const std::uint16_t channels = *decode->channels();
    if ((*next)->size() % channels != 0) return err(std::string(kNotWholeFramesText));
    const std::uint64_t more = (*next)->size() / channels;
    if (frames > std::numeric_limits<std::uint64_t>::max() - more) return err(memory_error("音频帧数过大：{}"));
    frames += more;
    if (block) {
      if (auto handled = block(**next); !handled) return err(handled.error());
    }
  }
  // The frame total is judged after the loop, so a file whose packets were all skipped ends with
  // an error that carries the skipped count, not with an empty result.
  if (frames == 0) return err(empty_decoded_samples_error(decode->skipped_packets()));
  if (!decode->sample_rate()) return err("音频文件缺少采样率信息。");
  if (!decode->channels()) return err("音频文件缺少声道信息。");
  return DecodePass{*decode->sample_rate(), *decode->channels(), frames};
}

// Counts the frames first, so the output length is known before converting.
Result<void> render_decoded_streaming(const std::filesystem::path& input, const std::filesystem::path& temp,
                                      std::uint32_t target) {
  // The first pass has no callback: it only counts, and its samples are thrown away. The plan
  // needs the total before the first converted frame is written.
  auto counted = decode_pass(input, nullptr);
  if (!counted) return err(counted.error());
  auto plan = resample_plan_for_shape(counted->rate, counted->channels, counted->frames, target);
  if (!plan) return err(plan.error());
  // This branch comes before the writer is opened, since write_decoded_wav is given the temporary
  // path itself.
  if (plan->same_rate) return write_decoded_wav(input, temp, target);
  auto writer = open_writer(temp, target, counted->channels);
  if (!writer) return err(writer.error());
  auto converter = StreamConverter::create(counted->rate, target, *plan, *writer);
  if (!converter) return err(converter.error());
  auto converted = decode_pass(input, [&](std::span<const float> samples) -> Result<void> {
    // decode_pass checks each block against the channel count current in this pass; the converter
    // was built for the first pass's count. Five frames of 3 channels are 15 samples, which do not
    // divide into stereo frames.
    if (samples.size() % counted->channels != 0) return err(std::string(kNotWholeFramesText));
    return converter->feed(samples);
  });
  if (!converted) return err(converted.error());
  // The length was planned from the first count, so a second pass that differs would leave the
  // output cut or padded with silence. Such a render is refused before the tail is written.
  if (converted->frames != counted->frames || converted->channels != counted->channels) {
    return err(fmt::format("音频流二次解码帧数发生变化：{} -> {}", counted->frames, converted->frames));
  }
  if (auto finished = converter->finish(); !finished) return finished;
  return finalize_wav_writer(std::move(*writer));
}

Result<void> render_in_memory(const DecodedAudio& decoded, const std::filesystem::path& temp, std::uint32_t target) {
  auto writer = open_writer(temp, target, decoded.channels);
  if (!writer) return err(writer.error());
  if (decoded.sample_rate == 0) return err("源音频采样率无效。");
  if (decoded.channels == 0) return err("源音频声道数无效。");
  if (decoded.samples.empty()) return err(std::string(kNoFramesText));
  // Tested before planning because the frame count handed to the plan is the sample count divided
  // by the channels, and that division would hide a leftover partial frame.
  if (decoded.samples.size() % decoded.channels != 0) return err(std::string(kNotWholeFramesText));
  const std::span<const float> samples(decoded.samples.data(), decoded.samples.size());
  auto plan = resample_plan_for_shape(decoded.sample_rate, decoded.channels, samples.size() / decoded.channels, target);
  if (!plan) return err(plan.error());
  if (plan->same_rate) {
    if (auto wrote = writer->write_samples(samples); !wrote) return wrote;
  } else {
    auto converter = StreamConverter::create(decoded.sample_rate, target, *plan, *writer);
    if (!converter) return err(converter.error());
    if (auto fed = converter->feed(samples); !fed) return fed;
    if (auto finished = converter->finish(); !finished) return finished;
  }
  return finalize_wav_writer(std::move(*writer));
}

}  // namespace

std::uint64_t resampled_frame_count(std::uint32_t input_rate, std::uint64_t input_frames, std::uint32_t output_rate) {
  if (input_rate == output_rate) return input_frames;
  // Worked in doubles so that rate × frames cannot wrap: 1000 frames from 44100 to 48000 Hz give
  // 1088.4, so 1088; 3 frames from 48000 to 24000 give 1.5, so 2.
  const double value =
      std::round(static_cast<double>(output_rate) * static_cast<double>(input_frames) / static_cast<double>(input_rate));
  // Written as a negation so that NaN, which 0 frames at an input rate of 0 produce, also ends as
  // 0.
  if (!(value >= 0.0)) return 0;
  // The literal is 2^64. Casting a double that large or larger to 64 bits is undefined, so it
  // saturates first.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

Result<ResamplePlan> resample_plan_for_shape(std::uint32_t input_rate, std::uint16_t channels,
                                             std::uint64_t input_frames, std::uint32_t output_rate) {
  if (input_rate == 0) return err("源音频采样率无效。");
  if (channels == 0) return err("源音频声道数无效。");
  if (input_frames == 0) return err(std::string(kNoFramesText));
  ResamplePlan plan;
  plan.channels = channels;
  plan.input_frames = input_frames;
  plan.same_rate = input_rate == output_rate;
  plan.output_frames = resampled_frame_count(input_rate, input_frames, output_rate);
  // output_frames can be the saturated maximum, in which case this multiplication reports the
  // overflow for two or more channels.
  auto samples = checked_mul(plan.channels, plan.output_frames, "重采样输出采样数量过大：{}");
  if (!samples) return err(samples.error());
  plan.output_samples = *samples;
  return plan;
}

Result<void> create_resampled_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                                  std::uint32_t target_sample_rate, ResampleRoute route) {
  if (target_sample_rate == 0) return err("目标采样率无效。");
  return render_to_target(output, [&](const std::filesystem::path& temp) -> Result<void> {
    if (route == ResampleRoute::InMemory) {
      auto decoded = decode_to_f32_interleaved(input);
      if (!decoded) return err(decoded.error());
      return render_in_memory(*decoded, temp, target_sample_rate);
    }
    if (route == ResampleRoute::Automatic) {
      // Two kinds of "no" are kept apart: an error, such as a file that cannot be opened, ends the
      // render, while an empty optional moves on to the decoders. Once the native render is
      // chosen, its failure is final.
      auto native = try_parse_supported_riff_pcm(input);
      if (!native) return err(native.error());
      if (*native) return render_native(input, temp, **native, target_sample_rate);
    }
    auto streamed = render_decoded_streaming(input, temp, target_sample_rate);
    if (streamed || route == ResampleRoute::DecoderStream) return streamed;
    // The streaming route failed somewhere; a whole decode may still get through. When
    // it does not, the first failure is the one the user needs to see.
    auto decoded = decode_to_f32_interleaved(input);
    if (!decoded) return err(streamed.error());
    // Writes the same temporary path from the start; the failed route's writer is gone by now.
    // From here on a failure is reported as this render's own, not as the streaming one.
    return render_in_memory(*decoded, temp, target_sample_rate);
  });
}

}  // namespace quillmar::audio_convert
