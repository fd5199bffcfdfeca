#pragma once
// The general decoders (FFmpeg) behind one wrapper for the whole program: the input a
// demuxer reads (a whole file, or the data chunk of a WAV file that carries MPEG audio),
// the container with its audio tracks, and a packet loop that hands out decoded buffers
// as interleaved 32-bit floats. FFmpeg's failures are sorted into four kinds in one place:
// the end of the stream, a damaged packet (skipped, logged and counted), a decoder that
// asks to be reset, and every other failure.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/result.h"
#include "core/audio/ffmpeg_demuxer.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace quillmar::audio_convert {

// Our sentence for an FFmpeg failure, by its class (damaged data, a truncated file, a
// read error, an unsupported codec, ...). FFmpeg's English is for the log, not the user.
std::string ffmpeg_failure_text(int code);

// A seekable view of one byte range of an open file.
struct BoundedFileMediaSource {
  std::uint64_t start = 0;  // absolute file offset of the range
  std::uint64_t len = 0;    // bytes in the range
  std::uint64_t pos = 0;    // current position relative to `start`
  UniqueFd file;

  enum class SeekFrom { Start, End, Current };

  bool is_seekable() const { return true; }
  std::uint64_t byte_len() const { return len; }
  // Up to `size` bytes at the current position; 0 at (or past) the end of the range.
  Result<std::size_t> read(unsigned char* out, std::size_t size);
  // The new position relative to `start`. Negative or overflowing targets fail with
  // "invalid bounded audio seek", a range end past 64 bits with "音频定位超出范围".
  // Positions past `len` are allowed (reads there give 0 bytes).
  Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset);
};

// What a demuxer reads: a source (the whole file, or the embedded MPEG range of a WAV
// file) and the format hint (the extension as written, or "mp3" for embedded MPEG).
struct DecoderInput {
  std::unique_ptr<BoundedFileMediaSource> source;  // a fixed address for FFmpeg's callbacks
  std::optional<std::string> hint;
};

Result<DecoderInput> open_decoder_input(const std::filesystem::path& path);

// The most channels the general decoders open a stream with (FFmpeg refuses more). The
// routes that read such files directly refuse the same, so a damaged channel count never
// sizes their work.
inline constexpr std::uint16_t kMaxDecoderChannels = 512;

// An audio track as the container states it.
struct DecodableTrack {
  int index = -1;  // the stream index packets carry
  const AVCodecParameters* params = nullptr;  // owned by the container
  std::optional<std::uint32_t> sample_rate;   // stated and non-zero
  std::optional<std::uint16_t> channels;      // stated and non-zero
  std::optional<std::uint64_t> frames;        // stated length
  // The stated length is the container's own count, not a guess from the bit rate (an MP3
  // without a Xing/VBRI header, raw AAC): only an exact length may place a frame before
  // the stream has been read to its end.
  bool frames_exact = false;
};

// An opened container with its tracks.
class AudioContainer {
 public:
  // The probe with the input's hint and default options; the error is FFmpeg's text
  // (callers put their own context before it). `header_only`: where the container's
  // header states every audio stream's codec, rate, channels and length, no packets are
  // read to find them (for a look at the header alone, such as a play start's).
  static Result<AudioContainer> open(DecoderInput input, bool header_only = false);

  const std::vector<DecodableTrack>& tracks() const { return tracks_; }
  ffmpeg_demuxer::Demuxer& demuxer() { return demuxer_; }
  // Bytes the demuxer reads (the whole file, or the embedded MPEG range).
  std::uint64_t input_bytes() const { return input_.source->byte_len(); }

 private:
  DecoderInput input_;
  ffmpeg_demuxer::Demuxer demuxer_;
  std::vector<DecodableTrack> tracks_;
};

// The first track with a real codec, or "未找到可解码的音频轨道。".
Result<DecodableTrack> select_decodable_track(const AudioContainer& container);
inline Result<DecodableTrack> select_decoder_audio_track(const AudioContainer& container) {
  return select_decodable_track(container);
}

// One decoded buffer, valid until the next call of `PacketDecoder::next`.
struct DecodedBuffer {
  const AVFrame* frame = nullptr;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint64_t frames = 0;
  // The track frame the buffer starts at, from its timestamp; nothing when the stream
  // carries none. After a seek it says where the container really landed.
  std::optional<std::uint64_t> start_frame;
};

// The packet loop over one track of a container.
class PacketDecoder {
 public:
  // The decoder for the track (no verification); the error is FFmpeg's text. With
  // `frame_threads`, a codec that can decode several frames at once on threads of its own
  // (FLAC, for one) does so; its buffers come out the same, in order, but the first one
  // only once every thread has a frame, so it is for whole-file decodes.
  static Result<PacketDecoder> open(AudioContainer& container, const DecodableTrack& track,
                                    bool frame_threads = false);

  PacketDecoder(PacketDecoder&& other) noexcept;
  PacketDecoder& operator=(PacketDecoder&& other) noexcept;
  PacketDecoder(const PacketDecoder&) = delete;
  PacketDecoder& operator=(const PacketDecoder&) = delete;
  ~PacketDecoder();

  // The next decoded buffer; nothing at the end of the stream. Packets of other tracks
  // are dropped; packets the decoder refuses are logged ("[Quillmar][audio_convert]
  // skipping decode error: …") and counted. A failed container read after audio came out
  // ends the stream (logged with the byte position and what was left unread). Errors:
  // "音频解码器需要重置，当前暂不支持。", "读取音频包失败：{}" (nothing decoded before the
  // read failed), "解码音频失败：{}"; the causes are `ffmpeg_failure_text`'s.
  Result<std::optional<DecodedBuffer>> next();
  std::uint64_t skipped_packets() const { return skipped_; }
  // From now on a damaged packet, a refused container read or any decoder failure ends
  // the loop with kStoppedAtFaultText, unlogged and uncounted: for a try whose failure is
  // answered by decoding again the ordinary way, which then logs and counts it once. A
  // frame whose checksum fails counts as damaged too, even where the decoder would hand
  // out its samples regardless; a failed seek is not logged either.
  void stop_at_first_fault();

  // Empties what the decoder holds, so the next buffer starts from the container's
  // current position.
  void reset();
  // Whether the codec is lossy: its first buffer after a jump is still warming up
  // (overlapping transforms, bit reservoirs) and may not carry the signal at full level.
  bool is_lossy() const;
  // Moves the container to a seekable point at or before `frame` of the track (not
  // sample-accurate) and resets the decoder. The error is FFmpeg's text.
  Result<void> seek_coarse(std::uint64_t frame, std::uint32_t sample_rate);
  // Whether an MP3 track keeps one bit rate throughout, judged by the frame headers at
  // `points` evenly spread byte positions of the input (`input_bytes` long): an MP3 without
  // a Xing/VBRI header states only a length from its first frame's bit rate, which is exact
  // for such a file. False for other codecs and whenever a point cannot be read. Leaves the
  // position anywhere: the caller seeks or resets afterwards.
  bool mp3_bit_rate_is_constant(std::uint64_t input_bytes, unsigned points);

 private:
  PacketDecoder() = default;
  void release();
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int track_ = -1;
  bool draining_ = false;
  std::uint64_t skipped_ = 0;
  std::uint64_t decoded_ = 0;  // frames handed out
  int read_failure_ = 0;       // the container's read failure that ended the stream, if any
  bool stop_at_fault_ = false;
};

inline constexpr std::string_view kStoppedAtFaultText = "stopped at the first damaged packet or failure";

// The shared check of every packet loop: a packet with rate or channels 0 is refused; the
// first packet fills in what the track did not state; a later change is refused.
Result<void> accept_decoded_spec(std::optional<std::uint32_t>& expected_rate,
                                 std::optional<std::uint16_t>& expected_channels, std::uint32_t packet_rate,
                                 std::size_t packet_channels);

// "未解码出可用音频；已跳过 {} 个错误数据包。", or without skipped packets
// "音频文件没有可写入的采样数据。".
std::string empty_decoded_samples_error(std::uint64_t skipped_packets);

// The buffer's samples as interleaved floats in `slot` (made or grown when too small,
// otherwise reused); the view covers frames × channels values.
Result<std::span<const float>> copy_interleaved_f32_samples(std::vector<float>& slot, const DecodedBuffer& buffer);
// The same conversion written to `out`, which has room for frames × channels values.
Result<void> write_interleaved_f32_samples(float* out, const DecodedBuffer& buffer);

// A whole decode set up the way every packet loop of the conversion starts: the input,
// the probe ("识别音频格式失败：{}"), the track, the decoder ("创建音频解码器失败：{}")
// and the rate and channels the track states.
class GeneralDecode {
 public:
  // `frame_threads`: see PacketDecoder::open; `header_only`: see AudioContainer::open (the
  // packets come out the same either way).
  static Result<GeneralDecode> open(const std::filesystem::path& path, bool frame_threads = false,
                                    bool header_only = false);

  // The next buffer's samples after the packet check; an empty view for a buffer without
  // samples; nothing at the end of the stream.
  Result<std::optional<std::span<const float>>> next_block();
  // The next buffer after the packet check, for a caller that converts it straight into
  // its own memory (write_interleaved_f32_samples); valid until the next call.
  Result<std::optional<DecodedBuffer>> next_buffer();

  // See PacketDecoder::stop_at_first_fault and PacketDecoder::seek_coarse (at the rate
  // the track states; an error when it states none).
  void stop_at_first_fault() { decoder_->stop_at_first_fault(); }
  Result<void> seek_coarse(std::uint64_t frame);

  std::optional<std::uint32_t> sample_rate() const { return rate_; }
  std::optional<std::uint16_t> channels() const { return channels_; }
  const DecodableTrack& track() const { return track_; }
  // The demuxer's short name ("flac", "mov,mp4,m4a,3gp,3g2,mj2", ...).
  std::string_view container_name() const;
  std::uint64_t input_bytes() const { return container_->input_bytes(); }
  std::uint64_t skipped_packets() const { return decoder_->skipped_packets(); }

 private:
  std::unique_ptr<AudioContainer> container_;
  DecodableTrack track_;
  std::optional<PacketDecoder> decoder_;
  std::optional<std::uint32_t> rate_;
  std::optional<std::uint16_t> channels_;
  std::vector<float> scratch_;
};

}  // namespace quillmar::audio_convert
