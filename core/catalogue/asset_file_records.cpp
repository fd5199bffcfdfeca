/*
 * Finds one asset row by id or stored path and turns it into a record with its locator and its
 * stored size and times. The single query and the prepared look-up both end in record_of, which
 * binds the reference, steps once and passes the row to locator_from_row. asset_file_record_with
 * chooses the connection around that query: the detail read connection, a private read-only one,
 * or the write connection for an in-memory library. A missing row is an empty optional, while a
 * failing statement or a half-filled locator is an error.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/catalogue/asset_file_records.h"

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "core/db/connection.h"
#include "core/db/query_settings.h"

namespace quillmar::db {
namespace {

// A match on id sorts first (0 before 1), so when the reference is one asset's id and another
// asset's stored path, LIMIT 1 keeps the one with the id. The column order has to stay the same as
// in the query below, because the row readers address columns by number.
constexpr std::string_view kByIdOrPathSql =
    "SELECT id, path, root_uuid, relative_path, relative_path_key, locator_hash, locator_version, "
    "file_size, file_mtime, file_mtime_ns FROM assets WHERE id = ?1 OR path = ?1 "
    "ORDER BY CASE WHEN id = ?1 THEN 0 ELSE 1 END LIMIT 1";

constexpr std::string_view kByPathSql =
    "SELECT id, path, root_uuid, relative_path, relative_path_key, locator_hash, locator_version, "
    "file_size, file_mtime, file_mtime_ns FROM assets WHERE path = ?1 LIMIT 1";

constexpr std::string_view kLabel = "asset_file_record";

// Columns 2 to 6: root_uuid, relative_path, relative_path_key, locator_hash,
// locator_version. The version is checked first so that a wrong version is what gets
// reported, even for a row that also misses another locator column.
Result<std::optional<portable_paths::PortableLocator>> locator_from_row(const Statement& row) {
  if (const auto version = row.column_optional_i64(6); version && *version != 1) {
    return err(fmt::format("unsupported portable locator version: {}", *version));
  }
  // A NULL version passes the check above and is judged by this count: with the other four columns
  // filled, present is 4 and the row is an error.
  int present = 0;
  for (int column = 2; column <= 6; ++column) present += row.is_null(column) ? 0 : 1;
  if (present == 0) return std::optional<portable_paths::PortableLocator>();
  if (present != 5) return err("asset has an incomplete portable locator");
  return std::optional<portable_paths::PortableLocator>(portable_paths::PortableLocator{
      .root_uuid = row.column_text(2),
      .relative_path = row.column_text(3),
      .relative_path_key = row.column_text(4),
      .locator_hash = row.column_text(5),
  });
}

// The record of the row `stmt` (prepared with one of the queries above) finds for
// `reference`.
Result<std::optional<AssetFileRecord>> record_of(Statement& stmt, std::string_view reference) {
  if (auto bound = stmt.bind(1, reference); !bound) return err("failed to query asset file record: " + bound.error());
  auto found = stmt.step();
  if (!found) return err("failed to query asset file record: " + found.error());
  if (!*found) return std::optional<AssetFileRecord>();
  auto locator = locator_from_row(stmt);
  if (!locator) return err(locator.error());
  return std::optional<AssetFileRecord>(AssetFileRecord{
      .id = stmt.column_text(0),
      .path = stmt.column_text(1),
      .locator = std::move(*locator),
      .file_size = stmt.column_optional_i64(7),
      .file_mtime = stmt.column_optional_i64(8),
      .file_mtime_ns = stmt.column_optional_i64(9),
  });
}

// In SQLite a second connection to ":memory:" gets a new, empty database, so such a library can't
// be read through a connection of its own.
bool is_in_memory(const AppDb& db) {
  return db.current_path() == std::filesystem::path(":memory:");
}

}  // namespace

Result<std::optional<AssetFileRecord>> asset_file_record_query(const Connection& conn, std::string_view reference,
                                                               bool path_only) {
  auto stmt = conn.prepare(path_only ? kByPathSql : kByIdOrPathSql);
  if (!stmt) return err("failed to prepare asset file record query: " + stmt.error());
  return record_of(*stmt, reference);
}

Result<AssetFileRecordsByPath> AssetFileRecordsByPath::prepare(const Connection& conn) {
  auto stmt = conn.prepare(kByPathSql);
  if (!stmt) return err("failed to prepare asset file record query: " + stmt.error());
  return AssetFileRecordsByPath(std::move(*stmt));
}

Result<std::optional<AssetFileRecord>> AssetFileRecordsByPath::find(std::string_view path) {
  auto record = record_of(stmt_, path);
  // The record is built before this reset, since column values can be read only while the
  // statement stands on its row. SQLite also refuses a new bind until a stepped statement is
  // reset, so the next find depends on it.
  stmt_.reset();  // no read transaction is left open between look-ups
  return record;
}

Result<std::optional<AssetFileRecord>> asset_file_record_with(const AppDb& db, std::string_view reference,
                                                              bool standalone) {
  const std::string trimmed(text::trim_unicode_white_space(reference));
  if (trimmed.empty()) return err("asset reference is empty");
  auto query = [&](const Connection& conn) { return asset_file_record_query(conn, trimmed, standalone); };
  if (!standalone) return db.with_detail_read_connection(kLabel, query);
  auto conn = open_standalone_lookup_connection(db, kLabel);
  if (!conn) return err(conn.error());
  // No error and no connection means the library is in memory.
  if (!*conn) return db.with_connection(query);
  return query(**conn);
}

Result<std::optional<Connection>> open_standalone_lookup_connection(const AppDb& db, std::string_view label) {
  if (is_in_memory(db)) return std::optional<Connection>();
  auto conn = open_configured_read_connection(db.current_path(), label, asset_query_mmap_policy());
  if (!conn) return err(conn.error());
  return std::optional<Connection>(std::move(*conn));
}

}  // namespace quillmar::db
