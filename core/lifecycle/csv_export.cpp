#include "core/lifecycle/csv_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/file_handle.h"
#include "core/base/clock.h"
#include "core/base/csv.h"
#include "core/base/leftover_files.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/db/maintenance.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/path_utils.h"

namespace quillmar::db {

namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& out, const DatabaseExportDto& dto) {
  out = nlohmann::ordered_json{{"message", dto.message}, {"export_dir", dto.export_dir}, {"files", dto.files}};
}

namespace {

// Bytes gathered before they go to the file: large enough that a catalogue of many
// thousand rows costs few system calls.
constexpr std::size_t kCsvExportFlushBytes = 1 << 20;

// The project imports with the two asset references as stable asset ids (empty when
// missing), so the file does not depend on the local ids of this library.
constexpr std::string_view kProjectImportsExportSql =
    "SELECT pi.project_id, pi.source, pi.imported, pi.time, "
    "source_asset.id AS source_asset_id, imported_asset.id AS imported_asset_id "
    "FROM project_imports pi "
    "LEFT JOIN assets source_asset ON source_asset.local_id = pi.source_asset_id "
    "LEFT JOIN assets imported_asset ON imported_asset.local_id = pi.imported_asset_id";

// The files are meant for spreadsheets and are read back by the CSV import, which drops
// the one apostrophe the guard adds.
constexpr csv::FormulaGuard kExportGuard = csv::FormulaGuard::reversible;

std::string csv_export_path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

std::string csv_export_errno_text(int error) { return system_errors::errno_text(error); }

// The column's text as valid UTF-8: SQLite's own bytes when they are, else a copy in
// `repaired` with every invalid sequence replaced.
std::string_view csv_column_text(sqlite3_stmt* stmt, int column, std::string& repaired) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  const std::string_view view(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  if (utf8::is_valid(view)) return view;
  repaired = utf8::to_valid(view);
  return repaired;
}

// The field text of one value, unescaped, appended to `out`.
void csv_append_value(std::string& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      return;
    case SQLITE_INTEGER: {
      char digits[24];
      const auto done = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt, column));
      out.append(digits, done.ptr);
      return;
    }
    case SQLITE_FLOAT: {
      // Shortest round-trip text in positional notation: up to 309 integer digits for
      // the largest doubles, and about 330 characters for the smallest.
      char digits[400];
      const auto done =
          std::to_chars(digits, digits + sizeof digits, sqlite3_column_double(stmt, column), std::chars_format::fixed);
      out.append(digits, done.ptr);
      return;
    }
    case SQLITE_BLOB:
      out += fmt::format("<blob:{} bytes>", sqlite3_column_bytes(stmt, column));
      return;
    default: {
      std::string repaired;
      out.append(csv_column_text(stmt, column, repaired));
    }
  }
}

// Escapes and appends one field of the current row. Text is escaped in place from
// SQLite's buffer; only text that needs quotes, a guard or repair is copied first.
void csv_append_field(std::string& out, sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) == SQLITE_TEXT) {
    std::string repaired;
    csv::append_escaped_guarded(out, csv_column_text(stmt, column, repaired), kExportGuard);
    return;
  }
  // Numbers, blobs and NULL never hold a character that needs quotes, and a number
  // (even a negative one) is no formula.
  csv_append_value(out, stmt, column);
}

}  // namespace

std::string csv_escape(std::string_view text) { return csv::escape_guarded(text, kExportGuard); }

Result<std::string> csv_value(const Statement& row, int column) {
  if (column < 0 || column >= row.column_count()) {
    return err(fmt::format("failed to read csv value: Invalid column index: {}", column));
  }
  std::string out;
  csv_append_value(out, row.get(), column);
  return out;
}

// ---- the file -------------------------------------------------------------------------

CsvFileWriter::CsvFileWriter(int fd, fs::path path, fs::path temp)
    : fd_(fd), path_(std::move(path)), temp_(std::move(temp)) {
  buffer_.reserve(kCsvExportFlushBytes + 64 * 1024);
}

CsvFileWriter::CsvFileWriter(CsvFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      path_(std::move(other.path_)),
      temp_(std::exchange(other.temp_, {})) {}

CsvFileWriter::~CsvFileWriter() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<CsvFileWriter> CsvFileWriter::create(const fs::path& path) {
  // A folder of the table's name would refuse only the final rename; it is refused here.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    return err(fmt::format("failed to create csv file {}: {}", csv_export_path_text(path), csv_export_errno_text(EISDIR)));
  }
  const fs::path temp = path.parent_path() / leftover_files::private_file_name(path.filename().native(), "csv");
  // The export folder is the program's own, beside the library: its files are owner-only too.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(fmt::format("failed to create csv file {}: {}", csv_export_path_text(path), csv_export_errno_text(errno)));
  return CsvFileWriter(fd, path, temp);
}

Result<void> CsvFileWriter::write_all() {
  std::size_t written = 0;
  while (written < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      buffer_.clear();
      return err(fmt::format("failed to write csv row: {}", csv_export_errno_text(error)));
    }
    written += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

Result<void> CsvFileWriter::write_pending() {
  if (buffer_.size() < kCsvExportFlushBytes) return {};
  return write_all();
}

Result<void> CsvFileWriter::close() {
  if (fd_ < 0) return {};
  auto written = write_all();
  const int fd = std::exchange(fd_, -1);
  if (written && ::fsync(fd) != 0) written = err(fmt::format("failed to write csv row: {}", csv_export_errno_text(errno)));
  if (::close(fd) != 0 && written) return err(fmt::format("failed to write csv row: {}", csv_export_errno_text(errno)));
  if (!written) return written;
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    return err(fmt::format("failed to write csv row: {}", csv_export_errno_text(errno)));
  }
  temp_.clear();
  return {};
}

Result<void> write_csv_row(CsvFileWriter& out, const std::vector<std::string>& fields) {
  std::string& buffer = out.buffer();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) buffer.push_back(',');
    csv::append_escaped_guarded(buffer, fields[i], kExportGuard);
  }
  buffer.push_back('\n');
  return out.write_pending();
}

// ---- the export -----------------------------------------------------------------------

Result<void> export_query_to_csv(const Connection& conn, std::string_view table, const fs::path& dir,
                                 std::vector<std::string>& files) {
  const std::string sql =
      table == "project_imports" ? std::string(kProjectImportsExportSql) : fmt::format("SELECT * FROM {}", table);
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format("failed to prepare csv export for {}: {}", table, stmt.error()));
  const int columns = stmt->column_count();
  std::vector<std::string> header;
  header.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) header.push_back(stmt->column_name(i));

  const fs::path file = dir / fmt::format("{}.csv", table);
  auto out = CsvFileWriter::create(file);
  if (!out) return err(out.error());
  if (auto done = write_csv_row(*out, header); !done) return done;

  sqlite3_stmt* raw = stmt->get();
  std::string& buffer = out->buffer();
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      return err(fmt::format("failed to read csv row for {}: {}", table, sqlite3_errmsg(conn.get())));
    }
    for (int i = 0; i < columns; ++i) {
      if (i > 0) buffer.push_back(',');
      csv_append_field(buffer, raw, i);
    }
    buffer.push_back('\n');
    if (auto done = out->write_pending(); !done) return done;
  }
  if (auto done = out->close(); !done) return done;
  files.push_back(csv_export_path_text(file));
  return {};
}

Result<DatabaseExportDto> export_csv(const AppDb& db) {
  DatabaseLifecycleGuard lifecycle("export_csv");
  const auto started = std::chrono::steady_clock::now();
  const fs::path database_path = db.current_path();

  const auto since_epoch = clock::since_unix_epoch();
  if (!since_epoch) {
    return err("failed to build export timestamp: second time provided was later than self");
  }
  auto root = path_utils::quillmar_export_dir_from_database_path(database_path);
  if (!root) return err(root.error());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*since_epoch).count();
  const fs::path dir = *root / fmt::format("{}{}", CSV_EXPORT_DIR_PREFIX, seconds);
  // The program's own copy of its state, beside the library: owner-only like the library.
  if (const int error = create_private_directories(dir); error != 0) {
    return err(fmt::format("failed to create csv export directory: {}", system_errors::errno_text(error)));
  }

  std::vector<std::string> files;
  auto exported = db.with_connection([&](const Connection& conn) -> Result<void> {
    for (const std::string_view table : CSV_EXPORT_TABLES) {
      if (auto done = export_query_to_csv(conn, table, dir, files); !done) return done;
    }
    return {};
  });
  if (!exported) return err(exported.error());

  const auto elapsed = clock::elapsed_ms(started);
  const std::string dir_text = csv_export_path_text(dir);
  diagnostic_log_commands::write_stderr("[Quillmar][db] csv export dir={} files={} elapsed_ms={}", dir_text, files.size(),
                                       elapsed);
  DatabaseExportDto dto;
  dto.message = fmt::format("已导出 {} 个 CSV 文件。", files.size());
  dto.export_dir = dir_text;
  dto.files = std::move(files);
  return dto;
}

}  // namespace quillmar::db
