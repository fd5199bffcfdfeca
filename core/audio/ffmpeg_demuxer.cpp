/*
 * Opens a container over caller-supplied callbacks and returns its FFmpeg context together with
 * the I/O behind it. The open first sniffs the leading bytes through the same source, which yields
 * a demuxer name and, for FLAC, the spans to mask, then puts the source back where it began. When
 * there are masks, a FilteredSource sits between the caller and FFmpeg, and its position must
 * follow each read and seek. If the named demuxer refuses the bytes, the source is rewound and
 * FFmpeg's own probe gets a second try.
 */
#include "core/audio/ffmpeg_demuxer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace quillmar::ffmpeg_demuxer {

namespace {

// Installed as the context's io_open in open_as, so a demuxer that asks for another resource gets
// EPERM whatever the URL.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, so bytes above 0x7F have to pass through
    // unsigned char first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The length of the MPEG audio Layer III frame whose header is at `h`, 0 when it is none.
std::size_t layer3_frame_bytes(const std::uint8_t* h, std::uint32_t* rate_out) {
  // A header starts with eleven set bits. The rate is written only after every field has passed,
  // so callers may use it only with a nonzero result.
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const unsigned version = (h[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const unsigned layer = (h[1] >> 1) & 3;    // 1: Layer III
  const unsigned bitrate_index = h[2] >> 4;
  const unsigned rate_index = (h[2] >> 2) & 3;
  // Bitrate index 0 means "free format", which gives no length to compute; index 15, rate index 3
  // and version 1 are not valid values.
  if (version == 1 || layer != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  static constexpr std::uint32_t kMpeg1Kbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static constexpr std::uint32_t kMpeg2Kbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
  // The table holds the MPEG-1 rates; MPEG-2 halves them and MPEG-2.5 quarters them, so 44100
  // becomes 22050 or 11025.
  const std::uint32_t rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const std::uint32_t kbps = version == 3 ? kMpeg1Kbps[bitrate_index] : kMpeg2Kbps[bitrate_index];
  const std::uint32_t per_frame = version == 3 ? 144000 : 72000;
  *rate_out = rate;
  // The padding bit adds one byte. Header bytes FF FB 90 mean MPEG-1, 128 kbps and 44100 Hz:
  // 144000 * 128 / 44100 = 417 bytes, or 418 with padding.
  return per_frame * kbps / rate + ((h[2] >> 1) & 1);
}

// Lets the sniffers count offsets from 0 even when the source was handed over partway through:
// `origin` is its position at that moment.
struct SeekableSource {
  ByteSource source;
  std::int64_t origin = 0;
};

// Reads at `origin + offset` of a seekable source.
std::size_t read_source_at(void* opaque, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  auto* s = static_cast<SeekableSource*>(opaque);
  const auto at = s->origin + static_cast<std::int64_t>(offset);
  // A failed seek looks like the end of the data to the sniffers, which then name nothing.
  if (s->source.seek(s->source.opaque, at, SEEK_SET) != at) return 0;
  std::size_t got = 0;
  // The callback may return fewer bytes than asked, so reading goes on until the buffer is full;
  // the end and an error both stop it.
  while (got < size) {
    const int n = s->source.read(s->source.opaque, buffer + got, static_cast<int>(size - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// What the leading bytes say before the open: the demuxer they name and, for FLAC, the
// spans to hand it changed. Nothing for a source that cannot seek back.
struct Sniffed {
  const AVInputFormat* format = nullptr;
  std::vector<MaskedSpan> masks;
  std::int64_t origin = 0;
};

// Runs both sniffers over the source and leaves it at its starting position. An empty result makes
// the open fall back to the probe with no masks.
Sniffed sniff(const ByteSource& source, std::optional<std::string_view> extension) {
  Sniffed out;
  if (source.seek == nullptr) return out;
  SeekableSource seekable{source, source.seek(source.opaque, 0, SEEK_CUR)};
  if (seekable.origin < 0) return out;
  const auto name = sniff_demuxer(read_source_at, &seekable, extension);
  if (name == "flac") {
    out.masks = flac_comment_masks(read_source_at, &seekable);
    // The masks count from the origin, but FilteredSource tracks the source's own positions, so
    // they are shifted here.
    for (MaskedSpan& span : out.masks) span.offset += static_cast<std::uint64_t>(seekable.origin);
  }
  if (source.seek(source.opaque, seekable.origin, SEEK_SET) != seekable.origin) return {};
  // The lookup needs a terminated string, hence the copy. It gives null when this FFmpeg has no
  // such demuxer, and the probe then decides.
  out.format = name ? av_find_input_format(std::string(*name).c_str()) : nullptr;
  out.origin = seekable.origin;
  return out;
}

// FLAC block lengths are big-endian while the numbers inside a comment block are little-endian, so
// both readers are needed: 00 01 02 and 02 01 00 00 both give 258.
std::uint32_t be24(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]; }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Where the "fLaC" marker is: at the start, or right after a leading ID3v2 tag.
std::optional<std::uint64_t> flac_marker_at(ReadAt read_at, void* opaque) {
  std::uint8_t head[10] = {};
  if (read_at(opaque, 0, head, sizeof head) < 4) return std::nullopt;
  if (std::memcmp(head, "fLaC", 4) == 0) return 0;
  if (std::memcmp(head, "ID3", 3) != 0 || ((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0) return std::nullopt;
  // ID3v2 sizes carry seven bits per byte, which is why a set top bit was refused above. Size
  // bytes 00 00 02 01 give 2 * 128 + 1 = 257, so the marker is expected at 10 + 257 = 267, or 277
  // when the flag announces a ten-byte footer.
  const std::uint64_t size = (std::uint64_t{head[6]} << 21) | (std::uint64_t{head[7]} << 14) |
                             (std::uint64_t{head[8]} << 7) | head[9];
  const std::uint64_t at = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
  std::uint8_t marker[4] = {};
  if (read_at(opaque, at, marker, sizeof marker) < sizeof marker || std::memcmp(marker, "fLaC", 4) != 0) {
    return std::nullopt;
  }
  return at;
}

// A well-formed stream has a few blocks; a walk past this many stops looking.
constexpr int kMetadataBlockWalkLimit = 256;
constexpr std::uint8_t kVorbisCommentType = 4;
constexpr std::uint8_t kPaddingType = 1;

}  // namespace

std::optional<std::string_view> sniff_demuxer(ReadAt read_at, void* opaque, std::optional<std::string_view> extension) {
  std::uint8_t head[16] = {};
  // Twelve bytes cover the furthest magic compared below, four bytes at offset 8.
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
    // This comes before the extension check, so a tagged FLAC is recognised even when its name
    // ends in "mp3".
    if (std::memcmp(after, "fLaC", 4) == 0) return "flac";
  }
  if (!extension || !same_text_ignoring_case(*extension, "mp3")) return std::nullopt;
  std::uint8_t first[4] = {};
  std::uint32_t rate = 0, next_rate = 0;
  if (read_at(opaque, audio, first, sizeof first) < sizeof first) return std::nullopt;
  // Two matching bytes are common in arbitrary data, so the computed length must lead to a second
  // header. With a 417-byte first frame, that is read at audio + 417.
  const std::size_t length = layer3_frame_bytes(first, &rate);
  if (length < 4) return std::nullopt;
  std::uint8_t second[4] = {};
  if (read_at(opaque, audio + length, second, sizeof second) < sizeof second) return std::nullopt;
  // The sample rates must agree, but the bitrates may differ, as they do in variable-bitrate
  // files.
  if (layer3_frame_bytes(second, &next_rate) == 0 || next_rate != rate) return std::nullopt;
  return "mp3";
}

// Walks the metadata blocks from header to header, judging comment blocks by their length and
// declared count without reading the comments. Masks come out in file order, two for each block
// above a bound.
std::vector<MaskedSpan> flac_comment_masks(ReadAt read_at, void* opaque) {
  std::vector<MaskedSpan> masks;
  const auto marker = flac_marker_at(read_at, opaque);
  if (!marker) return masks;
  std::uint64_t at = *marker + 4;
  for (int walked = 0; walked < kMetadataBlockWalkLimit; ++walked) {
    std::uint8_t header[4] = {};
    if (read_at(opaque, at, header, sizeof header) < sizeof header) break;
    const bool last = (header[0] & 0x80) != 0;
    const std::uint8_t type = header[0] & 0x7F;
    const std::uint32_t length = be24(header + 1);
    // Type 127 is invalid in FLAC, so the bytes are no longer a block list that can be followed.
    if (type == 127) break;
    if (type == kVorbisCommentType) {
      // The vendor text's length, then the comment count behind the vendor text.
      bool over = length > kFlacCommentBlockLimit;
      std::uint8_t field[4] = {};
      if (!over && length >= 8 && read_at(opaque, at + 4, field, sizeof field) == sizeof field) {
        const std::uint64_t vendor = le32(field);
        // The vendor length is held in 64 bits so that adding 8 cannot wrap. The test keeps the
        // count field inside this block; otherwise bytes of the next one would be taken for a
        // count.
        if (vendor + 8 <= length && read_at(opaque, at + 8 + vendor, field, sizeof field) == sizeof field) {
          over = le32(field) > kFlacCommentCountLimit;
        }
      }
      if (over) {
        // Only the type bits change: a last comment block 0x84 becomes 0x81, any other 0x04
        // becomes 0x01. The three length bytes stay, so the demuxer skips exactly the same
        // distance.
        masks.push_back({at, 1, static_cast<std::uint8_t>((header[0] & 0x80) | kPaddingType)});
        masks.push_back({at + 4, length, 0});
      }
    }
    if (last) break;
    at += 4 + std::uint64_t{length};
  }
  return masks;
}

// The caller's source as the demuxer reads it: every byte of a masked span reads as the
// span's value. It follows the position through every read and seek of the demuxer.
struct FilteredSource {
  ByteSource inner;
  std::vector<MaskedSpan> masks;
  // Has to start at the inner source's actual position, or the masks would land on the wrong
  // bytes.
  std::int64_t position = 0;
};

namespace {

int filtered_read(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<FilteredSource*>(opaque);
  const int got = source->inner.read(source->inner.opaque, buffer, size);
  if (got <= 0) return got;
  const auto from = static_cast<std::uint64_t>(source->position);
  const std::uint64_t to = from + static_cast<std::uint64_t>(got);
  for (const MaskedSpan& span : source->masks) {
    // Clips the span to the bytes just read. For a read covering 120 to 220 and a span covering
    // 100 to 150, the first 30 bytes of the buffer are overwritten; without overlap, begin is not
    // below end.
    const std::uint64_t begin = std::max(from, span.offset);
    const std::uint64_t end = std::min(to, span.offset + span.length);
    if (begin < end) std::memset(buffer + (begin - from), span.value, end - begin);
  }
  source->position += got;
  return got;
}

std::int64_t filtered_seek(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<FilteredSource*>(opaque);
  const std::int64_t moved = source->inner.seek(source->inner.opaque, offset, whence);
  // An AVSEEK_SIZE request returns the length and moves nothing, so it must not change the tracked
  // position; nor may a failed seek.
  if ((whence & AVSEEK_SIZE) == 0 && moved >= 0) source->position = moved;
  return moved;
}

}  // namespace

Demuxer::Demuxer() = default;

Demuxer::Demuxer(Demuxer&& other) noexcept
    : io_(std::exchange(other.io_, nullptr)),
      format_(std::exchange(other.format_, nullptr)),
      filtered_(std::move(other.filtered_)) {}

Demuxer& Demuxer::operator=(Demuxer&& other) noexcept {
  if (this != &other) {
    // Takes over the old contents and closes them at the end of this block, after the new ones are
    // in place.
    Demuxer dropped(std::move(*this));
    io_ = std::exchange(other.io_, nullptr);
    format_ = std::exchange(other.format_, nullptr);
    filtered_ = std::move(other.filtered_);
  }
  return *this;
}

Demuxer::~Demuxer() {
  // The demuxer goes first because it still refers to the I/O context. FFmpeg leaves a
  // caller-supplied I/O context alone on close, so that is freed below; `filtered_` outlives both,
  // being destroyed after this body.
  if (format_ != nullptr) avformat_close_input(&format_);
  if (io_ != nullptr) {
    // avio_context_free does not free the buffer. It is taken from the context because FFmpeg may
    // have replaced the one first allocated.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

void Demuxer::keep_source(std::unique_ptr<FilteredSource> source) { filtered_ = std::move(source); }

namespace {

std::expected<Demuxer, int> open_as(ByteSource source, const std::string& hint, const AVInputFormat* format) {
  Demuxer demuxer;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferSize));
  if (buffer == nullptr) return std::unexpected(AVERROR(ENOMEM));
  AVIOContext* io = avio_alloc_context(buffer, kReadBufferSize, 0, source.opaque, source.read, nullptr, source.seek);
  if (io == nullptr) {
    // Until the I/O context exists, nothing else owns the buffer.
    av_free(buffer);
    return std::unexpected(AVERROR(ENOMEM));
  }
  AVFormatContext* context = avformat_alloc_context();
  // Adopted before the null check, so the I/O context is freed on that path too.
  auto opened = Demuxer::adopt(io, context);
  if (context == nullptr) return std::unexpected(AVERROR(ENOMEM));
  // Setting pb before the open is what makes FFmpeg use these callbacks and treat the hint as a
  // mere name.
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
  Sniffed sniffed = sniff(source, extension);
  std::unique_ptr<FilteredSource> filtered;
  if (!sniffed.masks.empty()) {
    // From here the I/O context holds a raw pointer to this object. Moving the unique_ptr into the
    // Demuxer later keeps the object's address, so the pointer stays valid.
    filtered = std::make_unique<FilteredSource>(FilteredSource{source, std::move(sniffed.masks), sniffed.origin});
    source = ByteSource{filtered.get(), filtered_read, filtered_seek};
  }
  const auto opened_with = [&](std::expected<Demuxer, int> opened) {
    // Only a successful open takes the filter; after a refusal it stays here for the second
    // attempt.
    if (opened && filtered) opened->keep_source(std::move(filtered));
    return opened;
  };
  if (sniffed.format != nullptr) {
    // A sniffed format implies a seekable source, since sniff returns early without a seek
    // callback.
    std::int64_t origin = source.seek(source.opaque, 0, SEEK_CUR);
    if (auto opened = open_as(source, hint, sniffed.format)) return opened_with(std::move(opened));
    // The refused attempt has consumed bytes, and the probe must see the container from its start.
    if (source.seek(source.opaque, origin, SEEK_SET) != origin) return std::unexpected(AVERROR(EIO));
  }
  return opened_with(open_as(source, hint, nullptr));
}

std::string error_text(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  // A negative result means FFmpeg has no description for the code, so the number itself is shown.
  if (av_strerror(code, buffer, sizeof buffer) < 0) return fmt::format("error {}", code);
  return buffer;
}

void quiet_library_logs() {
  // The log level is global to the process; setting it once leaves any later change by other code
  // in force.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace quillmar::ffmpeg_demuxer
