/*
 * Formats trace events and queues them for the background log writer; just the session header is
 * written directly, on the calling thread. An event on a track goes through its writer, if it has
 * one, to the append function, which stamps the time and queues the finished line. The stream
 * counter and header flag are process-wide atomics, so playbacks starting on different threads
 * share them without a lock.
 */
#include "core/playback/playback_trace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/base/file_handle.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/playback/shared_track.h"

namespace quillmar::playback_engine {

namespace dlc = diagnostic_log_commands;

// fetch_add returns the value before the increment, so the added 1 makes the first number 1.
std::uint64_t next_audio_trace_stream_id() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1) + 1;
}

std::atomic<bool>& audio_trace_initialized() {
  static std::atomic<bool> initialized{false};
  return initialized;
}

namespace {

void write_trace_header(const std::filesystem::path& path) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto unix_ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  const std::string header =
      fmt::format("audio_trace_session_start session_id={} pid={} unix_ms={}\n", dlc::session_id(), ::getpid(), unix_ms);
  // The program's own log: owner-only, a link or a pipe at its name replaced, never followed.
  const int fd = open_own_file_for_append(path.c_str());
  if (fd < 0) return;
  (void)!::write(fd, header.data(), header.size());
  ::close(fd);
}

}  // namespace

std::shared_ptr<AudioTraceWriter> AudioTraceWriter::create(std::uint64_t stream_id) {
  auto logs = dlc::diagnostic_logs_dir();
  if (!logs) return nullptr;
  auto path = *logs / kAudioTraceFileName;
  bool expected = false;
  // Of several threads arriving together, one flips the flag and writes the header. The flag is
  // set before the write, so a failed open is not retried; a missing logs folder returns earlier
  // and leaves the header to a later writer.
  if (audio_trace_initialized().compare_exchange_strong(expected, true)) write_trace_header(path);
  return std::make_shared<AudioTraceWriter>(std::move(path), stream_id);
}

void AudioTraceWriter::log(std::string_view event, std::string_view message) const {
  append_audio_trace_line(path_, "backend", stream_id_, event, message);
}

std::string audio_trace_line(std::uint64_t ts_us, std::string_view source, std::uint64_t stream_id,
                             std::string_view event, std::string_view message) {
  // Only the message is cleaned, so source and event must hold no line breaks. Each character is
  // replaced singly: "a\r\nb" gets two spaces.
  std::string cleaned(message);
  std::replace_if(cleaned.begin(), cleaned.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return fmt::format("ts_us={} session_id={} pid={} source={} stream_id={} event={} {}\n", ts_us, dlc::session_id(),
                     ::getpid(), source, stream_id, event, cleaned);
}

void append_audio_trace_line(const std::filesystem::path& path, std::string_view source, std::uint64_t stream_id,
                             std::string_view event, std::string_view message) {
  dlc::append_log_line_async(path, audio_trace_line(dlc::unix_micros_now(), source, stream_id, event, message),
                             kAudioTraceLimitBytes);
}

void SharedTrack::trace_log(std::string_view event, std::string_view message) const {
  if (trace) trace->log(event, message);
}

}  // namespace quillmar::playback_engine
