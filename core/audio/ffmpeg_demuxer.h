#pragma once
// FFmpeg's demuxers over bytes we supply ourselves (custom I/O), never over a path: the
// caller opens the file, and FFmpeg only reads what the callbacks hand it. Demuxers that
// follow references (playlists, concat lists, image sequences, URLs) are refused every
// nested open. The metadata probe of the import and the decoders of the audio floor both
// open their containers here.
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

 private:
  friend std::expected<Demuxer, int> open(ByteSource source, std::optional<std::string_view> extension);
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
};

// Opens the container with default options; `extension`, when given, only hints the
// probe, as a file name would. The source must outlive the demuxer. Failure: the AVERROR.
std::expected<Demuxer, int> open(ByteSource source, std::optional<std::string_view> extension);

// FFmpeg's text for an AVERROR code.
std::string error_text(int code);

// FFmpeg warns on stderr about every odd file; failures reach users through our own
// results, so only its errors are let through. Idempotent.
void quiet_library_logs();

}  // namespace quillmar::ffmpeg_demuxer
