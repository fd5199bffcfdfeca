/*
 * Stores library roots and their volumes in SQLite, reads the roots back, and fills in locators on
 * asset rows that lack one. Registration looks a root up, inserts it only when nothing matches,
 * and commits that together with the volume refresh in one transaction. The root queries share one
 * column list, and each row passes through library_root_record_from_row, so the list's order and
 * the reader's indices must change together. Failures travel upwards as Result errors, except in
 * the locator batch, where a failing item is counted and the loop goes on.
 */
#include "core/catalogue/library_roots.h"
#include "core/db/app_db.h"

#include <fmt/format.h>

#include <set>

#include "core/base/log.h"
#include "core/runtime/watch_paths.h"

namespace quillmar::db {
namespace {

// The order is a contract: library_root_record_from_row reads these columns by index, 0 for
// root_uuid up to 5 for portability.
constexpr std::string_view kRootColumns =
    "root_uuid, volume_uuid, display_name, base_relative_path, base_relative_path_key, portability";

// On a known volume created_at keeps its first value; only the name, the marker version and
// updated_at change.
constexpr std::string_view kUpsertVolumeSql =
    "INSERT INTO storage_volumes (volume_uuid, display_name, marker_version, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, datetime('now'), datetime('now')) "
    "ON CONFLICT(volume_uuid) DO UPDATE SET display_name = excluded.display_name, "
    "marker_version = excluded.marker_version, updated_at = datetime('now')";

// There is no conflict clause, so a row that breaks a constraint comes back as an error. The
// caller has to look for an existing root first.
constexpr std::string_view kInsertRootSql =
    "INSERT INTO library_roots (root_uuid, volume_uuid, display_name, base_relative_path, "
    "base_relative_path_key, portability, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'), datetime('now'))";

// ?5 is bound once and lands in both locator_hash and path_hash, which keeps the two equal. The
// root_uuid IS NULL test makes a repeated run harmless: a row that already has a root matches
// nothing and keeps its locator.
constexpr std::string_view kLegacyLocatorSql =
    "UPDATE assets SET root_uuid = ?2, relative_path = ?3, relative_path_key = ?4, locator_hash = ?5, "
    "locator_version = ?6, path_hash = ?5, updated_at = datetime('now') "
    "WHERE id = ?1 AND deleted_at IS NULL AND parse_status != 'placeholder' AND root_uuid IS NULL";

constexpr std::string_view kActiveRootPathsSql =
    "SELECT path, relative_path FROM assets "
    "WHERE deleted_at IS NULL AND parse_status != 'placeholder' AND path IS NOT NULL AND path != ''";

std::string_view column_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Checks the stored type before reading, because SQLite would otherwise turn a number into text
// without complaint. NULL fails too, so a nullable column must be tested with is_null first.
Result<std::string> text_column(const Statement& row, int column) {
  if (row.column_type(column) != SQLITE_TEXT) {
    return err(fmt::format("invalid column type {} at index {}, name: {}", column_type_name(row.column_type(column)),
                           column, row.column_name(column)));
  }
  return row.column_text(column);
}

// The first root row of a bound lookup, or nothing.
Result<std::optional<LibraryRootRecord>> first_root(Statement& stmt) {
  // Two layers: the outer Result tells whether the step failed, the bool inside whether there was
  // a row. No row is a successful, empty answer.
  auto found = stmt.step();
  if (!found) return err(found.error());
  if (!*found) return std::optional<LibraryRootRecord>();
  auto record = library_root_record_from_row(stmt);
  if (!record) return err(record.error());
  return std::optional<LibraryRootRecord>(std::move(*record));
}

Result<std::optional<LibraryRootRecord>> find_local_root(const Connection& conn, const std::string& root_uuid) {
  auto stmt = conn.prepare(fmt::format("SELECT {} FROM library_roots WHERE root_uuid = ?1 LIMIT 1", kRootColumns));
  if (!stmt) return err(stmt.error());
  if (auto bound = stmt->bind_all(root_uuid); !bound) return err(bound.error());
  return first_root(*stmt);
}

// Compares the path key, not the path as displayed. Local roots cannot match, since a NULL
// volume_uuid is never equal to a bound value in SQL.
Result<std::optional<LibraryRootRecord>> find_portable_root(const Connection& conn, const std::string& volume_uuid,
                                                            const std::string& base_relative_path_key) {
  auto stmt = conn.prepare(fmt::format(
      "SELECT {} FROM library_roots WHERE volume_uuid = ?1 AND base_relative_path_key = ?2 LIMIT 1", kRootColumns));
  if (!stmt) return err(stmt.error());
  if (auto bound = stmt->bind_all(volume_uuid, base_relative_path_key); !bound) return err(bound.error());
  return first_root(*stmt);
}

// The registration must carry a volume_uuid; it is dereferenced here without a test.
Result<void> upsert_volume(const Connection& conn, const LibraryRootRegistration& registration) {
  auto stmt = conn.prepare(kUpsertVolumeSql);
  if (!stmt) return err(stmt.error());
  if (auto bound = stmt->bind_all(*registration.volume_uuid, registration.volume_display_name,
                                  registration.marker_version);
      !bound) {
    return bound;
  }
  return stmt->run();
}

Result<void> insert_root(const Connection& conn, const LibraryRootRegistration& registration) {
  auto stmt = conn.prepare(kInsertRootSql);
  if (!stmt) return err(stmt.error());
  if (auto bound = stmt->bind_all(registration.root_uuid, registration.volume_uuid, registration.display_name,
                                  registration.base_relative_path, registration.base_relative_path_key,
                                  registration.portability);
      !bound) {
    return bound;
  }
  return stmt->run();
}

}  // namespace

Result<LibraryRootRecord> library_root_record_from_row(const Statement& row) {
  LibraryRootRecord record;
  auto root_uuid = text_column(row, 0);
  if (!root_uuid) return err(root_uuid.error());
  record.root_uuid = std::move(*root_uuid);
  // The one column that may be NULL; it then stays absent in the record, which marks a local root.
  if (!row.is_null(1)) {
    auto volume_uuid = text_column(row, 1);
    if (!volume_uuid) return err(volume_uuid.error());
    record.volume_uuid = std::move(*volume_uuid);
  }
  // The targets follow kRootColumns from index 2 on: i = 0 reads column 2 into display_name, i = 3
  // reads column 5 into portability.
  std::string* texts[] = {&record.display_name, &record.base_relative_path, &record.base_relative_path_key,
                          &record.portability};
  for (int i = 0; i < 4; ++i) {
    auto value = text_column(row, 2 + i);
    if (!value) return err(value.error());
    *texts[i] = std::move(*value);
  }
  return record;
}

// A stored root wins over the registration: its own uuid, name and path are returned, so callers
// should go on with the answer's root_uuid, not the one they passed in.
Result<LibraryRootRecord> register_library_root(const AppDb& db, const LibraryRootRegistration& registration) {
  if (registration.portability != "portable" && registration.portability != "local") {
    return err("library root portability must be portable or local");
  }
  return db.with_connection([&](const Connection& conn) -> Result<LibraryRootRecord> {
    auto transaction = Transaction::begin(conn);
    if (!transaction) return err("failed to begin library root transaction: " + transaction.error());

    std::optional<LibraryRootRecord> existing;
    // The presence of a volume_uuid picks the lookup, not the portability text.
    if (!registration.volume_uuid) {
      auto found = find_local_root(conn, registration.root_uuid);
      if (!found) return err("failed to find local library root: " + found.error());
      existing = std::move(*found);
    } else {
      // Runs even when the root turns out to be stored already, which is how a renamed volume gets
      // its new name. It also puts the volume row in place before a root row names it.
      if (auto upserted = upsert_volume(conn, registration); !upserted) {
        return err("failed to upsert storage volume: " + upserted.error());
      }
      auto found = find_portable_root(conn, *registration.volume_uuid, registration.base_relative_path_key);
      if (!found) return err("failed to find portable library root: " + found.error());
      existing = std::move(*found);
    }

    LibraryRootRecord answer;
    if (existing) {
      answer = std::move(*existing);
    } else {
      if (auto inserted = insert_root(conn, registration); !inserted) {
        return err("failed to insert library root: " + inserted.error());
      }
      answer = LibraryRootRecord{
          .root_uuid = registration.root_uuid,
          .volume_uuid = registration.volume_uuid,
          .display_name = registration.display_name,
          .base_relative_path = registration.base_relative_path,
          .base_relative_path_key = registration.base_relative_path_key,
          .portability = registration.portability,
      };
    }
    // Needed for an existing root as well, since the volume row may have been written above.
    if (auto committed = transaction->commit(); !committed) {
      return err("failed to commit library root: " + committed.error());
    }
    return answer;
  });
}

Result<std::vector<LibraryRootRecord>> list_library_roots(const AppDb& db) {
  return db.with_read_connection("list_library_roots", [](const Connection& conn)
                                                           -> Result<std::vector<LibraryRootRecord>> {
    auto stmt = conn.prepare(
        fmt::format("SELECT {} FROM library_roots ORDER BY display_name COLLATE NOCASE, root_uuid", kRootColumns));
    if (!stmt) return err("failed to prepare library root query: " + stmt.error());
    std::vector<LibraryRootRecord> roots;
    while (true) {
      auto row = stmt->step();
      if (!row) return err("failed to read library roots: " + row.error());
      if (!*row) break;
      auto record = library_root_record_from_row(*stmt);
      // One unreadable row fails the whole list; no partial result is returned.
      if (!record) return err("failed to read library roots: " + record.error());
      roots.push_back(std::move(*record));
    }
    return roots;
  });
}

Result<std::pair<uint64_t, uint64_t>> assign_legacy_asset_locators(
    const AppDb& db, const std::vector<std::pair<std::string, portable_paths::PortableLocator>>& items) {
  if (items.empty()) return std::pair<uint64_t, uint64_t>{0, 0};
  auto counts = db.with_connection([&](const Connection& conn) -> Result<std::pair<uint64_t, uint64_t>> {
    auto transaction = Transaction::begin(conn);
    if (!transaction) return err("failed to begin legacy locator transaction: " + transaction.error());
    auto stmt = conn.prepare(kLegacyLocatorSql);
    if (!stmt) return err("failed to prepare legacy locator update: " + stmt.error());
    uint64_t updated = 0;
    uint64_t skipped = 0;
    for (const auto& [asset_id, locator] : items) {
      // One prepared statement serves all items, so it is reset before the next set of values is
      // bound.
      stmt->reset();
      Result<void> done = stmt->bind_all(asset_id, locator.root_uuid, locator.relative_path, locator.relative_path_key,
                                         locator.locator_hash, int64_t{1});
      // A failed bind skips the run and shares the error path below.
      if (done) done = stmt->run();
      if (!done) {
        // Typically another row already holds this root and relative key; the rest of
        // the batch still gets its locators.
        log::write_stderr(
            fmt::format("[Quillmar][db] skipped legacy locator asset_id={} error={}", asset_id, done.error()));
        ++skipped;
      } else if (conn.changes() > 0) {
        ++updated;
      } else {
        ++skipped;
      }
    }
    stmt = Statement();  // finalised before COMMIT
    if (auto committed = transaction->commit(); !committed) {
      return err("failed to commit legacy locator transaction: " + committed.error());
    }
    return std::pair<uint64_t, uint64_t>{updated, skipped};
  });
  // Done after the commit, so that a reload of the index sees the new locators. When no row
  // changed, the index stays as it is.
  if (counts && counts->first > 0) db.invalidate_asset_memory_index();
  return counts;
}

Result<std::vector<std::string>> list_active_asset_root_paths(const AppDb& db) {
  return db.with_read_connection("list_active_asset_root_paths", [](const Connection& conn)
                                                                     -> Result<std::vector<std::string>> {
    auto stmt = conn.prepare(kActiveRootPathsSql);
    if (!stmt) return err("failed to prepare active asset root path query: " + stmt.error());
    // The set drops the duplicates that many assets under one folder produce, and gives the sorted
    // order.
    std::set<std::string> roots;
    while (true) {
      auto row = stmt->step();
      if (!row) return err("failed to read active asset root path: " + row.error());
      if (!*row) break;
      const std::string path = stmt->column_text(0);
      // A NULL relative path is passed on as empty text; a row for which no root can be derived is
      // left out without an error.
      const std::string relative_path = stmt->column_optional_text(1).value_or("");
      if (auto root = watch_root_path_from_asset_path(path, relative_path)) roots.insert(std::move(*root));
    }
    return std::vector<std::string>(roots.begin(), roots.end());
  });
}

}  // namespace quillmar::db
