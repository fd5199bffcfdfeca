/*
 * Gathers the program's log files, masks paths and private text in them, thins repetitive lines
 * and writes a readable text file plus a folder of JSON lines, log copies, a manifest and a
 * summary. run_export drives this: a log is read as a tail, masked, thinned, masked again by field
 * and then passed as one record to both DiagnosticBundle and append_section. Masking has to be
 * finished by then, because the copies and the text file take the record's text unchanged. Both
 * outputs carry the same time stamp in their names, and older exports are pruned by that number.
 */
#include "core/diagnostics/diagnostic_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/file_handle.h"
#include "core/base/numbers.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/local_ipc.h"
#include "core/runtime/path_utils.h"
#include "core/runtime/app_runtime.h"
#include "platform/folders.h"

namespace quillmar::diagnostic_log_commands {

namespace fs = std::filesystem;

namespace {

// __extension__ keeps pedantic warnings quiet about this non-standard type. keep_newest_exports
// parses with it, so a number too long for 64 bits can still be ordered.
__extension__ typedef unsigned __int128 u128;

// ---------------------------------------------------------------------------------------
// Text helpers

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. An empty `from` would match at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Pieces between runs of white space; quotes mean nothing here.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // An invalid sequence also reports a length to step over and counts as ordinary text, so
    // damaged bytes stay inside a piece instead of splitting it.
    auto [cp, length, valid] = utf8::decode_at(text, i);
    if (valid && text::is_unicode_white_space(cp)) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + length;
    }
    i += length;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// Lines at line feeds, a carriage return before a line feed dropped with it; a last line
// without line feed counts, an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // No line feed follows this piece, so a carriage return at its end is kept.
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Joins the transformed lines with single line feeds and puts none after the last: "a\r\nb\n"
// comes back as "a\nb". A caller that needs the final line feed has to add it again, as run_export
// does.
template <typename Transform>
std::string map_lines(std::string_view text, Transform transform) {
  std::string out;
  bool first = true;
  for (std::string_view line : split_lines(text)) {
    if (!first) out.push_back('\n');
    first = false;
    out.append(transform(line));
  }
  return out;
}

std::string errno_message(int error) { return system_errors::errno_text(error); }

// Invalid bytes are replaced, so the text suits logs and JSON but may no longer open the file.
// ExportResult carries the real path for that reason.
std::string path_text(const fs::path& path) { return utf8::to_valid(path.native(), utf8::Invalid::replace_byte); }

std::string file_name_text(const fs::path& path) {
  return utf8::to_valid(path.filename().native(), utf8::Invalid::replace_byte);
}

// Leaves a length and a hash in place of a text. The caller chooses the unit:
// sanitize_sensitive_event_fields passes bytes, the worker functions pass characters.
std::string text_placeholder(std::size_t length, std::string_view hashed) {
  return fmt::format("<text:{}:{}>", length, hash_sensitive_value(hashed));
}

// Writes the whole file, replacing one of that name: a reader (or a mail program the user
// hands the export to) sees the old file or the whole new one, never a cut one. The export
// sits in the program's private log folder and holds what the logs hold: owner-only.
Result<void> write_whole_file(const fs::path& path, std::string_view data) {
  return local_ipc::write_private_atomic(path, data);
}

// ---------------------------------------------------------------------------------------
// Absolute paths in free text

// macOS roots as the logs of other machines show them, then the Linux home, removable
// media and mount roots.
constexpr std::array<std::string_view, 11> kAbsolutePathPrefixes{
    "/Users/", "/Volumes/", "/private/", "/tmp/",   "/var/", "/Library/",
    "/Applications/", "/home/", "/media/", "/run/media/", "/mnt/",
};

// A path may start after these, and at the start of any line.
bool precedes_path(char c) {
  switch (c) {
    case ' ': case '"': case '\'': case '(': case ',': case ':': case '=': case '[': case '{':
    case '\n': case '\r': case '\t':
      return true;
    default:
      return false;
  }
}

// A colon and a closing parenthesis are not in this set, so "/home/a/x.log:12" is hashed as one
// piece with its suffix.
bool ends_path(char c) {
  switch (c) {
    case '\t': case '\n': case '\r': case ' ': case '"': case '\'': case ',': case ']': case '}':
      return true;
    default:
      return false;
  }
}

// `i` must lie inside the text, because rest[0] is read unchecked. The character in front has to
// be a separator, so the "/tmp/" in "cache/tmp/x" does not count as a start. The drive form needs
// four characters: "C:\a" matches, "C:\" alone does not.
bool path_starts_at(std::string_view text, std::size_t i) {
  if (i > 0 && !precedes_path(text[i - 1])) return false;
  std::string_view rest = text.substr(i);
  for (std::string_view prefix : kAbsolutePathPrefixes) {
    if (rest.starts_with(prefix)) return true;
  }
  char letter = rest[0];
  bool is_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  return is_letter && rest.size() >= 4 && rest[1] == ':' && (rest[2] == '/' || rest[2] == '\\');
}

// Copies characters until a path starts, then hashes up to the next ending character: `open
// "/tmp/a.log" ok` becomes `open "<path:HASH>" ok`. A path starts with a slash or a letter,
// neither of which ends one, so `end` always moves past `i` and the loop advances.
std::string mask_absolute_paths(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!path_starts_at(text, i)) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !ends_path(text[end])) ++end;
    out.append("<path:").append(hash_sensitive_value(text.substr(i, end - i))).append(">");
    i = end;
  }
  return out;
}

// Expects a lower-case key. The first group matches anywhere in the key, so last_query counts; the
// second must match whole, so text_length stays readable. `message` is masked only on stderr
// lines.
bool is_sensitive_event_key(std::string_view lower_key, bool stderr_line) {
  for (std::string_view part : {"query", "search_text", "search_term", "translation"}) {
    if (contains(lower_key, part)) return true;
  }
  if (lower_key == "content" || lower_key == "prompt" || lower_key == "text") return true;
  return stderr_line && lower_key == "message";
}

// Wider than is_sensitive_event_key: "text" and "content" match anywhere in the key, so
// text_length and even context are masked in worker logs.
bool is_text_like_worker_key(std::string_view lower_key) {
  return contains(lower_key, "text") || contains(lower_key, "translation") || contains(lower_key, "content") ||
         lower_key == "prompt";
}

// Returns a view into the caller's text, which has to outlive the result.
std::string_view trim_chars(std::string_view text, auto should_trim) {
  while (!text.empty() && should_trim(text.front())) text.remove_prefix(1);
  while (!text.empty() && should_trim(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim_quotes(std::string_view text) {
  return trim_chars(text, [](char c) { return c == '"'; });
}

// ---------------------------------------------------------------------------------------
// Noise thinning

bool is_worker_noise_line(std::string_view lower_line) {
  for (std::string_view marker : {"progress", "percent", "heartbeat", "step=", "chunk="}) {
    if (contains(lower_line, marker)) return true;
  }
  return false;
}

// Names the group under which thin_diagnostic_noise counts a noisy line: the first token that
// starts with event= or stage= or mentions progress. `chunk=1 stage=load` and `chunk=2 stage=load`
// therefore share one counter, and lines without such a token share the fallback key.
std::string worker_noise_key(std::string_view line) {
  for (std::string_view token : split_white_space(line)) {
    std::string lower = text::ascii_lowercase(token);
    if (lower.starts_with("event=") || lower.starts_with("stage=") || contains(lower, "progress")) {
      return std::string(utf8::first_chars(token, DIAGNOSTIC_NOISE_KEY_MAX_CHARS));
    }
  }
  return "worker.high_frequency";
}

// ---------------------------------------------------------------------------------------
// Summary slots

std::optional<std::string> first_field_value(std::string_view line, std::initializer_list<std::string_view> keys) {
  // The keys are in order of preference: a later one is looked up only when the line has none of
  // the earlier ones, wherever they stand in the line.
  for (std::string_view key : keys) {
    if (auto value = log_field_value(line, key)) return value;
  }
  return std::nullopt;
}

// A line with none of the keys leaves the slot's earlier value in place.
void set_summary_slot(std::optional<std::string>& slot, std::string_view line,
                      std::initializer_list<std::string_view> keys) {
  if (auto value = first_field_value(line, keys)) slot = sanitize_summary_value(*value);
}

// ---------------------------------------------------------------------------------------
// Export steps

struct TailRead {
  std::string bytes;
  bool truncated = false;
};

// At most the last 16 MiB; a file that grows meanwhile is read to the end reached now.
Result<TailRead> read_log_tail(const fs::path& path, std::uint64_t size) {
  // Never waiting on a pipe put at the name since it was looked at, and never reading
  // another file through a link put there: the bundle is sent to others.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link. The stat in
  // run_export follows links, so a linked log gets as far as this and ends up in the list of
  // skipped files.
  if (fd.get() < 0 && errno == ELOOP) return err(std::string("读取日志失败：不是程序自己的日志文件（是一个链接）"));
  if (fd.get() < 0) return err(fmt::format("读取日志失败：{}", errno_message(errno)));
  TailRead read;
  if (size > DIAGNOSTIC_TAIL_LIMIT_BYTES) {
    read.truncated = true;
    // A file 100 bytes over the limit is read from offset 100, so the first line of a tail may
    // begin in the middle of a line or of a character.
    if (::lseek(fd.get(), static_cast<off_t>(size - DIAGNOSTIC_TAIL_LIMIT_BYTES), SEEK_SET) < 0) {
      return err(fmt::format("定位日志尾部失败：{}", errno_message(errno)));
    }
  }
  read.bytes.reserve(static_cast<std::size_t>(std::min(size, DIAGNOSTIC_TAIL_LIMIT_BYTES)));
  std::array<char, 65536> buffer;
  while (true) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // A signal arrived before any data was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      return err(fmt::format("读取日志内容失败：{}", errno_message(errno)));
    }
    if (got == 0) break;
    read.bytes.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return read;
}

// Returns each file once, sorted by log_source_less. A root that does not exist adds nothing, and
// a missing state folder just leaves its root out.
std::vector<LogSource> collect_log_sources(const fs::path& support_root, const fs::path& engine_dir) {
  struct Root {
    std::string_view id;
    fs::path folder;
    unsigned depth;
  };
  // The number is how many levels of subfolders are entered: with 2, a log in root/a/b is found
  // and one in root/a/b/c is not. The order of the roots matters as well, since the first root to
  // reach a file gives it its label.
  std::vector<Root> roots{{"quillmar-support", support_root, 2}, {"ai-engine", engine_dir, 5}};
  // The Linux place of the per-user application log folder.
  if (auto state = platform::user_state_dir()) roots.push_back({"platform-app-log", *state / "quillmar" / "logs", 2});

  std::vector<LogSource> collected;
  for (const auto& root : roots) {
    std::error_code ec;
    if (fs::is_directory(root.folder, ec)) push_log_dir_inner(collected, root.id, root.folder, root.folder, root.depth);
  }
  // The AI engine folder lies in the support root: its shallow files keep the first label.
  std::set<std::string> seen;
  std::vector<LogSource> unique;
  for (auto& source : collected) {
    if (seen.insert(path_text(source.path)).second) unique.push_back(std::move(source));
  }
  // Sorting has to follow the removal of duplicates. Sorted earlier, "ai-engine" would come before
  // "quillmar-support" and take over the label of the files both roots reach.
  std::sort(unique.begin(), unique.end(), log_source_less);
  return unique;
}

std::string export_header(std::chrono::system_clock::time_point now, std::size_t source_count) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  auto seconds = nanos / 1'000'000'000;
  auto rest = nanos % 1'000'000'000;
  // Division rounds towards zero, so a time before 1970 leaves a negative remainder. One
  // nanosecond before the epoch gives 0 and -1, which is turned into -1 seconds and 999999999
  // nanoseconds.
  if (rest < 0) {
    rest += 1'000'000'000;
    seconds -= 1;
  }
  return fmt::format(
      "Quillmar Diagnostic Logs\n{}\nexported_at: SystemTime {{ tv_sec: {}, tv_nsec: {} }}\nsource_count: {}\n\n",
      std::string(24, '='), seconds, rest, source_count);
}

// A time before the epoch gives 0, since the cast to unsigned would turn it into a huge number.
// The result is the number in the export names that keep_newest_exports sorts by.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point time) {
  auto since = time.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Only frames the record; path and text were masked before they were put into it.
void append_section(std::string& text, const DiagnosticLogFileRecord& record) {
  text.append("\n\n--- LOG FILE START ---\n");
  text.append("label: ").append(record.label).append("\n");
  text.append("path: ").append(record.redacted_path).append("\n");
  text.append(fmt::format("size_bytes: {}\n", record.size_bytes));
  text.append(fmt::format("truncated_to_tail: {}\n", record.truncated ? "true" : "false"));
  text.append(fmt::format("noise_filtered_lines: {}\n", record.omitted_lines));
  text.append("--- CONTENT ---\n");
  text.append(record.export_text);
  // Adds the missing line feed so that whatever follows, the noise note or the end marker, starts
  // on its own line.
  if (record.export_text.empty() || record.export_text.back() != '\n') text.push_back('\n');
  if (record.omitted_lines > 0) {
    text.append(fmt::format(
        "event=diagnostic.export_noise omitted_lines={} reason=high_frequency_callback_snapshot\n",
        record.omitted_lines));
  }
  text.append("--- LOG FILE END ---\n");
}

// The three newest entries named prefix + number + suffix stay; the others go.
void keep_newest_exports(const fs::path& dir, std::string_view prefix, std::string_view suffix, bool folders) {
  // Pruning is best effort: when the folder cannot be listed or an entry cannot be removed, the
  // old exports stay and the new export still succeeds.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<std::pair<u128, fs::path>> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string name = path.filename().native();
    // The size test rules out a name in which prefix and suffix overlap; the length computed below
    // would wrap around for it.
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size()) continue;
    auto number = numbers::parse_unsigned<u128>(
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    // An entry whose middle part is not a number was not named by run_export and is left alone.
    if (!number) continue;
    std::error_code kind_ec;
    bool wanted = folders ? fs::is_directory(path, kind_ec) : fs::is_regular_file(path, kind_ec);
    if (wanted) found.emplace_back(*number, path);
  }
  // Numbers are compared, not names, so 1000 counts as newer than 999 although it sorts before it
  // as text.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = DIAGNOSTIC_EXPORTS_KEPT; i < found.size(); ++i) {
    std::error_code remove_ec;
    // remove_all removes a link to a folder, never what it points at.
    if (folders) fs::remove_all(found[i].second, remove_ec);
    else fs::remove(found[i].second, remove_ec);
  }
}

// Showing the exported file selected in a file manager is a macOS nicety; on Linux the
// settings window shows the returned path instead, so this does nothing.
void reveal_exported_file(const fs::path&) {}

}  // namespace

// ---------------------------------------------------------------------------------------
// Redaction

void push_redaction_path(RedactionList& list, const fs::path& path) {
  // Adds the path as it is, with slashes only and with backslashes only, so any of these spellings
  // in a log is found. A path of one character such as "/" is refused, because replacing it would
  // hit every separator in the text.
  std::string text = path_text(path);
  if (text.size() <= 1) return;
  std::string slashes = text;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  std::string backslashes = text;
  std::replace(backslashes.begin(), backslashes.end(), '/', '\\');
  list.push_back(std::move(text));
  list.push_back(std::move(slashes));
  list.push_back(std::move(backslashes));
}

// USERPROFILE is read only when HOME is unset, and an unknown support root just leaves its entries
// out. std::unique drops neighbours only, so the list is sorted first; "/home/a" is pushed twice
// because its slash form equals the original.
RedactionList diagnostic_log_redactions() {
  RedactionList list;
  const char* home = std::getenv("HOME");
  if (home == nullptr) home = std::getenv("USERPROFILE");
  if (home != nullptr) push_redaction_path(list, fs::path(home));
  if (auto root = path_utils::quillmar_support_root_from_env()) push_redaction_path(list, *root);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// The known folders are replaced first, wherever they occur; the absolute paths still left are
// then hashed, which needs a separator or the start of the text in front of them.
std::string sanitize_diagnostic_text(std::string_view text, const RedactionList& redactions) {
  std::string out(text);
  for (const auto& redaction : redactions) replace_all(out, redaction, REDACTED_PATH_PLACEHOLDER);
  return sanitize_protools_log_labels(mask_absolute_paths(out));
}

// Redacts before cutting: a cut made first could split a folder name so that it no longer matches
// the list. The list is built anew on each call, so loops over many lines call
// sanitize_diagnostic_text with a shared list instead.
std::string sanitize_summary_value(std::string_view text) {
  std::string redacted = sanitize_diagnostic_text(text, diagnostic_log_redactions());
  return std::string(utf8::first_chars(redacted, SUMMARY_VALUE_MAX_CHARS));
}

// Splits at white space outside quotes and keeps quotes and backslashes in the tokens, so that a
// line can be rebuilt from them. `a=1 b="x \"y\" z"` gives two tokens, because the escaped quotes
// do not end the quoted part. After a quote that is never closed, the rest of the line is one
// token.
std::vector<std::string> split_log_fields(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  bool in_quotes = false;
  bool escaped = false;
  std::size_t i = 0;
  while (i < line.size()) {
    auto [cp, length, valid] = utf8::decode_at(line, i);
    std::string_view character = line.substr(i, length);
    i += length;
    if (escaped) {
      current.append(character);
      escaped = false;
    } else if (in_quotes && cp == '\\') {
      current.append(character);
      escaped = true;
    } else if (cp == '"') {
      current.append(character);
      in_quotes = !in_quotes;
    } else if (!in_quotes && valid && text::is_unicode_white_space(cp)) {
      // std::exchange hands the finished token over and leaves `current` empty for the next one.
      if (!current.empty()) tokens.push_back(std::exchange(current, {}));
    } else {
      current.append(character);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// The first field with exactly this key wins. Unlike split_log_fields it splits inside quotes too,
// so error="device lost" yields `device`; it suits values of one word.
std::optional<std::string> log_field_value(std::string_view line, std::string_view key) {
  for (std::string_view piece : split_white_space(line)) {
    auto eq = piece.find('=');
    if (eq == std::string_view::npos || piece.substr(0, eq) != key) continue;
    return std::string(trim_quotes(piece.substr(eq + 1)));
  }
  return std::nullopt;
}

// Rebuilds the line with single spaces and masks the values of sensitive keys. query="abc def"
// becomes query="<text:7:HASH>", where 7 counts the bytes between the quotes while the hash covers
// the value with its quotes. Empty values and tokens without an equals sign pass unchanged.
std::string sanitize_sensitive_event_fields(std::string_view line) {
  bool stderr_line = contains(line, "event=stderr");
  std::string out;
  bool first = true;
  for (const std::string& token : split_log_fields(line)) {
    if (!first) out.push_back(' ');
    first = false;
    auto eq = token.find('=');
    if (eq == std::string::npos) {
      out.append(token);
      continue;
    }
    std::string_view key = std::string_view(token).substr(0, eq);
    std::string_view value = std::string_view(token).substr(eq + 1);
    if (value.empty() || !is_sensitive_event_key(text::ascii_lowercase(key), stderr_line)) {
      out.append(token);
      continue;
    }
    bool quoted = value.front() == '"' && token.back() == '"';
    std::size_t length = value.size();
    // An unclosed quote at the end of a line can leave a value that is a single quote character,
    // which is then both first and last; the test keeps 1 - 2 from wrapping around.
    if (quoted) length = length >= 2 ? length - 2 : 0;
    std::string masked = text_placeholder(length, value);
    out.append(key).push_back('=');
    if (quoted) out.append("\"").append(masked).append("\"");
    else out.append(masked);
  }
  return out;
}

std::string sanitize_worker_field(std::string_view token) {
  auto eq = token.find('=');
  std::string_view key = eq == std::string_view::npos ? std::string_view() : token.substr(0, eq);
  std::string_view value = eq == std::string_view::npos ? token : token.substr(eq + 1);
  std::string_view trimmed_key = trim_chars(key, [](char c) { return !is_ascii_alnum(c); });
  std::string display_key = trimmed_key.empty() ? std::string("value") : std::string(trimmed_key);
  std::string lower_key = text::ascii_lowercase(display_key);
  value = trim_chars(value, [](char c) { return c == ',' || c == '"'; });

  // Recognises a leading slash, a network path with two backslashes and a drive path such as C:/a.
  // These count under any key; the key names tested below catch relative paths as well.
  bool path_like = !value.empty() && (value.front() == '/' || value.starts_with("\\\\") ||
                                      (value.size() > 3 && value[1] == ':' && (value[2] == '/' || value[2] == '\\')));
  if (path_like || contains(lower_key, "path") || contains(lower_key, "file")) {
    return display_key + "=<path:" + hash_sensitive_value(value) + ">";
  }
  if (value.empty() || !is_text_like_worker_key(lower_key)) return std::string(token);
  return display_key + "=" + text_placeholder(utf8::char_count(value), value);
}

// Masks field by field until the first text-like key, whose value swallows the rest of the line.
// `id=4 text=good morning all` becomes `id=4 text=<text:16:HASH>`: the words are rejoined with
// single spaces and counted as 16 characters.
std::string sanitize_worker_line(std::string_view line) {
  std::vector<std::string> tokens = split_log_fields(line);
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out.push_back(' ');
    const std::string& token = tokens[i];
    auto eq = token.find('=');
    if (eq != std::string::npos && is_text_like_worker_key(text::ascii_lowercase(std::string_view(token).substr(0, eq)))) {
      // Worker texts are rarely quoted: everything after the key is taken as its value.
      std::string rest = token.substr(eq + 1);
      for (std::size_t j = i + 1; j < tokens.size(); ++j) rest.append(" ").append(tokens[j]);
      out.append(std::string_view(token).substr(0, eq)).append("=").append(text_placeholder(utf8::char_count(rest), rest));
      break;
    }
    out.append(sanitize_worker_field(token));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Noise thinning

NoiseFilterResult thin_diagnostic_noise(std::string_view text, bool playback_trace, bool worker_log) {
  NoiseFilterResult result;
  std::unordered_map<std::string, std::uint64_t> snapshots_per_stream;
  std::unordered_map<std::string, std::uint64_t> lines_per_key;
  auto keep = [&](std::string_view line) { result.text.append(line).push_back('\n'); };
  for (std::string_view line : split_lines(text)) {
    bool kept = true;
    if (playback_trace && contains(line, "event=callback.snapshot")) {
      // Streams are counted apart, so a busy one does not use up the first lines of another; lines
      // without an id share the name "unknown".
      std::string stream = log_field_value(line, "stream_id").value_or("unknown");
      std::uint64_t n = ++snapshots_per_stream[stream];
      std::optional<std::uint64_t> callbacks;
      if (auto value = log_field_value(line, "callbacks")) callbacks = numbers::parse_unsigned<std::uint64_t>(*value);
      // The first two snapshots of a stream pass, as does one with fewer than 9 callbacks or no
      // readable count. After that every hundredth passes: of 250 snapshots with counts of 9 or
      // more, numbers 1, 2, 100 and 200 stay and 246 are omitted.
      if (callbacks && n >= 3 && *callbacks >= 9) kept = n % 100 == 0;
    }
    if (worker_log && is_worker_noise_line(text::ascii_lowercase(line))) {
      // Counts the line even when the snapshot rule has already rejected it; such a line is not
      // kept at its hundredth occurrence either.
      std::uint64_t m = ++lines_per_key[worker_noise_key(line)];
      if (m >= 3) {
        if (kept && m % 100 == 0) keep(line);
        else ++result.omitted_lines;
        // The line has been written or counted as omitted just above; going on would do either a
        // second time.
        continue;
      }
    }
    if (kept) keep(line);
    else ++result.omitted_lines;
  }
  // keep() ends each line with a line feed. The last one is taken off when the input had none, so
  // the end of the text stays as it was.
  if ((text.empty() || text.back() != '\n') && !result.text.empty() && result.text.back() == '\n') {
    result.text.pop_back();
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Bundle

void DiagnosticBundle::add_log_file(const DiagnosticLogFileRecord& record) {
  sources.push_back({record.label, record.size_bytes, record.truncated, record.omitted_lines});
  // Stops at the largest value instead of wrapping around to a small total.
  omitted_lines = numbers::saturating_add<std::uint64_t>(omitted_lines, record.omitted_lines);
  std::string file_name = text::ascii_lowercase(file_name_text(record.path));
  bool crash_log = file_name == CRASH_LOG_FILE_NAME;

  // Once more, in case a line escaped the first pass; the list is the same for every line.
  RedactionList redactions = diagnostic_log_redactions();
  for (std::string_view line : split_lines(record.export_text)) {
    std::string masked = sanitize_sensitive_event_fields(sanitize_diagnostic_text(line, redactions));
    // Blank lines give no JSON object.
    if (masked.empty()) continue;
    nlohmann::json fields = nlohmann::json::object();
    std::optional<std::string> event;
    std::optional<std::uint64_t> ts_us;
    for (const std::string& token : split_log_fields(masked)) {
      auto eq = token.find('=');
      // A word without a key, or with an empty one, is left out of `fields` but can still be read
      // in `line`.
      if (eq == std::string::npos || eq == 0) continue;
      std::string key = token.substr(0, eq);
      std::string value(trim_quotes(std::string_view(token).substr(eq + 1)));
      if (key == "event") event = value;
      if (key == "ts_us") ts_us = numbers::parse_unsigned<std::uint64_t>(value);
      // A repeated key keeps its last value. The move has to come after `event` and `ts_us` have
      // been taken from the same string.
      fields[key] = std::move(value);
    }
    // nlohmann::json keeps object members in byte order of their keys.
    nlohmann::json object = nlohmann::json::object();
    if (event) object["event"] = *event;
    object["fields"] = std::move(fields);
    object["line"] = masked;
    object["source"] = record.label;
    // A time that does not parse is left out here, while its text stays in `fields`.
    if (ts_us) object["ts_us"] = *ts_us;
    std::string serialized;
    try {
      serialized = object.dump();
    } catch (const nlohmann::json::exception&) {
      // dump() throws on text that is not valid UTF-8; this gives up the one line, not the export.
      continue;
    }
    // Everything from the crash log goes to crash.jsonl, and a panic line found in another log
    // joins it there.
    std::string& target = crash_log || contains(masked, "event=panic") ? crash_text : events_text;
    target.append(serialized).push_back('\n');
  }

  // A second pass fills the summary. Later matches overwrite earlier ones, and run_export delivers
  // logs in label order, so a "last" slot holds the last match in that order, not necessarily the
  // one with the newest time stamp.
  for (std::string_view line : split_lines(record.export_text)) {
    auto ev = log_field_value(line, "event");
    if (!ev) continue;
    if (contains(*ev, "error") || contains(*ev, "failed") || *ev == "panic") last_error_event = sanitize_summary_value(*ev);
    if (*ev == "startup.backend_init.error") last_startup_status = "backend_init_error";
    if (*ev == "startup.ready") last_startup_status = "ready";
    if (*ev == "panic") set_summary_slot(last_crash_ts, line, {"ts", "ts_us"});
    // These families of events share slots, so the version and the route may come from two
    // different lines; a line that lacks one leaves it as it was.
    if (ev->starts_with("protools") || ev->starts_with("ptsl")) {
      set_summary_slot(last_protools_version, line, {"pt_version", "protools_version", "version"});
      set_summary_slot(last_protools_route, line, {"route", "backend"});
    }
    if (ev->starts_with("audio_import")) {
      set_summary_slot(last_audio_import_status, line, {"status"});
      set_summary_slot(last_audio_import_elapsed_ms, line, {"elapsed_ms", "total_ms"});
    }
    if (ev->starts_with("search.")) set_summary_slot(last_search_backend, line, {"backend"});
    if (ev->starts_with("play.") && contains(*ev, "error")) {
      set_summary_slot(last_play_error, line, {"error_category", "error"});
    }
    if (*ev == "play.device_selected") set_summary_slot(last_play_device_hash, line, {"device_hash", "path_hash"});
  }

  DiagnosticBundleCopy copy{bundle_file_name(record.label, record.path), record.export_text};
  // Each log gets at most one copy, and the first test that matches decides: a worker log with
  // "playback" in its name goes to the worker folder only. A log that matches none is still in the
  // JSON lines and the text file.
  if (record.is_worker_log) {
    worker_copies.push_back(std::move(copy));
  } else if (contains(file_name, "playback")) {
    playback_copies.push_back(std::move(copy));
  } else if (contains(file_name, "daw") || contains(file_name, "protools") || contains(file_name, "ptsl")) {
    daw_copies.push_back(std::move(copy));
  }
}

// For logs that could not be read. They show up in the summary but not in `sources`, so the
// manifest's source_count leaves them out.
void DiagnosticBundle::add_skipped_file(std::string label, std::string error) {
  skipped_files.push_back({std::move(label), std::move(error)});
}

std::string bundle_file_name(std::string_view label, const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || !utf8::is_valid(name)) name = "log";
  std::string stem;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = utf8::decode_at(name, i).length;
    char c = name[i];
    bool keep = length == 1 && (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_');
    stem.push_back(keep ? c : '_');
    // Steps over the whole character, so one of three bytes becomes one underscore, not three.
    i += length;
  }
  while (stem.ends_with(".log")) stem.resize(stem.size() - 4);
  // The old .log ending was removed above: "worker 1.log" gives worker_1-HASH.log.
  return fmt::format("{}-{}.log", stem, hash_sensitive_value(label));
}

std::string diagnostic_bundle_summary(const DiagnosticBundle& bundle, std::uint64_t truncated_count) {
  // A slot that no line has filled reads "unknown". The returned view points into the bundle,
  // which outlives the formatting.
  auto slot = [](const std::optional<std::string>& value) -> std::string_view {
    return value ? std::string_view(*value) : std::string_view("unknown");
  };
  std::string text = fmt::format(
      "Quillmar Diagnostic Summary\n{}\nsession_id: {}\nlast_startup_status: {}\nlast_crash_ts: {}\n"
      "last_error_event: {}\nlast_protools_version: {}\nlast_protools_route: {}\nlast_audio_import_status: {}\n"
      "last_audio_import_elapsed_ms: {}\nlast_search_backend: {}\nlast_play_device_hash: {}\nlast_play_error: {}\n"
      "truncated_file_count: {}\nomitted_lines: {}\ndropped_async_logs: {}\n",
      std::string(27, '='), session_id(), slot(bundle.last_startup_status), slot(bundle.last_crash_ts),
      slot(bundle.last_error_event), slot(bundle.last_protools_version), slot(bundle.last_protools_route),
      slot(bundle.last_audio_import_status), slot(bundle.last_audio_import_elapsed_ms),
      slot(bundle.last_search_backend), slot(bundle.last_play_device_hash), slot(bundle.last_play_error),
      truncated_count, bundle.omitted_lines, async_log_dropped_total());
  // A log that could not be read is named here instead of failing the whole export.
  for (const auto& skipped : bundle.skipped_files) {
    text.append(fmt::format("skipped_unreadable_log: {} ({})\n", sanitize_summary_value(skipped.label),
                            sanitize_summary_value(skipped.error)));
  }
  return text;
}

// Stops at the first failure and leaves what it has written. The manifest and the summary come
// last, so their presence in a fresh folder shows that the logs were written before them.
Result<void> write_diagnostic_bundle(const fs::path& folder, const DiagnosticBundle& bundle, std::uint64_t file_count,
                                     std::uint64_t truncated_count, std::chrono::system_clock::time_point exported_at) {
  // All three subfolders are made even when they stay empty, and before any file, since the writes
  // below expect them.
  for (const char* sub : {"worker", "playback", "daw"}) {
    if (const int error = create_private_directories(folder / sub); error != 0) {
      return err(fmt::format("创建诊断 bundle 目录失败：{}", system_errors::errno_text(error)));
    }
  }
  if (auto written = write_whole_file(folder / "events.jsonl", bundle.events_text); !written) {
    return err(fmt::format("写入诊断 events.jsonl 失败：{}", written.error()));
  }
  if (auto written = write_whole_file(folder / "crash.jsonl", bundle.crash_text); !written) {
    return err(fmt::format("写入诊断 crash.jsonl 失败：{}", written.error()));
  }
  struct CopyGroup {
    // A reference, so the log texts are not copied once more; the bundle lives longer than the
    // loop.
    const std::vector<DiagnosticBundleCopy>& copies;
    const char* sub;
    const char* failure;
  };
  for (const auto& group : {CopyGroup{bundle.worker_copies, "worker", "写入 worker 诊断日志失败：{}"},
                            CopyGroup{bundle.playback_copies, "playback", "写入 playback 诊断日志失败：{}"},
                            CopyGroup{bundle.daw_copies, "daw", "写入 DAW 诊断日志失败：{}"}}) {
    for (const auto& copy : group.copies) {
      if (auto written = write_whole_file(folder / group.sub / copy.file_name, copy.text); !written) {
        // The pattern is chosen at run time from the group, so it is filled in here instead of
        // being a literal for fmt::format.
        return err(user_text::fill(group.failure, {written.error()}));
      }
    }
  }

  // ordered_json keeps the order of insertion, so the manifest reads in the order of the
  // assignments below.
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  for (const auto& source : bundle.sources) {
    nlohmann::ordered_json entry;
    entry["label"] = source.label;
    entry["size_bytes"] = source.size_bytes;
    entry["truncated"] = source.truncated;
    entry["omitted_lines"] = source.omitted_lines;
    sources.push_back(std::move(entry));
  }
  nlohmann::ordered_json manifest;
  manifest["bundle_version"] = std::uint32_t{1};
  manifest["session_id"] = session_id();
  manifest["exported_at"] = format_log_timestamp(exported_at);
  manifest["source_count"] = static_cast<std::uint64_t>(bundle.sources.size());
  manifest["file_count"] = file_count;
  manifest["truncated_count"] = truncated_count;
  manifest["omitted_lines"] = bundle.omitted_lines;
  manifest["dropped_async_logs"] = async_log_dropped_total();
  manifest["sources"] = std::move(sources);
  std::string manifest_text;
  // Turns an exception from the JSON library into a Result, as callers here expect errors to be
  // returned.
  try {
    manifest_text = manifest.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return err(fmt::format("序列化诊断 manifest 失败：{}", e.what()));
  }
  if (auto written = write_whole_file(folder / "manifest.json", manifest_text); !written) {
    return err(fmt::format("写入诊断 manifest 失败：{}", written.error()));
  }
  if (auto written = write_whole_file(folder / "summary.txt", diagnostic_bundle_summary(bundle, truncated_count));
      !written) {
    return err(fmt::format("写入诊断摘要失败：{}", written.error()));
  }
  return ok();
}

// ---------------------------------------------------------------------------------------
// Export

bool log_source_less(const LogSource& a, const LogSource& b) {
  // The path breaks ties between equal labels. Directory listings come in no fixed order, so this
  // comparison is what makes the order of an export repeatable.
  if (a.label != b.label) return a.label < b.label;
  return a.path < b.path;
}

// Found by nlohmann::json through argument-dependent lookup. With this type the members stay in
// the order written here.
void to_json(nlohmann::ordered_json& json, const DiagnosticLogsExportDto& dto) {
  json = nlohmann::ordered_json::object();
  json["path"] = dto.path;
  json["fileCount"] = dto.fileCount;
  json["truncatedCount"] = dto.truncatedCount;
}

// The same members for the type that sorts its keys; a field added to one overload has to be added
// to the other.
void to_json(nlohmann::json& json, const DiagnosticLogsExportDto& dto) {
  json = nlohmann::json::object();
  json["path"] = dto.path;
  json["fileCount"] = dto.fileCount;
  json["truncatedCount"] = dto.truncatedCount;
}

// Judges by the file name alone. The answer decides whether run_export applies
// sanitize_worker_line and the worker noise rule, and which folder of the bundle gets the copy.
bool is_worker_log(const fs::path& path) {
  std::string name = path.filename().native();
  if (!utf8::is_valid(name)) return false;
  std::string lower = text::ascii_lowercase(name);
  for (std::string_view marker : {"worker", "translate", "voxcpm", "asr"}) {
    if (contains(lower, marker)) return true;
  }
  return false;
}

// Adds the logs below `dir`; a folder that cannot be read adds none. `root` stays the same through
// the recursion, so a label shows the way from the root: logs/run.log under ai-engine becomes
// ai-engine/logs/run.log.
void push_log_dir_inner(std::vector<LogSource>& sources, std::string_view source_id, const fs::path& root,
                        const fs::path& dir, unsigned depth) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::error_code kind_ec;
    if (fs::is_directory(path, kind_ec)) {
      // is_directory follows links, so a link may lead back to a parent folder; the falling depth
      // ends such a walk.
      if (depth > 0) push_log_dir_inner(sources, source_id, root, path, depth - 1);
      continue;
    }
    std::string name = path.filename().native();
    // ".log" may stand anywhere in the name, so a rotated app.log.1 is collected too.
    if (!utf8::is_valid(name) || !contains(text::ascii_lowercase(name), ".log")) continue;
    fs::path relative = path.lexically_relative(root);
    // A file that does not lie below the root in the text of its path is labelled with its full
    // path instead.
    if (relative.empty() || *relative.begin() == "..") relative = path;
    sources.push_back({fmt::format("{}/{}", source_id, path_text(relative)), path});
  }
}

// The handle is moved into an inner scope and released there, before the export starts, so it is
// not held while the logs are read and written.
Result<DiagnosticLogsExportDto> export_diagnostic_logs(app_runtime::AppHandle app) {
  { app_runtime::AppHandle released = std::move(app); }
  return export_diagnostic_logs_blocking();
}

Result<DiagnosticLogsExportDto> export_diagnostic_logs_blocking() {
  return export_diagnostic_logs_blocking(DiagnosticExportOptions{});
}

namespace {

struct ExportResult {
  DiagnosticLogsExportDto dto;
  fs::path text_path;  // the real path, which the DTO's text may have lost (invalid UTF-8)
};

// Fails when a folder cannot be determined or an output cannot be written. An unreadable log does
// not fail it but is recorded as skipped.
Result<ExportResult> run_export(const DiagnosticExportOptions& options) {
  // Lines queued before the export should be in their files; without an answer the logs
  // are read as they stand.
  (void)flush_async_log_writer(DIAGNOSTIC_FLUSH_WAIT);

  auto support_root = path_utils::quillmar_support_root_from_env();
  if (!support_root) return err(support_root.error());
  auto engine_dir = ai_engine_dir();
  if (!engine_dir) return err(engine_dir.error());
  std::vector<LogSource> sources = collect_log_sources(*support_root, *engine_dir);
  RedactionList redactions = diagnostic_log_redactions();
  auto logs_dir = path_utils::ensure_diagnostic_logs_dir(*support_root);
  if (!logs_dir) return err(logs_dir.error());

  // The clock is read once for the stamp, so the text file and the bundle folder carry the same
  // number.
  std::string stamp = std::to_string(millis_since_epoch(options.clock()));
  fs::path text_path = *logs_dir / fmt::format("{}{}.txt", DIAGNOSTIC_TEXT_FILE_PREFIX, stamp);
  fs::path bundle_path = *logs_dir / fmt::format("{}{}", DIAGNOSTIC_BUNDLE_DIR_PREFIX, stamp);

  std::string text = export_header(options.clock(), sources.size());
  DiagnosticBundle bundle;
  std::uint64_t file_count = 0;
  std::uint64_t truncated_count = 0;
  for (const auto& source : sources) {
    struct stat info {};
    // A file that has gone since the listing, or is not a regular one, is passed over without a
    // note. The header has already counted it, so source_count can be larger than file_count.
    if (::stat(source.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    auto size = static_cast<std::uint64_t>(info.st_size);
    auto read = read_log_tail(source.path, size);
    if (!read) {
      // One unreadable log must not cost the user every other log.
      bundle.add_skipped_file(source.label, read.error());
      continue;
    }

    DiagnosticLogFileRecord record;
    record.label = source.label;
    record.path = source.path;
    record.redacted_path = sanitize_diagnostic_text(path_text(source.path), redactions);
    record.size_bytes = size;
    record.truncated = read->truncated;
    record.is_worker_log = is_worker_log(source.path);
    // Bytes are made valid UTF-8 first, because the steps that follow decode characters and a tail
    // may begin in the middle of one.
    std::string processed = sanitize_diagnostic_text(utf8::to_valid(read->bytes, utf8::Invalid::replace_byte), redactions);
    read->bytes = {};
    // Runs before thinning, so the noise keys are built from lines already masked.
    if (record.is_worker_log) processed = map_lines(processed, sanitize_worker_line);
    bool playback_trace = text::eq_ignore_ascii_case(file_name_text(source.path),
                                                           AUDIO_PLAYBACK_TRACE_LOG_FILE_NAME);
    NoiseFilterResult thinned = thin_diagnostic_noise(processed, playback_trace, record.is_worker_log);
    record.omitted_lines = thinned.omitted_lines;
    // Works on the lines that survived thinning. map_lines drops the final line feed, which the
    // next statement restores.
    record.export_text = map_lines(thinned.text, sanitize_sensitive_event_fields);
    if (!thinned.text.empty() && thinned.text.back() == '\n') record.export_text.push_back('\n');

    ++file_count;
    if (record.truncated) ++truncated_count;
    bundle.add_log_file(record);
    append_section(text, record);
  }
  // With every log skipped as unreadable the summary names them; "none found" would be wrong.
  if (file_count == 0 && bundle.skipped_files.empty()) text.append("No existing log files were found.\n");

  if (auto written = write_whole_file(text_path, text); !written) {
    return err(fmt::format("写入诊断日志失败：{}", written.error()));
  }
  if (auto written = write_diagnostic_bundle(bundle_path, bundle, file_count, truncated_count, options.clock());
      !written) {
    return err(written.error());
  }
  // Pruning waits until both outputs are written, so a failed export does not cost an older one.
  keep_newest_exports(*logs_dir, DIAGNOSTIC_TEXT_FILE_PREFIX, ".txt", false);
  keep_newest_exports(*logs_dir, DIAGNOSTIC_BUNDLE_DIR_PREFIX, "", true);
  reveal_exported_file(text_path);
  return ExportResult{DiagnosticLogsExportDto{path_text(text_path), file_count, truncated_count}, text_path};
}

}  // namespace

// Drops the real path and returns only the DTO, whose path is text for display.
Result<DiagnosticLogsExportDto> export_diagnostic_logs_blocking(const DiagnosticExportOptions& options) {
  auto exported = run_export(options);
  if (!exported) return err(exported.error());
  return exported->dto;
}

Result<DiagnosticLogAttachment> diagnostic_log_attachment_bytes() {
  return diagnostic_log_attachment_bytes(DiagnosticExportOptions{});
}

// Runs a full export, so it also leaves files on disk and prunes old ones, then reads the text
// file back. It opens text_path, not the DTO's path, because a path with replaced bytes would not
// be found.
Result<DiagnosticLogAttachment> diagnostic_log_attachment_bytes(const DiagnosticExportOptions& options) {
  auto exported = run_export(options);
  if (!exported) return err(exported.error());
  const fs::path& path = exported->text_path;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return err(fmt::format("读取诊断日志失败：{}", errno_message(errno)));
  DiagnosticLogAttachment attachment;
  std::array<char, 65536> buffer;
  while (true) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(fmt::format("读取诊断日志失败：{}", errno_message(errno)));
    }
    if (got == 0) break;
    attachment.bytes.insert(attachment.bytes.end(), buffer.data(), buffer.data() + got);
  }
  attachment.file_name = file_name_text(path);
  if (attachment.file_name.empty()) attachment.file_name = "quillmar-diagnostic-logs.txt";
  return attachment;
}

}  // namespace quillmar::diagnostic_log_commands
