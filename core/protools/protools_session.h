#pragma once
// The running Pro Tools as seen from outside: its process, the session it has open, that
// session's "Audio Files" folder and the application's version (which decides whether the
// scripting route is offered). Everything is inferred from the system's tools (pgrep, lsof,
// ps, osascript, mdfind, plutil), run through an injectable runner so that the readers of
// their answers can be checked with recorded outputs. On a system without Pro Tools the
// default runner starts nothing and every detection reports "not running".
//
// The routes read the session from a process-wide cache that stays fresh for 8 seconds and
// that the session monitor refreshes every 2 seconds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::protools_commands {

struct ProToolsSessionDto {
  std::string session_path{};
  std::string session_name{};
  std::string session_dir{};
  std::string audio_dir{};
  std::string source{};  // "lsof_ptx", "lsof_audio_dir", "window_title_mdfind" or empty
  std::string product_version{};
  std::string executable_path{};
  std::optional<std::uint32_t> version_major{};
  std::optional<std::uint32_t> version_minor{};
  std::optional<std::uint32_t> version_patch{};
  std::int32_t pid = 0;
  bool running = false;
  bool scheme1_supported = false;

  // Running, with a process id and an audio folder.
  bool resolved() const { return running && pid > 0 && !audio_dir.empty(); }
  bool operator==(const ProToolsSessionDto&) const = default;
};

// What the DAW folder question and the project records read: "running", "session_name",
// "project_dir" (the session folder), "session_path", "audio_dir".
nlohmann::json to_json_value(const ProToolsSessionDto& session);

// What the monitor compares between two detections.
struct ProToolsSessionIdentity {
  bool running = false;
  std::int32_t pid = 0;
  std::string product_version{};
  std::string session_path_hash{};  // SHA-256 of the session path, lower-case hex
  bool operator==(const ProToolsSessionIdentity&) const = default;
};
ProToolsSessionIdentity protools_session_identity(const ProToolsSessionDto& session);

// ---- The tools ----

struct ToolOutput {
  int exit_code = 0;
  std::string stdout_text{};  // decoded as UTF-8, invalid sequences replaced
};

// Runs one tool with its arguments; nothing when it cannot be started.
class ProToolsToolRunner {
 public:
  virtual ~ProToolsToolRunner() = default;
  virtual std::optional<ToolOutput> run(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The runner of this system: where Pro Tools cannot run it starts nothing and answers
// nothing, so every detection ends at the process search. Tests may put another in its
// place (null restores it).
ProToolsToolRunner& default_protools_tool_runner();
void set_protools_tool_runner(std::shared_ptr<ProToolsToolRunner> runner);
// Children the default runner has started in this process.
std::uint64_t protools_tool_children_started();

// ---- The readers ----

// Backslash escapes of lsof's name field (\xHH, \\, \b \f \n \r \t) decoded.
std::string unescape_lsof_path(std::string_view text);

struct ProToolsProductVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  bool operator==(const ProToolsProductVersion&) const = default;
};
// The first two or three numbers of the text; a two-digit major (20…99) counts from 2000.
std::optional<ProToolsProductVersion> parse_protools_product_version(std::string_view text);
// 2025.6 or later.
bool protools_version_supports_scripting(const ProToolsProductVersion& version);

// The record for a process with a session file and/or an audio folder (either may be empty).
ProToolsSessionDto normalise_protools_session(std::int32_t pid, const std::string& session_file,
                                              const std::string& audio_dir);

// 120 for an existing session file named after the window whose folder is too, 100 for the
// file alone, nothing otherwise (backups never score).
std::optional<int> score_protools_session_candidate(std::string_view line, std::string_view name);

// The session names the window titles of osascript's answer give, in order, once each.
std::vector<std::string> protools_window_session_names(std::string_view osascript_output);

// The path itself when it is an "Audio Files" folder, else that folder inside it.
std::string protools_audio_dir_from_transfer_path(std::string_view transfer_path);

// ---- Detection ----

std::int32_t find_protools_pid(ProToolsToolRunner& tools);
std::int32_t find_protools_pid();
ProToolsSessionDto detect_protools_session(ProToolsToolRunner& tools);
ProToolsSessionDto detect_protools_session();

// ---- The cache ----

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds kSessionCacheFreshFor{8};

class ProToolsSessionCache {
 public:
  // Starts with the empty record stamped 8 s in the past, so it is stale at once.
  explicit ProToolsSessionCache(SteadyClock clock = {});
  // The record when no more than 8 s old.
  std::optional<ProToolsSessionDto> fresh() const;
  // The record whatever its age.
  ProToolsSessionDto stored() const;
  void write(const ProToolsSessionDto& session);
  // Keeps the previous record when the new detection of the same running process lost its
  // audio folder; stores the new one otherwise.
  void write_detected(const ProToolsSessionDto& session);
  std::chrono::steady_clock::time_point now() const;

 private:
  SteadyClock clock_;
  mutable std::mutex mutex_;
  ProToolsSessionDto session_{};
  std::chrono::steady_clock::time_point written_at_{};
};

// The detection of a new session (the default one runs the tools of this system).
using ProToolsDetector = std::function<ProToolsSessionDto()>;

// The process-wide cache and the detector the routes use; tests may replace the detector
// (an empty one restores the default).
ProToolsSessionCache& protools_session_cache();
void set_protools_session_detector(ProToolsDetector detector);
ProToolsSessionDto run_protools_session_detector();

// Whether the new detection should replace the previous record.
ProToolsSessionDto choose_detected_session(const ProToolsSessionDto& previous, const ProToolsSessionDto& detected);

ProToolsSessionDto cached_or_detect_protools_session(ProToolsSessionCache& cache, const ProToolsDetector& detect);
ProToolsSessionDto cached_or_detect_resolved_protools_session(ProToolsSessionCache& cache,
                                                              const ProToolsDetector& detect);
ProToolsSessionDto cached_or_detect_protools_session();
ProToolsSessionDto cached_or_detect_resolved_protools_session();

// ---- The monitor ----

// Asked to stop by its owner; the monitor wakes at once instead of finishing its pause.
class MonitorStop {
 public:
  void request();
  bool requested() const;
  // Sleeps `period` or until stopped; true when stopped.
  bool wait_for(std::chrono::milliseconds period);

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

inline constexpr std::chrono::milliseconds kSessionMonitorPeriod{2000};

// Detects, stores in the cache and reports changes ("protools.session.detect.begin",
// "…detect.finish" once, then "protools.session.changed" whenever the identity changes)
// until stopped, one pass per period.
void run_protools_session_monitor(MonitorStop& stop, ProToolsSessionCache& cache, const ProToolsDetector& detect,
                                  std::chrono::milliseconds period = kSessionMonitorPeriod);

}  // namespace quillmar::protools_commands
