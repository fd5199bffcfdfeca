/*
 * Decodes an audio file to interleaved floats through FFmpeg. Bytes come from a bounded window on
 * the file, the whole of it or the MPEG data inside a WAV, which the demuxer reads through two
 * callbacks. Its packets feed the decoder in PacketDecoder::next(), and each frame that comes out
 * is checked against the stream's rate and channels, then converted to float on request. The track
 * and the packet decoder hold raw pointers into the container's format context, so the container
 * must outlive them. A decoded buffer borrows the decoder's single frame and must be used before
 * the next one is asked for.
 */
#include "core/audio/decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <limits>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "core/audio/errors.h"
#include "core/audio/file_reads.h"
#include "core/audio/riff_pcm.h"
#include "core/base/bytes.h"
#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"

namespace quillmar::audio_convert {

namespace {

// FFmpeg's read callback. The end must be given as AVERROR_EOF, not as a count of 0, and a failed
// read becomes EIO whatever its cause, which ffmpeg_failure_text later words as a disk error.
int source_read(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<BoundedFileMediaSource*>(opaque);
  auto got = source->read(buffer, static_cast<std::size_t>(size));
  if (!got) return AVERROR(EIO);
  if (*got == 0) return AVERROR_EOF;
  return static_cast<int>(*got);
}

// FFmpeg's seek callback. Offsets and results count from the window's start, so a demuxer given
// MPEG data from inside a WAV sees a file that begins at 0.
std::int64_t source_seek(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<BoundedFileMediaSource*>(opaque);
  // A size query must answer without moving the position. A length beyond the signed 64-bit range
  // cannot be returned, so it is reported as unsupported.
  if (whence & AVSEEK_SIZE) {
    return source->byte_len() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? AVERROR(ENOSYS)
               : static_cast<std::int64_t>(source->byte_len());
  }
  BoundedFileMediaSource::SeekFrom from;
  // AVSEEK_FORCE may be added to the origin as a flag; left in, it would match none of the cases.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: from = BoundedFileMediaSource::SeekFrom::Start; break;
    case SEEK_CUR: from = BoundedFileMediaSource::SeekFrom::Current; break;
    case SEEK_END: from = BoundedFileMediaSource::SeekFrom::End; break;
    default: return AVERROR(EINVAL);
  }
  auto moved = source->seek(from, offset);
  if (!moved || *moved > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return AVERROR(EINVAL);
  return static_cast<std::int64_t>(*moved);
}

// Where MPEG audio sits inside a RIFF WAVE file; nothing when the file is anything else.
Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> embedded_mpeg_range(int fd, std::uint64_t file_len) {
  using Range = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // Four bytes of "RIFF", four of size and four of "WAVE". The size is not checked, and a file
  // shorter than this is simply not a WAV here, not an error.
  unsigned char head[12];
  auto got = pread_full(fd, head, sizeof head, 0);
  if (!got) return err(fmt::format("读取音频文件头失败：{}", system_text(got.error())));
  if (*got < sizeof head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return Range();
  }
  std::optional<std::uint16_t> format_tag;
  std::uint64_t position = 12;
  while (true) {
    unsigned char header[8];
    auto read = pread_full(fd, header, sizeof header, position);
    if (!read) return err(fmt::format("读取 WAV 数据块头失败：{}", system_text(read.error())));
    // The chunks ended without a "data" chunk, so there is nothing to unwrap and the file is
    // opened as a whole.
    if (*read < sizeof header) return Range();
    const std::uint64_t body = position + 8;
    const std::uint32_t size = bytes::read_le32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (size < 2) return Range();
      unsigned char tag[2];
      auto tag_read = pread_full(fd, tag, sizeof tag, body);
      if (!tag_read) return err(fmt::format("读取 WAV 编码格式失败：{}", system_text(tag_read.error())));
      if (*tag_read < sizeof tag) return err(fmt::format("读取 WAV 编码格式失败：{}", kEndOfFileText));
      format_tag = bytes::read_le16(tag);
    } else if (std::memcmp(header, "data", 4) == 0) {
      // The format must be known by the time the data is met: a "data" chunk before "fmt ", or one
      // with another tag, leaves the file to the ordinary demuxer.
      if (!format_tag || (*format_tag != 0x0055 && *format_tag != 0x0050)) return Range();
      // The length never runs past the file. With the data at byte 44 of a 1000-byte file, 956
      // bytes are available, so a stated size of 5000 is cut to 956.
      const std::uint64_t available = file_len > body ? file_len - body : 0;
      const std::uint64_t length = std::min<std::uint64_t>(riff_data_size(size, false, body, file_len), available);
      if (length == 0) return err("WAV 内嵌 MPEG data chunk 为空。");
      return Range(std::pair{body, length});
    }
    // Chunks are padded to an even length: a 5-byte chunk at 12 has its body at 20 and its
    // successor at 26. The sum is 64-bit, so a large 32-bit size cannot wrap it, and each round
    // moves on by at least 8 bytes.
    position = body + size + (size & 1u);
  }
}

// FFmpeg's sorting of a decoding failure into the kinds the packet loops know. Decoders
// refuse damaged packets with many codes (their own private ones, EPERM, EINVAL, ...), so
// every refusal but a reset request and a lack of memory is taken as damage to the packet.
enum class FailureKind { DamagedPacket, ResetRequired, OutOfMemory };
// Decides whether next() may go on: damage to a packet is skipped and counted, while the other two
// kinds end the decode. Once stop_at_first_fault() was called, damage ends it too.
FailureKind classify(int code) {
  if (code == AVERROR_INPUT_CHANGED) return FailureKind::ResetRequired;
  if (code == AVERROR(ENOMEM)) return FailureKind::OutOfMemory;
  return FailureKind::DamagedPacket;
}

// The same sentence, with FFmpeg's English logged for whoever reads the log.
std::string logged_failure_text(std::string_view context, int code) {
  // The log gets the exact code's text, since the sentence returned merges many codes into one.
  log::write_stderr(
      fmt::format("[Quillmar][audio_convert] {} failed: {}", context, ffmpeg_demuxer::error_text(code)));
  return ffmpeg_failure_text(code);
}

}  // namespace

// ---- Failure texts ---------------------------------------------------------------------

std::string ffmpeg_failure_text(int code) {
  // Tested from the particular to the general: a code that matches none of these falls through to
  // the damaged-data sentence at the end.
  if (code == AVERROR(ENOMEM)) return "内存不足，无法解码该音频。";
  if (code == AVERROR_EOF) return "文件意外结束，可能已被截断。";
  if (code == AVERROR(EIO)) return "读取文件时发生输入输出错误，请检查磁盘或存储设备。";
  if (code == AVERROR_DECODER_NOT_FOUND) return "不支持该音频编码。";
  if (code == AVERROR_DEMUXER_NOT_FOUND || code == AVERROR_STREAM_NOT_FOUND) return "无法识别该音频格式。";
  if (code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS)) return "文件使用了暂不支持的编码特性。";
  if (code == AVERROR_BUG || code == AVERROR_BUG2 || code == AVERROR_BUFFER_TOO_SMALL || code == AVERROR_EXTERNAL) {
    return fmt::format("音频解码库内部错误（代码 {}）。", code);
  }
  // Invalid data, invalid arguments, EPERM and the decoders' private codes: FFmpeg's way
  // of saying the bytes are not what the format allows.
  return "音频数据已损坏或格式无效。";
}

// ---- Bounded source --------------------------------------------------------------------

Result<std::size_t> BoundedFileMediaSource::read(unsigned char* out, std::size_t size) {
  // A seek may leave the position past the window's end; that reads as the end, and the check also
  // keeps the subtraction below from wrapping.
  if (pos >= len) return std::size_t{0};
  const std::uint64_t wanted = std::min<std::uint64_t>(size, len - pos);
  while (true) {
    // Reads at an explicit offset, so the descriptor's own position plays no part. The count may
    // be short of what was wanted, and 0 inside the window, as when the file was cut meanwhile,
    // reaches FFmpeg as the end.
    ssize_t got = ::pread(file.get(), out, static_cast<std::size_t>(wanted), static_cast<off_t>(start + pos));
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(system_text(errno));
    }
    pos = numbers::saturating_add(pos, static_cast<std::uint64_t>(got));
    return static_cast<std::size_t>(got);
  }
}

// Works in window positions and sets the new one only after all checks, so a refused seek changes
// nothing. With start 44 and length 956, End with -128 gives 828, and the next read is at file
// byte 872. A target past the end is accepted.
Result<std::uint64_t> BoundedFileMediaSource::seek(SeekFrom from, std::int64_t offset) {
  std::int64_t base = 0;
  if (from == SeekFrom::End || from == SeekFrom::Current) {
    const std::uint64_t unsigned_base = from == SeekFrom::End ? len : pos;
    if (unsigned_base > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return err("invalid bounded audio seek");
    }
    base = static_cast<std::int64_t>(unsigned_base);
  }
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return err("invalid bounded audio seek");
  std::uint64_t absolute = 0;
  // The sum is computed only to prove that the file offset read() will form fits in 64 bits; the
  // position kept stays relative to the window.
  if (__builtin_add_overflow(start, static_cast<std::uint64_t>(target), &absolute)) return err("音频定位超出范围");
  pos = static_cast<std::uint64_t>(target);
  return pos;
}

// ---- Decoder input ---------------------------------------------------------------------

Result<DecoderInput> open_decoder_input(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(fmt::format("打开音频文件失败：{}", system_text(errno)));
  // From here the descriptor has an owner, so each early return below closes it.
  UniqueFd file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return err(fmt::format("读取音频文件大小失败：{}", system_text(errno)));
  const auto file_len = static_cast<std::uint64_t>(info.st_size);

  auto range = embedded_mpeg_range(file.get(), file_len);
  if (!range) return err(range.error());
  DecoderInput input;
  input.source = std::make_unique<BoundedFileMediaSource>();
  if (*range) {
    const auto [offset, length] = **range;
    log::write_stderr(fmt::format(
        "[Quillmar][audio_convert] unwrapping MPEG audio from WAV path=\"{}\" data_offset={} data_len={}",
        utf8::to_valid(path.native()), offset, length));
    input.source->start = offset;
    input.source->len = length;
    // The window starts at the MPEG bytes, past the WAV header, so the file's own extension would
    // point the demuxer at the wrong format.
    input.hint = "mp3";
  } else {
    input.source->len = file_len;
    input.hint = file_extension(path);
  }
  input.source->file = std::move(file);
  return input;
}

// ---- Container and track ---------------------------------------------------------------

namespace {

// Whether the header alone states every audio stream's codec, rate, channels and length.
bool header_states_audio_streams(const AVFormatContext* format) {
  // Stays false when there is no audio stream at all, so such a file still gets the look at its
  // packets.
  bool any = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVCodecParameters* params = stream->codecpar;
    if (params->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    // The length must be the stream's own; one stated only by the container does not count here,
    // though the track list accepts it as a fallback.
    if (params->codec_id == AV_CODEC_ID_NONE || params->sample_rate <= 0 || params->ch_layout.nb_channels <= 0 ||
        stream->duration == AV_NOPTS_VALUE || stream->duration < 0) {
      return false;
    }
    any = true;
  }
  return any;
}

}  // namespace

// With `header_only` the packets are left unread when the header says enough, which makes a probe
// cheaper; otherwise they are looked at in either mode.
Result<AudioContainer> AudioContainer::open(DecoderInput input, bool header_only) {
  AudioContainer container;
  // The input moves in before the demuxer is opened, because the demuxer keeps a raw pointer to
  // the source. The source is a heap object, so moving the container afterwards leaves that
  // pointer valid.
  container.input_ = std::move(input);
  // An empty file is no audio of any format, whatever its name says (a demuxer chosen by
  // the extension alone would open it and yield a track of nothing).
  if (container.input_.source->byte_len() == 0) return err(std::string("文件为空，没有音频数据。"));
  std::optional<std::string_view> hint;
  if (container.input_.hint) hint = *container.input_.hint;
  auto demuxer = ffmpeg_demuxer::open({container.input_.source.get(), source_read, source_seek}, hint);
  if (!demuxer) return err(logged_failure_text("format probe", demuxer.error()));
  container.demuxer_ = std::move(*demuxer);
  AVFormatContext* format = container.demuxer_.format();
  // Streams without a header (raw MP3, ADTS) state their rate and channels only after a
  // look at the first packets; what the look finds is kept and handed out again.
  if (!header_only || !header_states_audio_streams(format)) (void)avformat_find_stream_info(format, nullptr);
  // The look's result is ignored, so each value is checked here and left empty when unusable; the
  // first decoded buffer can still supply rate and channels. Streams that are not audio, such as
  // cover art, are passed over, but `index` remains the stream's number in the container.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVCodecParameters* params = stream->codecpar;
    if (params->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    DecodableTrack track;
    track.index = static_cast<int>(i);
    track.params = params;
    if (params->sample_rate > 0) track.sample_rate = static_cast<std::uint32_t>(params->sample_rate);
    // A count that does not fit 16 bits is left unstated instead of being cut to a wrong number.
    if (params->ch_layout.nb_channels > 0 && params->ch_layout.nb_channels <= 0xFFFF) {
      track.channels = static_cast<std::uint16_t>(params->ch_layout.nb_channels);
    }
    // Lengths are turned into frames, which needs a rate. A duration of 2500 in a time base of
    // 1/1000 at 48000 Hz gives 120000 frames; the container's duration, in microseconds, would be
    // 2500000 for the same length.
    if (params->sample_rate > 0) {
      const AVRational per_frame{1, params->sample_rate};
      if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0) {
        track.frames = static_cast<std::uint64_t>(av_rescale_q(stream->duration, stream->time_base, per_frame));
      } else if (format->duration != AV_NOPTS_VALUE && format->duration >= 0) {
        track.frames = static_cast<std::uint64_t>(av_rescale(format->duration, params->sample_rate, AV_TIME_BASE));
      }
      // A length FFmpeg worked out from the bit rate is an estimate. splittable_frames() refuses
      // such a track, since parts are written into a buffer of exactly the stated length.
      track.frames_exact = track.frames && format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
    }
    container.tracks_.push_back(track);
  }
  return container;
}

// Takes the first track with a known codec id. Whether FFmpeg has a decoder for it shows only in
// PacketDecoder::open, which then fails without trying a later track. The copy returned still
// borrows its `params` from the container.
Result<DecodableTrack> select_decodable_track(const AudioContainer& container) {
  for (const DecodableTrack& track : container.tracks()) {
    if (track.params->codec_id != AV_CODEC_ID_NONE) return track;
  }
  return err("未找到可解码的音频轨道。");
}

// ---- Packet loop -----------------------------------------------------------------------

Result<PacketDecoder> PacketDecoder::open(AudioContainer& container, const DecodableTrack& track,
                                          bool frame_threads) {
  // Filled in step by step: on an early return the destructor frees whatever was allocated so far.
  PacketDecoder decoder;
  decoder.format_ = container.demuxer().format();
  decoder.track_ = track.index;
  const AVCodec* codec = avcodec_find_decoder(track.params->codec_id);
  if (codec == nullptr) return err(ffmpeg_failure_text(AVERROR_DECODER_NOT_FOUND));
  decoder.codec_ = avcodec_alloc_context3(codec);
  decoder.frame_ = av_frame_alloc();
  decoder.packet_ = av_packet_alloc();
  if (decoder.codec_ == nullptr || decoder.frame_ == nullptr || decoder.packet_ == nullptr) {
    return err(ffmpeg_failure_text(AVERROR(ENOMEM)));
  }
  if (int copied = avcodec_parameters_to_context(decoder.codec_, track.params); copied < 0) {
    return err(logged_failure_text("decoder setup", copied));
  }
  // Gives the decoder the unit of the packets' timestamps, which it needs to move them when it
  // trims samples from the start of a frame.
  decoder.codec_->pkt_timebase = decoder.format_->streams[track.index]->time_base;
  // Frame threads make the decoder hold back several frames, so more packets go in before the
  // first frame comes out and the drain at the end yields more of them.
  if (frame_threads && (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0) {
    decoder.codec_->thread_count = 0;  // one per core
    decoder.codec_->thread_type = FF_THREAD_FRAME;
  }
  if (int opened = avcodec_open2(decoder.codec_, codec, nullptr); opened < 0) {
    return err(logged_failure_text("decoder open", opened));
  }
  return decoder;
}

// The assignment first releases what this object holds, so the pointers must already be null from
// their own initialisers.
PacketDecoder::PacketDecoder(PacketDecoder&& other) noexcept { *this = std::move(other); }

PacketDecoder& PacketDecoder::operator=(PacketDecoder&& other) noexcept {
  if (this != &other) {
    // This object's FFmpeg objects are freed before the others are taken, or they would leak.
    // Exchanging with null leaves `other` nothing to free; after that it can only be destroyed or
    // assigned to.
    release();
    format_ = std::exchange(other.format_, nullptr);
    codec_ = std::exchange(other.codec_, nullptr);
    frame_ = std::exchange(other.frame_, nullptr);
    packet_ = std::exchange(other.packet_, nullptr);
    track_ = other.track_;
    draining_ = other.draining_;
    skipped_ = other.skipped_;
    decoded_ = other.decoded_;
    read_failure_ = other.read_failure_;
    stop_at_fault_ = other.stop_at_fault_;
  }
  return *this;
}

PacketDecoder::~PacketDecoder() { release(); }

// FFmpeg's free functions set the pointers to null, so a second call does nothing. The format
// context is not freed here, because it belongs to the container.
void PacketDecoder::release() {
  if (codec_ != nullptr) avcodec_free_context(&codec_);
  if (frame_ != nullptr) av_frame_free(&frame_);
  if (packet_ != nullptr) av_packet_free(&packet_);
}

// Needed after a seek: the flush drops what the decoder holds from the old position and lets a
// drained decoder take packets again. The skipped and decoded counts are kept, so they run over
// the whole life of the decoder.
void PacketDecoder::reset() {
  avcodec_flush_buffers(codec_);
  draining_ = false;
  read_failure_ = 0;
}

// Makes the decoder check checksums and return an error where it might otherwise patch over
// damage. From then on next() ends at the first failure, without skipping it or logging it.
void PacketDecoder::stop_at_first_fault() {
  stop_at_fault_ = true;
  codec_->err_recognition |= AV_EF_CRCCHECK | AV_EF_EXPLODE;
}

// A codec without a descriptor counts as not lossy, and one marked as able to do both counts as
// lossy.
bool PacketDecoder::is_lossy() const {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec_->codec_id);
  return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSY) != 0;
}

Result<void> PacketDecoder::seek_coarse(std::uint64_t frame, std::uint32_t sample_rate) {
  // Both values are cast to signed types below, so those that do not fit are refused first.
  if (sample_rate == 0 || sample_rate > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      frame > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return err(ffmpeg_failure_text(AVERROR(EINVAL)));
  }
  const AVStream* stream = format_->streams[track_];
  // Frame 48000 at 48000 Hz in a time base of 1/1000 is timestamp 1000, and a stream that starts
  // at 25 makes it 1025. start_frame_of() takes the same start off again, so both count from the
  // track's beginning.
  std::int64_t timestamp = av_rescale_q(static_cast<std::int64_t>(frame), AVRational{1, static_cast<int>(sample_rate)},
                                        stream->time_base);
  if (stream->start_time != AV_NOPTS_VALUE) timestamp += stream->start_time;
  // Asks for a point at or before the target, so the caller must drop the frames that come before
  // it, as decode_part does.
  if (int sought = av_seek_frame(format_, track_, timestamp, AVSEEK_FLAG_BACKWARD); sought < 0) {
    return err(stop_at_fault_ ? ffmpeg_failure_text(sought) : logged_failure_text("seek", sought));
  }
  // Only after a successful seek: when it fails, the decoder keeps its state.
  reset();
  return ok();
}

// Compares the bit-rate index of two frames at each of `points` places spread over the file, so
// true means no difference was found there, not proof for each frame. It consumes packets and
// moves the demuxer without restoring it: start it on a fresh container, and seek before decoding
// from the same one.
bool PacketDecoder::mp3_bit_rate_is_constant(std::uint64_t input_bytes, unsigned points) {
  if (codec_->codec_id != AV_CODEC_ID_MP3 || points == 0 ||
      input_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
  // The bit-rate index of an MPEG audio frame header (the 4 bits after the sync, version
  // and layer bytes), or -1 when the packet does not start with one.
  const auto bit_rate_index = [](const AVPacket* packet) -> int {
    // Eleven set bits mark the start of a frame header. A third byte of 0x90 then gives index 9.
    if (packet->size < 4 || packet->data[0] != 0xFF || (packet->data[1] & 0xE0) != 0xE0) return -1;
    return packet->data[2] >> 4;
  };
  std::optional<int> first;
  for (unsigned point = 0; point < points; ++point) {
    // The product is formed in 128 bits so that a large file cannot overflow it. Ten points over
    // 1000 bytes fall at 0, 100 and so on up to 900; the first reads from where the demuxer
    // stands, without a seek.
    const auto position = static_cast<std::int64_t>(static_cast<unsigned __int128>(input_bytes) * point / points);
    if (point > 0 && av_seek_frame(format_, -1, position, AVSEEK_FLAG_BYTE) < 0) return false;
    // After a jump the first packet is the rest of a frame; the demuxer then finds the
    // next whole ones, of which two are checked.
    int partial = 0;
    for (int frame = 0; frame < 2;) {
      // Running out of packets at a later point is taken as agreement if an index was found
      // before, and ends the check there. At the first point it means too little was seen.
      if (av_read_frame(format_, packet_) < 0) return first.has_value() && point > 0;
      const bool ours = packet_->stream_index == track_;
      // The header must be read before the packet is released. The 0 for another track's packet is
      // never compared.
      const int index = ours ? bit_rate_index(packet_) : 0;
      av_packet_unref(packet_);
      if (!ours) continue;
      if (index < 0) {
        // At most two packets without a header are forgiven at each point; a third means the
        // position cannot be judged.
        if (++partial > 2) return false;
        continue;
      }
      if (!first) first = index;
      if (index != *first) return false;
      ++frame;
    }
  }
  return true;
}

namespace {

// A decoded frame's position in frames of its own rate from the track's start, or nothing
// when neither the frame nor its packet carried a timestamp.
std::optional<std::uint64_t> start_frame_of(const AVFrame& frame, const AVStream& stream) {
  if (frame.best_effort_timestamp == AV_NOPTS_VALUE || frame.sample_rate <= 0) return std::nullopt;
  std::int64_t timestamp = frame.best_effort_timestamp;
  if (stream.start_time != AV_NOPTS_VALUE) timestamp -= stream.start_time;
  // Timestamps before the track's start, such as a decoder's lead-in, are clamped to 0, since the
  // result is unsigned.
  if (timestamp <= 0) return 0;
  return static_cast<std::uint64_t>(av_rescale_q(timestamp, stream.time_base, AVRational{1, frame.sample_rate}));
}

}  // namespace

// Asks the decoder for a frame first and reads a packet only when it wants input, because one
// packet may give several frames or none. An empty result is the end of the stream; the buffer
// returned points at `frame_`, which the next call overwrites.
Result<std::optional<DecodedBuffer>> PacketDecoder::next() {
  auto skip = [this](int code) {
    log::write_stderr(
        fmt::format("[Quillmar][audio_convert] skipping decode error: {}", ffmpeg_demuxer::error_text(code)));
    skipped_ = numbers::saturating_add(skipped_, std::uint64_t{1});
  };
  auto failure = [this](int code) -> std::string {
    // A strict decode is a try that its caller may repeat the ordinary way, so it returns a fixed
    // text and leaves the log alone.
    if (stop_at_fault_) return std::string(kStoppedAtFaultText);
    if (classify(code) == FailureKind::ResetRequired) return std::string(kDecoderResetText);
    return user_text::fill(kDecodePacketFailed, {logged_failure_text("decode", code)});
  };
  // The container's read failed: the audio decoded before it is the sound; with none,
  // the file holds nothing this decoder can use and the read's failure says why.
  auto end_of_stream = [this]() -> Result<std::optional<DecodedBuffer>> {
    if (read_failure_ != 0 && decoded_ == 0) {
      return err(user_text::fill(kReadPacketFailed, {ffmpeg_failure_text(read_failure_)}));
    }
    return std::optional<DecodedBuffer>();
  };
  while (true) {
    int received = avcodec_receive_frame(codec_, frame_);
    if (received == 0) {
      DecodedBuffer buffer;
      buffer.frame = frame_;
      buffer.sample_rate = frame_->sample_rate > 0 ? static_cast<std::uint32_t>(frame_->sample_rate) : 0;
      buffer.channels = frame_->ch_layout.nb_channels > 0 ? static_cast<std::uint32_t>(frame_->ch_layout.nb_channels) : 0;
      buffer.frames = frame_->nb_samples > 0 ? static_cast<std::uint64_t>(frame_->nb_samples) : 0;
      buffer.start_frame = start_frame_of(*frame_, *format_->streams[track_]);
      // Counted so that a later read failure can be told apart: with frames already out it is an
      // ordinary end, with none it is an error.
      decoded_ = numbers::saturating_add(decoded_, buffer.frames);
      return std::optional<DecodedBuffer>(buffer);
    }
    if (received == AVERROR_EOF) return end_of_stream();
    if (received != AVERROR(EAGAIN)) {
      // A damaged packet costs only its own audio. The loop then asks again, and feeds the next
      // packet once the decoder wants one.
      if (stop_at_fault_ || classify(received) != FailureKind::DamagedPacket) return err(failure(received));
      skip(received);
      continue;
    }
    // Everything was already handed over, so a decoder still asking for input has no more to give;
    // reading on would go past the end.
    if (draining_) return end_of_stream();

    int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF) {
      // The end of the stream: what the decoder still holds comes out before the end.
      draining_ = true;
      // A null packet starts the drain. AVERROR_EOF here means the decoder was already draining,
      // which is no failure.
      if (int sent = avcodec_send_packet(codec_, nullptr); sent < 0 && sent != AVERROR_EOF) return err(failure(sent));
      continue;
    }
    if (read < 0) {
      // Must come before the lenient handling below: a part decode may not take a broken tail for
      // the end of the stream.
      if (stop_at_fault_) return err(failure(read));
      if (classify(read) == FailureKind::ResetRequired) return err(std::string(kDecoderResetText));
      // A tag or junk after the audio, or a broken tail: what was decoded stands, and the
      // log says how much of the file was left unread.
      const std::int64_t at = format_->pb != nullptr ? avio_tell(format_->pb) : -1;
      const std::int64_t size = format_->pb != nullptr ? avio_size(format_->pb) : -1;
      log::write_stderr(fmt::format(
          "[Quillmar][audio_convert] container read failed at byte {} of {} ({} bytes unread, {} frames decoded): {}",
          at, size, at >= 0 && size >= at ? size - at : -1, decoded_, ffmpeg_demuxer::error_text(read)));
      // Lack of memory says nothing about the file, so it is an error even when audio was decoded
      // before it; taken as the end, it would pass off a shortened sound as whole.
      if (classify(read) == FailureKind::OutOfMemory) return err(user_text::fill(kReadPacketFailed, {ffmpeg_failure_text(read)}));
      // Kept for end_of_stream(), which reports it only if the drain brings out no audio either.
      read_failure_ = read;
      draining_ = true;
      if (int sent = avcodec_send_packet(codec_, nullptr); sent < 0 && sent != AVERROR_EOF) return err(failure(sent));
      continue;
    }
    if (packet_->stream_index != track_) {
      av_packet_unref(packet_);
      continue;
    }
    // The decoder has just asked for input, so it will not refuse the packet for being full. It
    // takes its own reference to the data, so ours is dropped whatever the result.
    int sent = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (sent < 0) {
      if (stop_at_fault_ || classify(sent) != FailureKind::DamagedPacket) return err(failure(sent));
      skip(sent);
    }
  }
}

// The first buffer fills in what the header left unstated, and each later one must match. A change
// midway is refused because the output has a single rate and channel count for the whole sound.
Result<void> accept_decoded_spec(std::optional<std::uint32_t>& expected_rate,
                                 std::optional<std::uint16_t>& expected_channels, std::uint32_t packet_rate,
                                 std::size_t packet_channels) {
  if (packet_rate == 0) return err("音频包采样率无效。");
  if (packet_channels == 0) return err("音频包声道数无效。");
  if (expected_rate && *expected_rate != packet_rate) {
    return err(fmt::format("音频采样率从 {} 变为 {}，暂不支持转换。", *expected_rate, packet_rate));
  }
  if (!expected_rate) expected_rate = packet_rate;
  const auto channels = static_cast<std::uint16_t>(packet_channels);
  if (expected_channels && *expected_channels != channels) {
    return err(fmt::format("音频声道数从 {} 变为 {}，暂不支持转换。", *expected_channels, channels));
  }
  if (!expected_channels) expected_channels = channels;
  return ok();
}

std::string empty_decoded_samples_error(std::uint64_t skipped_packets) {
  if (skipped_packets > 0) return fmt::format("未解码出可用音频；已跳过 {} 个错误数据包。", skipped_packets);
  return std::string(kNoWritableSamplesText);
}

namespace {

// The decoders' sample types as floats, with the scales FFmpeg's own converter uses, so
// our samples equal what the ffmpeg tool prints as f32.
template <typename T>
float sample_to_float(T value) {
  // Unsigned samples are centred on 128: 0 becomes -1, 128 becomes 0 and 255 becomes 0.9921875.
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return static_cast<float>(static_cast<int>(value) - 0x80) * (1.0f / 128.0f);
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return static_cast<float>(value) * (1.0f / 32768.0f);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    // A float has 24 bits of precision, so large values are rounded; the greatest 32-bit integer
    // comes out as exactly 1.
    return static_cast<float>(value) * (1.0f / 2147483648.0f);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return static_cast<float>(static_cast<double>(value) * (1.0 / 9223372036854775808.0));
  } else if constexpr (std::is_same_v<T, float>) {
    return value;
  } else {
    return static_cast<float>(value);
  }
}

// Four samples at a time for the common types (the compiler's generic vectors: SSE on
// x86, NEON on ARM): the same conversions and scales as `sample_to_float`, so the values
// are bit for bit the same.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));

// The other types, 8-bit, 64-bit and double, take the one-by-one path in convert_run and
// interleave_pair.
template <typename T>
constexpr bool kFourWide = std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, float>;

template <typename T>
Floats4 four_to_float(const T* in) {
  if constexpr (std::is_same_v<T, float>) {
    Floats4 v;
    // Copied instead of read through a vector pointer, because nothing here promises that `in` is
    // aligned to 16 bytes.
    std::memcpy(&v, in, sizeof v);
    return v;
  } else {
    Ints4 v;
    if constexpr (std::is_same_v<T, std::int16_t>) {
      // The 16-bit values are widened one by one to fill four 32-bit lanes; a plain copy of 16
      // bytes would take in eight samples.
      v = Ints4{in[0], in[1], in[2], in[3]};
    } else {
      std::memcpy(&v, in, sizeof v);
    }
    constexpr float scale = std::is_same_v<T, std::int16_t> ? 1.0f / 32768.0f : 1.0f / 2147483648.0f;
    return __builtin_convertvector(v, Floats4) * Floats4{scale, scale, scale, scale};
  }
}

template <typename T>
void convert_run(const T* in, std::size_t count, float* out) {
  // Shared by both loops, so the second picks up the remainder: of 10 samples, 0 to 7 go four at a
  // time and 8 and 9 singly.
  std::size_t i = 0;
  if constexpr (kFourWide<T>) {
    for (; i + 4 <= count; i += 4) {
      const Floats4 v = four_to_float(in + i);
      std::memcpy(out + i, &v, sizeof v);
    }
  }
  for (; i < count; ++i) out[i] = sample_to_float(in[i]);
}

// Two planes into frames of two: four frames at a time for the common types.
template <typename T>
void interleave_pair(const T* left, const T* right, std::size_t frames, float* out) {
  std::size_t i = 0;
  if constexpr (kFourWide<T>) {
    for (; i + 4 <= frames; i += 4) {
      const Floats4 l = four_to_float(left + i);
      const Floats4 r = four_to_float(right + i);
      // Indices 0 to 3 pick from the left channel and 4 to 7 from the right, giving l0 r0 l1 r1
      // here and l2 r2 l3 r3 below.
      const Floats4 low = __builtin_shufflevector(l, r, 0, 4, 1, 5);
      const Floats4 high = __builtin_shufflevector(l, r, 2, 6, 3, 7);
      std::memcpy(out + 2 * i, &low, sizeof low);
      std::memcpy(out + 2 * i + 4, &high, sizeof high);
    }
  }
  for (; i < frames; ++i) {
    out[2 * i] = sample_to_float(left[i]);
    out[2 * i + 1] = sample_to_float(right[i]);
  }
}

template <typename T>
void interleave(const AVFrame* frame, std::size_t frames, std::size_t channels, bool planar, float* out) {
  // `extended_data` reaches all planes, while the frame's `data` array holds only the first eight.
  const auto plane = [frame](std::size_t c) { return reinterpret_cast<const T*>(frame->extended_data[c]); };
  // Packed samples all lie in plane 0 in output order already, and a single planar channel has the
  // same layout, so one straight run does for both.
  if (!planar || channels == 1) {
    convert_run(plane(0), frames * channels, out);
  } else if (channels == 2) {
    interleave_pair(plane(0), plane(1), frames, out);
  } else {
    // One channel after another, each written with a stride: with 6 channels, frame 3 of channel 2
    // lands at index 20.
    for (std::size_t c = 0; c < channels; ++c) {
      const T* in = plane(c);
      for (std::size_t i = 0; i < frames; ++i) out[i * channels + c] = sample_to_float(in[i]);
    }
  }
}

}  // namespace

// `slot` only grows, so repeated calls soon stop allocating. It may be longer than this buffer,
// hence the span of exactly `count` samples, which is valid until the slot is next written or
// resized.
Result<std::span<const float>> copy_interleaved_f32_samples(std::vector<float>& slot, const DecodedBuffer& buffer) {
  const std::uint64_t count = buffer.frames * buffer.channels;
  if (count > slot.size()) {
    try {
      slot.resize(static_cast<std::size_t>(count));
    } catch (const std::exception&) {
      return err("创建音频采样缓冲失败。");
    }
  }
  if (auto written = write_interleaved_f32_samples(slot.data(), buffer); !written) return err(written.error());
  return std::span<const float>(slot.data(), static_cast<std::size_t>(count));
}

// `out` must have room for frames times channels floats; nothing here checks it. decode_part
// passes a place inside the whole output, which saves a copy.
Result<void> write_interleaved_f32_samples(float* out, const DecodedBuffer& buffer) {
  const auto frames = static_cast<std::size_t>(buffer.frames);
  const auto channels = static_cast<std::size_t>(buffer.channels);
  const auto format = static_cast<AVSampleFormat>(buffer.frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // Planar formats are mapped to their packed twins, so one case serves both layouts and `planar`
  // carries the difference. A format not listed fails before anything is written.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: interleave<std::uint8_t>(buffer.frame, frames, channels, planar, out); break;
    case AV_SAMPLE_FMT_S16: interleave<std::int16_t>(buffer.frame, frames, channels, planar, out); break;
    case AV_SAMPLE_FMT_S32: interleave<std::int32_t>(buffer.frame, frames, channels, planar, out); break;
    case AV_SAMPLE_FMT_S64: interleave<std::int64_t>(buffer.frame, frames, channels, planar, out); break;
    case AV_SAMPLE_FMT_FLT: interleave<float>(buffer.frame, frames, channels, planar, out); break;
    case AV_SAMPLE_FMT_DBL: interleave<double>(buffer.frame, frames, channels, planar, out); break;
    default: return err("创建音频采样缓冲失败。");
  }
  return ok();
}

// ---- A whole general decode ------------------------------------------------------------

Result<GeneralDecode> GeneralDecode::open(const std::filesystem::path& path, bool frame_threads, bool header_only) {
  // The steps depend on each other: the window gives the container, the container its track, the
  // track its decoder. A failure at one ends the open, and what was built so far is released.
  auto input = open_decoder_input(path);
  if (!input) return err(input.error());
  auto container = AudioContainer::open(std::move(*input), header_only);
  if (!container) return err(fmt::format("识别音频格式失败：{}", container.error()));
  GeneralDecode decode;
  decode.container_ = std::make_unique<AudioContainer>(std::move(*container));
  auto track = select_decodable_track(*decode.container_);
  if (!track) return err(track.error());
  decode.track_ = *track;
  auto decoder = PacketDecoder::open(*decode.container_, decode.track_, frame_threads);
  if (!decoder) return err(fmt::format("创建音频解码器失败：{}", decoder.error()));
  decode.decoder_.emplace(std::move(*decoder));
  // Starting values from the header, possibly empty. next_buffer() fills them from the first
  // buffer, or fails when that contradicts them.
  decode.rate_ = decode.track_.sample_rate;
  decode.channels_ = decode.track_.channels;
  return decode;
}

// Passes on the packet loop's buffer once its rate and channels are accepted, so callers can size
// their output by one channel count throughout.
Result<std::optional<DecodedBuffer>> GeneralDecode::next_buffer() {
  auto buffer = decoder_->next();
  if (!buffer) return err(buffer.error());
  if (!*buffer) return std::optional<DecodedBuffer>();
  if (auto accepted = accept_decoded_spec(rate_, channels_, (*buffer)->sample_rate, (*buffer)->channels); !accepted) {
    return err(accepted.error());
  }
  return buffer;
}

// The demuxer's short name, such as "flac", which splittable_frames() compares. It is empty when
// no format is open.
std::string_view GeneralDecode::container_name() const {
  const AVFormatContext* format = container_->demuxer().format();
  if (format == nullptr || format->iformat == nullptr || format->iformat->name == nullptr) return {};
  return format->iformat->name;
}

Result<void> GeneralDecode::seek_coarse(std::uint64_t frame) {
  // Without a rate a frame number has no place in time. When the header states none, a seek works
  // only after the first buffer has been decoded.
  if (!rate_) return err(ffmpeg_failure_text(AVERROR(EINVAL)));
  return decoder_->seek_coarse(frame, *rate_);
}

// The span lies in `scratch_` and the next call overwrites it. An empty span inside the result is
// a buffer without samples; only an empty result is the end.
Result<std::optional<std::span<const float>>> GeneralDecode::next_block() {
  auto buffer = next_buffer();
  if (!buffer) return err(buffer.error());
  if (!*buffer) return std::optional<std::span<const float>>();
  auto samples = copy_interleaved_f32_samples(scratch_, **buffer);
  if (!samples) return err(samples.error());
  return std::optional<std::span<const float>>(*samples);
}

}  // namespace quillmar::audio_convert
