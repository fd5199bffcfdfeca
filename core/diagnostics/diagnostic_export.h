#pragma once
// The diagnostic export: every log the program and its AI workers wrote, with the user's
// paths, typed texts and prompts redacted and high-frequency noise thinned, as one text
// file ("quillmar-diagnostic-logs-<ms>.txt") plus a bundle folder
// ("quillmar-diagnostic-bundle-<ms>": events.jsonl, crash.jsonl, manifest.json,
// summary.txt and copies of the worker, playback and DAW logs) in the DiagnosticLogs
// folder. Each export keeps only the three newest of each.
//
// Threading: the export is a plain blocking function that may read up to 16 MiB of every
// log and waits up to 5 seconds for the log writer. Callers run it on a worker thread,
// never on the GUI thread; it touches no GUI state and takes no lock of its own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::diagnostic_log_commands {

// ---------------------------------------------------------------------------------------
// Redaction of diagnostic text

inline constexpr std::string_view REDACTED_PATH_PLACEHOLDER = "<redacted-path>";
inline constexpr std::size_t SUMMARY_VALUE_MAX_CHARS = 128;

// Texts replaced by "<redacted-path>" wherever they occur: sorted byte-wise, no duplicates.
using RedactionList = std::vector<std::string>;

// HOME (USERPROFILE when HOME is unset) and the support root, each with its slash and
// backslash forms. Resolving the support root may create it.
RedactionList diagnostic_log_redactions();
// Appends the path's text and its two separator variants; nothing for "" or "/".
void push_redaction_path(RedactionList& list, const std::filesystem::path& path);

// Redaction-list texts become "<redacted-path>", other absolute paths "<path:HASH>" (a path
// starts after a delimiter, a line break or a tab, or at the start of the text), then the
// Pro Tools route labels are masked.
std::string sanitize_diagnostic_text(std::string_view text, const RedactionList& redactions);
// sanitize_diagnostic_text with a fresh redaction list, cut to 128 characters.
std::string sanitize_summary_value(std::string_view text);
// Masks the values of query, search, translation, content, prompt and text fields (and of
// "message" in mirrored stderr lines) as "<text:LEN:HASH>"; tokens are re-joined with
// single spaces.
std::string sanitize_sensitive_event_fields(std::string_view line);
// A worker line: from the first text-like field on, the rest of the line is one masked
// value; other tokens go through sanitize_worker_field.
std::string sanitize_worker_line(std::string_view line);
// One worker token: path-like or file values become "<path:HASH>", text-like ones
// "<text:CHARS:HASH>"; anything else is kept.
std::string sanitize_worker_field(std::string_view token);
// Quote-aware split of an event line into key=value tokens; quotes and escapes are kept.
std::vector<std::string> split_log_fields(std::string_view line);
// The value of the first "key=" piece (split at white space, quotes not honoured), with
// surrounding double quotes removed.
std::optional<std::string> log_field_value(std::string_view line, std::string_view key);

// ---------------------------------------------------------------------------------------
// Noise thinning

// Callback snapshots of the playback trace and progress lines of worker logs: the first two
// of each stream or key survive, then one in a hundred.
struct NoiseFilterResult {
  std::string text;
  std::uint64_t omitted_lines = 0;
};
NoiseFilterResult thin_diagnostic_noise(std::string_view text, bool playback_trace, bool worker_log);

// ---------------------------------------------------------------------------------------
// Bundle folder

// What the export derived from one log file.
struct DiagnosticLogFileRecord {
  std::string label;
  std::filesystem::path path;
  std::string redacted_path;
  std::uint64_t size_bytes = 0;
  bool truncated = false;
  std::string export_text;
  std::uint64_t omitted_lines = 0;
  bool is_worker_log = false;
};

struct DiagnosticBundleSourceManifest {
  std::string label;
  std::uint64_t size_bytes = 0;
  bool truncated = false;
  std::uint64_t omitted_lines = 0;
};

struct DiagnosticBundleCopy {
  std::string file_name;
  std::string text;
};

// A log file that was found but could not be read; the summary names it.
struct DiagnosticBundleSkippedFile {
  std::string label;
  std::string error;
};

// Accumulates one export's bundle in memory.
struct DiagnosticBundle {
  std::string events_text;
  std::string crash_text;
  std::vector<DiagnosticBundleCopy> worker_copies;
  std::vector<DiagnosticBundleCopy> playback_copies;
  std::vector<DiagnosticBundleCopy> daw_copies;
  std::vector<DiagnosticBundleSourceManifest> sources;
  std::optional<std::string> last_error_event;
  std::optional<std::string> last_protools_version;
  std::optional<std::string> last_protools_route;
  std::optional<std::string> last_audio_import_status;
  std::optional<std::string> last_audio_import_elapsed_ms;
  std::optional<std::string> last_search_backend;
  std::optional<std::string> last_play_error;
  std::optional<std::string> last_play_device_hash;
  std::optional<std::string> last_startup_status;
  std::optional<std::string> last_crash_ts;
  std::uint64_t omitted_lines = 0;
  std::vector<DiagnosticBundleSkippedFile> skipped_files;

  // Manifest entry, JSON lines, summary slots and the copy of one processed file.
  void add_log_file(const DiagnosticLogFileRecord& record);
  void add_skipped_file(std::string label, std::string error);
};

// Creates the folder with worker/, playback/ and daw/ and writes events.jsonl, crash.jsonl,
// the copies, manifest.json (made at `exported_at`) and summary.txt; stops at the first
// failure with that step's message.
Result<void> write_diagnostic_bundle(const std::filesystem::path& folder, const DiagnosticBundle& bundle,
                                     std::uint64_t file_count, std::uint64_t truncated_count,
                                     std::chrono::system_clock::time_point exported_at = std::chrono::system_clock::now());
// The sixteen-line summary ("unknown" for an empty slot), then one line per skipped file.
std::string diagnostic_bundle_summary(const DiagnosticBundle& bundle, std::uint64_t truncated_count);
// "<stem>-<hash of label>.log", the stem reduced to ASCII letters, digits, "-", "." and "_".
std::string bundle_file_name(std::string_view label, const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------
// Export

inline constexpr std::uint64_t DIAGNOSTIC_TAIL_LIMIT_BYTES = 16'777'216;
inline constexpr std::chrono::seconds DIAGNOSTIC_FLUSH_WAIT{5};
inline constexpr std::size_t DIAGNOSTIC_EXPORTS_KEPT = 3;
inline constexpr std::size_t DIAGNOSTIC_NOISE_KEY_MAX_CHARS = 80;
inline constexpr std::string_view DIAGNOSTIC_TEXT_FILE_PREFIX = "quillmar-diagnostic-logs-";
inline constexpr std::string_view DIAGNOSTIC_BUNDLE_DIR_PREFIX = "quillmar-diagnostic-bundle-";

// One log file found by the walk; label is "<source id>/<path relative to the root>".
struct LogSource {
  std::string label;
  std::filesystem::path path;
};
// Label byte-wise, then path component by component.
bool log_source_less(const LogSource& a, const LogSource& b);

struct DiagnosticLogsExportDto {
  std::string path;
  std::uint64_t fileCount = 0;
  std::uint64_t truncatedCount = 0;
};
// Keys "path", "fileCount", "truncatedCount" in this order.
void to_json(nlohmann::ordered_json& json, const DiagnosticLogsExportDto& dto);
void to_json(nlohmann::json& json, const DiagnosticLogsExportDto& dto);

struct DiagnosticLogAttachment {
  std::string file_name;
  std::vector<std::uint8_t> bytes;
};

struct DiagnosticExportOptions {
  // The export time: names the text file and the bundle folder (milliseconds since the
  // epoch) and stamps the header and the manifest.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

// Runs the blocking export on the calling thread; the handle is only released.
Result<DiagnosticLogsExportDto> export_diagnostic_logs(app_runtime::AppHandle app);
Result<DiagnosticLogsExportDto> export_diagnostic_logs_blocking();
Result<DiagnosticLogsExportDto> export_diagnostic_logs_blocking(const DiagnosticExportOptions& options);
// Runs the export and returns the text file's name and bytes for the feedback form.
Result<DiagnosticLogAttachment> diagnostic_log_attachment_bytes();
Result<DiagnosticLogAttachment> diagnostic_log_attachment_bytes(const DiagnosticExportOptions& options);

// Appends every file below `dir` whose name contains ".log" (any case), entering at most
// `depth` further folder levels.
void push_log_dir_inner(std::vector<LogSource>& sources, std::string_view source_id,
                        const std::filesystem::path& root, const std::filesystem::path& dir, unsigned depth);
// A file name containing "worker", "translate", "voxcpm" or "asr" (any case).
bool is_worker_log(const std::filesystem::path& path);

}  // namespace quillmar::diagnostic_log_commands
