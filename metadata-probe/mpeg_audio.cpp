#include "metadata-probe/mpeg_audio.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "metadata-probe/chunk_limits.h"
#include "metadata-probe/probe_reader_common.h"
#include "metadata-probe/wav_reader.h"

namespace quillmar::probe_reader {

namespace {

// One frame header of either kind; `same_stream` tells a frame of the same stream from a
// false sync inside audio data.
struct FrameHeader {
  bool adts = false;
  uint8_t version_bits = 0;  // MPEG: 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
  uint8_t layer = 0;         // MPEG: 1 to 3
  uint8_t profile = 0;       // ADTS: object type − 1
  uint8_t rate_index = 0;
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint32_t length = 0;   // bytes, header included
  uint32_t samples = 0;  // per channel

  bool same_stream(const FrameHeader& other) const {
    return adts == other.adts && version_bits == other.version_bits && layer == other.layer &&
           rate_index == other.rate_index;
  }
};

constexpr std::size_t kHeaderBytes = 7;  // enough for either kind

// kbps by bitrate index: MPEG-1 layers I, II, III; MPEG-2/2.5 layer I; MPEG-2/2.5 layers II, III.
constexpr uint16_t kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr uint32_t kMpegRates[3] = {44100, 48000, 32000};
constexpr uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
constexpr std::string_view kAacProfiles[4] = {"AAC Main", "AAC LC", "AAC SSR", "AAC LTP"};

std::optional<FrameHeader> mpeg_header(std::string_view b) {
  if (byte_at(b, 0) != 0xFF || (byte_at(b, 1) & 0xE0) != 0xE0) return std::nullopt;
  FrameHeader h;
  h.version_bits = (byte_at(b, 1) >> 3) & 3;
  const uint8_t layer_bits = (byte_at(b, 1) >> 1) & 3;
  const uint8_t bitrate_index = byte_at(b, 2) >> 4;
  h.rate_index = (byte_at(b, 2) >> 2) & 3;
  if (h.version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || h.rate_index == 3) {
    return std::nullopt;  // reserved values, or free format (no frame length to follow)
  }
  const bool mpeg1 = h.version_bits == 3;
  h.layer = static_cast<uint8_t>(4 - layer_bits);
  const int row = mpeg1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
  const uint32_t bitrate = uint32_t{kBitrates[row][bitrate_index]} * 1000;
  h.sample_rate = kMpegRates[h.rate_index] >> (mpeg1 ? 0 : h.version_bits == 2 ? 1 : 2);
  const uint32_t padding = (byte_at(b, 2) >> 1) & 1;
  h.channels = (byte_at(b, 3) >> 6) == 3 ? 1 : 2;
  h.samples = h.layer == 1 ? 384 : (h.layer == 3 && !mpeg1) ? 576 : 1152;
  h.length = h.layer == 1 ? (12 * bitrate / h.sample_rate + padding) * 4 : h.samples / 8 * bitrate / h.sample_rate + padding;
  return h;
}

std::optional<FrameHeader> adts_header(std::string_view b) {
  if (byte_at(b, 0) != 0xFF || (byte_at(b, 1) & 0xF6) != 0xF0) return std::nullopt;
  FrameHeader h;
  h.adts = true;
  h.profile = byte_at(b, 2) >> 6;
  h.rate_index = (byte_at(b, 2) >> 2) & 0x0F;
  if (h.rate_index >= std::size(kAacRates)) return std::nullopt;
  h.sample_rate = kAacRates[h.rate_index];
  h.channels = ((byte_at(b, 2) & 1u) << 2) | (byte_at(b, 3) >> 6);
  h.length = ((byte_at(b, 3) & 3u) << 11) | (uint32_t{byte_at(b, 4)} << 3) | (byte_at(b, 5) >> 5);
  if (h.length < kHeaderBytes) return std::nullopt;
  h.samples = ((byte_at(b, 6) & 3u) + 1) * 1024;
  return h;
}

std::optional<FrameHeader> frame_header(std::string_view b) {
  if (b.size() < kHeaderBytes) return std::nullopt;
  if (auto h = adts_header(b)) return h;
  return mpeg_header(b);
}

// True when what follows a frame ending at `next` shows the frame is real: the end of the
// file, a frame of the same stream, or a trailing tag.
ReadResult<bool> confirmed(BlockReader& file, const FrameHeader& first, uint64_t next) {
  if (next == file.file_size()) return true;
  if (next > file.file_size()) return false;
  auto bytes = file.view(next, 8);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->starts_with("TAG") || bytes->starts_with("APETAGEX") || bytes->starts_with("LYRICS")) return true;
  auto second = frame_header(*bytes);
  return second && second->same_stream(first);
}

// Samples per channel of the frames from `start`, walked header by header. Beyond the walk
// limit the rest is reckoned from the frames seen so far.
ReadResult<uint64_t> walk_frames(BlockReader& file, const FrameHeader& first, uint64_t start) {
  const uint64_t file_size = file.file_size();
  uint64_t position = start;
  uint64_t samples = 0;
  while (position < file_size && file_size - position >= kHeaderBytes && position - start < kAudioFrameWalkLimit) {
    auto bytes = file.view(position, kHeaderBytes);
    if (!bytes) return std::unexpected(bytes.error());
    auto header = frame_header(*bytes);
    if (!header || !header->same_stream(first)) break;
    samples += header->samples;
    position += header->length;
  }
  const uint64_t walked = position - start;
  if (walked >= kAudioFrameWalkLimit && position < file_size) {
    samples = static_cast<uint64_t>(static_cast<double>(samples) * static_cast<double>(file_size - start) /
                                    static_cast<double>(walked));
  }
  return samples;
}

// The frame count of a Xing/Info header (side information after the frame header) or a
// VBRI header (32 bytes after it) inside the first frame; it does not count that frame.
std::optional<uint64_t> vbr_header_frames(const FrameHeader& h, std::string_view frame) {
  if (h.layer != 3) return std::nullopt;
  const bool mono = h.channels == 1;
  const std::size_t side = h.version_bits == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const std::size_t xing = 4 + side;
  if (frame.size() >= xing + 12 && (frame.substr(xing, 4) == "Xing" || frame.substr(xing, 4) == "Info") &&
      (be32(frame, xing + 4) & 1u) != 0) {
    return be32(frame, xing + 8);
  }
  if (frame.size() >= 36 + 18 && frame.substr(36, 4) == "VBRI") return be32(frame, 36 + 14);
  return std::nullopt;
}

// The shortest frame the stream of `h` can have (its lowest bitrate, no padding): a VBR
// header counting more frames than the bytes after it could hold is not this file's.
uint64_t shortest_frame_bytes(const FrameHeader& h) {
  const bool mpeg1 = h.version_bits == 3;
  const int row = mpeg1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
  const uint64_t bitrate = uint64_t{kBitrates[row][1]} * 1000;
  if (h.layer == 1) return (12 * bitrate / h.sample_rate) * 4;
  return uint64_t{h.samples} / 8 * bitrate / h.sample_rate;
}

std::string mpeg_format(const FrameHeader& h) {
  static constexpr std::string_view kLayers[] = {"", "I", "II", "III"};
  std::string version = h.version_bits == 3 ? "MPEG-1" : h.version_bits == 2 ? "MPEG-2" : "MPEG-2.5";
  return version + " Layer " + std::string(kLayers[h.layer]);
}

// Reads bit fields most significant first; past the end every field reads 0.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}
  uint32_t take(unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++bit_) {
      const std::size_t at = bit_ / 8;
      const uint32_t bit = at < bytes_.size() ? (byte_at(bytes_, at) >> (7 - bit_ % 8)) & 1u : 0;
      value = (value << 1) | bit;
    }
    return value;
  }
  bool overrun() const { return bit_ > bytes_.size() * 8; }

 private:
  std::string_view bytes_;
  std::size_t bit_ = 0;
};

// An ADIF header: its first program configuration gives the rate and the channels; the
// declared bitrate gives the duration.
std::optional<CompressedAudio> adif_audio(std::string_view header, uint64_t stream_bytes) {
  BitReader bits(header.substr(4));
  if (bits.take(1)) bits.take(72);  // copyright identifier
  bits.take(2);                     // original/copy, home
  const bool constant_rate = bits.take(1) == 0;
  const uint32_t bitrate = bits.take(23);
  bits.take(4);  // program configurations − 1
  if (constant_rate) bits.take(20);
  bits.take(4);  // element instance tag
  const uint32_t object_type = bits.take(2);
  const uint32_t rate_index = bits.take(4);
  const uint32_t front = bits.take(4), side = bits.take(4), back = bits.take(4);
  const uint32_t lfe = bits.take(2);
  bits.take(3 + 4);  // associated data, coupling channel counts
  for (int mixdown : {4, 4, 3}) {
    if (bits.take(1)) bits.take(static_cast<unsigned>(mixdown));
  }
  uint32_t channels = lfe;
  for (uint32_t i = 0; i < front + side + back; ++i) {
    channels += bits.take(1) ? 2 : 1;
    bits.take(4);
  }
  if (bits.overrun() || rate_index >= std::size(kAacRates)) return std::nullopt;
  CompressedAudio audio;
  audio.filetype = "AAC";
  audio.format = std::string(kAacProfiles[object_type]);
  audio.sample_rate = kAacRates[rate_index];
  audio.channels = channels;
  if (bitrate != 0) {
    const double seconds = static_cast<double>(stream_bytes) * 8.0 / static_cast<double>(bitrate);
    audio.total_frames = static_cast<uint64_t>(seconds * audio.sample_rate);
  }
  return audio;
}

}  // namespace

ReadResult<std::optional<CompressedAudio>> find_compressed_audio(BlockReader& file, uint64_t start) {
  const uint64_t file_size = file.file_size();
  if (start >= file_size) return std::nullopt;
  // Audio nearly always starts right after the tags: look at a small window first and read
  // the whole search window only when that holds no frame.
  constexpr uint64_t kFirstLook = 4096;
  for (uint64_t window_size : {std::min(kFirstLook, kAudioSyncSearchWindow), kAudioSyncSearchWindow}) {
    const uint64_t span = std::min<uint64_t>(file_size - start, window_size + kHeaderBytes);
    auto window = file.view(start, static_cast<std::size_t>(span));
    if (!window) return std::unexpected(window.error());
    // The window outlives the reads below, which may move the reader's block.
    const std::string window_bytes(*window);
    const std::string_view bytes = window_bytes;
    if (bytes.starts_with("ADIF")) return adif_audio(bytes.substr(0, 1024), file_size - start);

    for (std::size_t at = bytes.find('\xFF'); at != std::string_view::npos && at < window_size;
         at = bytes.find('\xFF', at + 1)) {
      auto header = frame_header(bytes.substr(at));
      if (!header) continue;
      const uint64_t frame_start = start + at;
      auto real = confirmed(file, *header, frame_start + header->length);
      if (!real) return std::unexpected(real.error());
      if (!*real) continue;

      CompressedAudio audio;
      audio.sample_rate = header->sample_rate;
      audio.channels = header->channels;
      if (header->adts) {
        audio.filetype = "AAC";
        audio.format = std::string(kAacProfiles[header->profile]);
      } else {
        audio.filetype = "MP3";
        audio.format = mpeg_format(*header);
        constexpr std::size_t kVbrHeaderReach = 192;
        const std::size_t wanted = std::min<std::size_t>(header->length, kVbrHeaderReach);
        std::string frame_bytes;
        std::string_view frame = bytes.substr(at, wanted);
        if (frame.size() < wanted) {
          auto read = file.view(frame_start, wanted);
          if (!read) return std::unexpected(read.error());
          frame_bytes = std::string(*read);
          frame = frame_bytes;
        }
        // A count of 0 (a header left unfinished by its encoder) or one the rest of the
        // file cannot hold (a header met after leading garbage) is no length: walk.
        const uint64_t stream_bytes = file_size - frame_start;
        if (auto frames = vbr_header_frames(*header, frame);
            frames && *frames != 0 && *frames <= stream_bytes / std::max<uint64_t>(1, shortest_frame_bytes(*header))) {
          audio.total_frames = *frames * header->samples;
          return audio;
        }
      }
      auto samples = walk_frames(file, *header, frame_start);
      if (!samples) return std::unexpected(samples.error());
      audio.total_frames = *samples;
      return audio;
    }
    if (span < window_size + kHeaderBytes) break;  // the file ended inside this window
  }
  return std::nullopt;
}

void set_compressed_audio_fields(const CompressedAudio& audio, Meta& meta) {
  meta.set("AudioFiletype", audio.filetype);
  meta.set("Format", audio.format);
  meta.set("SampleRate", std::to_string(audio.sample_rate) + " Hz");
  if (audio.channels != 0) {
    meta.set("Channels", std::to_string(audio.channels));
    meta.set("ChannelLayout", channel_layout(static_cast<uint16_t>(audio.channels), 0));
  }
  if (audio.total_frames && audio.sample_rate != 0) {
    meta.set("Duration", fmt_dur(static_cast<double>(*audio.total_frames) / audio.sample_rate));
    meta.set("TotalFrames", std::to_string(*audio.total_frames));
  }
}

}  // namespace quillmar::probe_reader
