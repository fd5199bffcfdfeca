#pragma once
// The program's logs: structured event lines in app-events.log, the background writer
// that appends queued lines and keeps each file under its size limit, diagnostic lines on
// standard error with their throttled mirror in the event log, and crash.log with its
// start-up, shutdown and panic records. Line formats are read back by the diagnostic
// export, so field names, order and quoting must not change.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/base/log.h"
#include "core/base/result.h"

namespace quillmar::diagnostic_log_commands {

// An event's fields in the caller's order; keys may repeat.
using Fields = log::Fields;

inline constexpr std::string_view APP_EVENTS_LOG_FILE_NAME = "app-events.log";
inline constexpr std::string_view CRASH_LOG_FILE_NAME = "crash.log";
inline constexpr std::string_view AUDIO_PLAYBACK_TRACE_LOG_FILE_NAME = "audio-playback-trace.log";
// Size limit of app-events.log, crash.log, the playback trace and the AI worker logs.
inline constexpr std::uint64_t SESSION_LOG_LIMIT_BYTES = 4'194'304;
inline constexpr std::size_t RECENT_APP_EVENTS_CAPACITY = 32;
// Characters (not bytes) of a field value kept before "<truncated>".
inline constexpr std::size_t LOG_FIELD_MAX_CHARS = 512;

// ---------------------------------------------------------------------------------------
// Event lines

// Formats the event and queues it for app-events.log; never blocks on the disk and never
// fails the caller. Without a usable support folder the event is dropped (the first such
// drop writes one notice on standard error).
void record_app_event(std::string_view event, const Fields& fields);

// The whole line, line feed included. `ts_us` is the recorder's reading of the clock; the
// ts field is read while formatting.
std::string format_structured_event(std::uint64_t ts_us, std::string_view event, const Fields& fields);

// The value cleaned, cut after 512 characters, backslashes and quotes escaped, in quotes.
std::string quote_log_field(std::string_view value);
// Line feeds and carriage returns become spaces and route labels are masked; invalid
// UTF-8 becomes U+FFFD so the log stays valid UTF-8.
std::string sanitize_log_field(std::string_view value);
// Only ASCII letters, digits, "-", "_" and "." are kept (after masking route labels);
// `fallback` when nothing is left.
std::string sanitize_log_token(std::string_view text, std::string_view fallback);
// The Pro Tools transfer routes appear in logs only as "ptspot1" and "ptspot2".
std::string sanitize_protools_log_labels(std::string_view text);
// Stands in for a value that must not be logged (what the user typed, library paths and
// names): the first 8 bytes, in hex, of its HMAC-SHA256 under this installation's log
// hash key. One text always gives one hash within an installation, so log lines can be
// correlated, but a dictionary of guesses cannot recover the text from a shared bundle.
std::string hash_sensitive_value(std::string_view text);

// The key file in the support root; owner-only, never part of a diagnostic bundle.
inline constexpr std::string_view LOG_HASH_KEY_FILE_NAME = "log-hash.key";
inline constexpr std::size_t LOG_HASH_KEY_BYTES = 32;
using LogHashKey = std::array<unsigned char, LOG_HASH_KEY_BYTES>;

// hash_sensitive_value under a given key.
std::string keyed_sensitive_hash(const LogHashKey& key, std::string_view text);

struct LogHashKeyLoad {
  LogHashKey key{};
  // Why an existing key file was replaced ("unreadable: ...", "short: N bytes").
  std::optional<std::string> replaced_reason{};
};
// The key in `folder`. A missing file is created with fresh random bytes (mode 600,
// written whole under a temporary name, then linked into place without replacing, so two
// processes starting together end up with the same key); an unreadable or short file is
// replaced the same way. Bytes beyond the 32th are ignored. An error text when the folder
// cannot hold the key.
Result<LogHashKeyLoad> load_or_create_log_hash_key(const std::filesystem::path& folder);
// The calling thread's name; "main" for the main thread, else "unnamed" when it has none.
std::string current_thread_name();

// Keeps the line (without trailing white space) in the ring of the 32 most recent lines.
void remember_recent_event(std::string_view line);
// The ring's lines, oldest first.
std::vector<std::string> recent_app_events();

// "s-" and a random version-4 UUID in 32 lowercase hex digits; fixed for the process.
const std::string& session_id();

// Microseconds since the Unix epoch; 0 for a time before it.
std::uint64_t micros_since_epoch(std::chrono::system_clock::time_point time);
std::uint64_t unix_micros_now();
// UTC, RFC 3339 with milliseconds and "Z": 2025-03-14T09:26:53.589Z.
std::string format_log_timestamp(std::chrono::system_clock::time_point time);

// The DiagnosticLogs folder of the support root, created when missing.
Result<std::filesystem::path> diagnostic_logs_dir();

// ---------------------------------------------------------------------------------------
// Log writer and rotation

struct AsyncLogMessage {
  // Appends `text` (whole lines) to `target` after moving an oversized file aside.
  struct Append {
    std::filesystem::path target;
    std::string text;
    std::uint64_t limit_bytes = 0;
  };
  // Answered with one empty message once every earlier message is written.
  struct Flush {
    Sender<std::monostate> reply;
  };
  std::variant<Append, Flush> body;
};

inline constexpr std::size_t ASYNC_LOG_QUEUE_CAPACITY = 2048;
inline constexpr std::string_view ASYNC_LOG_WRITER_THREAD_NAME = "quillmar-diagnostic-writer";

// The queue in front of the writer thread (ASYNC_LOG_WRITER); the first use starts it.
const Sender<AsyncLogMessage>& async_log_writer();

// Queues `line` for `target` without waiting. A full queue drops it and counts it; the
// next accepted line is preceded by a notice with the count.
void append_log_line_async(const std::filesystem::path& target, std::string line, std::uint64_t limit_bytes);

// Waits (also for room in a full queue) until every message queued before is written, at
// most `timeout` for the answer; false when none came.
bool flush_async_log_writer(std::chrono::milliseconds timeout);

// Lines dropped in this process (ASYNC_LOG_DROPPED_TOTAL), and those not yet reported by a
// notice (ASYNC_LOG_DROPPED_PENDING).
std::uint64_t async_log_dropped_total();
std::uint64_t async_log_dropped_pending();

// Appends `text`, creating the file owner-only (logs hold paths); errors are ignored.
// False when the file could not be opened (errno tells why).
bool append_quietly(const std::filesystem::path& path, std::string_view text);
// Moves a regular file larger than `limit_bytes` to its name with ".1" appended, replacing
// that copy; errors are ignored.
void rotate_if_oversize(const std::filesystem::path& path, std::uint64_t limit_bytes);
// Start-up size checks of the session logs and the AI engine's worker logs.
void rotate_session_logs();
// The AI engine folder under the support root (path_utils::AI_ENGINE_DIR_NAME, the older
// spelling's folder merged in first), created when missing.
Result<std::filesystem::path> ai_engine_dir();

// ---------------------------------------------------------------------------------------
// Diagnostic lines and throttled events

// SDL names its audio threads "SDLAudioP<n>"/"SDLAudioC<n>"; those callback threads never
// mirror diagnostic lines (compared in ASCII lowercase).
inline constexpr std::string_view AUDIO_OUTPUT_THREAD_NAME_MARKER = "sdlaudio";
inline constexpr std::string_view PLAYBACK_EMIT_THREAD_NAME_MARKER = "playback-emit";
inline constexpr std::string_view PERF_FRAME_LINE_MARKER = "[perf] frame";
inline constexpr std::size_t APP_EVENT_THROTTLE_MAX_KEYS = 4096;
inline constexpr std::chrono::seconds STDERR_MIRROR_WINDOW{1};
inline constexpr std::chrono::seconds DEFAULT_THROTTLE_WINDOW{5};

// Writes the line (route labels masked) and a line feed to standard error and mirrors it
// into the event log as a "stderr" event at most once per second per text.
void write_stderr(std::string_view message);
template <typename A, typename... Args>
void write_stderr(fmt::format_string<A, Args...> format, A&& first, Args&&... rest) {
  write_stderr(std::string_view(fmt::format(format, std::forward<A>(first), std::forward<Args>(rest)...)));
}
// The same at a steady-clock time given by the caller.
void write_stderr_at(std::string_view message, std::chrono::steady_clock::time_point now);

// APP_EVENT_THROTTLES: per key, the time of the last recorded event and the number of
// events suppressed since. At most 4096 keys; a new key at a full table first removes the
// keys idle for 60 seconds or more, else the least recently recorded one.
class AppEventThrottles {
 public:
  // The count to report when the event is to be recorded now; nothing when suppressed.
  std::optional<std::uint64_t> admit(std::string_view key, std::chrono::steady_clock::time_point now,
                                     std::chrono::steady_clock::duration window);
  std::size_t size() const;
  bool contains(std::string_view key) const;

 private:
  struct Entry {
    std::uint64_t suppressed = 0;
    std::optional<std::chrono::steady_clock::time_point> last_recorded;
  };
  void make_room(std::chrono::steady_clock::time_point now);
  void erase_entry(std::map<std::string, Entry, std::less<>>::iterator entry);

  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  // The recorded entries by time, then key (views of the map's keys): a full table finds
  // its oldest entries without walking all 4096 keys, which every new key did before (each
  // play start logs lines with new texts, so a long session paid that walk on every click).
  std::set<std::pair<std::chrono::steady_clock::time_point, std::string_view>> by_time_;
};

// The process-wide table.
AppEventThrottles& app_event_throttles();

// Records the event unless one of `key` was recorded less than `window` ago; the next
// recorded event of the key carries "suppressed_count" when repeats were suppressed.
void record_app_event_throttled(std::string_view key, std::string_view event, const Fields& fields,
                                std::chrono::steady_clock::duration window);
void record_app_event_throttled(std::string_view key, std::string_view event, const Fields& fields,
                                std::chrono::steady_clock::duration window,
                                std::chrono::steady_clock::time_point now);
void record_app_event_throttled_default(std::string_view key, std::string_view event, const Fields& fields);

// ---------------------------------------------------------------------------------------
// Crash log and start-up records

// crash.log in the DiagnosticLogs folder.
Result<std::filesystem::path> crash_log_path();
// Rotates crash.log when oversized and installs the fatal-error hook that writes panic
// records to it (replacing any earlier hook); std::terminate goes through it too.
Result<void> install_panic_hook();
// "event=startup.<phase>" in crash.log; skipped when the log is unavailable.
void record_startup_phase(std::string_view phase);
// "event=shutdown.exit code=<code> reason=<quoted>" in crash.log.
void record_shutdown_exit(std::int32_t code, std::string_view reason);
// The "startup.context" event: version, system, architecture and the hash of the library
// database path ("unknown" without one).
void record_startup_context(std::string_view version, const std::optional<std::filesystem::path>& database_path);

}  // namespace quillmar::diagnostic_log_commands
