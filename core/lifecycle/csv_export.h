#pragma once
// CSV export of the open library: the catalogue (`assets`), its metadata fields, the
// projects, the project imports and the UI tree state, one file each, into a new folder
// "csv-<unix seconds>" of the export folder beside the database folder. Only the project
// imports, projects and UI tree state are ever read back (csv_import).
//
// The dialect: UTF-8 without a byte-order mark, a header row of the result column names,
// comma separators, every row ending in one line feed; a text that starts with "=", "+",
// "-", "@", a tab, a carriage return or an apostrophe gets one apostrophe in front (no
// formula when a spreadsheet opens the file; csv_import drops it again); a field is then
// quoted only when it holds a comma, quote, line feed or carriage return (quotes doubled
// inside). Numbers are written bare, negative ones too. NULL and the
// empty text are both an empty field; a REAL is its shortest round-trip decimal without
// exponent (3.0 → "3", 1e-7 → "0.0000001"); a blob is "<blob:N bytes>".
//
// Threads: `export_csv` holds DATABASE_LIFECYCLE_LOCK and the database lock for the
// whole export (the time it takes to write every catalogue row), so every write through
// the library handle waits meanwhile. Call it on a worker thread, never on the GUI thread.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// The result of an export.
struct DatabaseExportDto {
  std::string message;             // "已导出 {} 个 CSV 文件。"
  std::string export_dir;          // the export folder (invalid UTF-8 replaced)
  std::vector<std::string> files;  // the files in the order written (same conversion)
  bool operator==(const DatabaseExportDto&) const = default;
};
void to_json(nlohmann::ordered_json& out, const DatabaseExportDto& dto);

// The folder-name prefix of an export; the rest is the Unix seconds at its start.
inline constexpr std::string_view CSV_EXPORT_DIR_PREFIX = "csv-";

// The tables in the order their files are written ("<table>.csv").
inline constexpr std::string_view CSV_EXPORT_TABLES[] = {"assets", "asset_metadata_fields", "projects",
                                                         "project_imports", "ui_tree_state"};

// The text as it goes into a field (guarded against formulas, quoted only when it must be).
std::string csv_escape(std::string_view text);

// The field text of column `column` of the statement's current row; a column past the
// row's end fails with "failed to read csv value: ...".
Result<std::string> csv_value(const Statement& row, int column);

// A file being written, buffered; every failure is "failed to write csv row: {error}".
// It is written under a private hidden name beside its path and takes that path, synced,
// only when closed: a killed export never leaves a cut table under the table's name.
class CsvFileWriter {
 public:
  // Creates the hidden file for `path`; "failed to create csv file {path}: {error}".
  static Result<CsvFileWriter> create(const std::filesystem::path& path);
  CsvFileWriter(CsvFileWriter&& other) noexcept;
  CsvFileWriter& operator=(CsvFileWriter&&) = delete;
  CsvFileWriter(const CsvFileWriter&) = delete;
  CsvFileWriter& operator=(const CsvFileWriter&) = delete;
  ~CsvFileWriter();

  // The text buffered for writing; `write_pending` hands it to the file when enough
  // has gathered.
  std::string& buffer() { return buffer_; }
  Result<void> write_pending();
  // Writes what is left, syncs and closes the file and moves it to its path (replacing
  // one there); a late write error shows here.
  Result<void> close();

 private:
  CsvFileWriter(int fd, std::filesystem::path path, std::filesystem::path temp);
  Result<void> write_all();
  int fd_ = -1;
  std::string buffer_;
  std::filesystem::path path_;
  std::filesystem::path temp_;  // empty once it has become the file at path_
};

// Escapes every field, joins them with commas and writes them with one line feed.
Result<void> write_csv_row(CsvFileWriter& out, const std::vector<std::string>& fields);

// One table of the export: runs its query on `conn`, writes "<table>.csv" into `dir`
// (header, then every row) and appends the file's path to `files`.
Result<void> export_query_to_csv(const Connection& conn, std::string_view table, const std::filesystem::path& dir,
                                 std::vector<std::string>& files);

// Exports the five tables of the open library. Worker thread only (see above).
Result<DatabaseExportDto> export_csv(const AppDb& db);

}  // namespace quillmar::db
