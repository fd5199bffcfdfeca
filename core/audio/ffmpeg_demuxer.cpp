#include "core/audio/ffmpeg_demuxer.h"

#include <cerrno>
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

}  // namespace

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

std::expected<Demuxer, int> open(ByteSource source, std::optional<std::string_view> extension) {
  quiet_library_logs();
  Demuxer demuxer;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferSize));
  if (buffer == nullptr) return std::unexpected(AVERROR(ENOMEM));
  demuxer.io_ = avio_alloc_context(buffer, kReadBufferSize, 0, source.opaque, source.read, nullptr, source.seek);
  if (demuxer.io_ == nullptr) {
    av_free(buffer);
    return std::unexpected(AVERROR(ENOMEM));
  }
  demuxer.format_ = avformat_alloc_context();
  if (demuxer.format_ == nullptr) return std::unexpected(AVERROR(ENOMEM));
  demuxer.format_->pb = demuxer.io_;
  demuxer.format_->io_open = refuse_nested_open;
  // The name only hints the demuxer by its extension; the bytes come from the source.
  std::string hint = extension ? "audio." + std::string(*extension) : std::string();
  int opened = avformat_open_input(&demuxer.format_, hint.c_str(), nullptr, nullptr);
  if (opened < 0) {
    demuxer.format_ = nullptr;  // freed by FFmpeg on failure
    return std::unexpected(opened);
  }
  return demuxer;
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
