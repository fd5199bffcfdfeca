/*
 * Reads and writes the watcher's two tables, turning each SQLite failure into a message that names
 * the step. Single statements go through run_single and lists through read_rows, both on a
 * connection that AppDb lends for the length of a callback. Lists and settings use read
 * connections. Writes use the write connection, except the shutdown stamp of a database file,
 * which opens its own. Folder paths are normalised before they are added, removed or switched, so
 * that a plain comparison finds the stored row. The marking and recording functions take paths as
 * given and match them exactly or by containment.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/folder_watch/watched_folders.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <utility>

#include "core/portable_paths/portable_paths.h"
#include "core/runtime/watch_paths.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;

// The given path ?1 is the stored folder or lies below it (after "/" or "\"). Byte
// ranges, not LIKE: paths from disk may hold "%" or "_", and case matters on Linux.
constexpr std::string_view kFolderContainsPath =
    "(?1 = path"
    " OR (?1 >= path || '/' AND ?1 < path || '/' || char(1114111))"
    " OR (?1 >= path || '\\' AND ?1 < path || '\\' || char(1114111)))";

// Only a set mark is cleared: a clear that finds it clear writes nothing, so the exit's
// second stop (the backend's drop, after the log was folded) leaves no log behind.
constexpr std::string_view kScanFinishedSql =
    "UPDATE folder_watch_config SET scan_in_progress = 0 WHERE id = 1 AND scan_in_progress != 0";

// Prepares and runs one statement to its end, binding the arguments to ?1, ?2 and so on in the
// order given. Both failures carry the same context. An UPDATE or DELETE that matches no row still
// counts as success, so callers that care must ask conn.changes() afterwards.
Result<void> run_single(const Connection& conn, std::string_view sql, std::string_view context, auto&&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format("{}: {}", context, stmt.error()));
  if (auto done = stmt->run_with(args...); !done) return err(fmt::format("{}: {}", context, done.error()));
  return ok();
}

// The column is the zero-based position in the SELECT list, the same number that is passed to
// column_text and its relatives.
std::string conversion_error(int column, std::string_view type, std::string_view message) {
  return fmt::format("conversion error: column {} ({}): {}", column, type, message);
}

// Collects one converted item per row. The item type is taken from the Result that convert
// returns, so convert must declare a Result and not a bare value. The three contexts tell apart a
// statement that does not compile, a query that fails on its first step and a failure in a later
// row.
template <typename Convert>
auto read_rows(const Connection& conn, std::string_view sql, std::string_view prepare_context,
               std::string_view query_context, std::string_view read_context, Convert&& convert)
    -> Result<std::vector<typename std::invoke_result_t<Convert&, const Statement&>::value_type>> {
  using Item = typename std::invoke_result_t<Convert&, const Statement&>::value_type;
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format("{}: {}", prepare_context, stmt.error()));
  std::vector<Item> items;
  // SQLite does the query's work in step, not in prepare, so an error on the first step belongs to
  // the query and a later one to reading.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) return err(fmt::format("{}: {}", first ? query_context : read_context, row.error()));
    // A step that succeeds without a row marks the end; an empty table therefore gives an empty
    // list and no error.
    if (!*row) break;
    auto item = convert(std::as_const(*stmt));
    // One bad row drops the items collected so far, so a caller never takes a partial list for the
    // whole.
    if (!item) return err(fmt::format("{}: {}", read_context, item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// The SQL must select the six columns in the order watched_folder_record_from_row reads them,
// since that function goes by position alone.
Result<std::vector<WatchedFolderRecord>> read_records(const AppDb& db, std::string_view label, std::string_view sql,
                                                      std::string_view prepare_context, std::string_view query_context,
                                                      std::string_view read_context) {
  return db.with_read_connection(label, [&](const Connection& conn) {
    return read_rows(conn, sql, prepare_context, query_context, read_context, watched_folder_record_from_row);
  });
}

// Stamps the folders that are or contain each path, in one transaction.
Result<void> record_folder_watch_activity(const AppDb& db, const std::vector<std::string>& paths,
                                          std::string_view column, std::string_view noun) {
  // Returns before the write connection is requested, so an empty batch costs no transaction.
  if (paths.empty()) return ok();
  // A column name cannot be bound as a parameter, so it is put into the text and must come from a
  // literal in this file, never from input. With the path "/music/a/x.flac" the condition matches
  // the folders "/music" and "/music/a", but not "/music/ab": the separator is part of the
  // compared range.
  const std::string sql = fmt::format(
      "UPDATE watched_folders SET {} = datetime('now'), status = 'active', last_error = NULL, "
      "updated_at = datetime('now') WHERE {}",
      column, kFolderContainsPath);
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto tx = Transaction::begin(conn);
    if (!tx) return err(fmt::format("failed to start folder watch {} transaction: {}", noun, tx.error()));
    // Declared after the transaction, so on each way out the statement is finalised before the
    // transaction object goes.
    auto stmt = conn.prepare(sql);
    if (!stmt) return err(fmt::format("failed to prepare folder watch {} update: {}", noun, stmt.error()));
    // One prepared statement serves all the paths. A folder that contains several of them is
    // stamped several times, which leaves the same result as one stamp.
    for (const auto& path : unique_watch_paths(paths)) {
      // A failure here returns before the commit, so the batch's earlier stamps are not kept
      // either.
      if (auto done = stmt->run_with(path); !done) {
        return err(fmt::format("failed to record folder watch {}: {}", noun, done.error()));
      }
    }
    if (auto done = tx->commit(); !done) {
      return err(fmt::format("failed to commit folder watch {} transaction: {}", noun, done.error()));
    }
    return ok();
  });
}

// The shutdown stamp of a database file, on a connection of its own so it never waits
// for the database lock, and never creating the file: the library may have been renamed or
// deleted while the program ran, and an empty file must not appear in its place.
Result<void> mark_scan_finished_in_file(const fs::path& database_path) {
  auto conn = open_store_write_connection(database_path, 200);
  if (!conn) return err(fmt::format("failed to open folder watch sentinel connection: {}", conn.error()));
  return run_single(*conn, kScanFinishedSql, "failed to mark folder watch scan finished");
}

}  // namespace

// Called when a row is read; no column of watched_folders holds the result.
Result<std::string> watched_folder_locator_hash(std::string_view root_uuid, std::string_view relative_path_key) {
  return portable_paths::locator_hash(root_uuid, relative_path_key);
}

// Reads by position: 0 path, 1 enabled, 2 to 4 the locator texts, 5 the version. A change to the
// SELECT lists of the record queries must be matched here.
Result<WatchedFolderRecord> watched_folder_record_from_row(const Statement& row) {
  WatchedFolderRecord record{row.column_text(0), row.column_i64(1) != 0, std::nullopt};
  auto root_uuid = row.column_optional_text(2);
  auto relative_path = row.column_optional_text(3);
  auto relative_path_key = row.column_optional_text(4);
  auto version = row.column_optional_i64(5);
  // All four empty is the normal state of a folder added without a locator, not an error.
  if (!root_uuid && !relative_path && !relative_path_key && !version) return record;
  // An empty version compares unequal to 1, so three texts without a version fall through to the
  // errors below.
  if (root_uuid && relative_path && relative_path_key && version == 1) {
    auto hash = watched_folder_locator_hash(*root_uuid, *relative_path_key);
    // Reported against column 2 because the root UUID is the part that has to be parsed.
    if (!hash) return err(conversion_error(2, "text", hash.error()));
    record.locator = WatchedFolderLocator{*root_uuid, *relative_path, *relative_path_key, *hash};
    return record;
  }
  // Tested before completeness: version 2 with a missing root UUID is reported as unsupported,
  // while version 1, or no version, with a gap is reported as incomplete. That last message names
  // column 2 whichever column is empty.
  if (version && *version != 1) {
    return err(conversion_error(5, "integer", fmt::format("unsupported watched folder locator version: {}", *version)));
  }
  return err(conversion_error(2, "text", "watched folder has an incomplete portable locator"));
}

Result<bool> folder_watch_enabled(const AppDb& db) {
  return db.with_read_connection("folder_watch_enabled", [](const Connection& conn) -> Result<bool> {
    auto value = conn.query_i64("SELECT enabled FROM folder_watch_config WHERE id = 1");
    // Three layers: the statement worked, a value came back, the value is not 0. Without row 1 the
    // answer is therefore false, so watching stays off until the switch is first stored.
    return value && *value && **value != 0;
  });
}

Result<void> set_folder_watch_enabled(const AppDb& db, bool enabled, const BusyRetrySleep& sleep) {
  // The callback may run more than once. It is a single upsert that sets fixed values, so a repeat
  // ends in the same row.
  return db.retry_on_sqlite_busy(
      3,
      [&](const Connection& conn) {
        // The interval is written only when the row is created. On a conflict the stored interval
        // and the scan sentinel keep their values.
        return run_single(conn,
                          "INSERT INTO folder_watch_config (id, enabled, updated_at, periodic_rescan_interval_seconds) "
                          "VALUES (1, ?1, datetime('now'), 900) "
                          "ON CONFLICT(id) DO UPDATE SET enabled = excluded.enabled, updated_at = excluded.updated_at",
                          "failed to update folder watch setting", enabled ? 1 : 0);
      },
      sleep);
}

Result<int64_t> folder_watch_periodic_rescan_interval_seconds(const AppDb& db) {
  return db.with_read_connection(
      "folder_watch_periodic_rescan_interval_seconds", [](const Connection& conn) -> Result<int64_t> {
        // The inner SELECT yields NULL for a missing row as well as for a stored NULL, and
        // COALESCE turns both into 900. The 900 here, the one in the insert above and
        // kDefaultFolderWatchRescanIntervalSeconds must stay equal.
        auto value = conn.query_i64(
            "SELECT COALESCE((SELECT periodic_rescan_interval_seconds FROM folder_watch_config WHERE id = 1), 900)");
        if (!value) return err(fmt::format("failed to read folder watch rescan interval: {}", value.error()));
        return value->value_or(kDefaultFolderWatchRescanIntervalSeconds);
      });
}

// The mark stays at 1 until one of the finish functions clears it, so a process that dies in
// between leaves it for the next start to find.
Result<void> mark_folder_watch_scan_started(const AppDb& db) {
  return db.with_connection([](const Connection& conn) {
    return run_single(conn, "UPDATE folder_watch_config SET scan_in_progress = 1 WHERE id = 1",
                      "failed to mark folder watch scan started");
  });
}

Result<bool> read_folder_watch_scan_in_progress(const AppDb& db) {
  return db.with_connection([](const Connection& conn) -> Result<bool> {
    auto value = conn.query_i64("SELECT scan_in_progress FROM folder_watch_config WHERE id = 1");
    // The error goes out without a context prefix; callers add their own if they need one.
    if (!value) return err(value.error());
    return *value && **value != 0;
  });
}

Result<void> try_mark_folder_watch_scan_finished_at(const fs::path& database_path, std::mutex& database_lock,
                                                    const Connection& write_connection) {
  // For a database file neither the lock nor write_connection is touched.
  if (!is_in_memory_path(database_path)) return mark_scan_finished_in_file(database_path);
  // The calling thread must not already hold this mutex, because trying a std::mutex one already
  // owns is undefined. The lock is kept until the update below has run.
  std::unique_lock lock(database_lock, std::try_to_lock);
  if (!lock.owns_lock()) return err("database lock busy");
  return run_single(write_connection, kScanFinishedSql, "failed to mark folder watch scan finished");
}

Result<void> try_mark_folder_watch_scan_finished(const AppDb& db) {
  // The path is asked for at call time, so the stamp goes to the library that is open now.
  auto path = db.current_path();
  if (!is_in_memory_path(path)) return mark_scan_finished_in_file(path);
  return db.with_connection([](const Connection& conn) {
    return run_single(conn, kScanFinishedSql, "failed to mark folder watch scan finished");
  });
}

Result<std::vector<WatchedFolderDto>> list_watched_folders(const AppDb& db) {
  // No locator column is read here, so a folder with an incomplete locator still appears in this
  // list although it fails the record lists.
  return db.with_read_connection("list_watched_folders", [](const Connection& conn) {
    return read_rows(conn,
                     "SELECT path, enabled != 0, status, last_event_at, last_scan_at, last_error FROM watched_folders "
                     "ORDER BY path COLLATE NOCASE",
                     "failed to prepare watched folder list", "failed to query watched folder list",
                     "failed to read watched folder list", [](const Statement& row) -> Result<WatchedFolderDto> {
                       // Positions follow the SELECT above. The last three are optional because a
                       // folder may have had no event, scan or error yet.
                       return WatchedFolderDto{row.column_text(0),          row.column_i64(1) != 0,
                                               row.column_text(2),          row.column_optional_text(3),
                                               row.column_optional_text(4), row.column_optional_text(5)};
                     });
  });
}

// Disabled folders are converted too, so a broken locator in one of them fails this list.
Result<std::vector<WatchedFolderRecord>> list_watched_folder_records(const AppDb& db) {
  return read_records(db, "list_watched_folder_records",
                      "SELECT path, enabled != 0, root_uuid, relative_path, relative_path_key, locator_version "
                      "FROM watched_folders ORDER BY path COLLATE NOCASE",
                      "failed to prepare watched folder records", "failed to query watched folder records",
                      "failed to read watched folder records");
}

// The filter runs in SQL, before conversion: a broken locator in a disabled folder does not
// disturb this list.
Result<std::vector<WatchedFolderRecord>> list_enabled_watched_folder_records(const AppDb& db) {
  return read_records(db, "list_enabled_watched_folder_records",
                      "SELECT path, enabled != 0, root_uuid, relative_path, relative_path_key, locator_version "
                      "FROM watched_folders WHERE enabled != 0 ORDER BY path COLLATE NOCASE",
                      "failed to prepare watched folder query", "failed to query watched folders",
                      "failed to read watched folders");
}

Result<std::vector<std::string>> list_enabled_watched_folders(const AppDb& db) {
  // Goes through the full records, so a broken locator of an enabled folder fails this call too,
  // though only the paths are returned.
  auto records = list_enabled_watched_folder_records(db);
  if (!records) return err(records.error());
  std::vector<std::string> paths;
  paths.reserve(records->size());
  for (auto& record : *records) paths.push_back(std::move(record.path));
  return paths;
}

namespace {

// One folder's add on an open connection: true when it was new or switched off.
Result<bool> add_watched_folder_on(const Connection& conn, const std::string& folder,
                                   const std::optional<WatchedFolderLocator>& locator) {
  bool added = false;
  {
    // The earlier state must be read before the upsert, which sets enabled to 1 and would hide it.
    // The enclosing block finalises this SELECT before the write.
    auto stmt = conn.prepare("SELECT enabled FROM watched_folders WHERE path = ?1");
    if (!stmt) return err(fmt::format("failed to inspect watched folder: {}", stmt.error()));
    if (auto bound = stmt->bind(1, folder); !bound) {
      return err(fmt::format("failed to inspect watched folder: {}", bound.error()));
    }
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to inspect watched folder: {}", row.error()));
    // The column is read only when there is a row. No row or enabled 0 gives true, enabled 1 gives
    // false.
    added = !*row || stmt->column_i64(0) == 0;
  }
  // Left empty without a locator, so that the COALESCE calls of the upsert keep what the row
  // already has.
  std::optional<std::string> root_uuid, relative_path, relative_path_key;
  std::optional<int64_t> version;
  if (locator) {
    root_uuid = locator->root_uuid;
    relative_path = locator->relative_path;
    relative_path_key = locator->relative_path_key;
    // Set together with the three texts, so a given locator replaces all four columns and never
    // leaves a mix of old and new. The hash is not written.
    version = 1;
  }
  auto done = run_single(
      conn,
      "INSERT INTO watched_folders (path, enabled, status, created_at, updated_at, root_uuid, relative_path, "
      "relative_path_key, locator_version) "
      "VALUES (?1, 1, 'active', datetime('now'), datetime('now'), ?2, ?3, ?4, ?5) "
      "ON CONFLICT(path) DO UPDATE SET enabled = 1, status = 'active', last_error = NULL, "
      "root_uuid = COALESCE(excluded.root_uuid, watched_folders.root_uuid), "
      "relative_path = COALESCE(excluded.relative_path, watched_folders.relative_path), "
      "relative_path_key = COALESCE(excluded.relative_path_key, watched_folders.relative_path_key), "
      "locator_version = COALESCE(excluded.locator_version, watched_folders.locator_version), "
      "updated_at = datetime('now')",
      "failed to add watched folder", folder, root_uuid, relative_path, relative_path_key, version);
  if (!done) return err(done.error());
  return added;
}

}  // namespace

Result<bool> add_watched_folder_with_locator(const AppDb& db, std::string_view path,
                                             const std::optional<WatchedFolderLocator>& locator) {
  const std::string folder = normalize_watch_path(path);
  // A blank path is answered as "nothing added", not as an error.
  if (folder.empty()) return false;
  return db.with_connection([&](const Connection& conn) { return add_watched_folder_on(conn, folder, locator); });
}

Result<bool> add_watched_folders_with_locators(const AppDb& db, const std::vector<WatchedFolderAdd>& folders) {
  if (folders.empty()) return false;
  // One transaction: a commit per folder made registering many folders slow.
  return db.with_connection([&](const Connection& conn) -> Result<bool> {
    auto tx = Transaction::begin(conn);
    if (!tx) return err(fmt::format("failed to add watched folder: {}", tx.error()));
    bool added = false;
    // If a folder appears twice, the second pass finds the row written by the first and reports
    // false; the total stays true because it only ever turns from false to true.
    for (const WatchedFolderAdd& entry : folders) {
      const std::string folder = normalize_watch_path(entry.path);
      if (folder.empty()) continue;
      auto done = add_watched_folder_on(conn, folder, entry.locator);
      if (!done) return err(done.error());
      added = added || *done;
    }
    if (auto done = tx->commit(); !done) return err(fmt::format("failed to add watched folder: {}", done.error()));
    return added;
  });
}

Result<bool> remove_watched_folder(const AppDb& db, std::string_view path) {
  const std::string folder = normalize_watch_path(path);
  if (folder.empty()) return false;
  return db.with_connection([&](const Connection& conn) -> Result<bool> {
    auto done =
        run_single(conn, "DELETE FROM watched_folders WHERE path = ?1", "failed to remove watched folder", folder);
    if (!done) return err(done.error());
    // Counts the rows of the DELETE just run, so it must be read inside the same callback, before
    // another write on this connection. The match is exact: watched folders below this one stay.
    return conn.changes() > 0;
  });
}

Result<bool> set_watched_folder_enabled(const AppDb& db, std::string_view path, bool enabled) {
  const std::string folder = normalize_watch_path(path);
  if (folder.empty()) return false;
  return db.with_connection([&](const Connection& conn) -> Result<bool> {
    // Switching off keeps last_error, so the reason stays readable; switching on clears it.
    auto done = run_single(conn,
                           "UPDATE watched_folders SET enabled = ?2, "
                           "status = CASE WHEN ?2 != 0 THEN 'active' ELSE 'disabled' END, "
                           "last_error = CASE WHEN ?2 != 0 THEN NULL ELSE last_error END, "
                           "updated_at = datetime('now') WHERE path = ?1",
                           "failed to update watched folder enabled state", folder, enabled ? 1 : 0);
    if (!done) return err(done.error());
    // SQLite counts matched rows even when the values stay equal, so this is true for a known
    // folder already in the wanted state and false for an unknown one.
    return conn.changes() > 0;
  });
}

Result<void> mark_watched_folder_active(const AppDb& db, std::string_view path) {
  return db.with_connection([&](const Connection& conn) {
    // The status condition leaves 'disabled' folders alone and spares 'active' ones a new
    // updated_at. The path must be in its stored form, since it is not normalised here.
    return run_single(conn,
                      "UPDATE watched_folders SET status = 'active', last_error = NULL, updated_at = datetime('now') "
                      "WHERE path = ?1 AND status = 'error'",
                      "failed to mark watched folder active", path);
  });
}

Result<void> record_folder_watch_error(const AppDb& db, std::string_view path, std::string_view error) {
  // ?1 occurs several times in the condition but is bound once. An error at "/music/a/x" marks
  // both "/music" and "/music/a" if both are watched.
  const std::string sql =
      fmt::format("UPDATE watched_folders SET status = 'error', last_error = ?2, updated_at = datetime('now') WHERE {}",
                  kFolderContainsPath);
  return db.with_connection([&](const Connection& conn) {
    return run_single(conn, sql, "failed to record folder watch error", path, error);
  });
}

Result<void> record_folder_watch_events(const AppDb& db, const std::vector<std::string>& paths) {
  return record_folder_watch_activity(db, paths, "last_event_at", "event");
}

Result<void> record_folder_watch_scans(const AppDb& db, const std::vector<std::string>& paths) {
  return record_folder_watch_activity(db, paths, "last_scan_at", "scan");
}

}  // namespace quillmar::db
