#pragma once
// CSV import of the UI tree state, the projects and the project imports from the newest
// CSV export (csv_export) of the library's export folder. The catalogue files of an
// export are never read: these three tables are replaced wholesale, in one transaction,
// after a verified safety copy of the whole library ("library-backup-<ms>.db" beside it)
// that the import never removes. Every cell loses one leading apostrophe, the guard the
// export puts before cells a spreadsheet could take for formulas (and before cells that
// started with one). Project-import asset references are found again by stable asset
// id, then by path.
//
// Threads: `import_latest_safe_csv` holds DATABASE_LIFECYCLE_LOCK throughout and the
// database lock from the safety copy to the commit (a copy of the whole library plus the
// load), so every write through the library handle waits meanwhile. Call it on a worker
// thread, never on the GUI thread.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// What one cell and one row of an export may hold. The window's largest state record (a
// tree of expanded folders, a project with its paths) is far below a megabyte; a cell or
// row above these is refused by its row and column before more of it is read, so a
// damaged or foreign file never fills memory, nor the library the next start reads whole.
// The exports have a handful of columns; the field count allows the widest sheet a
// spreadsheet saves, so a row of commas is refused long before its empty cells fill memory.
inline constexpr std::size_t CSV_IMPORT_FIELD_LIMIT_BYTES = std::size_t{16} << 20;
inline constexpr std::size_t CSV_IMPORT_ROW_LIMIT_BYTES = std::size_t{32} << 20;
inline constexpr std::size_t CSV_IMPORT_ROW_LIMIT_FIELDS = 16384;

// The result of an import.
struct DatabaseImportDto {
  std::string message;      // "已从最近导出的 CSV 恢复 {rows} 行界面和项目数据，并创建导入前备份。"
  std::string source_dir;   // the export folder read (invalid UTF-8 replaced)
  std::string backup_path;  // the safety copy (same conversion)
  int64_t rows = 0;         // rows inserted into the three tables together
  bool operator==(const DatabaseImportDto&) const = default;
};
void to_json(nlohmann::ordered_json& out, const DatabaseImportDto& dto);

// The newest export in `root`: of the readable folders (a link to a folder counts)
// named "csv-" and decimal digits, the one with the largest number, compared as a
// number of any length (so "csv-999" is older than "csv-1000"); nothing when there is
// none. "failed to read csv export directory: {error}" when `root` cannot be listed.
Result<std::optional<std::filesystem::path>> newest_csv_export_dir(const std::filesystem::path& root);

// The loaders: each streams one file into its table on `conn` (inside the caller's
// transaction; the table is expected empty) and returns the rows inserted. Every error
// is "failed to read csv file {path}: ..." or "failed to parse csv file {path}: ..." (a
// cell or row above the limits above among them).
Result<int64_t> import_ui_tree_state_csv(const Connection& conn, const std::filesystem::path& file);
Result<int64_t> import_project_csv(const Connection& conn, const std::filesystem::path& file);
Result<int64_t> import_project_import_csv(const Connection& conn, const std::filesystem::path& file);

// Restores the three tables of the open library from the newest export. Worker thread
// only (see above). Before the transaction begins nothing of the library has changed;
// any failure after it leaves the three tables as they were.
Result<DatabaseImportDto> import_latest_safe_csv(const AppDb& db);

}  // namespace quillmar::db
