/*
 * Checks how import failures become readable sentences, CSV reports and an opened report file. A
 * raw error is mapped to a sentence with its cause, and a report cell says both through the
 * translator. During a run a collector keeps failures in memory and, if it has an app handle,
 * streams them to a hidden file that into_parts publishes. An export takes the report remembered
 * by the import control, then the one stored with the library's run, and otherwise writes a new
 * one from the recorded failures. Tests that write reports need their scoped home set up first,
 * since the reports folder lies below it.
 */
#include "core/import/import_failures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/user_text.h"
#include "core/catalogue/import_runs.h"
#include "core/runtime/path_utils.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::import_commands {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::write_file;

// The expected sentences are spelled out here instead of being taken from the code under test, so
// a changed wording shows up as a failure. Those that get a cause appended are std::string, so
// that + works on them.
const std::string kUnreadable = "无法读取音频内容。文件可能已损坏、格式不受支持，或文件内容与扩展名不一致。";
const std::string kNoAccess = "无法访问文件。请确认文件仍在原位置，并且当前用户有读取权限。";
const std::string kNoPermission = "没有读取该文件的权限。请检查文件权限后重新导入。";
const std::string kDiskFull = "磁盘已满，文件未能写入数据库。请腾出空间后重新导入。";
const std::string kReadOnlyDrive = "数据库所在的驱动器为只读，文件未能写入数据库。";
const std::string kDriveFailed = "读写驱动器时出错（I/O 错误）。请检查驱动器后重新导入。";
constexpr const char* kParserPanic = "读取音频元数据时发生内部错误。请尝试重新导入，或换用已确认可播放的音频文件。";
constexpr const char* kCanceled = "导入已取消，文件尚未写入数据库。";
constexpr const char* kDatabase = "写入数据库失败。请检查当前数据库是否可用，然后重新导入。";
// Starts with the UTF-8 byte order mark, by which spreadsheet programs recognise the encoding. The
// header is one line, so a report of n plain rows has n + 1 line ends.
constexpr const char* kHeader = "\xEF\xBB\xBF文件名,位置,错误原因\n";

// ASSERT_TRUE can't be used in a function that returns a value, so a failure is recorded with
// EXPECT_TRUE and an empty path is returned.
fs::path reports_dir() {
  auto dir = path_utils::quillmar_import_error_reports_dir();
  EXPECT_TRUE(dir) << dir.error();
  return dir.value_or(fs::path());
}

// Every entry of the reports folder, hidden ones included.
std::vector<std::string> report_folder_entries() {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error_code, a folder that doesn't exist gives an empty loop instead of an exception,
  // so "no report" can be checked before the folder was ever made. The order of directory entries
  // is unspecified, hence the sort.
  for (const auto& entry : fs::directory_iterator(reports_dir(), ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Numbering starts at 0, so 10001 failures end with f10000.wav.
std::vector<ImportFailureDto> numbered_failures(size_t count) {
  std::vector<ImportFailureDto> failures;
  for (size_t i = 0; i < count; ++i) failures.push_back({"/s/f" + std::to_string(i) + ".wav", "bad header"});
  return failures;
}

size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(ImportFailuresTest, UserFriendlyErrorTable) {
  struct Case {
    const char* raw;
    std::string expected;
  };
  // Matching ignores case and looks inside the text. The sentence and its cause are picked
  // separately: "No supported audio track" gets the unreadable sentence, then its own cause in
  // brackets. Text that fits no row comes back trimmed, and blank text gets a sentence of its own.
  const Case cases[] = {
      {" \t\n ", "导入失败，未返回具体原因。"},
      {"", "导入失败，未返回具体原因。"},
      {"Unsupported or unreadable audio file", kUnreadable},
      {"failed to probe audio format: x", kUnreadable},
      {"unexpected End Of Stream", kUnreadable},
      {"No supported audio track", kUnreadable + "（no audio track）"},
      {"Invalid data found when processing input", kUnreadable},
      {"Cannot open: /a.wav", kNoAccess},
      {"No such file or directory (os error 2)", kNoAccess},
      {"file not found and permission denied", kNoAccess + "（unreadable (permission denied)）"},  // rows in order
      {"PERMISSION DENIED", kNoPermission + "（unreadable (permission denied)）"},
      {"Access Denied by policy", kNoPermission + "（unreadable (permission denied)）"},
      // The cause the user can act on follows the sentence.
      {"unsupported or unreadable audio file: empty file", kUnreadable + "（empty file）"},
      {"unsupported or unreadable audio file: no audio track", kUnreadable + "（no audio track）"},
      {"metadata read failed: Cannot open: Permission denied", kNoAccess + "（unreadable (permission denied)）"},
      {"unsupported or unreadable audio file: format not supported (probe audio format: Invalid data found)",
       kUnreadable + "（format not supported (probe audio format: Invalid data found)）"},
      {"Unsupported audio metadata format; probe audio format: x", kUnreadable + "（format not supported）"},
      {"unsupported or unreadable audio file: damaged data: Truncated WAV chunk 0x00 0x61 0x74 0x60 at byte 22: "
       "declares 62,207 bytes, 18 remain",
       kUnreadable + "（damaged data: Truncated WAV chunk 0x00 0x61 0x74 0x60 at byte 22: declares 62,207 bytes, 18 "
                     "remain）"},
      {"metadata parser panicked: index out of range", kParserPanic},
      {"Import Canceled", kCanceled},
      {"cancelled by user", kCanceled},
      {"DB locked", kDatabase},
      {"database is locked", kDatabase},
      {"SQLite error 5", kDatabase},
      {"failed to open db", "failed to open db"},  // "db" without a blank after it
      {"  something odd happened \n", "something odd happened"},
      {"已经是中文的句子", "已经是中文的句子"},
      // The system's cause a failure carried up is the cause, whichever step met it: a full
      // disk while the library was written is not the library's fault.
      {"failed to upsert asset: 磁盘已满。", kDiskFull},
      {"failed to commit import run: database or disk is full", kDiskFull},
      {"failed to write chunk: No space left on device", kDiskFull},
      {"failed to begin asset savepoint: 驱动器为只读。", kReadOnlyDrive},
      {"attempt to write a readonly database", kReadOnlyDrive},
      {"metadata read failed: Cannot open: 没有访问权限。", kNoPermission},
      {"open audio file: 找不到该文件或文件夹。", kNoAccess},
      {"failed to read audio packet: 读写驱动器时出错（I/O 错误）。", kDriveFailed},
      // A library file that refused the write is named with its cause, not taken for the sound.
      {"failed to upsert asset: 无法写入「/lib/library.db」：没有访问权限。",
       "文件未能写入数据库：无法写入「/lib/library.db」：没有访问权限。"},
      {"failed to insert library root: 无法写入「/lib/library.db-shm」：驱动器为只读。",
       "文件未能写入数据库：无法写入「/lib/library.db-shm」：驱动器为只读。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(user_friendly_import_error(c.raw), c.expected) << c.raw;
    // A finished sentence must pass through unchanged, because it can contain words the table
    // looks for. The permission sentence with its cause includes "permission denied", so a
    // careless second pass would add the cause again.
    EXPECT_EQ(user_friendly_import_error(c.expected), c.expected) << "applying twice: " << c.raw;
  }
}

TEST(ImportFailuresTest, CsvEscapeQuotesAndNeutralisesFormulas) {
  struct Case {
    std::string field;
    std::string expected;
  };
  // The apostrophe is added first and the quoting is applied to the result: =a,b becomes '=a,b and
  // then "'=a,b". Only the first character decides about the apostrophe, so a=b stays as it is. A
  // comma, a quote, LF or CR calls for quotes; a tab doesn't.
  const Case cases[] = {
      {"plain.wav", "plain.wav"},
      {"", ""},
      {"a,b.wav", "\"a,b.wav\""},
      {"say \"hi\".wav", "\"say \"\"hi\"\".wav\""},
      {"two\nlines", "\"two\nlines\""},
      {"mid\rreturn", "\"mid\rreturn\""},
      {"雨声.wav", "雨声.wav"},
      {"a=b", "a=b"},
      // Cells a spreadsheet would run as formulas get a leading apostrophe.
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-10dB hit.wav", "'-10dB hit.wav"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"\rcmd", "\"'\rcmd\""},
      {"=a,b", "\"'=a,b\""},
  };
  for (const Case& c : cases) EXPECT_EQ(import_failure_csv_escape(c.field), c.expected) << c.field;
}

TEST(ImportFailuresTest, PanicPayloadMessage) {
  // Throws its argument and hands back the exception as a pointer that stays valid after the catch
  // block. Since the parameter is taken by value, the string literal is thrown as a const char*,
  // which is a different case from std::string.
  auto payload = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return std::current_exception();
    }
  };
  EXPECT_EQ(panic_payload_message(payload(std::runtime_error("boom"))), "boom");
  EXPECT_EQ(panic_payload_message(payload(std::string("owned text"))), "owned text");
  EXPECT_EQ(panic_payload_message(payload("constant text")), "constant text");
  EXPECT_EQ(panic_payload_message(payload(42)), "unknown panic payload");
  // Rethrowing a null exception_ptr is undefined behaviour, so null has to be recognised before
  // the payload is looked at.
  EXPECT_EQ(panic_payload_message(nullptr), "unknown panic payload");
}

// The reason cell of the report: the sentence, its cause and the reader's words are each
// said through the translator (here a small English table; a source it lacks is written as
// the source); a stored text made before (the sentence with its cause) reads the same.
TEST(ImportFailuresTest, TheReasonIsSaidPartByPartInTheInterfaceLanguage) {
  // std::less<> lets find() take the translator's string_view without building a string. The
  // pattern that joins sentence and cause is an entry too, which is how the full-width brackets
  // become plain ones.
  const std::map<std::string, std::string, std::less<>> english = {
      {"{}（{}）", "{} ({})"},
      {kUnreadable, "Unreadable."},
      {"数据损坏：{}", "damaged data: {}"},
      {"{} 块 {} 在第 {} 字节处被截断：声明 {} 字节，只剩 {} 字节", "{} chunk {} cut at {}: {} declared, {} left"},
      {"探测音频格式失败：{}", "probe failed: {}"},
      {"处理输入时发现无效数据", "invalid data"},
      {"空文件", "empty"},
      {"格式不受支持（{}）", "unsupported ({})"},
      {"导入失败，未返回具体原因。", "Failed."},
      {"<未处理的文件>", "<not processed>"},
      {"文件未能写入数据库：{}", "Not written to the library: {}"},
      {"无法写入「{}」：{}", "Cannot write “{}”: {}"},
      {"没有访问权限。", "Access denied."},
  };
  // The lambda refers to the local map, so the previous translator has to be back in place before
  // this test returns.
  const user_text::Translator previous = user_text::set_translator([&](std::string_view source) {
    const auto found = english.find(source);
    return found == english.end() ? std::string(source) : found->second;
  });
  // The raw text is taken apart from the outside in. "damaged data: probe audio format: Invalid
  // data found when processing input" becomes three sources, one nested in the other, and each is
  // translated before it is put into the pattern around it. Numbers such as 62,207 are carried
  // over as text.
  struct Case {
    std::string raw;
    std::string said;
  } cases[] = {
      {"unsupported or unreadable audio file: damaged data: Truncated WAV chunk junk at byte 12: declares 62,207 "
       "bytes, 18 remain",
       "Unreadable. (damaged data: WAV chunk junk cut at 12: 62,207 declared, 18 left)"},
      {"unsupported or unreadable audio file: damaged data: probe audio format: Invalid data found when processing "
       "input",
       "Unreadable. (damaged data: probe failed: invalid data)"},
      {"unsupported or unreadable audio file: format not supported (probe audio format: Invalid data found when "
       "processing input)",
       "Unreadable. (unsupported (probe failed: invalid data))"},
      {"unsupported or unreadable audio file: empty file", "Unreadable. (empty)"},
      {kUnreadable + "（empty file）", "Unreadable. (empty)"},
      // Words with no source (a system's error text) stay as the reader wrote them; a
      // source the table lacks is written as the source.
      {"unsupported or unreadable audio file: damaged data: Input/output error",
       "Unreadable. (damaged data: Input/output error)"},
      {"unsupported or unreadable audio file: damaged data: File too small", "Unreadable. (damaged data: 文件过小)"},
      {"unsupported or unreadable audio file: no audio track", "Unreadable. (没有音轨)"},
      {"  ", "Failed."},
      {"3 discovered files were not processed because metadata workers exited early; worker_panics=1",
       "3 个已发现的文件未处理：元数据读取线程提前退出（worker_panics=1）"},
      {"weird", "weird"},
      {"failed to upsert asset: 无法写入「/lib/库.db」：没有访问权限。",
       "Not written to the library: Cannot write “/lib/库.db”: Access denied."},
  };
  // EXPECT, not ASSERT: a failed row must not leave the test before the translator is restored.
  for (const Case& c : cases) EXPECT_EQ(import_failure_reason_in_interface_language(c.raw), c.said) << c.raw;
  user_text::set_translator(previous);
}

TEST(ImportFailuresTest, CompleteReportIsExactAndPublishedWhole) {
  ScopedHome home;
  // The report folder is the program's own: its files are owner-only at any umask.
  const mode_t mask = ::umask(0);
  auto path = write_import_failures_csv({
      {"/Sounds/Rain, heavy.wav", "No such file or directory"},
      {"/Sounds/=cmd.wav", "database is locked"},
      {"/Sounds/say \"hi\".wav", "weird"},
      {"<unprocessed files>", "3 discovered files were not processed"},
      {"/", "  "},
      {"/Sounds/bad\xff.wav", "x"},
  });
  ::umask(mask);
  // The umask is restored before this line because a failed ASSERT returns from the test at once.
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(std::regex_match(fs::path(*path).filename().string(), std::regex(R"(import-errors-\d+\.csv)")));
  EXPECT_EQ(fs::path(*path).parent_path(), reports_dir());
  // The name cell is the last part of the path. It is empty for "/" and for a name that isn't
  // valid UTF-8, while the location cell keeps the raw byte. =cmd.wav gets its apostrophe in the
  // name cell alone, since its location starts with a slash. The marker for unprocessed files is
  // put into words in both cells.
  EXPECT_EQ(read_file(*path), std::string(kHeader) + "\"Rain, heavy.wav\",\"/Sounds/Rain, heavy.wav\"," + kNoAccess +
                                  "\n'=cmd.wav,/Sounds/=cmd.wav," + kDatabase +
                                  "\n\"say \"\"hi\"\".wav\",\"/Sounds/say \"\"hi\"\".wav\",weird\n"
                                  "<未处理的文件>,<未处理的文件>,3 discovered files were not processed\n"
                                  ",/,导入失败，未返回具体原因。\n"
                                  ",/Sounds/bad\xff.wav,x\n");
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // With the umask at 0 during the write nothing was masked off, so the owner-only mode must come
  // from the writer itself.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary sibling is left behind.
  EXPECT_EQ(report_folder_entries(), std::vector<std::string>{fs::path(*path).filename()});
}

TEST(ImportFailuresTest, EmptyListWritesNoReport) {
  ScopedHome home;
  auto path = write_import_failures_csv({});
  ASSERT_FALSE(path);
  // The export tests expect the same message when no run has failures to write.
  EXPECT_EQ(path.error(), "没有可导出的导入错误。");
  EXPECT_TRUE(report_folder_entries().empty());
}

TEST(ImportFailuresTest, ReportsMadeBackToBackGetTheirOwnNames) {
  ScopedHome home;
  auto first = write_import_failures_csv(numbered_failures(1));
  auto second = write_import_failures_csv(numbered_failures(2));
  ASSERT_TRUE(first && second);
  // A shared name would let the second report replace the first. The different lengths, 2 and 3
  // lines with the header, show that each file holds its own rows.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(line_count(read_file(*first)), 2u);
  EXPECT_EQ(line_count(read_file(*second)), 3u);
}

TEST(ImportFailuresTest, UnusableReportFolderIsTheCreationError) {
  ScopedHome home;
  // A regular file stands where the folder should be, so creating the folder fails for root too,
  // whom permission bits wouldn't stop.
  write_file(home.home() / ".local/share/quillmar/ImportErrorReports", "a file in the way");
  auto path = write_import_failures_csv(numbered_failures(1));
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().starts_with("failed to create import error reports directory: ")) << path.error();
}

TEST(ImportFailuresTest, CollectorWithoutHandleKeepsTenThousandAndAddsTheNotice) {
  ScopedHome home;
  // Without a handle nothing is streamed: the failures stay in memory and no report path results.
  ImportFailureCollector collector;
  for (const auto& failure : numbered_failures(10001)) collector.push(failure);
  EXPECT_EQ(collector.total(), 10001u);
  EXPECT_EQ(collector.failures().size(), 10000u);
  auto parts = collector.into_parts();
  // These are the 10000 kept failures plus one notice, not the 10001 that were pushed: index 9999
  // is the last real one and f10000.wav was dropped. total() still counts it.
  ASSERT_EQ(parts.failures.size(), 10001u);
  EXPECT_EQ(parts.failures[9999].path, "/s/f9999.wav");
  EXPECT_EQ(parts.failures.back(),
            (ImportFailureDto{"<failure details truncated in memory>",
                              "Only the first 10000 import failures were retained in memory; the full failure report "
                              "contains 10001 failures."}));
  EXPECT_FALSE(parts.report_path);
  EXPECT_TRUE(report_folder_entries().empty());
}

TEST(ImportFailuresTest, CollectorWithHandleStreamsEveryFailure) {
  ScopedHome home;
  // A default-made handle is enough to switch streaming on.
  ImportFailureCollector collector{app_runtime::AppHandle()};
  for (const auto& failure : numbered_failures(10001)) collector.push(failure);
  // Nothing is visible under the report's name before the run ends.
  for (const auto& name : report_folder_entries()) EXPECT_TRUE(name.starts_with(".")) << name;

  // Ends the run: the hidden file gives way to the report under its final name, which is the sole
  // entry left in the folder afterwards.
  auto parts = collector.into_parts();
  ASSERT_TRUE(parts.report_path);
  ASSERT_EQ(parts.failures.size(), 10001u);
  const std::string report = read_file(*parts.report_path);
  // 10001 rows and the header. The limit of 10000 applies to the list in memory, so f10000.wav is
  // in the report although it is missing from the returned failures.
  EXPECT_EQ(line_count(report), 10002u);
  EXPECT_TRUE(report.starts_with(std::string(kHeader) + "f0.wav,/s/f0.wav,bad header\n"));
  EXPECT_TRUE(report.ends_with("f10000.wav,/s/f10000.wav,bad header\n"));
  EXPECT_EQ(report_folder_entries(), std::vector<std::string>{fs::path(*parts.report_path).filename()});
}

TEST(ImportFailuresTest, StreamingRetriesCreationAndWarnsOnce) {
  ScopedHome home;
  const fs::path blocker = home.home() / ".local/share/quillmar/ImportErrorReports";
  write_file(blocker, "a file in the way");
  ImportFailureCollector collector{app_runtime::AppHandle()};
  ::testing::internal::CaptureStderr();
  // Both pushes try to create the report and fail at the blocked folder. The failures themselves
  // are still kept in memory.
  collector.push({"/s/a.wav", "first"});
  collector.push({"/s/b.wav", "second"});
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  // The first search finds the start of the first full warning, the second the last text tagged
  // [Quillmar]. A second warning would make the two positions differ.
  EXPECT_EQ(warnings.find("[Quillmar][import] failed to write streaming failure report: "), warnings.rfind("[Quillmar]"))
      << warnings;

  fs::remove(blocker);
  // With the folder free again, this push tries once more and succeeds. The report starts here:
  // the first two failures are returned by into_parts but aren't written afterwards.
  collector.push({"/s/c.wav", "third"});
  auto parts = collector.into_parts();
  EXPECT_EQ(parts.failures.size(), 3u);
  ASSERT_TRUE(parts.report_path);
  EXPECT_EQ(read_file(*parts.report_path), std::string(kHeader) + "c.wav,/s/c.wav,third\n");
}

TEST(ImportFailuresTest, PrepareReportOnlyWithFailedCountAndDetails) {
  ScopedHome home;
  // Both conditions are needed: a failed count above zero, and at least one failure to write. Each
  // of these two calls lacks one of them, and neither may leave a file.
  EXPECT_FALSE(prepare_import_failure_report("command", 0, numbered_failures(1)));
  EXPECT_FALSE(prepare_import_failure_report("folder-watch", 3, {}));
  EXPECT_TRUE(report_folder_entries().empty());
  auto path = prepare_import_failure_report("command", 2, numbered_failures(2));
  ASSERT_TRUE(path);
  EXPECT_EQ(line_count(read_file(*path)), 3u);
}

TEST(ImportFailuresTest, ExistingReportCheck) {
  ScopedHome home;
  const fs::path file = home.home() / "r.csv";
  write_file(file, "x");
  // The path is returned unchanged if a regular file is there. No path, a blank one, a missing
  // file and a folder all count as no report, which makes the caller look elsewhere.
  EXPECT_EQ(existing_import_failure_report(file.string()), file.string());
  EXPECT_FALSE(existing_import_failure_report(std::nullopt));
  EXPECT_FALSE(existing_import_failure_report(std::string(" \t ")));
  EXPECT_FALSE(existing_import_failure_report((home.home() / "gone.csv").string()));
  EXPECT_FALSE(existing_import_failure_report(home.home().string()));  // a folder
}

// Adds to the library fixture a way to record a failed run, with or without a stored report path,
// so that the export has something to find.
class ImportFailuresExportTest : public quillmar::testing::LibraryTest {
 protected:
  void record_run(std::vector<db::ImportRunFailureRecord> failures, std::optional<std::string> report) {
    db::ImportRunInput input;
    input.source = "command";
    // The size has to be read before the list is moved from on the next line.
    input.failed = static_cast<int64_t>(failures.size());
    input.failures = std::move(failures);
    input.failure_report_path = std::move(report);
    auto id = db::record_import_run(db(), input);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(id) << id.error();
  }

  // Manages the library but no ImportControl, so the export can rely on nothing but the library's
  // records.
  app_runtime::AppHandle handle() { return app_runtime::AppHandle::builder().manage(shared_db()).build(); }
};

TEST_F(ImportFailuresExportTest, NoRunWithFailuresHasNothingToExport) {
  auto report = export_latest_import_failures_csv(db());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "没有可导出的导入错误。");
}

TEST_F(ImportFailuresExportTest, StoredReportIsReusedWhileItExists) {
  const fs::path stored = home() / "kept.csv";
  write_file(stored, "kept");
  // The stored path points to a file that exists, so both exports return it as it is and the
  // reports folder stays empty.
  record_run({{"/s/a.wav", "x"}}, stored.string());
  auto first = export_latest_import_failures_csv(handle());
  auto second = export_latest_import_failures_csv(handle());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path, stored.string());
  EXPECT_EQ(second->path, stored.string());
  EXPECT_TRUE(report_folder_entries().empty());
}

TEST_F(ImportFailuresExportTest, MissingStoredReportIsRewrittenFromTheRecordedFailures) {
  // deleted.csv isn't created, so the stored path leads nowhere and the report has to be rebuilt
  // from the two recorded failures.
  record_run({{"/s/a.wav", "Permission denied"}, {"/s/b.wav", "odd"}}, (home() / "deleted.csv").string());
  auto report = export_latest_import_failures_csv(db());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(fs::path(report->path).parent_path(), reports_dir());
  // The cause is in Chinese here, while user_friendly_import_error leaves it in English: a report
  // cell also goes through the part-by-part wording.
  EXPECT_EQ(read_file(report->path),
            std::string(kHeader) + "a.wav,/s/a.wav," + kNoPermission + "（无法读取（没有权限））\nb.wav,/s/b.wav,odd\n");
  EXPECT_EQ(nlohmann::json(*report), nlohmann::json({{"path", report->path}}));
}

// A stand-in for the desktop opener in `home` that writes its arguments to `out`.
void install_fake_opener(const fs::path& home, quillmar::testing::ScopedEnv& env, const fs::path& out) {
  const fs::path bin = home / "bin";
  // The script writes to a .tmp file and then renames it. The test polls for the final name, so it
  // can't read a file that is only half written.
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + ".tmp'\nmv '" + out.string() +
                                   ".tmp' '" + out.string() + "'\n");
  // Without the execute bit the script couldn't be started as a program.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The fake folder comes first so that it wins over an installed xdg-open. The system folders
  // stay in the list because the script needs mv.
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
}

std::string wait_for_file(const fs::path& path) {
  (void)quillmar::testing::wait_until([&] { return fs::exists(path); });
  // Reached after a timeout as well, since the result of the wait is dropped; the caller's
  // comparison has to show what went wrong.
  return read_file(path);
}

// A run the library could not record (its disk full) left its report with the import's
// control: that report is the latest, whatever the library's records say; a report kept
// for another library, or one deleted since, is not.
TEST_F(ImportFailuresExportTest, TheReportOfTheProgramsLatestRunComesBeforeTheLibrarysRecords) {
  const fs::path older = home() / "older.csv";
  const fs::path latest = home() / "latest.csv";
  write_file(older, "older");
  write_file(latest, "latest");
  // The recorded run gives the export something to fall back on, so the checks below can tell the
  // two sources apart by path.
  record_run({{"/s/a.wav", "x"}}, older.string());
  auto control = std::make_shared<ImportControl>();
  const app_runtime::AppHandle app = app_runtime::AppHandle::builder().manage(shared_db()).manage(control).build();

  control->remember_failure_report(db().current_path(), latest.string());
  auto report = export_latest_import_failures_csv(app);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->path, latest.string());

  // This replaces what was remembered for the open library. latest.csv still exists, but it now
  // belongs to another library's path, so the recorded older.csv is used.
  control->remember_failure_report(home() / "other.db", latest.string());
  report = export_latest_import_failures_csv(app);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->path, older.string()) << "another library's run";

  // The library matches this time but the file doesn't exist, so a remembered report is checked on
  // disk like a stored one.
  control->remember_failure_report(db().current_path(), (home() / "gone.csv").string());
  report = export_latest_import_failures_csv(app);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->path, older.string()) << "a report deleted since";
}

TEST_F(ImportFailuresExportTest, OpenReportStartsTheOpenerWithThePath) {
  const fs::path out = home() / "opened.txt";
  install_fake_opener(home(), env(), out);
  // No report path is stored, so opening has to write a new report first.
  record_run({{"/s/a.wav", "x"}}, std::nullopt);
  auto opened = open_import_failure_report(handle());
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(fs::path(*opened).parent_path(), reports_dir());
  // The script prints one line per argument, so this also shows that the path was the sole
  // argument.
  EXPECT_EQ(wait_for_file(out), *opened + "\n");
}

TEST_F(ImportFailuresExportTest, OpenReportPassesTheExportError) {
  // No run was recorded, so the export fails and its message must come back unchanged.
  auto opened = open_import_failure_report(handle());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "没有可导出的导入错误。");
}

TEST(ImportFailuresOpenTest, MissingOpenerIsAnError) {
  ScopedHome home;
  fs::create_directories(home.home() / "empty-bin");
  // PATH names an existing but empty folder, so an xdg-open installed on the machine isn't found
  // and no window opens during the test.
  home.env().set("PATH", (home.home() / "empty-bin").string());
  auto opened = open_path(home.home() / "r.csv");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("无法打开导入错误 CSV：")) << opened.error();
}

}  // namespace
}  // namespace quillmar::import_commands
