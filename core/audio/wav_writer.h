#pragma once
// Every file the conversion renders: 24-bit integer PCM WAV (WAVE_FORMAT_EXTENSIBLE),
// written to a hidden temporary file beside the target and moved over the target by one
// rename only when the whole render succeeded, so the target is never seen half-written
// and a failed render leaves it as it was. Sample data that would pass the 32-bit RIFF
// sizes is finished as RF64 with a "ds64" chunk instead of a wrapped size.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/riff_pcm.h"
#include "core/base/file_handle.h"
#include "core/base/result.h"

namespace quillmar::audio_convert {

inline constexpr std::size_t kWavHeaderSize = 68;
inline constexpr std::size_t kRf64HeaderSize = 104;
// Frames per block of the native renders.
inline constexpr std::uint64_t kNativeBlockFrames = 1024;
// The most channels a 24-bit WAV can hold: a frame's size (3 bytes a channel) is a 16-bit field.
inline constexpr std::uint16_t kMaxPcm24Channels = 21845;

// A 24-bit WAV file being written: buffered output that counts the sample bytes.
class Pcm24WavWriter {
 public:
  Pcm24WavWriter() = default;
  Pcm24WavWriter(Pcm24WavWriter&&) noexcept = default;
  Pcm24WavWriter& operator=(Pcm24WavWriter&&) noexcept = default;

  // "写入 WAV 采样失败：{}" on failure.
  Result<void> write_sample(float sample);
  Result<void> write_samples(std::span<const float> samples);

  std::uint64_t data_bytes() const { return data_bytes_; }
  std::uint16_t channels() const { return channels_; }

 private:
  friend Result<Pcm24WavWriter> create_pcm24_wav_writer(const std::filesystem::path& path, std::uint32_t sample_rate,
                                                        std::uint16_t channels);
  friend Result<void> finalize_wav_writer(Pcm24WavWriter&& writer);
  Result<void> flush();

  std::filesystem::path path_;
  UniqueFd file_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;       // bytes in the file
  std::uint64_t written_back_ = 0;  // bytes whose disk writes have been started
  std::uint64_t data_bytes_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
};

// Clamped to −1…1, negative values × 8,388,608 and others × 8,388,607, rounded half away
// from zero; NaN is 0.
std::int32_t pcm24_value(float sample);
// Each sample as `pcm24_value` stores it, three little-endian bytes apiece, into `out`
// (room for 3 × samples bytes).
void encode_pcm24_samples(std::span<const float> samples, unsigned char* out);

// Creates (or truncates) the file and writes the 68-byte header with zero sizes:
// "创建 WAV 文件失败：{}"; "WAV 声道数过多（{}），无法写入。" beyond kMaxPcm24Channels.
Result<Pcm24WavWriter> create_pcm24_wav_writer(const std::filesystem::path& path, std::uint32_t sample_rate,
                                               std::uint16_t channels);
Result<void> write_pcm24_sample(Pcm24WavWriter& writer, float sample);
// Writes the sizes (or turns the file into RF64 when they do not fit), syncs and closes:
// "完成 WAV 文件失败：{}".
Result<void> finalize_wav_writer(Pcm24WavWriter&& writer);

// The largest RIFF size (file size − 8) a plain WAV may state; larger files are RF64.
// Tests lower it to take the RF64 route with small files.
std::uint64_t riff_size_limit();
class ScopedRiffSizeLimit {
 public:
  explicit ScopedRiffSizeLimit(std::uint64_t limit);
  ~ScopedRiffSizeLimit();
  ScopedRiffSizeLimit(const ScopedRiffSizeLimit&) = delete;
  ScopedRiffSizeLimit& operator=(const ScopedRiffSizeLimit&) = delete;

 private:
  std::uint64_t previous_;
};

// ".{target name}.quillmar-tmp-{pid}-{nanoseconds}.wav" beside the target ("output.wav"
// stands in for a missing or non-UTF-8 name).
std::filesystem::path temporary_output_path(const std::filesystem::path& target);
std::filesystem::path temporary_output_path_at(const std::filesystem::path& target, std::uint32_t pid,
                                               std::chrono::system_clock::time_point now);

// Moves a finished temporary file over the target in one rename (an existing target is
// replaced by the rename itself, never removed first). A failed rename removes the
// temporary file, leaves the target as it was and gives "移动临时 WAV 输出失败：{}".
using RenameFn = std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)>;
Result<void> replace_output(const std::filesystem::path& temp, const std::filesystem::path& target);
Result<void> replace_output(const std::filesystem::path& temp, const std::filesystem::path& target,
                            const RenameFn& rename);

// Runs `render` into the target's temporary path (a stale file there removed first) and
// moves the result over the target; a failed render removes the temporary file and
// returns its error.
Result<void> render_to_target(const std::filesystem::path& target,
                              const std::function<Result<void>(const std::filesystem::path& temp)>& render);

// Creates the output's folder with all missing ancestors: "创建 WAV 输出目录失败：{}".
Result<void> create_output_folder(const std::filesystem::path& output);

// Samples in memory written straight to `path` (no temporary file): "WAV 采样率无效。",
// "WAV 声道数无效。", "音频文件没有可写入的采样数据。", "WAV 采样数据长度和声道数不匹配。".
Result<void> write_wav(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t sample_rate,
                       std::uint16_t channels);
// The same through a temporary file and replacement.
Result<void> write_interleaved_f32_wav(const std::filesystem::path& target, std::span<const float> samples,
                                       std::uint32_t sample_rate, std::uint16_t channels);

// Calls `block` with each run of at most `block_frames` frames of a native file's samples
// (interleaved floats, frames), reading through reused buffers.
using NativeBlockFn = std::function<Result<void>(std::span<const float> samples, std::uint64_t frames)>;
Result<void> for_each_native_block(RiffDataReader& reader, const RiffPcmInfo& info, std::uint64_t frames,
                                   const NativeBlockFn& block, std::uint64_t block_frames = kNativeBlockFrames);

// A native file copied block by block into a 24-bit WAV at `output` with the header rate
// given ("WAV 采样率无效。" for 0).
Result<void> write_riff_pcm_wav(const std::filesystem::path& source, const std::filesystem::path& output,
                                const RiffPcmInfo& info, std::uint32_t sample_rate);

// Any file through the general decoders into a 24-bit WAV at `output`; the header states
// `header_rate` when given, else the stream's rate (samples are never resampled).
Result<void> write_decoded_wav(const std::filesystem::path& source, const std::filesystem::path& output,
                               std::optional<std::uint32_t> header_rate);
inline Result<void> write_decoder_output_wav(const std::filesystem::path& source, const std::filesystem::path& output,
                                             std::optional<std::uint32_t> header_rate) {
  return write_decoded_wav(source, output, header_rate);
}

// Any supported file as a 24-bit WAV at `target`, same rate and channels.
Result<void> convert_to_wav(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quillmar::audio_convert
