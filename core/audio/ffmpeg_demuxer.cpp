#include "core/audio/ffmpeg_demuxer.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace quillmar::ffmpeg_demuxer {

namespace {

int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The length of the MPEG audio Layer III frame whose header is at `h`, 0 when it is none.
std::size_t layer3_frame_bytes(const std::uint8_t* h, std::uint32_t* rate_out) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const unsigned version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const unsigned layer = (h[1] >> 1) & 3;    // 1: Layer III
  const unsigned bitrate_index = h[2] >> 4;
  const unsigned rate_index = (h[2] >> 2) & 3;
  if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  static constexpr std::uint32_t kMpeg1Kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr std::uint32_t kMpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
  const std::uint32_t rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const std::uint32_t kbps = version == 3 ? kMpeg1Kbps[bitrate_index] : kMpeg2Kbps[bitrate_index];
  const std::uint32_t per_frame = version == 3 ? 144000 : 72000;
  *rate_out = rate;
  return per_frame * kbps / rate + ((h[2] >> 1) & 1);
}

struct SeekableSource {
  ByteSource source;
  std::int64_t origin = 0;
};

// Reads at `origin + offset` of a seekable source.
std::size_t read_source_at(void* opaque, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  auto* s = static_cast<SeekableSource*>(opaque);
  const auto at = s->origin + static_cast<std::int64_t>(offset);
  if (s->source.seek(s->source.opaque, at, SEEK_SET) != at) return 0;
  std::size_t got = 0;
  while (got < size) {
    const int n = s->source.read(s->source.opaque, buffer + got, static_cast<int>(size - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The named demuxer, or nothing: sniffing needs a source that can seek back.
const AVInputFormat* sniffed_format(const ByteSource& source, std::optional<std::string_view> extension) {
  if (source.seek == nullptr) return nullptr;
  SeekableSource seekable{source, source.seek(source.opaque, 0, SEEK_CUR)};
  if (seekable.origin < 0) return nullptr;
  const auto name = sniff_demuxer(read_source_at, &seekable, extension);
  if (source.seek(source.opaque, seekable.origin, SEEK_SET) != seekable.origin) return nullptr;
  return name ? av_find_input_format(std::string(*name).c_str()) : nullptr;
}

}  // namespace

std::optional<std::string_view> sniff_demuxer(ReadAt read_at, void* opaque, std::optional<std::string_view> extension) {
  std::uint8_t head[16] = {};
  if (read_at(opaque, 0, head, sizeof head) < 12) return std::nullopt;
  const auto at = [&](std::size_t offset, std::string_view magic) {
    return std::memcmp(head + offset, magic.data(), magic.size()) == 0;
  };
  if (at(0, "fLaC")) return "flac";
  if (at(0, "OggS")) return "ogg";
  if (at(0, "RIFF") && at(8, "WAVE")) return "wav";
  if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return "aiff";
  if (at(4, "ftyp")) return "mov";
  // An ID3v2 tag first: what follows it decides.
  std::uint64_t audio = 0;
  if (at(0, "ID3") && head[3] != 0xFF && head[4] != 0xFF && ((head[6] | head[7] | head[8] | head[9]) & 0x80) == 0) {
    const std::uint64_t size = (std::uint64_t{head[6]} << 21) | (std::uint64_t{head[7]} << 14) |
                               (std::uint64_t{head[8]} << 7) | head[9];
    audio = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
    std::uint8_t after[4] = {};
    if (read_at(opaque, audio, after, sizeof after) < sizeof after) return std::nullopt;
    if (std::memcmp(after, "fLaC", 4) == 0) return "flac";
  }
  if (!extension || !same_text_ignoring_case(*extension, "mp3")) return std::nullopt;
  std::uint8_t first[4] = {};
  std::uint32_t rate = 0, next_rate = 0;
  if (read_at(opaque, audio, first, sizeof first) < sizeof first) return std::nullopt;
  const std::size_t length = layer3_frame_bytes(first, &rate);
  if (length < 4) return std::nullopt;
  std::uint8_t second[4] = {};
  if (read_at(opaque, audio + length, second, sizeof second) < sizeof second) return std::nullopt;
  if (layer3_frame_bytes(second, &next_rate) == 0 || next_rate != rate) return std::nullopt;
  return "mp3";
}

Demuxer::Demuxer(Demuxer&& other) noexcept
    : io_(std::exchange(other.io_, nullptr)), format_(std::exchange(other.format_, nullptr)) {}

Demuxer& Demuxer::operator=(Demuxer&& other) noexcept {
  if (this != &other) {
    Demuxer dropped(std::move(*this));
    io_ = std::exchange(other.io_, nullptr);
    format_ = std::exchange(other.format_, nullptr);
  }
  return *this;
}

Demuxer::~Demuxer() {
  if (format_ != nullptr) avformat_close_input(&format_);
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

namespace {

std::expected<Demuxer, int> open_as(ByteSource source, const std::string& hint, const AVInputFormat* format) {
  Demuxer demuxer;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferSize));
  if (buffer == nullptr) return std::unexpected(AVERROR(ENOMEM));
  AVIOContext* io = avio_alloc_context(buffer, kReadBufferSize, 0, source.opaque, source.read, nullptr, source.seek);
  if (io == nullptr) {
    av_free(buffer);
    return std::unexpected(AVERROR(ENOMEM));
  }
  AVFormatContext* context = avformat_alloc_context();
  auto opened = Demuxer::adopt(io, context);
  if (context == nullptr) return std::unexpected(AVERROR(ENOMEM));
  context->pb = io;
  context->io_open = refuse_nested_open;
  const int result = avformat_open_input(&context, hint.c_str(), format, nullptr);
  if (result < 0) {
    opened.release_format();  // freed by FFmpeg on failure
    return std::unexpected(result);
  }
  return opened;
}

}  // namespace

std::expected<Demuxer, int> open(ByteSource source, std::optional<std::string_view> extension) {
  quiet_library_logs();
  // The name only hints the demuxer by its extension; the bytes come from the source.
  const std::string hint = extension ? "audio." + std::string(*extension) : std::string();
  if (const AVInputFormat* named = sniffed_format(source, extension)) {
    std::int64_t origin = source.seek(source.opaque, 0, SEEK_CUR);
    if (auto opened = open_as(source, hint, named)) return opened;
    if (source.seek(source.opaque, origin, SEEK_SET) != origin) return std::unexpected(AVERROR(EIO));
  }
  return open_as(source, hint, nullptr);
}

std::string error_text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buffer, sizeof buffer) < 0) return fmt::format("error {}", code);
  return buffer;
}

void quiet_library_logs() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace quillmar::ffmpeg_demuxer
