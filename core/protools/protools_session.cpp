/*
 * Detection starts with a process search; the pid found then drives the search of open files, and
 * only when those give no audio folder are window titles matched against files on disk. Every step
 * takes the same tool runner by reference, and a tool that gives no answer leaves its fields empty
 * instead of ending the detection. Results go into a time-stamped cache, which the monitor loop
 * rewrites on each pass and the cached_or_detect functions read first. The runner override, the
 * detector and each cache have their own mutex, and tools and detectors run while none of these is
 * held.
 */
#include "core/protools/protools_session.h"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <limits>
#include <utility>

#include "core/base/hash.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/process_utils.h"

namespace quillmar::protools_commands {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kAudioFiles = "Audio Files";
constexpr std::string_view kWindowScript =
    R"(tell application "System Events" to tell process "Pro Tools" to get name of windows)";
// Searched for case-sensitively and anywhere in the path, so the application may be installed in
// any folder.
constexpr std::string_view kBundleExecutableMarker = "Pro Tools.app/Contents/MacOS/";

// Atomic, so it can be read without a lock while other threads are running tools.
std::atomic<std::uint64_t> g_children_started{0};

// Runs the tools for real, each with an English UTF-8 locale and without the sensitive
// variables (pgrep keeps the program's environment).
class SystemToolRunner final : public ProToolsToolRunner {
 public:
  std::optional<ToolOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    process_utils::Command command{fs::path(program)};
    command.args(args);
    if (program != "pgrep") {
      // Stripping comes before the locale is set, so the two locale variables are the last changes
      // made to the child's environment.
      process_utils::strip_sensitive_helper_env(command);
      command.env("LC_ALL", "en_US.UTF-8").env("LANG", "en_US.UTF-8");
    }
    g_children_started.fetch_add(1);
    auto output = process_utils::run_command(command);
    if (!output) return std::nullopt;
    // The output is made valid UTF-8 here, once, so the readers below can pass pieces of it on as
    // text. The exit code is handed over as it is, and each caller decides whether a non-zero one
    // matters.
    return ToolOutput{output->exit_code, utf8::to_valid(output->stdout_text)};
  }
};

// Pro Tools has no build for this system: nothing is started, nothing is found.
class AbsentToolRunner final : public ProToolsToolRunner {
 public:
  std::optional<ToolOutput> run(const std::string&, const std::vector<std::string>&) override { return std::nullopt; }
};

// Splits on line feeds and drops one carriage return before each. A closing newline adds no line:
// "a\nb\n" first yields "a", "b" and an empty piece, and the last is popped. Empty lines in the
// middle stay, so callers must expect them.
std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The error_code overload keeps file system errors from throwing; an unreadable or missing path
// simply answers false.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(fs::path(path), ec);
}

// For paths that are shown or stored: invalid bytes are replaced, so the result may no longer name
// the file on disk. Where an altered path would be wrong, utf8_text refuses it instead.
std::string path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

std::optional<std::string> utf8_text(const fs::path& path) {
  if (!utf8::is_valid(path.native())) return std::nullopt;
  return path.native();
}

// The whole trimmed text must be one number: "512 " gives 512, while "512 x", an empty text or a
// value beyond 32 bits gives nothing. A minus sign is accepted, so callers check the range
// themselves.
std::optional<std::int32_t> parse_pid(std::string_view text) {
  const std::string trimmed = text::trimmed(text);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (ec != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty()) return std::nullopt;
  return value;
}

std::optional<std::string> ps_executable(ProToolsToolRunner& tools, std::int32_t pid) {
  // The "=" after comm leaves the column heading empty, so the output is the executable alone.
  auto out = tools.run("ps", {"-p", std::to_string(pid), "-o", "comm="});
  if (!out || out->exit_code != 0) return std::nullopt;
  return text::trimmed(out->stdout_text);
}

// A -f hit counts only when its executable lies inside the application's bundle: any
// command line holding the words "Pro Tools" matches the pattern.
bool inside_protools_bundle(ProToolsToolRunner& tools, std::int32_t pid) {
  const auto executable = ps_executable(tools, pid);
  return executable && executable->find(kBundleExecutableMarker) != std::string::npos;
}

// With -Fn lsof prints one field per line, and the first character tells which field it is. Only
// the "n" lines are names; process and descriptor lines are skipped. The exit code is not
// consulted, so names that were printed are used even when lsof reports a failure.
std::vector<std::string> lsof_names(ProToolsToolRunner& tools, std::int32_t pid) {
  std::vector<std::string> names;
  auto out = tools.run("lsof", {"-p", std::to_string(pid), "-Fn"});
  if (!out) return names;
  for (const auto& line : output_lines(out->stdout_text)) {
    if (!line.empty() && line.front() == 'n') names.push_back(unescape_lsof_path(std::string_view(line).substr(1)));
  }
  return names;
}

struct OpenFiles {
  std::string session_file{};
  std::string audio_dir{};
};

// A session file that exists ends the scan, since it settles the session. Until then each audio
// folder found replaces the one before, so the last one listed wins. An audio folder seen before
// the session file is returned along with it.
OpenFiles scan_open_files(const std::vector<std::string>& names) {
  OpenFiles found;
  for (const auto& name : names) {
    const std::string lower = text::ascii_lowercase(name);
    if ((ends_with(lower, ".ptx") || ends_with(lower, ".pts")) && is_regular_file(name)) {
      found.session_file = name;
      break;
    }
    if (const auto at = lower.find("/audio files/"); at != std::string::npos) {
      // The offset comes from the lowered copy but cuts the original, which relies on lowering
      // ASCII letters without moving any byte. For "/Vol/Song/Audio Files/kick.wav" the match is
      // at 9, and 9 + 12 characters keep "/Vol/Song/Audio Files" in its own spelling.
      found.audio_dir = name.substr(0, at + std::string_view("/audio files").size());
    } else if (ends_with(lower, "/audio files") && is_directory(name)) {
      found.audio_dir = name;
    }
  }
  return found;
}

// mdfind also returns names that merely contain the words, so each line is scored and those
// without a score are ignored. The search starts from the lowest int, which lets the first scored
// line in whatever its score.
std::optional<std::string> best_mdfind_hit(ProToolsToolRunner& tools, const std::string& name) {
  auto out = tools.run("mdfind", {"-name", name});
  if (!out || out->exit_code != 0) return std::nullopt;
  std::optional<std::string> best;
  int best_score = std::numeric_limits<int>::min();
  for (const auto& line : output_lines(out->stdout_text)) {
    const auto score = score_protools_session_candidate(line, name);
    if (score && *score >= best_score) {  // among equal scores the later line wins
      best_score = *score;
      best = text::trimmed(line);
    }
  }
  return best;
}

// Titles are tried in window order and the first name with a matching file decides. When nothing
// matches, the session is left as the caller passed it.
void find_by_window_titles(ProToolsToolRunner& tools, ProToolsSessionDto& session) {
  auto out = tools.run("osascript", {"-e", std::string(kWindowScript)});
  if (!out || out->exit_code != 0) return;
  for (const auto& name : protools_window_session_names(out->stdout_text)) {
    if (auto hit = best_mdfind_hit(tools, name)) {
      // This replaces the whole record, keeping only the pid. The empty audio folder makes the
      // normaliser derive it from the session file's parent, and the source it sets is then
      // overwritten with the real origin.
      session = normalise_protools_session(session.pid, *hit, "");
      session.source = "window_title_mdfind";
      return;
    }
  }
}

// ps is asked first because it names the executable directly. If its answer is not an existing
// file, the first open file under a Contents/MacOS folder stands in; failing that, the path is
// empty and no version can be read.
std::string find_executable(ProToolsToolRunner& tools, std::int32_t pid) {
  if (auto executable = ps_executable(tools, pid); executable && is_regular_file(*executable)) return *executable;
  for (const auto& name : lsof_names(tools, pid)) {
    if (text::ascii_lowercase(name).find("/contents/macos/") != std::string::npos && is_regular_file(name)) {
      return name;
    }
  }
  return {};
}

std::string read_bundle_version(ProToolsToolRunner& tools, const std::string& executable) {
  if (executable.empty()) return {};
  fs::path bundle = fs::path(executable);
  // Climbs from the executable to the nearest .app folder: from ".../Pro
  // Tools.app/Contents/MacOS/Pro Tools" that takes three steps. Reaching the root, or running out
  // of a relative path, ends the climb with no version, which keeps the loop finite.
  while (bundle.extension() != ".app") {
    if (!bundle.has_relative_path() || bundle.parent_path() == bundle) return {};
    bundle = bundle.parent_path();
  }
  // The path becomes a command argument, so one that is not valid UTF-8 is given up rather than
  // altered.
  const auto plist = utf8_text(bundle / "Contents" / "Info.plist");
  if (!plist) return {};
  // The short version is preferred; the second key is asked only when the first fails or is blank.
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
    auto out = tools.run("/usr/bin/plutil", {"-extract", key, "raw", "-o", "-", *plist});
    if (!out || out->exit_code != 0) continue;
    std::string version = text::trimmed(out->stdout_text);
    if (!version.empty()) return version;
  }
  return {};
}

void record_monitor_fields(diagnostic_log_commands::Fields& fields, const ProToolsSessionDto& session) {
  fields.emplace_back("source", "session-monitor");
  fields.emplace_back("running", session.running ? "true" : "false");
  fields.emplace_back("pid", std::to_string(session.pid));
  fields.emplace_back("product_version", session.product_version);
  fields.emplace_back("scheme1_supported", session.scheme1_supported ? "true" : "false");
  // The path goes through the hashing helper, so the event can show that the session changed
  // without spelling out its location.
  fields.emplace_back("session_path_hash", diagnostic_log_commands::hash_sensitive_value(session.session_path));
}

// Guards g_detector, which is copied out under the lock and called after it is released.
std::mutex g_detector_mutex;
ProToolsDetector g_detector;

}  // namespace

json to_json_value(const ProToolsSessionDto& session) {
  return {{"running", session.running},
          {"session_name", session.session_name},
          {"project_dir", session.session_dir},
          {"session_path", session.session_path},
          {"audio_dir", session.audio_dir}};
}

ProToolsSessionIdentity protools_session_identity(const ProToolsSessionDto& session) {
  // The hash stands for the path in comparisons, so equal identities do not require keeping the
  // path itself.
  return {session.running, session.pid, session.product_version, hash::sha256_hex(session.session_path)};
}

// Guards the override pointer below; an empty pointer means the built-in runner is used.
std::mutex g_runner_mutex;
std::shared_ptr<ProToolsToolRunner> g_runner_override;

ProToolsToolRunner& default_protools_tool_runner() {
  {
    std::lock_guard lock(g_runner_mutex);
    if (g_runner_override) return *g_runner_override;
  }
#if defined(__APPLE__)
  // Built on the first call that finds no override and kept until the process ends.
  static SystemToolRunner runner;
#else
  static AbsentToolRunner runner;
#endif
  return runner;
}

void set_protools_tool_runner(std::shared_ptr<ProToolsToolRunner> runner) {
  std::lock_guard lock(g_runner_mutex);
  g_runner_override = std::move(runner);
}

std::uint64_t protools_tool_children_started() { return g_children_started.load(); }

// Decodes in one pass, and decoded bytes are not looked at again: an escaped backslash followed by
// "n" stays those two characters. A backslash that begins no known escape, or ends the text, is
// kept as it is.
std::string unescape_lsof_path(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    const char next = text[i + 1];
    // Both digits must be present and valid before anything is consumed. "\x41" becomes 4 * 16 + 1
    // = 65, the letter A; the jump of 3 plus the loop's own step passes all four characters.
    if ((next == 'x' || next == 'X') && i + 3 < text.size() && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3])));
      i += 3;
      continue;
    }
    // The two strings are parallel: the position of the letter in the first is the position of its
    // character in the second, so they must be changed together.
    const std::string_view simple = "\\bfnrt";
    const std::string_view decoded = "\\\b\f\n\r\t";
    if (const auto at = simple.find(next); at != std::string_view::npos) {
      out.push_back(decoded[at]);
      ++i;
      continue;
    }
    out.push_back(c);
  }
  // Checked only after the loop, because one character can arrive as several escapes: "\xc3\xa9"
  // is a single é, and its halves are invalid alone.
  return utf8::to_valid(out);
}

// Anything that is not a digit separates numbers, so leading words do no harm. "2024.10.1" gives
// 2024, 10, 1, and "24.10" gives 2024, 10, 0. One number alone, or one too large for 32 bits,
// gives nothing.
std::optional<ProToolsProductVersion> parse_protools_product_version(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  std::size_t i = 0;
  while (i < text.size() && numbers.size() < 3) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + end, value);
    if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
    numbers.push_back(value);
    i = end;
  }
  if (numbers.size() < 2) return std::nullopt;
  ProToolsProductVersion version{numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0};
  // "12.8.3" keeps its major 12, since only 20 to 99 are taken as short years.
  if (version.major >= 20 && version.major <= 99) version.major += 2000;
  return version;
}

bool protools_version_supports_scripting(const ProToolsProductVersion& version) {
  // The minor number counts only within 2025: 2025.5 is refused, 2025.6 accepted, and 2026.0
  // accepted although its minor is lower.
  return version.major > 2025 || (version.major == 2025 && version.minor >= 6);
}

// A session file takes precedence and an audio folder is the second choice. With neither, the
// record says only that the process runs, and the empty audio_dir is what sends
// detect_protools_session on to the window titles.
ProToolsSessionDto normalise_protools_session(std::int32_t pid, const std::string& session_file,
                                              const std::string& audio_dir) {
  ProToolsSessionDto session;
  session.pid = pid;
  session.running = true;
  if (!session_file.empty()) {
    const fs::path file(session_file);
    session.session_path = path_text(file);
    // The name is left empty when it is not valid UTF-8, whereas the paths get replacement
    // characters.
    session.session_name = utf8_text(file.stem()).value_or("");
    session.session_dir = path_text(file.parent_path());
    if (!audio_dir.empty()) {
      session.audio_dir = path_text(fs::path(audio_dir));
    } else if (file.has_parent_path()) {
      session.audio_dir = path_text(file.parent_path() / kAudioFiles);
    }
    session.source = "lsof_ptx";
  } else if (!audio_dir.empty()) {
    const fs::path folder(audio_dir);
    // "/S/Door/Audio Files" belongs to the session folder "/S/Door" and names the session "Door".
    // A folder with another name is taken as the session folder itself.
    const fs::path dir =
        text::eq_ignore_ascii_case(folder.filename().native(), kAudioFiles) ? folder.parent_path() : folder;
    session.session_dir = path_text(dir);
    session.session_name = utf8_text(dir.filename()).value_or("");
    session.audio_dir = path_text(folder);
    session.source = "lsof_audio_dir";
  }
  return session;
}

std::optional<int> score_protools_session_candidate(std::string_view line, std::string_view name) {
  const std::string path = text::trimmed(line);
  if (path.empty() || path.find("/Session File Backups/") != std::string::npos || !is_regular_file(path)) {
    return std::nullopt;
  }
  const fs::path file(path);
  // The length test comes first because the fourth character is read right after it. Exactly .ptx
  // and .pts pass, in any letter case.
  const std::string ext = file.extension().native();
  if (ext.size() != 4 || !text::eq_ignore_ascii_case(ext.substr(0, 3), ".pt") ||
      (text::ascii_lower(ext[3]) != 'x' && text::ascii_lower(ext[3]) != 's')) {
    return std::nullopt;
  }
  if (!text::eq_ignore_ascii_case(file.stem().native(), name)) return std::nullopt;
  // For the name "Door", "/S/Door/Door.ptx" scores 120 and "/Old/Door.ptx" 100, so a session in
  // its own folder beats a loose copy.
  return text::eq_ignore_ascii_case(file.parent_path().filename().native(), name) ? 120 : 100;
}

// The titles arrive as one comma-separated list. "Edit: Door FX, Mix: Door FX" gives two pieces,
// each loses its window prefix, and the name is kept once. A title without a colon is used whole.
std::vector<std::string> protools_window_session_names(std::string_view osascript_output) {
  std::vector<std::string> names;
  for (const auto& line : output_lines(osascript_output)) {
    std::size_t start = 0;
    while (start <= line.size()) {
      std::size_t end = line.find(',', start);
      if (end == std::string::npos) end = line.size();
      std::string piece = text::trimmed(std::string_view(line).substr(start, end - start));
      const std::size_t ascii = piece.rfind(':');
      const std::size_t wide = piece.rfind("：");
      std::size_t cut = std::string::npos;
      if (ascii != std::string::npos) cut = ascii + 1;
      // The full-width colon takes three bytes in UTF-8, hence the 3. Of the two kinds of colon,
      // the one that ends further right decides the cut.
      if (wide != std::string::npos && (cut == std::string::npos || wide + 3 > cut)) cut = wide + 3;
      if (cut != std::string::npos) piece = piece.substr(cut);
      piece = text::trimmed(piece);
      while (!piece.empty() && piece.front() == '*') piece.erase(piece.begin());
      while (!piece.empty() && piece.back() == '*') piece.pop_back();
      // Trimmed again because a space may have stood between the name and the asterisks just
      // removed.
      piece = text::trimmed(piece);
      if (!piece.empty()) piece = text::trimmed(fs::path(piece).stem().native());  // "Door FX.ptx" names "Door FX"
      if (!piece.empty() && std::find(names.begin(), names.end(), piece) == names.end()) names.push_back(piece);
      if (end == line.size()) break;
      start = end + 1;
    }
  }
  return names;
}

std::string protools_audio_dir_from_transfer_path(std::string_view transfer_path) {
  fs::path path{std::string(transfer_path)};
  fs::path last = path.filename();
  // A path with a trailing slash has an empty last component, so the folder's name is taken from
  // its parent path.
  if (last.empty()) last = path.parent_path().filename();
  if (text::eq_ignore_ascii_case(last.native(), kAudioFiles)) return path_text(path);
  return path_text(path / kAudioFiles);
}

// The exact name is tried first and its first pid is accepted without further checks. The wider -f
// search runs only if that gave none, and every hit must pass the bundle test. Zero means not
// running; pgrep's exit code is not needed, as no match means no lines.
std::int32_t find_protools_pid(ProToolsToolRunner& tools) {
  for (const char* mode : {"-x", "-f"}) {
    auto out = tools.run("pgrep", {mode, "Pro Tools"});
    if (!out) continue;
    const bool pattern = std::string_view(mode) == "-f";
    for (const auto& line : output_lines(out->stdout_text)) {
      if (text::trim_unicode_white_space(line).empty()) continue;
      const auto pid = parse_pid(line);
      // A line that is not a number ends the reading of this answer, and the next mode is tried.
      if (!pid) break;
      if (!pattern) return *pid;
      if (*pid > 0 && inside_protools_bundle(tools, *pid)) return *pid;
    }
  }
  return 0;
}

std::int32_t find_protools_pid() { return find_protools_pid(default_protools_tool_runner()); }

ProToolsSessionDto detect_protools_session(ProToolsToolRunner& tools) {
  const std::int32_t pid = find_protools_pid(tools);
  if (pid < 1) return {};
  const OpenFiles open = scan_open_files(lsof_names(tools, pid));
  ProToolsSessionDto session = normalise_protools_session(pid, open.session_file, open.audio_dir);
  // Runs before the executable and version are filled in, because a window title hit replaces the
  // whole record and would wipe them.
  if (session.audio_dir.empty()) find_by_window_titles(tools, session);
  session.executable_path = find_executable(tools, pid);
  session.product_version = read_bundle_version(tools, session.executable_path);
  // An unreadable version leaves the three numbers unset and scripting unsupported, while the raw
  // text stays in product_version.
  if (auto version = parse_protools_product_version(session.product_version)) {
    session.version_major = version->major;
    session.version_minor = version->minor;
    session.version_patch = version->patch;
    session.scheme1_supported = protools_version_supports_scripting(*version);
  }
  return session;
}

ProToolsSessionDto detect_protools_session() { return detect_protools_session(default_protools_tool_runner()); }

// ---- The cache ----

ProToolsSessionCache::ProToolsSessionCache(SteadyClock clock) : clock_(std::move(clock)) {
  // The extra millisecond matters: fresh() still accepts an age of exactly 8 seconds, so without
  // it the empty record could pass as a detection.
  written_at_ = now() - kSessionCacheFreshFor - std::chrono::milliseconds(1);
}

std::chrono::steady_clock::time_point ProToolsSessionCache::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::optional<ProToolsSessionDto> ProToolsSessionCache::fresh() const {
  // The clock is read before locking, so an injected clock is never called with the mutex held. A
  // write that slips in between only makes the age negative, which counts as fresh.
  const auto at = now();
  std::lock_guard lock(mutex_);
  if (at - written_at_ > kSessionCacheFreshFor) return std::nullopt;
  return session_;
}

ProToolsSessionDto ProToolsSessionCache::stored() const {
  std::lock_guard lock(mutex_);
  return session_;
}

void ProToolsSessionCache::write(const ProToolsSessionDto& session) {
  const auto at = now();
  std::lock_guard lock(mutex_);
  session_ = session;
  written_at_ = at;
}

// When the previous record is kept it is also stamped anew, so it stays fresh for as long as the
// detections go on losing the folder.
void ProToolsSessionCache::write_detected(const ProToolsSessionDto& session) {
  write(choose_detected_session(stored(), session));
}

// If pid 512 was stored with a folder and is now seen without one, the whole previous record is
// returned. If pid 600 appears, or the process is gone, the new detection wins even when it is
// empty.
ProToolsSessionDto choose_detected_session(const ProToolsSessionDto& previous, const ProToolsSessionDto& detected) {
  const bool lost_folder = detected.running && detected.pid > 0 && detected.audio_dir.empty();
  const bool same_resolved = previous.running && previous.pid == detected.pid && !previous.audio_dir.empty();
  return lost_folder && same_resolved ? previous : detected;
}

ProToolsSessionCache& protools_session_cache() {
  static ProToolsSessionCache cache;
  return cache;
}

void set_protools_session_detector(ProToolsDetector detector) {
  std::lock_guard lock(g_detector_mutex);
  g_detector = std::move(detector);
}

ProToolsSessionDto run_protools_session_detector() {
  ProToolsDetector detector;
  {
    std::lock_guard lock(g_detector_mutex);
    // Copied so that the slow call below runs unlocked and a detector can be replaced meanwhile.
    detector = g_detector;
  }
  return detector ? detector() : detect_protools_session();
}

// Any fresh record will do, including "not running", so an absent Pro Tools is not searched for
// again until the record has aged.
ProToolsSessionDto cached_or_detect_protools_session(ProToolsSessionCache& cache, const ProToolsDetector& detect) {
  if (auto fresh = cache.fresh()) return *fresh;
  ProToolsSessionDto detected = detect();
  cache.write(detected);
  return detected;
}

ProToolsSessionDto cached_or_detect_resolved_protools_session(ProToolsSessionCache& cache,
                                                              const ProToolsDetector& detect) {
  // A fresh record without an audio folder is not enough here and leads to a new detection. The
  // stored record is still consulted whatever its age, so a folder known for the same process
  // survives a detection that misses it.
  if (auto fresh = cache.fresh(); fresh && fresh->resolved()) return *fresh;
  const ProToolsSessionDto previous = cache.stored();
  ProToolsSessionDto chosen = detect();
  if (previous.resolved()) chosen = choose_detected_session(previous, chosen);
  cache.write(chosen);
  return chosen;
}

ProToolsSessionDto cached_or_detect_protools_session() {
  return cached_or_detect_protools_session(protools_session_cache(), run_protools_session_detector);
}

ProToolsSessionDto cached_or_detect_resolved_protools_session() {
  return cached_or_detect_resolved_protools_session(protools_session_cache(), run_protools_session_detector);
}

// ---- The monitor ----

void MonitorStop::request() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that a waiter cannot test the flag, miss the wake-up and then sleep
    // out its period. Nothing sets it back: one object serves for one stop.
    stopped_ = true;
  }
  wake_.notify_all();
}

bool MonitorStop::requested() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool MonitorStop::wait_for(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  // The predicate ignores spurious wake-ups and returns at once when the stop came before the
  // wait.
  return wake_.wait_for(lock, period, [&] { return stopped_; });
}

void run_protools_session_monitor(MonitorStop& stop, ProToolsSessionCache& cache, const ProToolsDetector& detect,
                                  std::chrono::milliseconds period) {
  diagnostic_log_commands::record_daw_import_event("protools.session.detect.begin", {{"source", "session-monitor"}});
  const auto started = std::chrono::steady_clock::now();
  // The first detection does not wait for the period and runs even if a stop was already
  // requested. It is reported by the finish event and gives the identity that later passes are
  // compared with.
  ProToolsSessionDto session = detect();
  diagnostic_log_commands::Fields finish;
  record_monitor_fields(finish, session);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  finish.emplace_back("elapsed_ms", std::to_string(elapsed));
  diagnostic_log_commands::record_daw_import_event("protools.session.detect.finish", finish);
  ProToolsSessionIdentity identity = protools_session_identity(session);
  cache.write_detected(session);
  while (!stop.wait_for(period)) {
    session = detect();
    // The comparison uses the raw detection, not what the cache keeps. A pass that loses the
    // session path is therefore reported as a change even while write_detected holds on to the
    // earlier record.
    ProToolsSessionIdentity now = protools_session_identity(session);
    if (now != identity) {
      diagnostic_log_commands::Fields changed;
      record_monitor_fields(changed, session);
      diagnostic_log_commands::record_daw_import_event("protools.session.changed", changed);
      identity = std::move(now);
    }
    cache.write_detected(session);
  }
}

}  // namespace quillmar::protools_commands
