#include "core/diagnostics/diagnostic_log_commands.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "core/base/fatal_error.h"
#include "core/base/file_handle.h"
#include "core/base/hash.h"
#include "core/base/numbers.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/runtime/path_utils.h"
#include "platform/thread_name.h"

namespace quillmar::diagnostic_log_commands {

namespace fs = std::filesystem;
using steady_clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------------------------------
// Text helpers

constexpr std::string_view kTruncatedMarker = "<truncated>";

bool contains_ascii_ci(std::string_view haystack, std::string_view lowercase_needle) {
  return text::ascii_lowercase(haystack).find(lowercase_needle) != std::string::npos;
}

void replace_every(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

void atomic_saturating_add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  std::uint64_t current = counter.load();
  while (!counter.compare_exchange_weak(current, numbers::saturating_add(current, amount))) {
  }
}

// ---------------------------------------------------------------------------------------
// Ring of recent lines

struct RecentEvents {
  std::mutex mutex;
  std::deque<std::string> lines;
};

RecentEvents& recent_events() {
  // Never destroyed: audio, watcher and helper threads may still log while the process exits.
  static auto* ring = new RecentEvents;
  return *ring;
}

// ---------------------------------------------------------------------------------------
// Writer state

std::atomic<std::uint64_t> g_dropped_pending{0};
std::atomic<std::uint64_t> g_dropped_total{0};

// Moves the file at `path` to its name with ".1" appended, replacing that copy; errors are
// ignored.
void move_aside(const fs::path& path) {
  std::error_code ec;
  fs::path rotated = path;
  rotated += ".1";
  fs::remove(rotated, ec);
  fs::rename(path, rotated, ec);
}

// A log is the program's own file: a link at its name is never written through and a pipe
// or device never waits the writer; either is replaced by a regular log that says so.
int open_own_log(const fs::path& path) {
  OwnFileKind replaced = OwnFileKind::regular;
  const int fd = open_own_file_for_append(path.c_str(), &replaced);
  if (fd >= 0 && replaced != OwnFileKind::regular) {
    (void)write_all_fd(fd, fmt::format("ts_us={} event=diagnostic.log_replaced file={} was={}\n", unix_micros_now(),
                                       quote_log_field(path.filename().string()),
                                       quote_log_field(own_file_kind_text(replaced))));
  }
  return fd;
}

bool oversize(const struct stat& info, std::uint64_t limit_bytes) {
  return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limit_bytes;
}

// The regular files the writer keeps open between lines: opening and closing the file for
// every line was most of the writer's work. Before each write the path is looked up again
// (its size for the rotation needs that look anyway), and a path that no longer names the
// file held (moved aside, removed, replaced) is opened again by its name, so every line
// still goes to the log of that name when it is written. A link put at a log's name is
// replaced by a regular log (open_own_log), never written through; a pipe is written to.
class OpenLogFiles {
 public:
  // Appends the texts in order. Consecutive texts share one look-up and one write as long
  // as none of them would have found the file above the limit on its own: each text still
  // moves an oversized file aside before it is written, exactly as if written alone.
  void append(const fs::path& path, std::span<const std::string_view> texts, std::uint64_t limit_bytes) {
    while (!texts.empty()) texts = texts.subspan(append_run(path, texts, limit_bytes));
  }

 private:
  // Writes the first text and those after it that fit under the limit; how many it wrote.
  std::size_t append_run(const fs::path& path, std::span<const std::string_view> texts, std::uint64_t limit_bytes) {
    struct stat info {};
    bool named = ::stat(path.c_str(), &info) == 0;
    if (named && oversize(info, limit_bytes)) {
      move_aside(path);
      named = false;
    }
    // A missing name is created as a regular file; other kinds never rotate.
    const bool rotates = !named || S_ISREG(info.st_mode);
    std::uint64_t size = named && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    std::size_t count = 0;
    for (std::string_view text : texts) {
      if (count > 0 && rotates && size > limit_bytes) break;
      size += text.size();
      ++count;
    }
    std::string joined;
    std::string_view bytes = texts.front();
    if (count > 1) {
      std::size_t total = 0;
      for (std::string_view text : texts.first(count)) total += text.size();
      joined.reserve(total);
      for (std::string_view text : texts.first(count)) joined.append(text);
      bytes = joined;
    }
    write_at_name(path, named, info, bytes);
    return count;
  }

  void write_at_name(const fs::path& path, bool named, const struct stat& info, std::string_view text) {
    auto held = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.path == path; });
    if (held != held_.end()) {
      if (named && info.st_dev == held->device && info.st_ino == held->inode) {
        (void)write_all_fd(held->fd.get(), text);
        return;
      }
      held_.erase(held);
    }
    UniqueFd fd(open_for_append(path));
    if (!fd.valid() && errno == ENOENT && make_log_folder_again(path.parent_path())) fd.reset(open_for_append(path));
    if (!fd.valid()) return;
    (void)write_all_fd(fd.get(), text);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
    if (held_.size() >= kMostHeld) held_.erase(held_.begin());
    held_.push_back(Held{path, std::move(fd), opened.st_dev, opened.st_ino});
  }

  // The folder went while the program ran (the events' folder is made once). The log's
  // folder and the support root holding it are the program's own and are made again; the
  // folder above them is the user's (a data folder, a home): once that has gone, as a
  // removed home has, the line has nowhere to go and no folder of the user's is made again.
  static bool make_log_folder_again(const fs::path& folder) {
    const fs::path users = folder.parent_path().parent_path();
    std::error_code ec;
    if (users.empty() || !fs::is_directory(users, ec)) return false;
    return create_private_directories(folder) == 0;
  }

  // A link at the name is replaced, never written through. A pipe is still written to on
  // this thread (only the writer waits for its reader, never the window).
  static int open_for_append(const fs::path& path) {
    if (own_file_kind(path.c_str()) == OwnFileKind::link) return open_own_log(path);
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  }

  struct Held {
    fs::path path;
    UniqueFd fd;
    dev_t device;
    ino_t inode;
  };
  // The program writes a handful of logs; the longest unused one is closed beyond this.
  static constexpr std::size_t kMostHeld = 8;
  std::vector<Held> held_;  // the most recently opened last
};

// Writes the taken messages in order: each run of lines for one file in one go, and a
// flush request answered once everything before it is written.
void write_taken(OpenLogFiles& files, std::deque<AsyncLogMessage>& taken) {
  std::vector<std::string_view> run;
  for (auto it = taken.begin(); it != taken.end();) {
    if (auto* flush = std::get_if<AsyncLogMessage::Flush>(&it->body)) {
      ++it;
      try {
        // A requester that stopped waiting is no error.
        (void)flush->reply.try_send(std::monostate{});
      } catch (...) {
      }
      continue;
    }
    const auto& first = std::get<AsyncLogMessage::Append>(it->body);
    const auto begin = it;
    for (; it != taken.end(); ++it) {
      const auto* append = std::get_if<AsyncLogMessage::Append>(&it->body);
      if (append == nullptr || append->target != first.target || append->limit_bytes != first.limit_bytes) break;
    }
    try {
      run.clear();
      for (auto line = begin; line != it; ++line) run.push_back(std::get<AsyncLogMessage::Append>(line->body).text);
      files.append(first.target, run, first.limit_bytes);
    } catch (...) {
      // Logging must never stop the writer.
    }
  }
  taken.clear();
}

void run_async_log_writer(Receiver<AsyncLogMessage> receiver) {
  platform::set_current_thread_name(std::string(ASYNC_LOG_WRITER_THREAD_NAME));
  OpenLogFiles files;
  std::deque<AsyncLogMessage> taken;
  for (;;) {
    // Wakes for the first message and takes every one queued by then: lines that arrive
    // while the writer is busy cost one wake-up between them, and none waits for more.
    auto got = receiver.recv_run_timeout(taken, 1, std::chrono::hours(1));
    if (!got) {
      if (got.error() == RecvError::Disconnected) return;
      continue;
    }
    write_taken(files, taken);
  }
}

// ---------------------------------------------------------------------------------------
// Event log availability notice

std::atomic<bool> g_unavailable_reported{false};

// One notice while the log stays unavailable, not one per event; the reason can only be
// shown on the console since the log itself is what is missing.
void report_event_log_unavailable(std::string_view reason) {
  if (g_unavailable_reported.exchange(true)) return;
  std::string line = fmt::format("[Quillmar][log] event log unavailable: {}; events are not recorded\n", reason);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void note_event_log_available() {
  if (g_unavailable_reported.load(std::memory_order_relaxed)) g_unavailable_reported.store(false);
}

// ---------------------------------------------------------------------------------------
// Diagnostic lines

bool is_audio_output_callback_thread(std::string_view our_name) {
  return contains_ascii_ci(our_name, AUDIO_OUTPUT_THREAD_NAME_MARKER) ||
         contains_ascii_ci(platform::system_thread_name(), AUDIO_OUTPUT_THREAD_NAME_MARKER);
}

bool should_mirror(std::string_view masked) {
  if (contains_ascii_ci(masked, PERF_FRAME_LINE_MARKER)) return false;
  std::string thread = current_thread_name();
  if (contains_ascii_ci(thread, PLAYBACK_EMIT_THREAD_NAME_MARKER)) return false;
  return !is_audio_output_callback_thread(thread);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text functions

std::string sanitize_protools_log_labels(std::string_view text) {
  // Plural forms before singular ones, so no trailing "s" is left behind.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kLabels{{
      {"方案1", "ptspot1"},
      {"方案2", "ptspot2"},
      {"PTSL", "ptspot1"},
      {"ptsl", "ptspot1"},
      {"Apple Events", "ptspot2"},
      {"Apple Event", "ptspot2"},
      {"Apple events", "ptspot2"},
      {"Apple event", "ptspot2"},
      {"apple events", "ptspot2"},
      {"apple event", "ptspot2"},
      {"AppleEvents", "ptspot2"},
      {"appleEvents", "ptspot2"},
      {"apple_events", "ptspot2"},
      {"apple-events", "ptspot2"},
  }};
  std::string out(text);
  for (const auto& [from, to] : kLabels) replace_every(out, from, to);
  return out;
}

std::string sanitize_log_field(std::string_view value) {
  std::string out = utf8::to_valid(value, utf8::Invalid::replace_byte);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return sanitize_protools_log_labels(out);
}

std::string sanitize_log_token(std::string_view text, std::string_view fallback) {
  std::string masked = sanitize_protools_log_labels(text);
  std::string out;
  out.reserve(masked.size());
  for (char c : masked) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.';
    if (keep) out.push_back(c);
  }
  if (out.empty()) return std::string(fallback);
  return out;
}

std::string quote_log_field(std::string_view value) {
  std::string clean = sanitize_log_field(value);
  // Cut after LOG_FIELD_MAX_CHARS characters; the text is valid UTF-8 here, so each lead
  // byte starts one character.
  const std::size_t cut = utf8::first_chars(clean, LOG_FIELD_MAX_CHARS).size();
  if (cut < clean.size()) {
    clean.resize(cut);
    clean.append(kTruncatedMarker);
  }
  std::string out;
  out.reserve(clean.size() + 2);
  out.push_back('"');
  for (char c : clean) {
    if (c == '\\') out.append("\\\\");
    else if (c == '"') out.append("\\\"");
    else out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string keyed_sensitive_hash(const LogHashKey& key, std::string_view text) {
  // A worker thread may still log while the process exits and OpenSSL is gone: its line
  // then carries a blank hash, never the text itself, and the program does not abort.
  const auto digest = hash::hmac_sha256_if_available(key, text);
  if (!digest) return std::string(16, '0');
  return hash::hex(std::span(*digest).first(8));
}

namespace {

using system_errors::errno_text;

LogHashKey random_log_hash_key() {
  LogHashKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) fatal_error("no secure random source for the log hash key");
  return key;
}

// The key's bytes; an error text when the file cannot be read or is too short.
std::expected<LogHashKey, std::string> read_log_hash_key(const fs::path& file, bool& missing) {
  missing = false;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    missing = errno == ENOENT;
    return std::unexpected("unreadable: " + errno_text(errno));
  }
  LogHashKey key{};
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("unreadable: " + errno_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < key.size()) return std::unexpected(fmt::format("short: {} bytes", got));
  return key;
}

// Fresh key bytes in an owner-only temporary file beside `file`, synced to disk.
Result<fs::path> write_temporary_key(const fs::path& file, const LogHashKey& key) {
  const fs::path temp = file.parent_path() / fmt::format(".{}.{}.tmp", file.filename().string(), uuid::random_v4());
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return err("failed to create log hash key: " + errno_text(errno));
  std::size_t put = 0;
  while (put < key.size()) {
    ssize_t n = ::write(fd.get(), key.data() + put, key.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::unlink(temp.c_str());
      return err("failed to write log hash key: " + errno_text(error));
    }
    put += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 || fd.close() != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return err("failed to write log hash key: " + errno_text(error));
  }
  return temp;
}

void sync_folder(const fs::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
}

}  // namespace

Result<LogHashKeyLoad> load_or_create_log_hash_key(const fs::path& folder) {
  const fs::path file = folder / LOG_HASH_KEY_FILE_NAME;
  bool missing = false;
  auto existing = read_log_hash_key(file, missing);
  if (existing) return LogHashKeyLoad{*existing, std::nullopt};

  LogHashKey fresh = random_log_hash_key();
  auto temp = write_temporary_key(file, fresh);
  if (!temp) return err(temp.error());
  if (missing) {
    // Never replaces: a process that created the key first wins and its key is used.
    std::error_code placed = path_utils::rename_no_replace(*temp, file);
    if (placed == std::errc::file_exists) {
      ::unlink(temp->c_str());
      bool again_missing = false;
      auto theirs = read_log_hash_key(file, again_missing);
      if (theirs) return LogHashKeyLoad{*theirs, std::nullopt};
      return err("failed to read log hash key: " + theirs.error());
    }
    if (placed) {
      ::unlink(temp->c_str());
      return err("failed to store log hash key: " + system_errors::error_text(placed));
    }
    sync_folder(folder);
    return LogHashKeyLoad{fresh, std::nullopt};
  }
  if (::rename(temp->c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp->c_str());
    return err("failed to replace log hash key: " + errno_text(error));
  }
  sync_folder(folder);
  return LogHashKeyLoad{fresh, existing.error()};
}

namespace {

// The key of the support root in use, read once per root (tests move the root).
struct LogHashKeyCache {
  std::mutex mutex;
  std::optional<fs::path> root;
  LogHashKey key{};
};

LogHashKey current_log_hash_key() {
  // Never destroyed, as the ring of recent events.
  static LogHashKeyCache& cache = *new LogHashKeyCache;
  // The key of the root in use is answered without making the folder again for every line.
  if (auto named = path_utils::quillmar_support_root_path_from_env()) {
    std::lock_guard lock(cache.mutex);
    if (cache.root == *named) return cache.key;
  }
  auto root = path_utils::quillmar_support_root_from_env();
  const fs::path wanted = root ? *root : fs::path();
  std::optional<std::string> notice;
  LogHashKey key{};
  {
    std::lock_guard lock(cache.mutex);
    if (cache.root == wanted) return cache.key;
    Result<LogHashKeyLoad> load = root ? load_or_create_log_hash_key(*root) : Result<LogHashKeyLoad>(err(root.error()));
    if (load) {
      key = load->key;
      if (load->replaced_reason) notice = "[Quillmar][diagnostics] log hash key replaced: " + *load->replaced_reason;
    } else {
      // Hashes then correlate within this run only, and still reveal nothing.
      key = random_log_hash_key();
      notice = "[Quillmar][diagnostics] log hash key unavailable, using one for this run: " + load.error();
    }
    cache.root = wanted;
    cache.key = key;
  }
  // Outside the lock: the line's own throttle key is a hash.
  if (notice) write_stderr(*notice);
  return key;
}

}  // namespace

// Never the value itself: the digest cannot fail without ending the program.
std::string hash_sensitive_value(std::string_view text) { return keyed_sensitive_hash(current_log_hash_key(), text); }

std::string current_thread_name() { return platform::current_thread_name(); }

const std::string& session_id() {
  static const std::string id = "s-" + hash::hex(uuid::random_v4_bytes());
  return id;
}

std::uint64_t micros_since_epoch(std::chrono::system_clock::time_point time) {
  auto since = time.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::uint64_t unix_micros_now() { return micros_since_epoch(std::chrono::system_clock::now()); }

std::string format_log_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(time);
  auto day = floor<days>(ms);
  year_month_day date{day};
  hh_mm_ss clock{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

// ---------------------------------------------------------------------------------------
// Event lines

std::string format_structured_event(std::uint64_t ts_us, std::string_view event, const Fields& fields) {
  std::string event_token = sanitize_log_token(event, "unknown");
  std::string component = sanitize_log_token(std::string_view(event_token).substr(0, event_token.find('.')), "app");
  bool is_error = false;
  for (std::string_view word : {"error", "failed", "panic", "timeout"}) {
    if (event_token.find(word) != std::string::npos) is_error = true;
  }
  std::string_view correlation = session_id();
  for (const auto& [key, value] : fields) {
    if (key != "request_id" && key != "operation_id" && key != "correlation_id") continue;
    bool blank = std::all_of(value.begin(), value.end(), [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
    if (!blank) {
      correlation = value;
      break;
    }
  }
  std::string line = fmt::format(
      "ts={} ts_us={} session_id={} correlation_id={} pid={} thread={} level={} component={} retryable=false "
      "event={}",
      format_log_timestamp(std::chrono::system_clock::now()), ts_us, quote_log_field(session_id()),
      quote_log_field(correlation), ::getpid(), quote_log_field(current_thread_name()), is_error ? "error" : "info",
      quote_log_field(component), event_token);
  for (const auto& [key, value] : fields) {
    line.push_back(' ');
    line.append(sanitize_log_token(key, "field"));
    line.push_back('=');
    line.append(quote_log_field(value));
  }
  line.push_back('\n');
  return line;
}

void remember_recent_event(std::string_view line) {
  auto last = line.find_last_not_of(" \t\n\r\v\f");
  std::string trimmed(line.substr(0, last == std::string_view::npos ? 0 : last + 1));
  auto& ring = recent_events();
  std::lock_guard lock(ring.mutex);
  while (ring.lines.size() >= RECENT_APP_EVENTS_CAPACITY) ring.lines.pop_front();
  ring.lines.push_back(std::move(trimmed));
}

std::vector<std::string> recent_app_events() {
  auto& ring = recent_events();
  // The panic hook reads the ring too: a thread that failed while holding the lock must
  // not hang it, so give up after a second.
  std::unique_lock lock(ring.mutex, std::try_to_lock);
  auto deadline = steady_clock::now() + std::chrono::seconds(1);
  while (!lock.owns_lock()) {
    if (steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)lock.try_lock();
  }
  return {ring.lines.begin(), ring.lines.end()};
}

Result<fs::path> diagnostic_logs_dir() {
  auto root = path_utils::quillmar_support_root_from_env();
  if (!root) return err(root.error());
  return path_utils::ensure_diagnostic_logs_dir(*root);
}

namespace {

// The event log's folder, made once for the support root in use (tests move the root):
// every event used to make the root and the folder again, three file-system look-ups a
// line. The writer makes the folder again should it go while the program runs.
Result<fs::path> event_log_dir() {
  struct MadeFolder {
    std::mutex mutex;
    std::optional<fs::path> root;
    fs::path dir;
  };
  // Never destroyed, as the ring of recent events.
  static MadeFolder& made = *new MadeFolder;
  auto root = path_utils::quillmar_support_root_path_from_env();
  if (root) {
    std::lock_guard lock(made.mutex);
    if (made.root == *root) return made.dir;
  }
  auto dir = diagnostic_logs_dir();
  if (dir && root) {
    std::lock_guard lock(made.mutex);
    made.root = std::move(*root);
    made.dir = *dir;
  }
  return dir;
}

}  // namespace

void record_app_event(std::string_view event, const Fields& fields) {
  auto dir = event_log_dir();
  if (!dir) {
    report_event_log_unavailable(dir.error());
    return;
  }
  note_event_log_available();
  std::string line = format_structured_event(unix_micros_now(), event, fields);
  remember_recent_event(line);
  append_log_line_async(*dir / APP_EVENTS_LOG_FILE_NAME, std::move(line), SESSION_LOG_LIMIT_BYTES);
}

// ---------------------------------------------------------------------------------------
// Log writer and rotation

const Sender<AsyncLogMessage>& async_log_writer() {
  // Never destroyed: the detached writer may outlive static destruction at exit.
  static const Sender<AsyncLogMessage>* writer = [] {
    auto [sender, receiver] = bounded_channel<AsyncLogMessage>(ASYNC_LOG_QUEUE_CAPACITY);
    try {
      std::thread(run_async_log_writer, std::move(receiver)).detach();
    } catch (...) {
      // The receiving end went with the failed thread: every line now counts as dropped.
    }
    return new Sender<AsyncLogMessage>(std::move(sender));
  }();
  return *writer;
}

void append_log_line_async(const fs::path& target, std::string line, std::uint64_t limit_bytes) {
  std::uint64_t taken = g_dropped_pending.exchange(0);
  std::string text;
  if (taken > 0) {
    text = fmt::format("ts_us={} event=diagnostic.writer_dropped dropped_count={} reason=queue_full\n",
                       unix_micros_now(), taken);
    text.append(line);
  } else {
    text = std::move(line);
  }
  auto refused = async_log_writer().try_send(AsyncLogMessage{AsyncLogMessage::Append{target, std::move(text), limit_bytes}});
  if (refused) {
    // The taken count goes back with this line, so the next notice reports both.
    atomic_saturating_add(g_dropped_pending, numbers::saturating_add<std::uint64_t>(taken, 1));
    atomic_saturating_add(g_dropped_total, 1);
  }
}

bool flush_async_log_writer(std::chrono::milliseconds timeout) {
  auto [reply_sender, reply_receiver] = bounded_channel<std::monostate>(1);
  if (!async_log_writer().send(AsyncLogMessage{AsyncLogMessage::Flush{std::move(reply_sender)}})) return false;
  return reply_receiver.recv_timeout(timeout).has_value();
}

std::uint64_t async_log_dropped_total() { return g_dropped_total.load(); }
std::uint64_t async_log_dropped_pending() { return g_dropped_pending.load(); }

bool append_quietly(const fs::path& path, std::string_view text) {
  int fd = open_own_log(path);
  if (fd < 0) return false;
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  ::close(fd);
  return true;
}

void rotate_if_oversize(const fs::path& path, std::uint64_t limit_bytes) {
  // One status call for both the kind and the size.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && oversize(info, limit_bytes)) move_aside(path);
}

Result<fs::path> ai_engine_dir() {
  auto root = path_utils::quillmar_support_root_from_env();
  if (!root) return err(root.error());
  path_utils::migrate_legacy_ai_engine_dir(*root);
  const fs::path dir = *root / path_utils::AI_ENGINE_DIR_NAME;
  if (const int error = create_private_directories(dir); error != 0) {
    return err("failed to create AI engine directory: " + system_errors::errno_text(error));
  }
  return dir;
}

void rotate_session_logs() {
  if (auto dir = diagnostic_logs_dir()) {
    rotate_if_oversize(*dir / AUDIO_PLAYBACK_TRACE_LOG_FILE_NAME, SESSION_LOG_LIMIT_BYTES);
    rotate_if_oversize(*dir / APP_EVENTS_LOG_FILE_NAME, SESSION_LOG_LIMIT_BYTES);
  }
  auto engine = ai_engine_dir();
  if (!engine) return;
  for (std::string_view worker : {"translate", "voxcpm"}) {
    std::error_code ec;
    fs::directory_iterator it(*engine / worker / "logs", ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& entry = it->path();
      if (entry.extension() == ".log") rotate_if_oversize(entry, SESSION_LOG_LIMIT_BYTES);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Diagnostic lines and throttled events

void write_stderr(std::string_view message) { write_stderr_at(message, steady_clock::now()); }

void write_stderr_at(std::string_view message, steady_clock::time_point now) {
  std::string line = sanitize_protools_log_labels(message);
  line.push_back('\n');
  // Standard error stays locked until the line is mirrored, so no other thread's output
  // comes between them (flockfile is reentrant within one thread). The text and its line
  // feed go in one call, one write on unbuffered standard error, which leaves nothing to
  // flush.
  ::flockfile(stderr);
  struct Unlock {
    ~Unlock() { ::funlockfile(stderr); }
  } unlock;
  std::fwrite(line.data(), 1, line.size(), stderr);
  if (__fpending(stderr) > 0) std::fflush(stderr);
  const std::string_view masked(line.data(), line.size() - 1);
  if (!should_mirror(masked)) return;
  // The throttle key only tells texts apart inside this process and is never written, so
  // a plain hash of the text does: the keyed digest cost a key look-up and an HMAC per line.
  record_app_event_throttled(fmt::format("stderr:{:016x}", std::hash<std::string_view>{}(masked)), "stderr",
                             Fields{{"message", sanitize_log_field(masked)}}, STDERR_MIRROR_WINDOW, now);
}

std::optional<std::uint64_t> AppEventThrottles::admit(std::string_view key, steady_clock::time_point now,
                                                      steady_clock::duration window) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= APP_EVENT_THROTTLE_MAX_KEYS) make_room(now);
    it = entries_.emplace(std::string(key), Entry{}).first;
  }
  Entry& entry = it->second;
  if (entry.last_recorded) {
    // A time after now counts as no time elapsed.
    auto elapsed = std::max(now - *entry.last_recorded, steady_clock::duration::zero());
    if (elapsed < window) {
      if (entry.suppressed < std::numeric_limits<std::uint64_t>::max()) ++entry.suppressed;
      return std::nullopt;
    }
    by_time_.erase({*entry.last_recorded, std::string_view(it->first)});
  }
  entry.last_recorded = now;
  by_time_.emplace(now, std::string_view(it->first));
  return std::exchange(entry.suppressed, 0);
}

void AppEventThrottles::erase_entry(std::map<std::string, Entry, std::less<>>::iterator entry) {
  if (entry->second.last_recorded) by_time_.erase({*entry->second.last_recorded, std::string_view(entry->first)});
  entries_.erase(entry);
}

void AppEventThrottles::make_room(steady_clock::time_point now) {
  // Every entry has a time once `admit` returns. Those last recorded a minute or more ago
  // go (a time after now counts as none elapsed, so those sort last and stay).
  while (!by_time_.empty()) {
    const auto [last, key] = *by_time_.begin();
    const auto elapsed = std::max(now - last, steady_clock::duration::zero());
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() <= 59) break;
    erase_entry(entries_.find(key));
  }
  if (entries_.size() < APP_EVENT_THROTTLE_MAX_KEYS || by_time_.empty()) return;
  // The oldest; ties go to the first key in order.
  erase_entry(entries_.find(by_time_.begin()->second));
}

std::size_t AppEventThrottles::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool AppEventThrottles::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return entries_.find(key) != entries_.end();
}

AppEventThrottles& app_event_throttles() {
  // Never destroyed: audio and watcher threads may still log while the process exits.
  static auto* table = new AppEventThrottles;
  return *table;
}

void record_app_event_throttled(std::string_view key, std::string_view event, const Fields& fields,
                                steady_clock::duration window) {
  record_app_event_throttled(key, event, fields, window, steady_clock::now());
}

void record_app_event_throttled(std::string_view key, std::string_view event, const Fields& fields,
                                steady_clock::duration window, steady_clock::time_point now) {
  auto suppressed = app_event_throttles().admit(key, now, window);
  if (!suppressed) return;
  if (*suppressed == 0) {
    record_app_event(event, fields);
    return;
  }
  Fields with_count = fields;
  with_count.emplace_back("suppressed_count", std::to_string(*suppressed));
  record_app_event(event, with_count);
}

void record_app_event_throttled_default(std::string_view key, std::string_view event, const Fields& fields) {
  record_app_event_throttled(key, event, fields, DEFAULT_THROTTLE_WINDOW);
}

namespace {
// Every floor logs through core/base/log.h; whenever this writer is part of the program,
// those calls reach it.
const bool kLogSinksInstalled = [] {
  log::install_sinks({.write_stderr = [](std::string_view message) { write_stderr(message); },
                      .record_app_event = [](std::string_view event, const log::Fields& fields) {
                        record_app_event(event, fields);
                      }});
  return true;
}();
}  // namespace

}  // namespace quillmar::diagnostic_log_commands
