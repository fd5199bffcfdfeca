/*
 * Lists, matches, stores and removes the rows of folder_watch_ignored_paths, which holds one row
 * per path. The single look-up prepares the same matcher that batches keep, so both follow one
 * comparison rule. Each write call puts its whole list into one transaction and returns at the
 * first error, before the commit. Storing trims the path while matching and removal do not, so a
 * caller has to pass the trimmed form to reach a row.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/folder_watch/ignored_paths.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>


namespace quillmar::db {
namespace {

}  // namespace

Result<std::vector<FolderWatchIgnoredPath>> list_folder_watch_ignored_paths(const AppDb& db) {
  return db.with_read_connection(
      "list_folder_watch_ignored_paths", [](const Connection& conn) -> Result<std::vector<FolderWatchIgnoredPath>> {
        // The column order must agree with the indices read below and with the member order of
        // FolderWatchIgnoredPath, which is filled by position.
        auto stmt = conn.prepare("SELECT path, file_size, file_mtime FROM folder_watch_ignored_paths ORDER BY path");
        if (!stmt) return err(fmt::format("failed to prepare folder watch ignored paths: {}", stmt.error()));
        std::vector<FolderWatchIgnoredPath> entries;
        // SQLite starts executing the query at the first step, so a failure there is reported as a
        // query error and a later one as a read error.
        for (bool first = true;; first = false) {
          auto row = stmt->step();
          if (!row) {
            // fmt checks format strings at compile time; one picked at run time has to be wrapped
            // in fmt::runtime.
            return err(fmt::format(fmt::runtime(first ? "failed to query folder watch ignored paths: {}"
                                                      : "failed to read folder watch ignored paths: {}"),
                                   row.error()));
          }
          if (!*row) break;
          entries.push_back({stmt->column_text(0), stmt->column_optional_i64(1), stmt->column_optional_i64(2)});
        }
        return entries;
      });
}

Result<bool> folder_watch_ignored_path_matches(const AppDb& db, std::string_view path, std::optional<int64_t> file_size,
                                               std::optional<int64_t> file_mtime) {
  return db.with_read_connection("folder_watch_ignored_path_matches", [&](const Connection& conn) -> Result<bool> {
    // Prepared for this one call and dropped with it; a caller with many paths should hold a
    // matcher itself.
    auto matcher = FolderWatchIgnoredPathMatcher::prepare(conn);
    if (!matcher) return err(matcher.error());
    return matcher->matches(path, file_size, file_mtime);
  });
}

Result<FolderWatchIgnoredPathMatcher> FolderWatchIgnoredPathMatcher::prepare(const Connection& conn) {
  // IS treats two NULLs as equal, where = would give NULL. A row without a size yields 1 for an
  // absent size (given equal times) and 0 for size 10. An unlisted path yields no row at all.
  auto stmt = conn.prepare("SELECT file_size IS ?2 AND file_mtime IS ?3 FROM folder_watch_ignored_paths WHERE path = ?1");
  if (!stmt) return err(fmt::format("failed to query ignored folder watch path: {}", stmt.error()));
  return FolderWatchIgnoredPathMatcher(std::move(*stmt));
}

Result<bool> FolderWatchIgnoredPathMatcher::matches(std::string_view path, std::optional<int64_t> file_size,
                                                    std::optional<int64_t> file_mtime) {
  // SQLite refuses to bind to a statement that is still in progress, and an earlier call that
  // failed may have left it so.
  stmt_.reset();
  if (auto bound = stmt_.bind_all(path, file_size, file_mtime); !bound) {
    return err(fmt::format("failed to query ignored folder watch path: {}", bound.error()));
  }
  auto row = stmt_.step();
  if (!row) return err(fmt::format("failed to query ignored folder watch path: {}", row.error()));
  // No row and a row holding 0 both mean "not ignored". The column has to be read before the reset
  // below, which discards the row.
  const bool matched = *row && stmt_.column_i64(0) != 0;
  stmt_.reset();  // no read transaction is left open between look-ups
  return matched;
}

Result<void> upsert_folder_watch_ignored_paths(const AppDb& db,
                                               const std::vector<FolderWatchIgnoredPathEntry>& entries) {
  if (entries.empty()) return ok();
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto tx = Transaction::begin(conn);
    if (!tx) return err(fmt::format("failed to begin folder watch ignored path transaction: {}", tx.error()));
    // Prepared once and run per entry. `excluded` names the row that the INSERT tried to add.
    auto upsert = conn.prepare(
        "INSERT INTO folder_watch_ignored_paths (path, file_size, file_mtime, reason, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, datetime('now'), datetime('now')) "
        "ON CONFLICT(path) DO UPDATE SET file_size = excluded.file_size, file_mtime = excluded.file_mtime, "
        "reason = excluded.reason, updated_at = excluded.updated_at");
    if (!upsert) return err(fmt::format("failed to prepare ignored path upsert: {}", upsert.error()));
    for (const auto& entry : entries) {
      // A view into entry.path, not a copy. Two entries that differ only in surrounding white
      // space hit the same row, and the later one wins.
      const std::string_view path = text::trim_unicode_white_space(entry.path);
      if (path.empty()) continue;
      if (auto done = upsert->run_with(path, entry.file_size, entry.file_mtime, entry.reason); !done) {
        // Gives up the whole batch: entries already run in this transaction are not committed.
        return err(fmt::format("failed to record ignored folder watch path: {}", done.error()));
      }
    }
    if (auto done = tx->commit(); !done)
      return err(fmt::format("failed to commit ignored folder watch paths: {}", done.error()));
    return ok();
  });
}

Result<void> remove_folder_watch_ignored_paths(const AppDb& db, const std::vector<std::string>& paths) {
  if (paths.empty()) return ok();
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto tx = Transaction::begin(conn);
    if (!tx) return err(fmt::format("failed to begin folder watch ignored path removal: {}", tx.error()));
    auto remove = conn.prepare("DELETE FROM folder_watch_ignored_paths WHERE path = ?1");
    if (!remove) return err(fmt::format("failed to prepare ignored path removal: {}", remove.error()));
    for (const auto& path : paths) {
      // Deleting a path that is not listed changes no row and is no error, so duplicates in the
      // list do no harm.
      if (auto done = remove->run_with(path); !done) {
        return err(fmt::format("failed to remove ignored folder watch path: {}", done.error()));
      }
    }
    if (auto done = tx->commit(); !done)
      return err(fmt::format("failed to commit ignored path removal: {}", done.error()));
    return ok();
  });
}

}  // namespace quillmar::db
