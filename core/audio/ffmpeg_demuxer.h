#pragma once
// FFmpeg's demuxers over bytes we supply ourselves (custom I/O), never over a path: the
// caller opens the file, and FFmpeg only reads what the callbacks hand it. Demuxers that
// follow references (playlists, concat lists, image sequences, URLs) are refused every
// nested open. The metadata probe of the import and the decoders of the audio floor both
// open their containers here.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// An open container: its custom I/O context and its demuxer, closed together.
class Demuxer {
 public:
  Demuxer() = default;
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

 private:
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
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

// FFmpeg's text for an AVERROR code.
std::string error_text(int code);

// FFmpeg warns on stderr about every odd file; failures reach users through our own
// results, so only its errors are let through. Idempotent.
void quiet_library_logs();

}  // namespace quillmar::ffmpeg_demuxer
