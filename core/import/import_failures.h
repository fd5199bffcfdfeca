#pragma once
// Import failures after they happen: the per-run collector that keeps them (at most
// 10000 in memory) and streams every one into a CSV report while the run goes on, the
// user-facing sentence for a raw error text, the CSV report itself, the end-of-run
// report, the export of the latest run's failures and opening a report with the
// desktop's default handler.
//
// Reports are opened by whatever program handles CSV (usually a spreadsheet), so every
// cell that a spreadsheet would evaluate as a formula is neutralised with a leading
// apostrophe. A report appears under its final name only once it is complete: it is
// written to a hidden sibling first and renamed when closed.
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime/app_runtime.h"
#include "core/import/import_commands.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::import_commands {

// Failures a collector keeps in memory; the streamed report holds all of them.
inline constexpr std::size_t MAX_KEPT_IMPORT_FAILURES = 10000;
// Path of the notice appended when failures were dropped from memory.
inline constexpr std::string_view IMPORT_FAILURES_TRUNCATED_PATH = "<failure details truncated in memory>";
// Error of queued assets dropped by a cancel before they were written.
inline constexpr std::string_view IMPORT_CANCELED_BEFORE_DB_WRITE = "导入已在写入数据库前取消";
inline constexpr std::string_view NO_IMPORT_FAILURES_TO_EXPORT = "没有可导出的导入错误。";
inline constexpr std::string_view EMPTY_IMPORT_ERROR_MESSAGE = "导入失败，未返回具体原因。";
// A file of the library (the library itself, its "-wal" or "-shm") refused the write: the
// refusal that names it follows.
inline constexpr std::string_view LIBRARY_FILE_REFUSED_MESSAGE = "文件未能写入数据库：{}";
// The report's header cells: file name, location, reason.
inline constexpr std::string_view IMPORT_FAILURE_CSV_HEADER[3] = {"文件名", "位置", "错误原因"};

// The sentence the user sees for a raw error text (trimmed text when no rule matches),
// followed in full-width brackets by the cause the user can act on when the text names
// one: "empty file", "no audio track", "unreadable (permission denied)", "format not
// supported (...)", "damaged data: <what and where>". Applying it to its own result changes
// nothing.
std::string user_friendly_import_error(std::string_view raw_error);

// The report's reason cell: the user-facing sentence said in the interface language, its
// cause too, with the reader's words after "damaged data: " (the ones it has sources for;
// others, such as a system's error text, stay as they are).
std::string import_failure_reason_in_interface_language(std::string_view raw_error);

// The report's header cells in the interface language.
std::array<std::string, 3> import_failure_report_header();

// The message of a caught exception: what() of a std::exception, the text of a thrown
// string or C string, else "unknown panic payload".
std::string panic_payload_message(const std::exception_ptr& payload);

// "import-errors-<ms>.csv".
std::string import_failure_report_file_name(std::uint64_t unix_millis);

// One open CSV report. Rows go to a hidden temporary sibling; close() (or destruction)
// flushes it to disk and renames it to path(). Move-only.
class ImportFailureReportWriter {
 public:
  ImportFailureReportWriter(ImportFailureReportWriter&& other) noexcept;
  ImportFailureReportWriter& operator=(ImportFailureReportWriter&& other) noexcept;
  ImportFailureReportWriter(const ImportFailureReportWriter&) = delete;
  ImportFailureReportWriter& operator=(const ImportFailureReportWriter&) = delete;
  ~ImportFailureReportWriter();

  // The report's final path as text (invalid UTF-8 replaced).
  const std::string& path() const { return path_text_; }

  // Writes the bytes completely; on failure the file is cut back to its last complete
  // row, so a report never ends in half a row. Error "无法写入导入错误 CSV：<cause>".
  Result<void> write_all(std::string_view bytes);

  // Flushes, moves the report to its final name and closes it; later calls do nothing.
  Result<void> close();

  // Closes the file and removes the temporary report without publishing it.
  void discard();

 private:
  friend Result<ImportFailureReportWriter> create_import_failure_report_writer();
  ImportFailureReportWriter(int fd, std::filesystem::path temp_path, std::filesystem::path final_path);
  void release() noexcept;

  int fd_ = -1;
  std::filesystem::path temp_path_;
  std::filesystem::path final_path_;
  std::string path_text_;
  std::uint64_t committed_bytes_ = 0;
};

// A new report in the ImportErrorReports folder holding the byte-order mark and the
// header row. Errors: the folder's own error, "无法创建导入错误 CSV：<cause>",
// "无法写入导入错误 CSV：<cause>" (nothing is left on disk then).
Result<ImportFailureReportWriter> create_import_failure_report_writer();

// One CSV field: a leading =, +, -, @, TAB or CR gets an apostrophe in front (so a
// spreadsheet shows the text instead of running it); a field holding a double quote,
// comma, CR or LF is then enclosed in double quotes with inner quotes doubled.
std::string import_failure_csv_escape(std::string_view field);

// Writes one row (three escaped fields joined by "," and a line feed).
Result<void> write_import_failure_csv_row(ImportFailureReportWriter& writer, std::string_view file_name,
                                          std::string_view location, std::string_view reason);
// Writes a failure's row: its file name, its path and the user-facing error, in the
// interface language (the stand-ins for a path, such as "<unprocessed files>", too).
Result<void> write_import_failure_csv_failure(ImportFailureReportWriter& writer, const ImportFailureDto& failure);

// Writes a complete report; returns its path. An empty list gives
// "没有可导出的导入错误。"; a failed write leaves no report behind.
Result<std::string> write_import_failures_csv(const std::vector<ImportFailureDto>& failures);

// Keeps one run's failures and streams them into a report when the run has an
// application handle. Used by the run's collecting thread only.
class ImportFailureCollector {
 public:
  explicit ImportFailureCollector(std::optional<app_runtime::AppHandle> app = std::nullopt);

  // Counts the failure, streams it (when there is a handle) and keeps it while fewer
  // than 10000 are kept. A streaming error is logged once per run and never fails.
  void push(ImportFailureDto failure);

  std::uint64_t total() const { return total_; }
  const std::vector<ImportFailureDto>& failures() const { return failures_; }

  struct Parts {
    std::vector<ImportFailureDto> failures;  // kept ones, plus the truncation notice
    std::optional<std::string> report_path;  // the streamed report, when one was created
  };
  // Ends collection: appends the truncation notice when failures were dropped, closes
  // the streamed report and hands both over. The collector is empty afterwards.
  Parts into_parts();

 private:
  std::vector<ImportFailureDto> failures_;
  std::optional<ImportFailureReportWriter> writer_;
  std::optional<app_runtime::AppHandle> app_;
  std::uint64_t total_ = 0;
  bool warned_ = false;
};

// The end-of-run report for a run that streamed none: nothing when `failed` is 0 or no
// failure details are kept, else the path of a complete report (errors are logged).
std::optional<std::string> prepare_import_failure_report(std::string_view source, std::uint64_t failed,
                                                         const std::vector<ImportFailureDto>& failures);

// The stored path while it names an existing regular file; nothing otherwise.
std::optional<std::string> existing_import_failure_report(const std::optional<std::string>& stored_path);

// The answer of the export: {"path": "..."}.
struct ImportFailureReportDto {
  std::string path;
};

inline void to_json(nlohmann::json& out, const ImportFailureReportDto& report) {
  out = nlohmann::json{{"path", report.path}};
}

// The latest run with failures: its stored report while that file exists, else a new
// report written from its recorded failures.
Result<ImportFailureReportDto> export_latest_import_failures_csv(const db::AppDb& db);
// The same with the database of the application handle, the report of this program's
// latest run into it first while that file exists (ImportControl keeps it: the library may
// hold no record of a run it could not write).
Result<ImportFailureReportDto> export_latest_import_failures_csv(const app_runtime::AppHandle& app);

// Exports as above and opens the report with the default handler; returns its path.
Result<std::string> open_import_failure_report(const app_runtime::AppHandle& app);

// Starts the desktop's default handler ("xdg-open") for the path without a shell and
// without waiting for it. Error "无法打开导入错误 CSV：<cause>".
Result<void> open_path(const std::filesystem::path& path);

}  // namespace quillmar::import_commands
