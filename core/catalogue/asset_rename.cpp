/*
 * Brings asset rows in line with a file that has already been renamed, and reads the stored file
 * name for a path. Each sync makes its updates in one transaction and commits it inside an inner
 * block. Only then does it touch what depends on the rows: the cached waveforms for a local asset,
 * then the asset memory index, which is invalidated and scheduled for prewarming. An update that
 * changes no row is an error and returns before the commit.
 */
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/catalogue/asset_rename.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/base/log.h"
#include "core/waveform_cache/waveform_cache.h"

namespace quillmar::db {

using log::write_stderr;

namespace {

// The one version that the locator readers in this catalogue accept. With another value here, a
// renamed portable asset would be an error at its next look-up, so they have to change together.
constexpr int64_t kLocatorVersion = 1;

}  // namespace

std::optional<std::string> final_path_component(std::string_view path) {
  std::string_view last;
  // For "/music/a/./" the parts are "", "music", "a" and ".", and last ends as "a". For "a/b/.."
  // last ends as "..", which is refused below instead of falling back to "b".
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // "a/." names "a"; empty parts come from doubled or trailing separators.
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (last.empty() || last == ".." || !utf8::is_valid(last)) return std::nullopt;
  return std::string(last);
}

Result<void> sync_asset_path_after_rename(const AppDb& db, std::string_view old_path, std::string_view new_path) {
  // Worked out before the lock is taken, so an unusable new path fails with nothing written.
  const auto filename = final_path_component(new_path);
  if (!filename) return err("new path has no filename component");

  return db.with_connection([&](const Connection& conn) -> Result<void> {
    {
      // BEGIN IMMEDIATE takes SQLite's write lock at once, so a competing writer is met here and
      // not between the two updates. The enclosing block ends the transaction object's life before
      // the waveform cache is used.
      auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
      if (!tx) return err(fmt::format("failed to begin rename sync transaction: {}", tx.error()));
      auto moved = run_changes(conn,
                              "UPDATE assets SET path = ?1, filename = ?2, updated_at = datetime('now') "
                              "WHERE path = ?3",
                              new_path, *filename, old_path);
      if (!moved) return err(fmt::format("failed to update assets row: {}", moved.error()));
      // An UPDATE that matches nothing still succeeds in SQLite. Without this check the rename
      // would be reported as stored while no row holds the new path.
      if (*moved == 0) return err("assets row not found for rename");
      // Only a failure counts here; finding no backup rows under the old path is a normal result.
      if (auto backups =
              run_changes(conn, "UPDATE asset_metadata_backups SET asset_path = ?1 WHERE asset_path = ?2", new_path,
                         old_path);
          !backups) {
        return err(fmt::format("failed to update backup rows: {}", backups.error()));
      }
      if (auto committed = tx->commit(); !committed) {
        return err(fmt::format("failed to commit rename sync: {}", committed.error()));
      }
    }

    // The catalogue already holds the new path; stale cache keys only cost a recompute.
    auto cache_moved =
        db.with_waveform_cache([&](WaveformCacheStore& cache) { return cache.rename_path(old_path, new_path); });
    if (!cache_moved) {
      write_stderr(
          fmt::format("[Quillmar][waveform] failed to update cache path after asset rename: {}", cache_moved.error()));
    }
    // Reached even when the cache update failed, since the asset row has changed either way.
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm("sync_asset_path_after_rename");
    return ok();
  });
}

// The file name is stored as passed and is not derived from the locator, so the caller has to pass
// one that fits locator.relative_path.
Result<void> sync_portable_asset_after_rename(const AppDb& db, std::string_view asset_reference,
                                              const PortableLocator& locator, std::string_view new_filename) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    {
      auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
      if (!tx) return err(fmt::format("failed to begin portable rename sync transaction: {}", tx.error()));
      auto updated = run_changes(conn,
                                "UPDATE assets SET filename = ?1, root_uuid = ?2, relative_path = ?3, "
                                "relative_path_key = ?4, locator_hash = ?5, locator_version = ?6, "
                                "updated_at = datetime('now') WHERE id = ?7 OR path = ?7",
                                new_filename, locator.root_uuid, locator.relative_path, locator.relative_path_key,
                                locator.locator_hash, kLocatorVersion, asset_reference);
      if (!updated) return err(fmt::format("failed to update portable asset locator: {}", updated.error()));
      if (*updated == 0) return err("assets row not found for portable rename");
      if (auto committed = tx->commit(); !committed) {
        return err(fmt::format("failed to commit portable rename sync: {}", committed.error()));
      }
    }
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm("sync_portable_asset_after_rename");
    return ok();
  });
}

Result<std::optional<std::string>> asset_filename_for_path(const AppDb& db, std::string_view path) {
  return db.with_connection([&](const Connection& conn) -> Result<std::optional<std::string>> {
    auto stmt = conn.prepare("SELECT COALESCE(filename, '') FROM assets WHERE path = ?1 AND deleted_at IS NULL");
    if (!stmt) return err(fmt::format("failed to query asset filename: {}", stmt.error()));
    if (auto bound = stmt->bind(1, path); !bound) return err(fmt::format("failed to query asset filename: {}", bound.error()));
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to query asset filename: {}", row.error()));
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->column_text(0));
  });
}

}  // namespace quillmar::db
