#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/import/import_failures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/csv.h"
#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/catalogue/import_runs.h"
#include "core/runtime/path_utils.h"
#include "core/runtime/process_utils.h"

namespace quillmar::import_commands {
namespace {

namespace fs = std::filesystem;
using log::write_stderr;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct FriendlyErrorRule {
  std::initializer_list<std::string_view> phrases;
  std::string_view message;
};

// The system's causes a failure carries up (system_errors.h), tested before the phrases
// below: a full disk met while the library was written is the disk's fault, not the
// library's, and is said so.
struct SystemCauseRule {
  system_errors::Cause cause;
  std::string_view message;
};
const SystemCauseRule kSystemCauseRules[] = {
    {system_errors::Cause::no_space, "磁盘已满，文件未能写入数据库。请腾出空间后重新导入。"},
    {system_errors::Cause::read_only, "数据库所在的驱动器为只读，文件未能写入数据库。"},
    {system_errors::Cause::permission, "没有读取该文件的权限。请检查文件权限后重新导入。"},
    {system_errors::Cause::not_found, "无法访问文件。请确认文件仍在原位置，并且当前用户有读取权限。"},
    {system_errors::Cause::io_error, "读写驱动器时出错（I/O 错误）。请检查驱动器后重新导入。"},
};

// Tested in order against the ASCII-lowered text; the first rule with a phrase in it wins.
const FriendlyErrorRule kFriendlyErrorRules[] = {
    // The probe's text for a file name it cannot take as text; the failure shows the name
    // with U+FFFD in place of the invalid bytes.
    {{"not valid utf-8"},
     "文件名不是有效的 UTF-8 编码（无效的字节显示为 \uFFFD），无法导入。请重命名该文件后重新导入。"},
    {{"unsupported or unreadable audio file", "probe audio format", "end of stream", "no supported audio track",
      "unrecognized format", "invalid data"},
     "无法读取音频内容。文件可能已损坏、格式不受支持，或文件内容与扩展名不一致。"},
    // The system's words where a text kept them (the probe's, SQLite's).
    {{"no space left on device", "database or disk is full", "disk quota exceeded"},
     "磁盘已满，文件未能写入数据库。请腾出空间后重新导入。"},
    {{"read-only file system", "attempt to write a readonly database"}, "数据库所在的驱动器为只读，文件未能写入数据库。"},
    {{"cannot open", "open audio file", "open aiff file", "no such file", "not found"},
     "无法访问文件。请确认文件仍在原位置，并且当前用户有读取权限。"},
    {{"permission denied", "access denied"}, "没有读取该文件的权限。请检查文件权限后重新导入。"},
    {{"metadata parser panicked"}, "读取音频元数据时发生内部错误。请尝试重新导入，或换用已确认可播放的音频文件。"},
    {{"import canceled", "cancel"}, "导入已取消，文件尚未写入数据库。"},
    {{"database", "db ", "sqlite"}, "写入数据库失败。请检查当前数据库是否可用，然后重新导入。"},
};

// The cause a user can act on, named after the sentence: the first rule with a phrase in
// the ASCII-lowered text wins. A rule with `from_phrase` shows the raw text from its phrase
// on, so the detail (where a file is damaged, what the probe said) stays.
struct FailureCauseRule {
  std::initializer_list<std::string_view> phrases;
  std::string_view cause;
  bool from_phrase = false;
};

const FailureCauseRule kFailureCauseRules[] = {
    {{"empty file"}, "empty file"},
    {{"no audio track", "no supported audio track"}, "no audio track"},
    {{"permission denied", "access denied"}, "unreadable (permission denied)"},
    {{"format not supported"}, "", true},
    {{"unsupported audio metadata format", "unrecognized format"}, "format not supported"},
    {{"damaged data"}, "", true},
};

std::optional<std::string> import_failure_cause(std::string_view trimmed, const std::string& lowered) {
  for (const FailureCauseRule& rule : kFailureCauseRules) {
    for (std::string_view phrase : rule.phrases) {
      const std::size_t at = lowered.find(phrase);
      if (at == std::string::npos) continue;
      return rule.from_phrase ? std::string(trimmed.substr(at)) : std::string(rule.cause);
    }
  }
  return std::nullopt;
}

// ---- The report in the interface language ---------------------------------------------
// Failure texts are stored as they were made (the sentence, then the cause in English, the
// reader's own words after "damaged data: "); the report says them in the interface
// language when it is written, so an older run's report reads the same.

// A text made by filling "{}" holes, as the reader or the run makes it, and the source
// sentence of the same text.
struct SaidPattern {
  std::string_view made;
  std::string_view source;
};

// The reader's and the container probe's words for what is wrong with a file, and the
// run's own notices.
const SaidPattern kReaderTexts[] = {
    {"Truncated {} chunk {} at byte {}: declares {} bytes, {} remain", "{} 块 {} 在第 {} 字节处被截断：声明 {} 字节，只剩 {} 字节"},
    {"Truncated FLAC metadata block {} at byte {}: declares {} bytes, {} remain",
     "FLAC 元数据块 {} 在第 {} 字节处被截断：声明 {} 字节，只剩 {} 字节"},
    {"Truncated FLAC metadata block: {}", "FLAC 元数据块被截断：{}"},
    {"Invalid FLAC metadata block type: {}", "FLAC 元数据块类型无效：{}"},
    {"Malformed FLAC STREAMINFO block", "FLAC STREAMINFO 块格式错误"},
    {"Truncated ID3-prefixed FLAC stream", "带 ID3 前缀的 FLAC 流被截断"},
    {"File too small", "文件过小"},
    {"Duplicate WAV data chunk", "WAV 数据块重复"},
    {"WAV format claims {} channels (at most {} can be decoded)", "WAV 格式块声明了 {} 个声道（最多只能解码 {} 个）"},
    {"WAV format claims no channels", "WAV 格式块声明的声道数为 0"},
    {"WAV format claims a sample rate of 0", "WAV 格式块声明的采样率为 0"},
    {"WAV format claims {} bits per sample", "WAV 格式块声明的位深为 {} 位"},
    {"WAV format claims a block alignment of {} bytes, too small for {} channels of {} bits",
     "WAV 格式块声明的块对齐为 {} 字节，容不下 {} 个 {} 位的声道"},
    {"AIFF COMM claims {} channels (at most {} can be decoded)", "AIFF COMM 块声明了 {} 个声道（最多只能解码 {} 个）"},
    {"AIFF COMM claims no channels", "AIFF COMM 块声明的声道数为 0"},
    {"AIFF COMM claims a sample rate of 0", "AIFF COMM 块声明的采样率为 0"},
    {"FLAC STREAMINFO claims a sample rate of 0", "FLAC STREAMINFO 块声明的采样率为 0"},
    {"FLAC STREAMINFO and its frames disagree on the channel count ({} against {})",
     "FLAC STREAMINFO 块与其音频帧的声道数不符（{} 对 {}）"},
    {"FLAC STREAMINFO and its frames disagree on the sample rate ({} Hz against {} Hz)",
     "FLAC STREAMINFO 块与其音频帧的采样率不符（{} Hz 对 {} Hz）"},
    {"RF64 ds64 data size conflicts with sample count", "RF64 ds64 的数据大小与采样帧数不符"},
    {"Duplicate RF64 ds64 chunk", "RF64 ds64 块重复"},
    {"RF64 ds64 RIFF size conflicts with file size", "RF64 ds64 的 RIFF 大小与文件大小不符"},
    {"Malformed RF64 ds64 table", "RF64 ds64 表格式错误"},
    {"Duplicate RF64 ds64 table entry: {}", "RF64 ds64 表项重复：{}"},
    {"Duplicate RF64 extended chunk id: {}", "RF64 扩展块 ID 重复：{}"},
    {"WAV metadata chunk too large: {}", "WAV 元数据块过大：{}"},
    {"Truncated WAV chunk padding: {}", "WAV 块的填充字节被截断：{}"},
    {"Malformed WAV chunk padding: {}", "WAV 块的填充字节格式错误：{}"},
    {"Truncated WAV chunk: {}", "WAV 块被截断：{}"},
    {"Truncated WAV chunk", "WAV 块被截断"},
    {"Malformed LIST chunk", "LIST 块格式错误"},
    {"Malformed LIST INFO item", "LIST INFO 项格式错误"},
    {"Truncated LIST INFO item padding", "LIST INFO 项的填充字节被截断"},
    {"Malformed LIST INFO item padding", "LIST INFO 项的填充字节格式错误"},
    {"failed to fill whole buffer", "文件在读满所需字节前结束"},
    {"Cannot open: {}", "无法打开：{}"},
    {"probe audio format: {}", "探测音频格式失败：{}"},
    {"Invalid data found when processing input", "处理输入时发现无效数据"},
    {"End of file", "文件已结束"},
    {"{} discovered files were not processed because metadata workers exited early; worker_panics={}",
     "{} 个已发现的文件未处理：元数据读取线程提前退出（worker_panics={}）"},
    {"Only the first {} import failures were retained in memory; the full failure report contains {} failures.",
     "内存中只保留了前 {} 条导入错误；完整的错误报告包含 {} 条。"},
};

// The causes a sentence names in brackets (see import_failure_cause).
const SaidPattern kCauseTexts[] = {
    {"empty file", "空文件"},
    {"no audio track", "没有音轨"},
    {"unreadable (permission denied)", "无法读取（没有权限）"},
    {"format not supported ({})", "格式不受支持（{}）"},
    {"format not supported", "格式不受支持"},
    {"damaged data: {}", "数据损坏：{}"},
};

// The sentence and its cause.
constexpr std::string_view kSentenceWithCause = "{}（{}）";

// LIBRARY_FILE_REFUSED_MESSAGE before its refusal.
constexpr std::string_view kLibraryRefusedHead =
    LIBRARY_FILE_REFUSED_MESSAGE.substr(0, LIBRARY_FILE_REFUSED_MESSAGE.find("{}"));


// Stand-ins for a path where a row names no file.
const SaidPattern kPseudoPaths[] = {
    {"<unprocessed files>", "<未处理的文件>"},
    {IMPORT_FAILURES_TRUNCATED_PATH, "<内存中截断的错误详情>"},
};

// The values of the holes when the text was made from the pattern; none otherwise. The
// last hole takes the rest of the text; every other one the shortest stretch up to the
// fixed text after it.
std::optional<std::vector<std::string_view>> holes_of(std::string_view made, std::string_view text) {
  std::vector<std::string_view> fixed;
  for (std::size_t at = 0;;) {
    const std::size_t hole = made.find("{}", at);
    fixed.push_back(made.substr(at, hole == std::string_view::npos ? std::string_view::npos : hole - at));
    if (hole == std::string_view::npos) break;
    at = hole + 2;
  }
  if (!text.starts_with(fixed.front())) return std::nullopt;
  std::vector<std::string_view> values;
  std::size_t at = fixed.front().size();
  for (std::size_t i = 1; i < fixed.size(); ++i) {
    const bool last = i + 1 == fixed.size();
    std::size_t end = std::string_view::npos;
    if (last) {
      if (text.size() >= at + fixed[i].size() && text.ends_with(fixed[i])) end = text.size() - fixed[i].size();
    } else if (!fixed[i].empty()) {
      end = text.find(fixed[i], at);
    }
    if (end == std::string_view::npos || end < at) return std::nullopt;
    values.push_back(text.substr(at, end - at));
    at = end + fixed[i].size();
  }
  if (fixed.size() == 1 && text.size() != fixed.front().size()) return std::nullopt;
  return values;
}

// The text in the interface language when a pattern made it; its values are said in turn
// (the probe's words inside "probe audio format: …"). A text of no pattern stays.
std::string said(std::string_view text, std::span<const SaidPattern> patterns, int depth = 0) {
  for (const SaidPattern& pattern : patterns) {
    const auto values = holes_of(pattern.made, text);
    if (!values) continue;
    std::vector<std::string> said_values;
    for (std::string_view value : *values) {
      said_values.push_back(depth < 2 ? said(value, kReaderTexts, depth + 1) : std::string(value));
    }
    return user_text::fill(user_text::say(pattern.source), said_values);
  }
  return std::string(text);
}

std::string said_pseudo_path(std::string_view cell) { return said(cell, kPseudoPaths, 2); }

// A refusal of one named file ("无法写入「<path>」：<cause's sentence>") in the interface
// language, the path as it is; another text is said as a whole.
std::string refusal_said(std::string_view refusal) {
  const auto values = holes_of(system_errors::REFUSED_FILE_TEXT, refusal);
  if (!values || values->size() != 2) return user_text::say(refusal);
  return user_text::say_filled(system_errors::REFUSED_FILE_TEXT, {(*values)[0], user_text::say((*values)[1])});
}

std::string system_error_text(int error_number) { return system_errors::errno_text(error_number); }

std::string write_error(std::string_view cause) { return fmt::format("无法写入导入错误 CSV：{}", cause); }

std::uint64_t unix_millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Two reports made within one millisecond (a streamed one and an export, say) would
// share a name; each new report takes a stamp later than the last one handed out.
std::mutex report_stamp_mutex;
std::uint64_t last_report_stamp = 0;

std::uint64_t next_report_stamp() {
  std::lock_guard lock(report_stamp_mutex);
  std::uint64_t stamp = std::max(unix_millis_now(), last_report_stamp + 1);
  last_report_stamp = stamp;
  return stamp;
}

void bump_report_stamp_past(std::uint64_t stamp) {
  std::lock_guard lock(report_stamp_mutex);
  last_report_stamp = std::max(last_report_stamp, stamp);
}

// The failure's final path component as a cell; empty when there is none (a root, a
// trailing "..") or it is not valid UTF-8.
std::string failure_file_name(std::string_view path_text) {
  fs::path path{std::string(path_text)};
  std::string name;
  for (const fs::path& component : path) {
    const std::string& text = component.native();
    if (text.empty() || text == ".") continue;
    name = text;
  }
  if (name == ".." || name == "/" || !utf8::is_valid(name)) return "";
  return name;
}

void fsync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string user_friendly_import_error(std::string_view raw_error) {
  std::string_view trimmed = text::trim_unicode_white_space(raw_error);
  if (trimmed.empty()) return std::string(EMPTY_IMPORT_ERROR_MESSAGE);
  // A text this function made already (the report applies it to every row again).
  for (const FriendlyErrorRule& rule : kFriendlyErrorRules) {
    if (trimmed.starts_with(rule.message)) return std::string(trimmed);
  }
  for (const SystemCauseRule& rule : kSystemCauseRules) {
    if (trimmed.starts_with(rule.message)) return std::string(trimmed);
  }
  if (trimmed.starts_with(kLibraryRefusedHead)) return std::string(trimmed);
  const system_errors::Cause named = system_errors::cause_named_in(trimmed);
  // A refusal that names its file is the library's (the import writes no other file): that
  // file and its cause are said, not a guess at the sound's.
  if (const std::string words = system_errors::cause_words_in(trimmed);
      !words.empty() && words != system_errors::sentence(named)) {
    return user_text::fill(LIBRARY_FILE_REFUSED_MESSAGE, {words});
  }
  for (const SystemCauseRule& rule : kSystemCauseRules) {
    if (rule.cause == named) return std::string(rule.message);
  }
  const std::string lowered = text::ascii_lowercase(trimmed);
  for (const FriendlyErrorRule& rule : kFriendlyErrorRules) {
    for (std::string_view phrase : rule.phrases) {
      if (lowered.find(phrase) == std::string::npos) continue;
      auto cause = import_failure_cause(trimmed, lowered);
      if (!cause) return std::string(rule.message);
      return fmt::format("{}（{}）", rule.message, *cause);
    }
  }
  return std::string(trimmed);
}

std::string import_failure_reason_in_interface_language(std::string_view raw_error) {
  const std::string reason = user_friendly_import_error(raw_error);
  const std::string_view text = reason;
  if (text.starts_with(kLibraryRefusedHead)) {
    return user_text::say_filled(LIBRARY_FILE_REFUSED_MESSAGE, {refusal_said(text.substr(kLibraryRefusedHead.size()))});
  }
  for (const FriendlyErrorRule& rule : kFriendlyErrorRules) {
    if (!text.starts_with(rule.message)) continue;
    const std::string sentence = user_text::say(rule.message);
    const std::string_view rest = text.substr(rule.message.size());
    constexpr std::string_view kOpen = "（", kClose = "）";
    if (rest.size() > kOpen.size() + kClose.size() && rest.starts_with(kOpen) && rest.ends_with(kClose)) {
      const std::string_view cause = rest.substr(kOpen.size(), rest.size() - kOpen.size() - kClose.size());
      return user_text::say_filled(kSentenceWithCause, {sentence, said(cause, kCauseTexts)});
    }
    return sentence + std::string(rest);
  }
  const std::string made = said(text, kReaderTexts);
  // Not a text of the tables here: a sentence of the house (a cancel, a refusal) or the
  // raw text itself, which the translator gives back unchanged.
  return made != text ? made : user_text::say(text);
}

std::string panic_payload_message(const std::exception_ptr& payload) {
  if (!payload) return "unknown panic payload";
  try {
    std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string("unknown panic payload");
  } catch (...) {
    return "unknown panic payload";
  }
}

std::array<std::string, 3> import_failure_report_header() {
  // One text for the row: alone, "位置" is also the sidebar's word for places.
  const std::string source = fmt::format("{},{},{}", IMPORT_FAILURE_CSV_HEADER[0], IMPORT_FAILURE_CSV_HEADER[1],
                                         IMPORT_FAILURE_CSV_HEADER[2]);
  const std::string said_row = user_text::say(source);
  std::array<std::string, 3> cells;
  std::size_t at = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::size_t comma = said_row.find(',', at);
    if ((comma == std::string::npos) != (i + 1 == cells.size())) {
      // A translation that is not three cells: the source's own.
      for (std::size_t k = 0; k < cells.size(); ++k) cells[k] = std::string(IMPORT_FAILURE_CSV_HEADER[k]);
      return cells;
    }
    cells[i] = text::trimmed(std::string_view(said_row).substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    at = comma + 1;
  }
  return cells;
}

std::string import_failure_report_file_name(std::uint64_t unix_millis) {
  return fmt::format("import-errors-{}.csv", unix_millis);
}

// ---- Report writer -----------------------------------------------------------------

ImportFailureReportWriter::ImportFailureReportWriter(int fd, fs::path temp_path, fs::path final_path)
    : fd_(fd),
      temp_path_(std::move(temp_path)),
      final_path_(std::move(final_path)),
      path_text_(utf8::to_valid(final_path_.native())) {}

ImportFailureReportWriter::ImportFailureReportWriter(ImportFailureReportWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_path_(std::move(other.temp_path_)),
      final_path_(std::move(other.final_path_)),
      path_text_(std::move(other.path_text_)),
      committed_bytes_(other.committed_bytes_) {}

ImportFailureReportWriter& ImportFailureReportWriter::operator=(ImportFailureReportWriter&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    temp_path_ = std::move(other.temp_path_);
    final_path_ = std::move(other.final_path_);
    path_text_ = std::move(other.path_text_);
    committed_bytes_ = other.committed_bytes_;
  }
  return *this;
}

ImportFailureReportWriter::~ImportFailureReportWriter() { release(); }

void ImportFailureReportWriter::release() noexcept {
  if (fd_ < 0) return;
  try {
    (void)close();
  } catch (...) {
    // A destructor must not throw; the report is simply not published.
  }
}

Result<void> ImportFailureReportWriter::write_all(std::string_view bytes) {
  if (fd_ < 0) return err(write_error("report is already closed"));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      std::string cause = written == 0 ? std::string("failed to write whole buffer") : system_error_text(errno);
      // Cut back to the last complete row so the report never ends in half a row.
      if (::ftruncate(fd_, static_cast<off_t>(committed_bytes_)) == 0) {
        ::lseek(fd_, static_cast<off_t>(committed_bytes_), SEEK_SET);
      }
      return err(write_error(cause));
    }
    done += static_cast<size_t>(written);
  }
  committed_bytes_ += bytes.size();
  return ok();
}

Result<void> ImportFailureReportWriter::close() {
  if (fd_ < 0) return ok();
  int fd = std::exchange(fd_, -1);
  std::string failure;
  if (::fsync(fd) != 0) failure = system_error_text(errno);
  if (::close(fd) != 0 && failure.empty()) failure = system_error_text(errno);
  if (failure.empty()) {
    std::error_code ec;
    fs::rename(temp_path_, final_path_, ec);
    if (ec) failure = system_errors::error_text(ec);
  }
  if (!failure.empty()) {
    std::error_code ignored;
    fs::remove(temp_path_, ignored);
    return err(write_error(failure));
  }
  fsync_folder(final_path_.parent_path());
  return ok();
}

void ImportFailureReportWriter::discard() {
  if (fd_ < 0) return;
  ::close(std::exchange(fd_, -1));
  std::error_code ignored;
  fs::remove(temp_path_, ignored);
}

Result<ImportFailureReportWriter> create_import_failure_report_writer() {
  auto folder = path_utils::quillmar_import_error_reports_dir();
  if (!folder) return err(folder.error());

  // Skip names already on disk (reports of an earlier session, leftovers of a crash).
  constexpr int kMaxNameAttempts = 1000;
  int last_errno = EEXIST;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::uint64_t stamp = next_report_stamp();
    const std::string name = import_failure_report_file_name(stamp);
    fs::path final_path = *folder / name;
    fs::path temp_path = *folder / ("." + name + ".tmp");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(final_path, ec))) {
      bump_report_stamp_past(stamp);
      continue;
    }
    // The reports folder is the program's own: its files are owner-only whatever the umask.
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      last_errno = errno;
      if (last_errno == EEXIST) continue;
      break;
    }
    ImportFailureReportWriter writer(fd, std::move(temp_path), std::move(final_path));
    std::string head(kUtf8Bom);
    const auto cells = import_failure_report_header();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) head += ',';
      head += import_failure_csv_escape(cells[i]);
    }
    head += '\n';
    if (auto written = writer.write_all(head); !written) {
      writer.discard();
      return err(written.error());
    }
    return writer;
  }
  return err(fmt::format("无法创建导入错误 CSV：{}", system_error_text(last_errno)));
}

std::string import_failure_csv_escape(std::string_view field) {
  // The report is opened with the user's default application, often a spreadsheet.
  return csv::escape_guarded(field, csv::FormulaGuard::one_way);
}

Result<void> write_import_failure_csv_row(ImportFailureReportWriter& writer, std::string_view file_name,
                                          std::string_view location, std::string_view reason) {
  std::string row = import_failure_csv_escape(file_name);
  row += ',';
  row += import_failure_csv_escape(location);
  row += ',';
  row += import_failure_csv_escape(reason);
  row += '\n';
  return writer.write_all(row);
}

Result<void> write_import_failure_csv_failure(ImportFailureReportWriter& writer, const ImportFailureDto& failure) {
  return write_import_failure_csv_row(writer, said_pseudo_path(failure_file_name(failure.path)),
                                      said_pseudo_path(failure.path),
                                      import_failure_reason_in_interface_language(failure.error));
}

Result<std::string> write_import_failures_csv(const std::vector<ImportFailureDto>& failures) {
  if (failures.empty()) return err(std::string(NO_IMPORT_FAILURES_TO_EXPORT));
  auto writer = create_import_failure_report_writer();
  if (!writer) return err(writer.error());
  for (const ImportFailureDto& failure : failures) {
    if (auto written = write_import_failure_csv_failure(*writer, failure); !written) {
      writer->discard();
      return err(written.error());
    }
  }
  if (auto closed = writer->close(); !closed) return err(closed.error());
  return writer->path();
}

// ---- Collector -----------------------------------------------------------------------

ImportFailureCollector::ImportFailureCollector(std::optional<app_runtime::AppHandle> app) : app_(std::move(app)) {}

void ImportFailureCollector::push(ImportFailureDto failure) {
  ++total_;
  if (app_) {
    Result<void> streamed = ok();
    if (!writer_) {
      auto created = create_import_failure_report_writer();
      if (created) {
        writer_.emplace(std::move(*created));
      } else {
        streamed = err(created.error());
      }
    }
    if (writer_) streamed = write_import_failure_csv_failure(*writer_, failure);
    if (!streamed && !warned_) {
      warned_ = true;
      write_stderr(fmt::format("[Quillmar][import] failed to write streaming failure report: {}", streamed.error()));
    }
  }
  if (failures_.size() < MAX_KEPT_IMPORT_FAILURES) failures_.push_back(std::move(failure));
}

ImportFailureCollector::Parts ImportFailureCollector::into_parts() {
  Parts parts;
  const std::uint64_t kept = failures_.size();
  parts.failures = std::move(failures_);
  failures_.clear();
  if (total_ > kept) {
    parts.failures.push_back(ImportFailureDto{
        std::string(IMPORT_FAILURES_TRUNCATED_PATH),
        fmt::format("Only the first {} import failures were retained in memory; the full failure report "
                    "contains {} failures.",
                    MAX_KEPT_IMPORT_FAILURES, total_)});
  }
  if (writer_) {
    auto closed = writer_->close();
    if (closed) {
      parts.report_path = writer_->path();
    } else if (!warned_) {
      warned_ = true;
      write_stderr(fmt::format("[Quillmar][import] failed to write streaming failure report: {}", closed.error()));
    }
    writer_.reset();
  }
  total_ = 0;
  return parts;
}

// ---- End-of-run report, export, open -------------------------------------------------

std::optional<std::string> prepare_import_failure_report(std::string_view source, std::uint64_t failed,
                                                         const std::vector<ImportFailureDto>& failures) {
  if (failed == 0) return std::nullopt;
  if (failures.empty()) {
    write_stderr(fmt::format("[Quillmar][{}] skipped prebuilt import failure report: no failure item details", source));
    return std::nullopt;
  }
  auto written = write_import_failures_csv(failures);
  if (!written) {
    write_stderr(fmt::format("[Quillmar][{}] failed to prebuild import failure report: {}", source, written.error()));
    return std::nullopt;
  }
  write_stderr(fmt::format("[Quillmar][{}] prebuilt import failure report path={}", source, *written));
  return *written;
}

std::optional<std::string> existing_import_failure_report(const std::optional<std::string>& stored_path) {
  if (!stored_path || text::trim_unicode_white_space(*stored_path).empty()) return std::nullopt;
  std::error_code ec;
  if (fs::is_regular_file(fs::path(*stored_path), ec)) return stored_path;
  write_stderr(fmt::format("[Quillmar][import] latest failure report path no longer exists: {}", *stored_path));
  return std::nullopt;
}

Result<ImportFailureReportDto> export_latest_import_failures_csv(const db::AppDb& db) {
  auto stored = db::latest_import_failure_report_path(db);
  if (!stored) return err(stored.error());
  if (auto existing = existing_import_failure_report(*stored)) return ImportFailureReportDto{*existing};
  auto recorded = db::latest_import_run_failures(db);
  if (!recorded) return err(recorded.error());
  std::vector<ImportFailureDto> failures;
  failures.reserve(recorded->size());
  for (db::ImportRunFailureRecord& record : *recorded) {
    failures.push_back(ImportFailureDto{std::move(record.path), std::move(record.error)});
  }
  auto written = write_import_failures_csv(failures);
  if (!written) return err(written.error());
  return ImportFailureReportDto{std::move(*written)};
}

Result<ImportFailureReportDto> export_latest_import_failures_csv(const app_runtime::AppHandle& app) {
  return app_runtime::async_runtime::spawn_blocking([&app]() -> Result<ImportFailureReportDto> {
           std::shared_ptr<db::AppDb> db = app.state<db::AppDb>();
           // This program's latest run first: the library may hold no record of it.
           if (auto control = app.try_state<ImportControl>()) {
             if (auto kept = existing_import_failure_report(control->failure_report_of(db->current_path()))) {
               return ImportFailureReportDto{std::move(*kept)};
             }
           }
           return export_latest_import_failures_csv(*db);
         })
      .await_result();
}

Result<std::string> open_import_failure_report(const app_runtime::AppHandle& app) {
  auto report = export_latest_import_failures_csv(app);
  if (!report) return err(report.error());
  nlohmann::json serialized;
  try {
    serialized = nlohmann::json(*report);
  } catch (const std::exception& e) {
    return err(fmt::format("无法读取导入错误报告路径：{}", e.what()));
  }
  auto found = serialized.find("path");
  if (found == serialized.end() || !found->is_string()) return err("导入错误报告路径为空。");
  std::string path(text::trim_unicode_white_space(found->get_ref<const std::string&>()));
  if (path.empty()) return err("导入错误报告路径为空。");
  if (auto opened = open_path(path); !opened) return err(opened.error());
  return path;
}

Result<void> open_path(const fs::path& path) {
  // A relative path starting with "-" would read as an option of the opener.
  fs::path argument = path;
  if (!path.empty() && path.native().front() == '-') argument = fs::path(".") / path;
  process_utils::Command command("xdg-open");
  command.arg(argument.native()).outlives_window();
  if (auto started = process_utils::spawn_detached(command); !started) {
    return err(fmt::format("无法打开导入错误 CSV：{}", started.error()));
  }
  return ok();
}

}  // namespace quillmar::import_commands
