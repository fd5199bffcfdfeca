/*
 * Compares each watched folder with the disk and the assets table and writes the resulting status
 * back. Folder records and their current locations are gathered first, then one transaction walks
 * them and issues at most one UPDATE per folder. The checks run from the most basic to the finest:
 * can the folder be located, does the directory exist, does it hold visible assets. An error from
 * the database ends the run before the commit, whereas a folder that cannot be located is just a
 * status to store.
 */
#include "core/folder_watch/folder_cleanup.h"
#include "core/db/app_db.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "core/db/path_ranges.h"
#include "core/sqlite/sqlite.h"
#include "core/runtime/watch_paths.h"
#include "core/folder_watch/watched_folders.h"

namespace quillmar::db {

namespace fs = std::filesystem;

namespace {

// Runs one UPDATE addressed by `WHERE path = ?1`, with the remaining parameters from ?2;
// returns whether a row changed.
template <typename... Args>
Result<bool> update_folder(const Connection& conn, std::string_view sql, std::string_view failure,
                           const std::string& path, const Args&... args) {
  // A failed prepare skips both binding and running; its error reaches the single check below.
  auto stmt = conn.prepare(sql);
  Result<void> done = stmt ? stmt->bind_all(path, args...) : err(stmt.error());
  if (done) done = stmt->run();
  if (!done) return err(std::string(failure) + done.error());
  // SQLite counts a matched row as changed even when the new values equal the old ones, so a
  // caller that wants real transitions only must test the status in its WHERE clause.
  return conn.changes() > 0;
}

Result<int64_t> count_visible_assets_under(const Connection& conn, const std::string& stored_path) {
  // Counts under the stored path, even when a resolver has placed the folder elsewhere. The bind
  // order below must follow the parameter numbers, which start at 1.
  const FolderPathRange range = folder_path_range(normalize_watch_path(stored_path));
  auto stmt = conn.prepare(
      "SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder' AND " +
      folder_path_range_condition("path", 1));
  Result<void> bound = stmt ? stmt->bind_all(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                                             range.backslash_high)
                            : err(stmt.error());
  if (!bound) return err("failed to count watched folder assets: " + bound.error());
  auto row = stmt->step();
  if (!row) return err("failed to count watched folder assets: " + row.error());
  // COUNT(*) yields a row even with no match, so the 0 is a mere fallback.
  return *row ? stmt->column_i64(0) : 0;
}

// An existing directory, links followed; anything unreadable counts as missing.
bool is_existing_directory(const std::string& location) {
  // The error_code overload reports a failure instead of throwing.
  std::error_code ec;
  return fs::is_directory(fs::path(location), ec) && !ec;
}

}  // namespace

Result<WatchedFolderCleanupCounts> cleanup_stale_watched_folders_inner(const AppDb& db,
                                                                       const LibraryRelativePathResolver* resolver) {
  auto folders = list_watched_folder_records(db);
  if (!folders) return err(folders.error());
  if (folders->empty()) return WatchedFolderCleanupCounts{};

  // Resolutions may touch slow volumes: they run before the database lock is taken.
  std::vector<Result<std::string>> locations;
  // Kept parallel to the records: locations[i] belongs to folders[i].
  locations.reserve(folders->size());
  for (const auto& folder : *folders) {
    // The second test is for an empty std::function, which would throw when called.
    if (resolver && *resolver && folder.locator) {
      // A failed resolution is kept as a Result, so one unreachable root does not end the run for
      // the other folders.
      locations.push_back((*resolver)(folder.locator->root_uuid, folder.locator->relative_path));
    } else {
      locations.push_back(folder.path);
    }
  }
  const bool have_resolver = resolver && *resolver;

  return db.with_connection([&](const Connection& conn) -> Result<WatchedFolderCleanupCounts> {
    auto tx = Transaction::begin(conn);
    if (!tx) return err("failed to begin watched folder cleanup: " + tx.error());
    WatchedFolderCleanupCounts counts;
    for (size_t i = 0; i < folders->size(); ++i) {
      const WatchedFolderRecord& folder = (*folders)[i];
      const Result<std::string>& location = locations[i];
      if (!location) {
        // Leaves `enabled` alone. A folder deleted since the list was read matches no row and is
        // not counted.
        auto changed = update_folder(
            conn,
            "UPDATE watched_folders SET status = 'error', last_error = ?2, updated_at = datetime('now') "
            "WHERE path = ?1",
            "failed to mark watched folder unavailable: ", folder.path, location.error());
        if (!changed) return err(changed.error());
        if (*changed) ++counts.unavailable;
        continue;
      }
      if (!is_existing_directory(*location)) {
        // A portable folder located by a resolver may be on a volume that comes back; a
        // local folder (or any folder checked without a resolver) is switched off.
        const int64_t keep_enabled = folder.locator && have_resolver ? 1 : 0;
        // A nonzero ?3 preserves the switch and does not turn it on: a folder already disabled
        // stays disabled. With no status test in the WHERE clause, a folder that is still missing
        // counts again in each run.
        auto changed = update_folder(
            conn,
            "UPDATE watched_folders SET status = 'missing', last_error = ?2, updated_at = datetime('now'), "
            "enabled = CASE WHEN ?3 != 0 THEN enabled ELSE 0 END WHERE path = ?1",
            "failed to mark watched folder missing: ", folder.path, WATCHED_FOLDER_MISSING_ERROR, keep_enabled);
        if (!changed) return err(changed.error());
        if (*changed) ++counts.unavailable;
        continue;
      }
      auto visible = count_visible_assets_under(conn, folder.path);
      if (!visible) return err(visible.error());
      if (*visible == 0) {
        // The status test keeps a folder that was already unused out of the count.
        auto changed = update_folder(
            conn,
            "UPDATE watched_folders SET status = 'unused', last_error = NULL, updated_at = datetime('now') "
            "WHERE path = ?1 AND status != 'unused'",
            "failed to mark watched folder unused: ", folder.path);
        if (!changed) return err(changed.error());
        if (*changed) ++counts.unused;
      } else {
        // Only these three statuses are replaced; another status stays as it is. `enabled` is not
        // written, so a folder switched off while missing becomes 'active' but remains off.
        auto changed = update_folder(
            conn,
            "UPDATE watched_folders SET status = 'active', last_error = NULL, updated_at = datetime('now') "
            "WHERE path = ?1 AND status IN ('missing', 'unused', 'error')",
            "failed to restore watched folder active status: ", folder.path);
        if (!changed) return err(changed.error());
      }
    }
    if (auto committed = tx->commit(); !committed) {
      return err("failed to commit watched folder cleanup: " + committed.error());
    }
    // Reached only after the commit, so the counts describe stored changes.
    return counts;
  });
}

Result<WatchedFolderCleanupCounts> cleanup_stale_watched_folders(const AppDb& db) {
  return cleanup_stale_watched_folders_inner(db, nullptr);
}

Result<WatchedFolderCleanupCounts> cleanup_stale_watched_folders_with_resolver(
    const AppDb& db, const LibraryRelativePathResolver& resolver) {
  // The pointer is used only during this call. An empty function behaves like no resolver at all.
  return cleanup_stale_watched_folders_inner(db, &resolver);
}

}  // namespace quillmar::db
