// crash.log: start-up phase, shutdown and panic records, written directly by the thread
// that records them so each is on disk before the process can end.
#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "core/base/utf8.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/base/fatal_error.h"

namespace quillmar::diagnostic_log_commands {

namespace fs = std::filesystem;

namespace {

// Upper limit of frames in a record; in a deeper stack the outermost callers are cut off.
constexpr int kMaxBacktraceFrames = 128;

// The fields that open every crash record: the event line's without correlation and thread.
std::string crash_record_prefix() {
  std::string ts = format_log_timestamp(std::chrono::system_clock::now());
  return fmt::format("ts={} ts_us={} session_id={} pid={}", ts, unix_micros_now(), quote_log_field(session_id()),
                     ::getpid());
}

// "binary(_ZN3foo3barEv+0x1a) [0x4011d6]" with the symbol demangled when possible.
std::string demangle_frame(const char* frame) {
  std::string text(frame);
  auto open = text.find('(');
  // Searching from the parenthesis on keeps a plus sign in the path of the binary from being taken
  // for the start of the offset.
  auto plus = text.find('+', open == std::string::npos ? 0 : open);
  // A frame without a symbol, such as "binary(+0x1a) [0x4011d6]", has nothing between the two
  // marks and is returned as it is.
  if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return text;
  std::string mangled = text.substr(open + 1, plus - open - 1);
  int status = 0;
  // __cxa_demangle allocates with malloc when it gets no buffer, so the result has to go to free.
  // A plain C name gives a non-zero status and leaves the frame text unchanged.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                       &std::free);
  if (status != 0 || !demangled) return text;
  return text.substr(0, open + 1) + demangled.get() + text.substr(plus);
}

// backtrace_symbols returns one block that holds the array and its strings, so only the outer
// pointer is freed. It can be null when memory is short; the bare addresses are printed then.
std::string capture_backtrace() {
  void* frames[kMaxBacktraceFrames];
  int count = ::backtrace(frames, kMaxBacktraceFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out.push_back('\n');
    std::string frame = symbols ? demangle_frame(symbols.get()[i]) : fmt::format("{}", frames[i]);
    out.append(fmt::format("{:>4}: {}", i, frame));
  }
  return out.empty() ? std::string("unavailable") : out;
}

// Runs from the fatal-error hook, on the thread that failed. The first line of the record has to
// keep `ts` and `event=panic`, because DiagnosticBundle::add_log_file fills last_crash_ts from
// them.
void write_panic_record(const fs::path& crash_log, const FatalErrorInfo& info) {
  std::string thread = current_thread_name();
  std::string location = fmt::format("{}:{}", info.file, info.line);
  std::string payload = info.message ? sanitize_log_field(*info.message) : std::string("non-string panic payload");
  std::string backtrace = capture_backtrace();
  auto recent = recent_app_events();
  std::string recent_text;
  for (const auto& line : recent) {
    if (!recent_text.empty()) recent_text.push_back('\n');
    recent_text.append(line);
  }
  if (recent.empty()) recent_text = "none";
  std::string record = crash_record_prefix();
  record.append(fmt::format(
      " level=error component=crash retryable=false event=panic thread={} location={} payload={}\n"
      "recent_events:\n{}\nbacktrace:\n{}\n--- end panic ---\n",
      quote_log_field(thread), quote_log_field(location), quote_log_field(payload), recent_text, backtrace));
  // Events and backtrace were gathered into one string beforehand, so the record is handed over in
  // a single append.
  append_quietly(crash_log, record);
  write_stderr("[Quillmar][panic] crash details were written to the diagnostic log");
}

constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#else
  return "aarch64";
#endif
}

}  // namespace

Result<fs::path> crash_log_path() {
  auto dir = diagnostic_logs_dir();
  if (!dir) return err(dir.error());
  return *dir / CRASH_LOG_FILE_NAME;
}

// Without a log folder it returns the error and installs nothing. The path is resolved once and
// copied into the hook, which therefore needs no folder lookup while the process is failing.
Result<void> install_panic_hook() {
  auto path = crash_log_path();
  if (!path) return err(path.error());
  // The size limit is applied here, at installation; the record functions below only append.
  rotate_if_oversize(*path, SESSION_LOG_LIMIT_BYTES);
  // The previous hook is dropped, so the default fatal-error report is not printed too.
  (void)set_fatal_error_hook([crash_log = *path](const FatalErrorInfo& info) { write_panic_record(crash_log, info); });
  // Comes after the hook is set, so a terminate that is routed this way already finds
  // write_panic_record in place.
  route_terminate_through_fatal_error();
  return ok();
}

// Failure to find the folder is ignored, since start-up must not depend on its log. The phase
// becomes part of the event name, and the export reads startup.ready and
// startup.backend_init.error for its start-up status.
void record_startup_phase(std::string_view phase) {
  auto path = crash_log_path();
  if (!path) return;
  append_quietly(*path, crash_record_prefix() +
                            fmt::format(" level=info component=startup retryable=false event=startup.{}\n",
                                        sanitize_log_field(phase)));
}

void record_shutdown_exit(std::int32_t code, std::string_view reason) {
  auto path = crash_log_path();
  if (!path) return;
  append_quietly(*path, crash_record_prefix() +
                            fmt::format(" level=info component=shutdown retryable=false event=shutdown.exit code={} "
                                        "reason={}\n",
                                        code, quote_log_field(sanitize_log_field(reason))));
}

// Goes through record_app_event, not into crash.log. The database path appears only as a hash,
// with "unknown" for no path.
void record_startup_context(std::string_view version, const std::optional<fs::path>& database_path) {
  std::string database_hash =
      database_path ? hash_sensitive_value(utf8::to_valid(database_path->native(), utf8::Invalid::replace_byte))
                    : std::string("unknown");
  record_app_event("startup.context", Fields{
                                          {"app_version", std::string(version)},
                                          {"os", "linux"},
                                          {"arch", std::string(build_arch())},
                                          {"database_hash", std::move(database_hash)},
                                          {"debug_build", "false"},
                                      });
}

}  // namespace quillmar::diagnostic_log_commands
