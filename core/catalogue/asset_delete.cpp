#include "core/catalogue/asset_delete.h"
#include "core/db/app_db.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/base/log.h"
#include "core/catalogue/asset_batch.h"
#include "core/db/path_ranges.h"
#include "core/db/query_settings.h"
#include "core/runtime/watch_paths.h"
#include "core/waveform_cache/waveform_cache.h"

namespace quillmar::db {

using log::write_stderr;

namespace {

// The visible assets among `paths`, each with its folder. One IN query per chunk of
// distinct paths instead of one lookup per path.
Result<std::map<std::string, std::string>> visible_asset_folders(const Connection& conn,
                                                                 const std::vector<std::string>& paths) {
  std::vector<std::string> distinct(paths);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

  std::map<std::string, std::string> folders;
  for (std::size_t start = 0; start < distinct.size(); start += IMMEDIATE_DELETE_PRESCAN_CHUNK) {
    const std::size_t count = std::min(IMMEDIATE_DELETE_PRESCAN_CHUNK, distinct.size() - start);
    std::string placeholders;
    for (std::size_t i = 0; i < count; ++i) placeholders += i == 0 ? "?" : ", ?";
    // Only the number of placeholders varies; the paths are bound.
    auto stmt = conn.prepare(fmt::format(
        "SELECT path FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder' AND path IN ({})",
        placeholders));
    if (!stmt) return err(fmt::format("failed to prepare batch asset directory query: {}", stmt.error()));
    for (std::size_t i = 0; i < count; ++i) {
      if (auto bound = stmt->bind(static_cast<int>(i + 1), distinct[start + i]); !bound) {
        return err(fmt::format("failed to query batch asset directories: {}", bound.error()));
      }
    }
    while (true) {
      auto row = stmt->step();
      if (!row) return err(fmt::format("failed to read batch asset directory: {}", row.error()));
      if (!*row) break;
      std::string path = stmt->column_text(0);
      std::string folder = parent_directory_path(path);
      folders.emplace(std::move(path), std::move(folder));
    }
  }
  return folders;
}

// The asset's id, when it can be read; only used to drop its cached waveforms.
std::optional<std::string> asset_id_for_path(Statement* stmt, const std::string& path) {
  if (stmt == nullptr) return std::nullopt;
  stmt->reset();
  if (!stmt->bind(1, path)) return std::nullopt;
  auto row = stmt->step();
  std::optional<std::string> id;
  if (row && *row) id = stmt->column_optional_text(0);
  stmt->reset();  // no read left open on the table the delete is about to change
  return id;
}

struct CacheRemoval {
  std::string asset_id;
  std::string path;
};

struct ImmediateDeleteOutcome {
  std::vector<Result<void>> results;
  std::vector<CacheRemoval> cache_removals;
};

// Each delete reads before it writes: begun deferred, its first write would meet another
// connection's write lock where SQLite waits for nobody (a reader may not wait for a lock
// upgrade) and fail at once with "database is locked". Taking the lock up front waits the
// connection's busy time-out like any other write.
constexpr const char* kWriteFirst = "BEGIN IMMEDIATE";

enum class HandMark { record, none };

// Steps inside the transaction; an error means the whole batch failed.
Result<ImmediateDeleteOutcome> delete_visible_assets(const Connection& conn, const std::vector<std::string>& paths,
                                                     HandMark mark) {
  auto tx = Transaction::begin(conn, kWriteFirst);
  if (!tx) return err(fmt::format("failed to begin immediate delete transaction: {}", tx.error()));

  auto folders = visible_asset_folders(conn, paths);
  if (!folders) return err(folders.error());

  auto delete_stmt =
      conn.prepare("DELETE FROM assets WHERE path = ?1 AND deleted_at IS NULL AND parse_status != 'placeholder'");
  if (!delete_stmt) return err(fmt::format("failed to prepare immediate asset delete: {}", delete_stmt.error()));
  auto id_stmt = conn.prepare("SELECT id FROM assets WHERE path = ?1");

  ImmediateDeleteOutcome outcome;
  outcome.results.reserve(paths.size());
  AssetDirectoryCountDeltas deltas;
  for (const std::string& path : paths) {
    const auto folder = folders->find(path);
    if (folder == folders->end()) {
      outcome.results.emplace_back(err(std::string(ASSET_NOT_FOUND_MESSAGE)));
      continue;
    }
    if (mark == HandMark::record) {
      if (auto marked = mark_manual_deleted_path(conn, path, ManualDeletedPathKind::File); !marked) {
        return err(marked.error());
      }
    }
    const auto asset_id = asset_id_for_path(id_stmt ? &*id_stmt : nullptr, path);

    delete_stmt->reset();
    Result<void> deleted = delete_stmt->bind(1, path);
    if (deleted) deleted = delete_stmt->run();
    if (!deleted) return err(fmt::format("failed to delete asset immediately: {}", deleted.error()));
    if (conn.changes() == 0) {
      // Deleted earlier in this list.
      outcome.results.emplace_back(err(std::string(ASSET_NOT_FOUND_MESSAGE)));
      continue;
    }
    outcome.results.emplace_back();
    deltas[folder->second] -= 1;
    if (asset_id) outcome.cache_removals.push_back({*asset_id, path});
  }

  if (auto applied = apply_asset_directory_count_deltas(conn, deltas); !applied) return err(applied.error());
  if (auto committed = tx->commit(); !committed) {
    return err(fmt::format("failed to commit immediate delete transaction: {}", committed.error()));
  }
  return outcome;
}

ManualDeletedPath make_entry(std::string path, ManualDeletedPathKind kind) { return {std::move(path), kind}; }

}  // namespace

std::string_view manual_deleted_path_kind_text(ManualDeletedPathKind kind) {
  return kind == ManualDeletedPathKind::Directory ? "directory" : "file";
}

bool path_lies_under(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) &&
         (path[folder.size()] == '/' || path[folder.size()] == '\\');
}

bool manual_deleted_path_concerns(const ManualDeletedPath& entry, std::string_view path) {
  if (entry.path == path || path_lies_under(entry.path, path)) return true;
  return entry.kind == ManualDeletedPathKind::Directory && path_lies_under(path, entry.path);
}

Result<void> mark_manual_deleted_path(const Connection& conn, std::string_view path, ManualDeletedPathKind kind) {
  const std::string normalized = normalize_watch_path(path);
  if (normalized.empty()) return ok();
  auto stmt = conn.prepare(
      "INSERT INTO manual_deleted_paths (path, kind, created_at, updated_at) "
      "VALUES (?1, ?2, datetime('now'), datetime('now')) "
      "ON CONFLICT(path) DO UPDATE SET kind = excluded.kind, updated_at = datetime('now')");
  Result<void> done = stmt ? stmt->bind_all(normalized, manual_deleted_path_kind_text(kind))
                           : Result<void>(err(stmt.error()));
  if (done) done = stmt->run();
  if (!done) return err(fmt::format("failed to mark manual deleted path: {}", done.error()));
  return ok();
}

Result<std::vector<ManualDeletedPath>> list_manual_deleted_paths(const Connection& conn) {
  auto stmt = conn.prepare("SELECT path, kind FROM manual_deleted_paths ORDER BY path");
  if (!stmt) return err(fmt::format("failed to prepare manual deleted path query: {}", stmt.error()));
  std::vector<ManualDeletedPath> entries;
  while (true) {
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to read manual deleted path: {}", row.error()));
    if (!*row) break;
    const std::string kind = stmt->column_text(1);
    if (kind == "file") {
      entries.push_back(make_entry(stmt->column_text(0), ManualDeletedPathKind::File));
    } else if (kind == "directory") {
      entries.push_back(make_entry(stmt->column_text(0), ManualDeletedPathKind::Directory));
    }
  }
  return entries;
}

namespace {

// The deletion of either kind with its clean-up after the commit.
std::vector<Result<void>> delete_assets_with(const AppDb& db, const std::vector<std::string>& paths, HandMark mark) {
  if (paths.empty()) return {};
  return db.with_connection([&](const Connection& conn) -> std::vector<Result<void>> {
    auto outcome = delete_visible_assets(conn, paths, mark);
    if (!outcome) return repeat_error_results(paths.size(), outcome.error());

    if (!outcome->cache_removals.empty()) {
      db.with_waveform_cache([&](WaveformCacheStore& cache) {
        for (const CacheRemoval& removal : outcome->cache_removals) {
          if (auto removed = cache.delete_asset(removal.asset_id, removal.path); !removed) {
            write_stderr(fmt::format("[Quillmar][waveform] failed to delete cache after asset removal path={}: {}",
                                     removal.path, removed.error()));
          }
        }
      });
    }
    const bool any_deleted = std::any_of(outcome->results.begin(), outcome->results.end(),
                                         [](const Result<void>& result) { return result.has_value(); });
    if (any_deleted) {
      db.invalidate_asset_memory_index();
      db.schedule_asset_memory_index_prewarm("delete_assets_immediately");
    }
    return std::move(outcome->results);
  });
}

}  // namespace

std::vector<Result<void>> delete_assets_immediately(const AppDb& db, const std::vector<std::string>& paths) {
  return delete_assets_with(db, paths, HandMark::record);
}

Result<uint64_t> delete_assets_no_longer_files(const AppDb& db, const std::vector<std::string>& paths) {
  uint64_t deleted = 0;
  for (const Result<void>& result : delete_assets_with(db, paths, HandMark::none)) {
    if (result) {
      ++deleted;
    } else if (result.error() != ASSET_NOT_FOUND_MESSAGE) {
      return err(result.error());
    }
  }
  return deleted;
}

Result<uint64_t> delete_asset_directory_immediately(const AppDb& db, std::string_view folder) {
  const std::string directory = normalize_watch_path(folder);
  if (directory.empty()) return err(std::string(CHOOSE_FOLDER_FIRST_MESSAGE));
  const FolderPathRange range = folder_path_range(directory);

  auto changed = db.with_connection([&](const Connection& conn) -> Result<uint64_t> {
    auto tx = Transaction::begin(conn, kWriteFirst);
    if (!tx) return err(fmt::format("failed to begin immediate directory delete transaction: {}", tx.error()));

    // The folder path may itself be a catalogued file, counted in its parent folder.
    int64_t exact_count = 0;
    {
      auto stmt = conn.prepare(
          "SELECT COUNT(*) FROM assets INDEXED BY idx_assets_visible_path_prefix "
          "WHERE path = ?1 AND deleted_at IS NULL AND parse_status != 'placeholder'");
      Result<void> counted = stmt ? stmt->bind(1, range.folder) : Result<void>(err(stmt.error()));
      if (counted) {
        auto row = stmt->step();
        if (!row) {
          counted = err(row.error());
        } else if (*row) {
          exact_count = stmt->column_i64(0);
        }
      }
      if (!counted) return err(fmt::format("failed to count exact directory delete asset: {}", counted.error()));
    }

    if (auto marked = mark_manual_deleted_path(conn, range.folder, ManualDeletedPathKind::Directory); !marked) {
      return err(marked.error());
    }

    uint64_t deleted = 0;
    {
      auto stmt = conn.prepare(fmt::format(
          "DELETE FROM assets INDEXED BY idx_assets_visible_path_prefix "
          "WHERE deleted_at IS NULL AND parse_status != 'placeholder' AND {}",
          folder_path_range_condition("path", 1)));
      Result<void> done = stmt ? stmt->bind_all(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                                                range.backslash_high)
                               : Result<void>(err(stmt.error()));
      if (done) done = stmt->run();
      if (!done) return err(fmt::format("failed to delete directory assets immediately: {}", done.error()));
      deleted = static_cast<uint64_t>(std::max<int64_t>(conn.changes(), 0));
    }

    if (deleted > 0) {
      auto stmt =
          conn.prepare(fmt::format("DELETE FROM asset_directories WHERE {}", folder_path_range_condition("path", 1)));
      Result<void> done = stmt ? stmt->bind_all(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                                                range.backslash_high)
                               : Result<void>(err(stmt.error()));
      if (done) done = stmt->run();
      if (!done) return err(fmt::format("failed to clear deleted asset directory counts: {}", done.error()));
      if (exact_count > 0) {
        if (auto adjusted = adjust_asset_directory_count(conn, parent_directory_path(range.folder), -exact_count);
            !adjusted) {
          return err(adjusted.error());
        }
      }
    }

    if (auto committed = tx->commit(); !committed) {
      return err(fmt::format("failed to commit immediate directory delete transaction: {}", committed.error()));
    }
    return deleted;
  });
  if (!changed) return changed;

  if (*changed > 0) {
    auto removed = db.with_waveform_cache([&](WaveformCacheStore& cache) {
      return cache.delete_under_path(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                                     range.backslash_high);
    });
    if (!removed) {
      write_stderr(fmt::format("[Quillmar][waveform] failed to delete directory cache path={}: {}", range.folder,
                               removed.error()));
    }
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm("delete_asset_directory_immediately");
  }
  write_stderr(fmt::format("[Quillmar][db] delete_asset_directory_immediately path={} changed={} blacklisted=true",
                           range.folder, *changed));
  return *changed;
}

Result<std::vector<ManualDeletedPath>> manual_deleted_paths_for_watch_roots(const AppDb& db,
                                                                           const std::vector<std::string>& roots) {
  const std::vector<std::string> watch_roots = unique_watch_paths(roots);
  if (watch_roots.empty()) return std::vector<ManualDeletedPath>();
  return db.with_connection([&](const Connection& conn) -> Result<std::vector<ManualDeletedPath>> {
    auto entries = list_manual_deleted_paths(conn);
    if (!entries) return err(entries.error());
    std::map<std::string, ManualDeletedPathKind> kept;
    for (const ManualDeletedPath& entry : *entries) {
      const bool concerns = std::any_of(watch_roots.begin(), watch_roots.end(), [&](const std::string& root) {
        return manual_deleted_path_concerns(entry, root);
      });
      if (concerns) kept.emplace(entry.path, entry.kind);
    }
    std::vector<ManualDeletedPath> result;
    result.reserve(kept.size());
    for (auto& [path, kind] : kept) result.push_back(make_entry(path, kind));
    return result;
  });
}

Result<uint64_t> clear_manual_deleted_paths_for_import(const AppDb& db, const std::vector<std::string>& paths) {
  const std::vector<std::string> imports = unique_watch_paths(paths);
  if (imports.empty()) return uint64_t{0};
  return db.with_connection([&](const Connection& conn) -> Result<uint64_t> {
    auto entries = list_manual_deleted_paths(conn);
    if (!entries) return err(entries.error());
    std::set<std::string> cleared;
    for (const ManualDeletedPath& entry : *entries) {
      const bool concerns = std::any_of(imports.begin(), imports.end(), [&](const std::string& path) {
        return manual_deleted_path_concerns(entry, path);
      });
      if (concerns) cleared.insert(entry.path);
    }
    if (cleared.empty()) return uint64_t{0};

    auto tx = Transaction::begin(conn, kWriteFirst);
    if (!tx) return err(fmt::format("failed to begin manual deleted path clear transaction: {}", tx.error()));
    {
      auto stmt = conn.prepare("DELETE FROM manual_deleted_paths WHERE path = ?1");
      if (!stmt) return err(fmt::format("failed to prepare manual deleted path clear: {}", stmt.error()));
      for (const std::string& path : cleared) {
        stmt->reset();
        Result<void> done = stmt->bind(1, path);
        if (done) done = stmt->run();
        if (!done) return err(fmt::format("failed to clear manual deleted path: {}", done.error()));
      }
    }
    if (auto committed = tx->commit(); !committed) {
      return err(fmt::format("failed to commit manual deleted path clear: {}", committed.error()));
    }
    return static_cast<uint64_t>(cleared.size());
  });
}

}  // namespace quillmar::db
