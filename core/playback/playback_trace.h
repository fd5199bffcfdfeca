#pragma once
// The playback trace log: "audio-playback-trace.log" in the diagnostic logs folder, one
// line per engine event, queued to the shared background log writer so no caller waits on
// the disk. Each playback writes under its own stream number; the first writer of the
// process writes one header line that ties the lines to this run.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillmar::playback_engine {

inline constexpr std::string_view kAudioTraceFileName = "audio-playback-trace.log";
inline constexpr std::uint64_t kAudioTraceLimitBytes = 4'194'304;

// AUDIO_TRACE_STREAM_ID: the next trace stream number of the process (the first is 1).
std::uint64_t next_audio_trace_stream_id();
// AUDIO_TRACE_INITIALIZED: set by the first writer of the process, which writes the header.
std::atomic<bool>& audio_trace_initialized();

class AudioTraceWriter {
 public:
  AudioTraceWriter(std::filesystem::path path, std::uint64_t stream_id)
      : path_(std::move(path)), stream_id_(stream_id) {}

  // Nothing when the support folder or the diagnostic logs folder cannot be had. The first
  // writer of the process appends "audio_trace_session_start session_id={} pid={} unix_ms={}"
  // directly (an open or write failure is ignored).
  static std::shared_ptr<AudioTraceWriter> create(std::uint64_t stream_id);

  // One line with source "backend".
  void log(std::string_view event, std::string_view message) const;

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t stream_id() const { return stream_id_; }

 private:
  std::filesystem::path path_;
  std::uint64_t stream_id_;
};

// "ts_us={} session_id={} pid={} source={} stream_id={} event={} {message}" with every
// line feed and carriage return of the message turned into a space, queued for `path`.
std::string audio_trace_line(std::uint64_t ts_us, std::string_view source, std::uint64_t stream_id,
                             std::string_view event, std::string_view message);
void append_audio_trace_line(const std::filesystem::path& path, std::string_view source, std::uint64_t stream_id,
                             std::string_view event, std::string_view message);

}  // namespace quillmar::playback_engine
