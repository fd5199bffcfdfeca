#include "core/lifecycle/csv_import.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "core/base/csv.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/catalogue/asset_batch.h"
#include "core/db/app_db.h"
#include "core/db/maintenance.h"
#include "core/db/backup.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/lifecycle/csv_export.h"
#include "core/runtime/path_utils.h"

namespace quillmar::db {

namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& out, const DatabaseImportDto& dto) {
  out = nlohmann::ordered_json{
      {"message", dto.message}, {"source_dir", dto.source_dir}, {"backup_path", dto.backup_path}, {"rows", dto.rows}};
}

namespace {

std::string csv_import_path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

// The export's number: the digits after "csv-", or nothing for any other name.
std::optional<std::string_view> csv_export_number(std::string_view name) {
  if (!name.starts_with(CSV_EXPORT_DIR_PREFIX)) return std::nullopt;
  std::string_view digits = name.substr(CSV_EXPORT_DIR_PREFIX.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// Decimal digit strings without leading zeros, compared as numbers.
bool csv_export_number_less(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// One data row of a loader: the cells at the header's positions.
class CsvImportCells {
 public:
  CsvImportCells(const csv::Record& row, const std::vector<std::optional<std::size_t>>& positions)
      : row_(row), positions_(positions) {}
  // The cell of column `k` (in the loader's column list); a short row reads as empty.
  std::string_view operator[](std::size_t k) const {
    const auto& position = positions_[k];
    if (!position || *position >= row_.size()) return {};
    return row_[*position];
  }
  // Whether the header had column `k`.
  bool has(std::size_t k) const { return positions_[k].has_value(); }

 private:
  const csv::Record& row_;
  const std::vector<std::optional<std::size_t>>& positions_;
};

// Inserts one data row (true) or skips it (false).
using CsvImportRow = std::function<Result<bool>(const CsvImportCells& cells)>;

// The reading loop shared by the loaders: the header row fixes the positions of the
// required columns (the first missing one fails with "CSV 缺少列：{}") and of the
// optional ones, which follow them in the list; every later row goes to `insert`.
Result<int64_t> load_csv_table(const fs::path& file, std::span<const std::string_view> required,
                               std::span<const std::string_view> optional, const CsvImportRow& insert) {
  std::vector<std::optional<std::size_t>> positions;
  int64_t inserted = 0;
  const csv::RowSink sink = [&](uint64_t row_index, csv::Record& row) -> Result<void> {
    // The export put an apostrophe before every cell a spreadsheet could take for a
    // formula, and before every cell that started with one.
    for (std::string& cell : row) csv::unguard(cell);
    if (row_index == 0) {
      const auto position_of = [&row](std::string_view name) -> std::optional<std::size_t> {
        const auto found = std::find(row.begin(), row.end(), name);
        if (found == row.end()) return std::nullopt;
        return static_cast<std::size_t>(found - row.begin());
      };
      for (const std::string_view name : required) {
        auto position = position_of(name);
        if (!position) return err(fmt::format("CSV 缺少列：{}", name));
        positions.push_back(position);
      }
      for (const std::string_view name : optional) positions.push_back(position_of(name));
      return {};
    }
    auto done = insert(CsvImportCells(row, positions));
    if (!done) return err(done.error());
    if (*done) ++inserted;
    return {};
  };
  const csv::Limits limits{.field_bytes = CSV_IMPORT_FIELD_LIMIT_BYTES,
                           .row_bytes = CSV_IMPORT_ROW_LIMIT_BYTES,
                           .row_fields = CSV_IMPORT_ROW_LIMIT_FIELDS};
  if (auto read = csv::read_file(file, sink, limits); !read) return err(read.error());
  return inserted;
}

// Runs the prepared insert with `args`; "{context}: {SQLite error}" on failure.
template <typename... Args>
Result<void> csv_import_insert(Statement& insert, std::string_view context, const Args&... args) {
  if (auto done = insert.run_with(args...); !done) return err(fmt::format("{}: {}", context, done.error()));
  return {};
}

// The local id of the asset a project import names: by stable id (when the id column is
// there and its cell is not blank), falling back to the path; by path alone otherwise.
Result<std::optional<int64_t>> resolve_project_import_asset(const Connection& conn, const CsvImportCells& cells,
                                                            std::size_t id_column, std::string_view path) {
  if (cells.has(id_column) && !text::trim_unicode_white_space(cells[id_column]).empty()) {
    return asset_local_id_for_sync_or_path(conn, cells[id_column], path);
  }
  return asset_local_id_for_path_if_exists(conn, path);
}

}  // namespace

Result<std::optional<fs::path>> newest_csv_export_dir(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator entries(root, ec);
  if (ec) return err(fmt::format("failed to read csv export directory: {}", system_errors::error_text(ec)));
  std::optional<fs::path> newest;
  std::string newest_name;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) return err(fmt::format("failed to read csv export directory: {}", system_errors::error_text(ec)));
    std::string name = entries->path().filename().native();
    if (!utf8::is_valid(name)) continue;
    const auto number = csv_export_number(name);
    if (!number) continue;
    std::error_code type_ec;
    if (!fs::is_directory(entries->path(), type_ec)) continue;  // follows links
    if (newest) {
      const std::string_view newest_number = *csv_export_number(newest_name);
      // Equal numbers ("csv-7", "csv-07"): the greater name wins, so the choice never
      // depends on listing order.
      const bool newer = csv_export_number_less(newest_number, *number) ||
                         (newest_number == *number && newest_name < name);
      if (!newer) continue;
    }
    newest = entries->path();
    newest_name = std::move(name);
  }
  return newest;
}

Result<int64_t> import_ui_tree_state_csv(const Connection& conn, const fs::path& file) {
  static constexpr std::string_view kRequired[] = {"key", "json", "updated_at"};
  auto insert = conn.prepare(
      "INSERT INTO ui_tree_state (key, json, updated_at) VALUES (?1, ?2, COALESCE(NULLIF(?3, ''), datetime('now')))");
  if (!insert) return err(fmt::format("failed to import ui tree state: {}", insert.error()));
  return load_csv_table(file, kRequired, {}, [&](const CsvImportCells& cells) -> Result<bool> {
    const std::string_view key = cells[0];
    const std::string_view json = cells[1];
    if (key.empty() || json.empty()) return false;
    try {
      [[maybe_unused]] const auto parsed = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& error) {
      return err(fmt::format("invalid ui tree state json for {}: {}", key, error.what()));
    }
    if (auto done = csv_import_insert(*insert, "failed to import ui tree state", key, json, cells[2]); !done) {
      return err(done.error());
    }
    return true;
  });
}

Result<int64_t> import_project_csv(const Connection& conn, const fs::path& file) {
  static constexpr std::string_view kRequired[] = {"id",        "name",       "project_dir", "session_path",
                                                   "audio_dir", "created_at", "updated_at"};
  auto insert = conn.prepare(
      "INSERT INTO projects (id, name, project_dir, session_path, audio_dir, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, COALESCE(NULLIF(?6, ''), datetime('now')), "
      "COALESCE(NULLIF(?7, ''), datetime('now')))");
  if (!insert) return err(fmt::format("failed to import project: {}", insert.error()));
  return load_csv_table(file, kRequired, {}, [&](const CsvImportCells& cells) -> Result<bool> {
    if (cells[0].empty() || cells[1].empty()) return false;
    if (auto done = csv_import_insert(*insert, "failed to import project", cells[0], cells[1], cells[2], cells[3],
                                      cells[4], cells[5], cells[6]);
        !done) {
      return err(done.error());
    }
    return true;
  });
}

Result<int64_t> import_project_import_csv(const Connection& conn, const fs::path& file) {
  static constexpr std::string_view kRequired[] = {"project_id", "source", "imported", "time"};
  static constexpr std::string_view kOptional[] = {"source_asset_id", "imported_asset_id"};
  constexpr std::size_t kSourceAssetId = 4;
  constexpr std::size_t kImportedAssetId = 5;
  auto insert = conn.prepare(
      "INSERT INTO project_imports (project_id, source, imported, time, source_asset_id, imported_asset_id) "
      "VALUES (?1, ?2, ?3, COALESCE(NULLIF(?4, ''), datetime('now')), ?5, ?6)");
  if (!insert) return err(fmt::format("failed to import project import: {}", insert.error()));
  return load_csv_table(file, kRequired, kOptional, [&](const CsvImportCells& cells) -> Result<bool> {
    const std::string_view source = cells[1];
    const std::string_view imported = cells[2];
    if (cells[0].empty() || source.empty() || imported.empty()) return false;
    auto source_asset = resolve_project_import_asset(conn, cells, kSourceAssetId, source);
    if (!source_asset) return err(source_asset.error());
    auto imported_asset = resolve_project_import_asset(conn, cells, kImportedAssetId, imported);
    if (!imported_asset) return err(imported_asset.error());
    if (auto done = csv_import_insert(*insert, "failed to import project import", cells[0], source, imported,
                                      cells[3], *source_asset, *imported_asset);
        !done) {
      return err(done.error());
    }
    return true;
  });
}

Result<DatabaseImportDto> import_latest_safe_csv(const AppDb& db) {
  DatabaseLifecycleGuard lifecycle("import_latest_safe_csv");
  const auto started = std::chrono::steady_clock::now();
  const fs::path database_path = db.current_path();
  auto root = path_utils::quillmar_export_dir_from_database_path(database_path);
  if (!root) return err(root.error());

  auto newest = newest_csv_export_dir(*root);
  if (!newest) return err(newest.error());
  if (!*newest) return err("没有可导入的 CSV 导出目录。请先导出数据库为 CSV 文件。");
  const fs::path source_dir = **newest;
  const fs::path ui_file = source_dir / "ui_tree_state.csv";
  const fs::path projects_file = source_dir / "projects.csv";
  const fs::path imports_file = source_dir / "project_imports.csv";
  for (const fs::path& file : {ui_file, projects_file, imports_file}) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {  // follows links
      return err(fmt::format("CSV 导入缺少文件：{}", csv_import_path_text(file)));
    }
  }

  return db.with_connection([&](const Connection& conn) -> Result<DatabaseImportDto> {
    const fs::path backup_dir = database_path.parent_path();
    if (backup_dir.empty()) return err("无法确定数据库目录");
    std::error_code ec;
    fs::create_directories(backup_dir, ec);
    if (ec) return err(fmt::format("failed to create csv import backup directory: {}", system_errors::error_text(ec)));
    const auto since_epoch = clock::since_unix_epoch();
    if (!since_epoch) {
      return err("failed to build csv import backup timestamp: second time provided was later than self");
    }
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(*since_epoch).count();
    const fs::path backup_path = backup_dir / fmt::format("library-backup-{}.db", millis);
    if (auto copied = write_verified_backup(conn, backup_path, CSV_IMPORT_BACKUP_SNAPSHOT_KIND); !copied) {
      return err(copied.error());
    }

    auto transaction = Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!transaction) return err(fmt::format("failed to begin csv import transaction: {}", transaction.error()));
    static constexpr std::pair<std::string_view, std::string_view> kClears[] = {
        {"DELETE FROM project_imports", "failed to clear project imports"},
        {"DELETE FROM projects", "failed to clear projects"},
        {"DELETE FROM ui_tree_state", "failed to clear ui tree state"},
    };
    for (const auto& [sql, context] : kClears) {
      if (auto done = conn.exec(sql); !done) return err(fmt::format("{}: {}", context, done.error()));
    }
    // Projects before their imports: each import must name a loaded project.
    int64_t rows = 0;
    using Loader = Result<int64_t> (*)(const Connection&, const fs::path&);
    const std::pair<Loader, const fs::path*> loads[] = {
        {&import_ui_tree_state_csv, &ui_file}, {&import_project_csv, &projects_file}, {&import_project_import_csv, &imports_file}};
    for (const auto& [loader, file] : loads) {
      auto loaded = loader(conn, *file);
      if (!loaded) return err(loaded.error());
      rows += *loaded;
    }
    if (auto committed = transaction->commit(); !committed) {
      return err(fmt::format("failed to commit csv import: {}", committed.error()));
    }
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm("import_latest_safe_csv");

    const auto elapsed = clock::elapsed_ms(started);
    const std::string source_text = csv_import_path_text(source_dir);
    diagnostic_log_commands::write_stderr("[Quillmar][db] csv import dir={} rows={} elapsed_ms={}", source_text, rows,
                                          elapsed);
    DatabaseImportDto dto;
    dto.message = fmt::format("已从最近导出的 CSV 恢复 {} 行界面和项目数据，并创建导入前备份。", rows);
    dto.source_dir = source_text;
    dto.backup_path = csv_import_path_text(backup_path);
    dto.rows = rows;
    return dto;
  });
}

}  // namespace quillmar::db
