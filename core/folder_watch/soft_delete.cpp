/*
 * Marks assets as deleted when their files vanish under a watched folder, brings them back when
 * the files reappear, and deletes the marks for good once they expire and their storage answers.
 * The state lives in the asset rows: the columns deleted_at and deletion_source tell a live row, a
 * watcher deletion and any other deletion apart, and each write here tests them again in its WHERE
 * clause. Both marking and looking for restorable rows run the purge first, inside their own
 * transaction. Folder counts change in the same transaction as the rows they count. The in-memory
 * asset index is invalidated afterwards, by the entry points that take the whole database, and
 * only when rows changed.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/folder_watch/soft_delete.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "core/base/log.h"
#include "core/catalogue/asset_batch.h"
#include "core/catalogue/asset_delete.h"
#include "core/db/path_ranges.h"
#include "core/db/query_settings.h"
#include "core/runtime/watch_paths.h"
#include "core/folder_watch/watched_folders.h"

namespace quillmar::db {

namespace fs = std::filesystem;
using log::write_stderr;

namespace {

// Used as the upper end of a text range: in byte order, a folder path plus separator plus this
// character sorts after the ordinary paths below that folder.
constexpr std::string_view kMaxCodePoint = "\xF4\x8F\xBF\xBF";  // U+10FFFF in UTF-8

// Rows of `watched_folders` that are `?1` or contain it (?1 lies in the folder's range),
// with ?3 = U+10FFFF. A range test instead of LIKE, so "%" and "_" in folder names match
// only themselves and case is not folded.
constexpr std::string_view kFolderContainsPathCondition =
    "(?1 = path OR (?1 >= path || '/' AND ?1 < path || '/' || ?3) "
    "OR (?1 >= path || '\\' AND ?1 < path || '\\' || ?3))";

// Builds a modifier for SQLite's datetime(): 1440 gives "-1440 minutes", so datetime('now',
// modifier) is the moment 24 hours ago.
std::string minutes_ago(int64_t minutes) { return fmt::format("-{} minutes", minutes); }

// Sets status 'error' with `error` on every watched folder that is `path` or contains it.
Result<void> mark_containing_watched_folders_error(const Connection& conn, std::string_view path,
                                                   std::string_view error) {
  // The shared condition fixes ?1 as the path and ?3 as the code point, which leaves ?2 for the
  // error text; the bind order below must match. With ?1 = /a/b/c the folders /a/b/c, /a/b and /a
  // match, while /a/bc does not.
  auto stmt = conn.prepare(fmt::format(
      "UPDATE watched_folders SET status = 'error', last_error = ?2, updated_at = datetime('now') WHERE {}",
      kFolderContainsPathCondition));
  if (!stmt) return err(stmt.error());
  if (auto bound = stmt->bind_all(path, error, kMaxCodePoint); !bound) return err(bound.error());
  return stmt->run();
}

// A found candidate the user removed by hand: a 'file' record of exactly that path, or a
// 'directory' record of the path or of a folder that holds it.
bool covered_by_manual_deletion(std::string_view path, const std::vector<ManualDeletedPath>& deletions) {
  return std::any_of(deletions.begin(), deletions.end(), [&](const ManualDeletedPath& entry) {
    return entry.path == path ||
           (entry.kind == ManualDeletedPathKind::Directory && path_lies_under(path, entry.path));
  });
}

// The library root folder of an asset: its path without the relative path, when the
// path ends with a separator followed by that relative path.
std::optional<std::string> library_root_folder(const std::string& path, const std::optional<std::string>& relative) {
  // Example: "D:\Music\Rock\a.mp3" with relative path "Rock/a.mp3" ends with "/Rock/a.mp3" once
  // slashed, so 19 - 10 - 1 = 8 bytes remain, "D:\Music".
  if (!relative) return std::nullopt;
  std::string rel(text::trim_unicode_white_space(*relative));
  while (!rel.empty() && (rel.front() == '/' || rel.front() == '\\')) rel.erase(rel.begin());
  while (!rel.empty() && (rel.back() == '/' || rel.back() == '\\')) rel.pop_back();
  // Requires at least one byte of root before the separator, which also keeps the unsigned
  // subtraction at the end from wrapping around.
  if (rel.empty() || path.size() <= rel.size() + 1) return std::nullopt;
  // Only a copy is slashed. Each replacement swaps one byte for one byte, so lengths measured on
  // the copy cut the original path correctly and the result keeps its own separators.
  std::string slashed = path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (!slashed.ends_with("/" + rel)) return std::nullopt;
  return path.substr(0, path.size() - rel.size() - 1);
}

// The deepest folder of `folders` whose range holds `path`.
std::optional<std::string> deepest_containing_folder(const std::string& path, const std::vector<FolderPathRange>& folders) {
  const FolderPathRange* best = nullptr;
  for (const auto& range : folders) {
    // An empty folder is skipped because its range would take in every absolute path.
    if (range.folder.empty() || !path_in_folder_range(path, range)) continue;
    // Folders that hold the same path are nested in each other, so the longest text is the deepest
    // one. For /m/a/x.mp3 the folder /m/a wins over /m.
    if (!best || range.folder.size() > best->folder.size()) best = &range;
  }
  if (!best) return std::nullopt;
  return best->folder;
}

// Reads the folders whatever their status, since a disabled folder or one in error still tells
// where an asset's storage is mounted. The ranges are built once and then reused for each expired
// asset.
Result<std::vector<FolderPathRange>> all_watched_folder_ranges(const Connection& conn) {
  auto stmt = conn.prepare("SELECT path FROM watched_folders");
  if (!stmt) return err(stmt.error());
  std::vector<FolderPathRange> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return err(row.error());
    if (!*row) break;
    out.push_back(folder_path_range(stmt->column_text(0)));
  }
  return out;
}

}  // namespace

uint64_t watched_soft_delete_hard_limit() {
  const char* raw = std::getenv("QUILLMAR_WATCH_SOFT_DELETE_LIMIT");
  if (!raw) return DEFAULT_WATCH_SOFT_DELETE_LIMIT;
  std::string_view text = text::trim_unicode_white_space(raw);
  // std::from_chars accepts no leading "+", so one is taken off here. A second sign, as in "+-5",
  // fails the digit test that follows.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return DEFAULT_WATCH_SOFT_DELETE_LIMIT;
  }
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the uint64_t range and gives
  // the default. Zero gives the default too, as it would otherwise refuse every deletion.
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return DEFAULT_WATCH_SOFT_DELETE_LIMIT;
  return value;
}

// Chooses one anchor folder, from the most to the least reliable hint, and tests only that. The
// asset's own file plays no part, because it is expected to be gone.
bool asset_root_reachable_on_disk(const WatchedSoftDeletedAsset& asset) {
  std::string anchor;
  if (asset.watch_root && !asset.watch_root->empty()) {
    anchor = *asset.watch_root;
  } else if (auto root = library_root_folder(asset.path, asset.relative_path)) {
    anchor = *root;
  } else {
    anchor = parent_directory_path(asset.path);
  }
  // Without an anchor nothing can be tested, so the answer is false and the purge keeps the row.
  if (anchor.empty()) return false;
  std::error_code ec;
  // The error_code overloads turn a failing disk into "not reachable" instead of an exception that
  // would leave the purge midway.
  if (!fs::is_directory(fs::path(anchor), ec) || ec) return false;
  fs::directory_iterator entries(fs::path(anchor), ec);
  // An iterator equal to the end iterator means an empty folder, which is what a bare mount point
  // looks like.
  return !ec && entries != fs::directory_iterator();
}

// Collects the expired rows first, then judges and deletes them one by one. It opens no
// transaction, so a failure partway leaves it to the caller to decide what becomes of the rows
// already deleted.
Result<uint64_t> purge_expired_watched_soft_deleted_assets(const Connection& conn,
                                                           const AssetRootReachable& reachable) {
  auto fail = [](const std::string& cause) { return err("failed to purge expired watched asset deletions: " + cause); };
  const std::string age = minutes_ago(WATCHED_SOFT_DELETE_PURGE_MINUTES);

  auto select = conn.prepare(
      "SELECT id, path, root_uuid, relative_path FROM assets WHERE deleted_at IS NOT NULL "
      "AND deletion_source = ?1 AND deleted_at < datetime('now', ?2) ORDER BY path");
  if (!select) return fail(select.error());
  if (auto bound = select->bind_all(FOLDER_WATCH_DELETION_SOURCE, age); !bound) return fail(bound.error());
  std::vector<WatchedSoftDeletedAsset> expired;
  while (true) {
    auto row = select->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    expired.push_back({select->column_text(0), select->column_text(1), select->column_optional_text(2),
                       select->column_optional_text(3), std::nullopt});
  }
  // The common case ends here, before the watched folders are read or any disk is touched.
  if (expired.empty()) return uint64_t{0};

  auto folders = all_watched_folder_ranges(conn);
  if (!folders) return fail(folders.error());
  // Repeats the conditions of the SELECT, so the id alone is not enough to delete: a row that is
  // live or carries another deletion source stays.
  auto remove = conn.prepare(
      "DELETE FROM assets WHERE id = ?1 AND deleted_at IS NOT NULL AND deletion_source = ?2 "
      "AND deleted_at < datetime('now', ?3)");
  if (!remove) return fail(remove.error());

  uint64_t deleted = 0;
  uint64_t kept = 0;
  for (auto& asset : expired) {
    asset.watch_root = deepest_containing_folder(asset.path, *folders);
    // An empty std::function tests as false, which selects the disk check. Kept rows remain
    // expired and are judged again by the next purge.
    if (!(reachable ? reachable(asset) : asset_root_reachable_on_disk(asset))) {
      ++kept;
      continue;
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before each bind.
    remove->reset();
    Result<void> done = remove->bind_all(asset.id, FOLDER_WATCH_DELETION_SOURCE, age);
    if (done) done = remove->run();
    if (!done) return fail(done.error());
    // changes() speaks only of the latest write, so it is read right after each DELETE; it adds 0
    // when the row no longer met the conditions.
    deleted += static_cast<uint64_t>(conn.changes());
  }
  if (kept > 0) {
    write_stderr(
        fmt::format("[Quillmar][folder-watch] kept expired soft deletions on unreachable storage count={}", kept));
  }
  return deleted;
}

// Works in a fixed order inside one transaction: purge, collect candidates, check the limit, mark
// the rows, lower the folder counts, commit. The limit must be checked before the first row is
// marked, since a refusal also commits.
Result<uint64_t> soft_delete_assets_under_path_on_conn(const Connection& conn, std::string_view path,
                                                       const AssetRootReachable& reachable,
                                                       folder_watch::DeleteGuard guard) {
  const std::string folder = normalize_watch_path(path);
  // Blank and "/" normalise to nothing, whose range would be every absolute path.
  if (folder.empty()) return uint64_t{0};

  auto tx = Transaction::begin(conn);
  if (!tx) return err("failed to begin watched asset delete transaction: " + tx.error());
  if (auto purged = purge_expired_watched_soft_deleted_assets(conn, reachable); !purged) return err(purged.error());

  // For a confirmed delete the limit is the largest value that still leaves room for the "+ 1"
  // below in an int64_t.
  const uint64_t limit = guard == folder_watch::DeleteGuard::UserConfirmed
                             ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - 1)
                             : watched_soft_delete_hard_limit();
  // Fetches one row more than the limit, enough to prove an excess without reading the rest: a
  // limit of 10000 asks for 10001 rows. The min() keeps a huge limit from the environment within
  // the signed range that SQL takes.
  const int64_t fetch = static_cast<int64_t>(std::min<uint64_t>(limit, std::numeric_limits<int64_t>::max() - 1)) + 1;
  const FolderPathRange range = folder_path_range(folder);
  auto select = conn.prepare(fmt::format(
      "SELECT id, path FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder' AND {} LIMIT ?6",
      folder_path_range_condition("path", 1)));
  if (!select) return err("failed to prepare watched delete candidates: " + select.error());
  if (auto bound = select->bind_all(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                                    range.backslash_high, fetch);
      !bound) {
    return err("failed to query watched delete candidates: " + bound.error());
  }
  std::vector<std::pair<std::string, std::string>> candidates;  // id, path
  while (true) {
    auto row = select->step();
    if (!row) return err("failed to read watched delete candidate: " + row.error());
    if (!*row) break;
    candidates.emplace_back(select->column_text(0), select->column_text(1));
  }
  // Lets go of the finished SELECT before the writes and the commit that follow.
  select = Statement();

  if (candidates.size() > limit) {
    const std::string refusal = fmt::format("候选删除超过 {} 条,已拒绝执行。请检查监听根是否仍可达。", limit);
    if (auto marked = mark_containing_watched_folders_error(conn, folder, refusal); !marked) {
      return err("failed to record folder watch delete limit error: " + marked.error());
    }
    // Commits although the call is about to return an error: the 'error' status on the folders has
    // to outlast this transaction, and the purge is kept with it.
    if (auto committed = tx->commit(); !committed) {
      return err("failed to commit folder watch delete limit error: " + committed.error());
    }
    // The text gives the limit and not a total, because reading stopped at limit + 1 rows.
    return err(fmt::format("soft delete batch too large path={} count>{}", folder, limit));
  }
  if (candidates.empty()) {
    if (auto committed = tx->commit(); !committed) {
      return err("failed to commit empty watched asset delete transaction: " + committed.error());
    }
    return uint64_t{0};
  }
  if (candidates.size() > WATCH_SOFT_DELETE_WARNING_THRESHOLD) {
    write_stderr(
        fmt::format("[Quillmar][folder-watch][warn] large soft delete path={} count={}", folder, candidates.size()));
  }

  // One placeholder for each candidate, so three ids give "?, ?, ?" and a single UPDATE marks them
  // together with the same statement time.
  std::string placeholders;
  for (size_t i = 0; i < candidates.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
  auto mark = conn.prepare(fmt::format(
      "UPDATE assets SET deleted_at = COALESCE(deleted_at, datetime('now')), deletion_source = '{}', "
      "updated_at = datetime('now') WHERE deleted_at IS NULL AND id IN ({})",
      FOLDER_WATCH_DELETION_SOURCE, placeholders));
  // Carries the first failure through preparing, binding and running: once it holds an error the
  // later steps are skipped and one check reports it.
  Result<void> marked = mark ? ok() : err(mark.error());
  for (size_t i = 0; marked && i < candidates.size(); ++i) {
    // SQLite numbers parameters from 1, hence i + 1.
    marked = mark->bind(static_cast<int>(i + 1), candidates[i].first);
  }
  if (marked) marked = mark->run();
  if (!marked) return err("failed to mark missing watched assets: " + marked.error());
  // Has to be read before the folder counts are adjusted, because those writes would replace the
  // number.
  const auto count = static_cast<uint64_t>(conn.changes());

  // Lowers the count by one per asset, so two files of the same folder lower it twice. A failure
  // returns before the commit, as marks and counts must not be stored without each other.
  for (const auto& candidate : candidates) {
    if (auto adjusted = adjust_asset_directory_count(conn, parent_directory_path(candidate.second), -1); !adjusted) {
      return err(adjusted.error());
    }
  }
  if (auto committed = tx->commit(); !committed) {
    return err("failed to commit watched asset delete transaction: " + committed.error());
  }
  return count;
}

// Uses the same row filter as the soft delete, without a limit, so it tells how many assets such a
// delete would concern.
Result<uint64_t> count_visible_assets_under_path(const AppDb& db, std::string_view path) {
  const std::string folder = normalize_watch_path(path);
  if (folder.empty()) return uint64_t{0};
  return db.with_connection([&](const Connection& conn) -> Result<uint64_t> {
    const FolderPathRange range = folder_path_range(folder);
    auto count = conn.prepare(fmt::format(
        "SELECT COUNT(*) FROM assets WHERE deleted_at IS NULL AND parse_status != 'placeholder' AND {}",
        folder_path_range_condition("path", 1)));
    if (!count) return err("failed to prepare visible asset count: " + count.error());
    if (auto bound = count->bind_all(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                                     range.backslash_high);
        !bound) {
      return err("failed to count visible assets: " + bound.error());
    }
    auto row = count->step();
    if (!row) return err("failed to count visible assets: " + row.error());
    return static_cast<uint64_t>(*row ? count->column_i64(0) : 0);
  });
}

Result<SoftDeleteForDatabaseResult> soft_delete_assets_under_path_for_database(const AppDb& db,
                                                                               const fs::path& database_path,
                                                                               std::string_view path,
                                                                               const AssetRootReachable& reachable,
                                                                               folder_watch::DeleteGuard guard) {
  // The database lock is held throughout; switching the open file needs that lock too,
  // so the file cannot change between the path check and the write.
  auto result = db.with_connection([&](const Connection& conn) -> Result<SoftDeleteForDatabaseResult> {
    auto current = db.current_path();
    // A different open database is not an error: the result has written = false and nothing was
    // touched. The caller can tell this from written = true with a count of 0, which means that no
    // asset matched.
    if (current != database_path) return SoftDeleteForDatabaseResult{false, 0};
    auto count = soft_delete_assets_under_path_on_conn(conn, path, reachable, guard);
    if (!count) {
      // Best effort: the folder shows the failure; the soft delete's error is what counts.
      (void)mark_containing_watched_folders_error(conn, path, count.error());
      return err(count.error());
    }
    return SoftDeleteForDatabaseResult{true, *count};
  });
  // Runs after the connection callback has returned, so the index is dropped only once the rows
  // are committed. A count of 0 leaves it as it is.
  if (result && result->count > 0) {
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm("soft_delete_assets_under_path");
  }
  return result;
}

Result<std::vector<std::string>> recent_watched_soft_deleted_candidates(const AppDb& db,
                                                                        const std::optional<std::string>& scope,
                                                                        int64_t window_minutes,
                                                                        const AssetRootReachable& reachable) {
  // A window of 0 or less becomes 1 minute, and 5000 becomes 1440; older rows are due for the
  // purge anyway.
  const int64_t window = std::clamp<int64_t>(window_minutes, 1, WATCHED_RESTORE_WINDOW_MAX_MINUTES);
  auto enabled = list_enabled_watched_folders(db);
  if (!enabled) return err(enabled.error());
  const std::vector<std::string> roots = unique_watch_paths(*enabled);

  const std::string scope_path = scope ? normalize_watch_path(*scope) : std::string();
  // Intersects the scope with each enabled root. For the root /m, scope /m/a gives /m/a; for the
  // root /m/a, scope /m gives /m/a; scope /x gives nothing. A blank scope keeps the roots. The set
  // folds equal results, as when two nested roots both hold the scope.
  std::set<std::string> narrowed;
  for (const auto& root : roots) {
    if (scope_path.empty()) {
      narrowed.insert(root);
    } else if (root == scope_path || path_lies_under(scope_path, root)) {
      narrowed.insert(scope_path);
    } else if (path_lies_under(root, scope_path)) {
      narrowed.insert(root);
    }
  }
  // Nothing watched lies in the scope, so neither the purge nor a query runs.
  if (narrowed.empty()) return std::vector<std::string>{};

  return db.with_connection([&](const Connection& conn) -> Result<std::vector<std::string>> {
    auto tx = Transaction::begin(conn);
    if (!tx) return err("failed to begin watched asset restore transaction: " + tx.error());
    if (auto purged = purge_expired_watched_soft_deleted_assets(conn, reachable); !purged) return err(purged.error());
    auto manual = list_manual_deleted_paths(conn);
    if (!manual) return err(manual.error());

    const std::string age = minutes_ago(window);
    // The range condition takes ?1 to ?5, so the age is ?6 and the source ?7, in the bind order
    // used below.
    const std::string sql = fmt::format(
        "SELECT path FROM assets WHERE deleted_at IS NOT NULL AND deletion_source = ?7 "
        "AND deleted_at >= datetime('now', ?6) AND parse_status != 'placeholder' AND {}",
        folder_path_range_condition("path", 1));
    // A set, because nested roots such as /m and /m/a find the same asset twice; it also gives the
    // result its order by path.
    std::set<std::string> found;
    for (const auto& root : narrowed) {
      const FolderPathRange range = folder_path_range(normalize_watch_path(root));
      auto stmt = conn.prepare(sql);
      if (!stmt) return err("failed to prepare watched soft-delete query: " + stmt.error());
      if (auto bound = stmt->bind_all(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                                      range.backslash_high, age, FOLDER_WATCH_DELETION_SOURCE);
          !bound) {
        return err("failed to query watched soft-deleted assets: " + bound.error());
      }
      while (true) {
        auto row = stmt->step();
        if (!row) return err("failed to read watched soft-deleted assets: " + row.error());
        if (!*row) break;
        std::string candidate = stmt->column_text(0);
        if (!covered_by_manual_deletion(candidate, *manual)) found.insert(std::move(candidate));
      }
    }
    // The commit is for the purge; the search itself writes nothing.
    if (auto committed = tx->commit(); !committed) {
      return err("failed to commit watched asset restore candidate transaction: " + committed.error());
    }
    return std::vector<std::string>(found.begin(), found.end());
  });
}

// Takes the paths as given and does not look at the disk, so callers must have checked that the
// files exist.
Result<uint64_t> restore_recent_watched_soft_deleted_candidates(const AppDb& db,
                                                                const std::vector<std::string>& paths) {
  if (paths.empty()) return uint64_t{0};
  auto restored = db.with_connection([&](const Connection& conn) -> Result<uint64_t> {
    auto tx = Transaction::begin(conn);
    if (!tx) return err("failed to begin watched asset restore transaction: " + tx.error());
    auto stmt = conn.prepare(
        "UPDATE assets SET deleted_at = NULL, deletion_source = NULL, updated_at = datetime('now') "
        "WHERE path = ?1 AND deleted_at IS NOT NULL AND deletion_source = ?2");
    if (!stmt) return err("failed to restore watched asset: " + stmt.error());
    uint64_t total = 0;
    // Gathers the increases by parent folder, so ten files restored in one folder cost a single
    // count update of +10.
    std::map<std::string, int64_t> deltas;
    for (const auto& path : paths) {
      stmt->reset();
      Result<void> done = stmt->bind_all(path, FOLDER_WATCH_DELETION_SOURCE);
      if (done) done = stmt->run();
      if (!done) return err("failed to restore watched asset: " + done.error());
      const int64_t changed = conn.changes();
      // A path listed twice changes a row only the first time, since deleted_at is NULL by the
      // second, so it is counted once. Rows that do not qualify change nothing and raise no count.
      if (changed > 0) {
        total += static_cast<uint64_t>(changed);
        deltas[parent_directory_path(path)] += 1;
      }
    }
    for (const auto& [folder, delta] : deltas) {
      if (auto adjusted = adjust_asset_directory_count(conn, folder, delta); !adjusted) return err(adjusted.error());
    }
    if (auto committed = tx->commit(); !committed) {
      return err("failed to commit watched asset restore transaction: " + committed.error());
    }
    return total;
  });
  if (restored && *restored > 0) {
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm("restore_recent_watched_soft_deleted_assets");
  }
  return restored;
}

Result<fs::path> stored_asset_location(const std::string& stored_path) { return fs::path(stored_path); }

// Runs in three steps: find candidates, look at the disk, restore. The disk is checked between the
// two transactions, so slow storage does not hold one open. A row altered meanwhile is left alone,
// because the restore tests the deletion state again.
Result<uint64_t> restore_recent_watched_soft_deleted_assets_with_resolver(const AppDb& db,
                                                                          const AssetLocationResolver& resolve,
                                                                          const std::optional<std::string>& scope,
                                                                          int64_t window_minutes,
                                                                          const AssetRootReachable& reachable) {
  auto candidates = recent_watched_soft_deleted_candidates(db, scope, window_minutes, reachable);
  if (!candidates) return err(candidates.error());
  std::vector<std::string> present;
  for (const auto& candidate : *candidates) {
    // The resolved location serves only the check on disk; the restore looks rows up by the stored
    // path, so that is what gets collected.
    auto location = resolve ? resolve(candidate) : stored_asset_location(candidate);
    if (!location) {
      write_stderr(
          fmt::format("[Quillmar][folder-watch] skipped restore path={} reason={}", candidate, location.error()));
      continue;
    }
    std::error_code ec;
    // A directory now standing at the path does not bring the asset back, and a failed check
    // counts as missing. The row stays marked, so a later call within the window can still restore
    // it.
    if (!fs::is_regular_file(*location, ec) || ec) continue;
    present.push_back(candidate);
  }
  return restore_recent_watched_soft_deleted_candidates(db, present);
}

}  // namespace quillmar::db
