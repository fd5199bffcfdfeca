#pragma once
// FFmpeg's demuxers over bytes we supply ourselves (custom I/O), never over a path: the
// caller opens the file, and FFmpeg only reads what the callbacks hand it. Demuxers that
// follow references (playlists, concat lists, image sequences, URLs) are refused every
// nested open. The metadata probe of the import and the decoders of the audio floor both
// open their containers here.
//
// A FLAC file's comments are bounded before FFmpeg reads them: each insert into FFmpeg's
// metadata dictionary walks the entries before it, so a comment block of a million entries
// would keep an open busy for hours. A VORBIS_COMMENT block above either bound below
// reaches the demuxer as a PADDING block of the same length (its bytes zero), so every
// offset stays and the sound decodes as before; our own reader (metadata-probe/) reads the
// comments the demuxer never needs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct AVFormatContext;
struct AVIOContext;

namespace quillmar::ffmpeg_demuxer {

// The bytes behind a demuxer: `opaque` is handed back to both callbacks, which follow
// FFmpeg's conventions (a byte count or an AVERROR; AVSEEK_SIZE asks for the length).
struct ByteSource {
  void* opaque = nullptr;
  int (*read)(void* opaque, std::uint8_t* buffer, int size) = nullptr;
  std::int64_t (*seek)(void* opaque, std::int64_t offset, int whence) = nullptr;
};

// The read buffer the demuxers fill from a source.
inline constexpr int kReadBufferSize = 64 * 1024;

// The most comments, and the longest comment block, a FLAC demuxer is handed.
inline constexpr std::uint32_t kFlacCommentCountLimit = 1024;
inline constexpr std::uint32_t kFlacCommentBlockLimit = 1024 * 1024;

struct FilteredSource;

// An open container: its custom I/O context and its demuxer, closed together.
class Demuxer {
 public:
  Demuxer();
  Demuxer(Demuxer&& other) noexcept;
  Demuxer& operator=(Demuxer&& other) noexcept;
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  ~Demuxer();

  AVFormatContext* format() const { return format_; }
  // Takes ownership of an I/O context and a format context (either may be null).
  static Demuxer adopt(AVIOContext* io, AVFormatContext* format) {
    Demuxer demuxer;
    demuxer.io_ = io;
    demuxer.format_ = format;
    return demuxer;
  }
  // Forgets the format context (FFmpeg freed it when its open failed).
  void release_format() { format_ = nullptr; }
  // Keeps the source the I/O context reads through (it must outlive the context).
  void keep_source(std::unique_ptr<FilteredSource> source);

 private:
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  std::unique_ptr<FilteredSource> filtered_;
};

// Opens the container with default options; `extension`, when given, only hints the
// probe, as a file name would. A demuxer the leading bytes name (`sniff_demuxer`) opens
// it without the probe; should that demuxer refuse the bytes, the probe decides after all. The source must outlive the demuxer. Failure: the AVERROR.
std::expected<Demuxer, int> open(ByteSource source, std::optional<std::string_view> extension);

// The demuxer a container's own leading bytes name beyond doubt ("flac", "ogg", "wav",
// "aiff", "mov", "mp3"), read through `read_at` (bytes at an offset from the start; fewer
// at the end): the open then skips FFmpeg's probe, which runs every demuxer it has over
// the first kilobytes and costs more than the rest of opening a short file. MP3 counts only
// with the extension "mp3" and two frame headers in a row; nothing when in doubt.
using ReadAt = std::size_t (*)(void* opaque, std::uint64_t offset, std::uint8_t* buffer, std::size_t size);
std::optional<std::string_view> sniff_demuxer(ReadAt read_at, void* opaque, std::optional<std::string_view> extension);

// The spans of a FLAC file (a bare one, or one behind an ID3v2 tag) that the demuxer is
// handed changed, every byte of a span reading as its `value`: for each VORBIS_COMMENT
// block above a bound, its header's type byte (PADDING, the last-block flag kept) and its
// body (zeros). Offsets count from the start `read_at` reads from; nothing when the bytes
// are no FLAC or no block is above a bound.
struct MaskedSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint8_t value = 0;

  bool operator==(const MaskedSpan&) const = default;
};
std::vector<MaskedSpan> flac_comment_masks(ReadAt read_at, void* opaque);

// FFmpeg's text for an AVERROR code.
std::string error_text(int code);

// FFmpeg warns on stderr about every odd file; failures reach users through our own
// results, so only its errors are let through. Idempotent.
void quiet_library_logs();

}  // namespace quillmar::ffmpeg_demuxer
