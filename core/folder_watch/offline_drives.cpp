/*
 * Works out which mounts under the enabled watched folders are absent and puts that into the forms
 * its callers need: a plain set, status entries with sound counts, and a playback refusal text.
 * The manager's root mounts judge absence; the code here supplies the folders' stable paths and
 * translates the answers. For the status, each absent mount is mapped through the judged roots to
 * stored path prefixes, and the visible assets under those are counted. The refusal text is built
 * and taken apart with one shared template.
 */
#include "core/folder_watch/offline_drives.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/db/app_db.h"
#include "core/db/path_ranges.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watch_roots.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/watch_paths.h"

namespace quillmar::folder_watch {
namespace fs = std::filesystem;

namespace {

// Must match the spelling in the refusal template, which has to contain it: the parser splits the
// template at this point.
constexpr std::string_view kPlaceholder = "{}";

// Normalizes the paths, drops empty ones and keeps the first of any duplicates, in record order,
// so that no folder is judged twice.
std::vector<std::string> stable_paths_of(const std::vector<db::WatchedFolderRecord>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) {
    std::string stable = db::normalize_watch_path(record.path);
    if (!stable.empty() && std::find(out.begin(), out.end(), stable) == out.end()) out.push_back(std::move(stable));
  }
  return out;
}

// Where the sounds of `root` that lie on `mount_point` are stored: below the mount inside
// the root, or the whole root when the mount holds it.
std::string stored_prefix_on(const ResolvedWatchRoot& root, const fs::path& mount_point) {
  // Example: a root stored as /music lies on disk at /data/music. A mount at /data/music/usb is
  // inside it and gives the stored path of that subfolder; a mount at /data holds the root and
  // gives /music.
  if (physical_path_is_same_or_below(mount_point, root.physical_path)) {
    if (auto stable = stable_watch_path_for_physical({root}, mount_point)) return *stable;
  }
  // Also the fallback when the mount lies inside the root but has no stable path.
  return root.stable_path;
}

}  // namespace

std::string drive_offline_refusal(const fs::path& mount_point) {
  return fmt::format(fmt::runtime(DRIVE_OFFLINE_PLAY_REFUSAL), normalize_path(mount_point));
}

// The inverse of drive_offline_refusal; it returns the normalized path text that was put in, or
// nothing for any other error.
std::optional<std::string> offline_drive_in_refusal(std::string_view error) {
  // Example with a template "A {} B": the head is "A " and the tail " B", so "A /mnt/x B" yields
  // the six characters "/mnt/x".
  const std::size_t at = DRIVE_OFFLINE_PLAY_REFUSAL.find(kPlaceholder);
  const std::string_view head = DRIVE_OFFLINE_PLAY_REFUSAL.substr(0, at);
  const std::string_view tail = DRIVE_OFFLINE_PLAY_REFUSAL.substr(at + kPlaceholder.size());
  // The strict size test demands at least one character between head and tail, which rules out an
  // empty path and keeps the two from overlapping in a short text.
  if (error.size() <= head.size() + tail.size() || !error.starts_with(head) || !error.ends_with(tail)) {
    return std::nullopt;
  }
  return std::string(error.substr(head.size(), error.size() - head.size() - tail.size()));
}

// Gives one root per enabled folder, in record order. A folder that is not among the resolved
// roots still gets an entry, with its physical path derived here; resolved roots without an
// enabled record are left out.
std::vector<ResolvedWatchRoot> judged_watch_roots(const std::vector<ResolvedWatchRoot>& resolved,
                                                  const std::vector<db::WatchedFolderRecord>& records) {
  std::vector<ResolvedWatchRoot> judged;
  for (const auto& stable : stable_paths_of(records)) {
    auto found = std::find_if(resolved.begin(), resolved.end(),
                              [&](const ResolvedWatchRoot& root) { return root.stable_path == stable; });
    if (found != resolved.end()) {
      judged.push_back(*found);
    } else {
      fs::path physical = link_target_of_root(fs::path(stable));
      judged.push_back({stable, std::move(physical)});
    }
  }
  return judged;
}

std::set<fs::path> offline_watch_mounts(const db::AppDb& db, FolderWatchManager& manager) {
  std::set<fs::path> out;
  auto records = db::list_enabled_watched_folder_records(db);
  // A failed read looks the same to the caller as no drive being away.
  if (!records) return out;
  for (auto& [mount_point, folders] : manager.root_mounts().absent_mounts(db, stable_paths_of(*records))) {
    out.insert(std::move(mount_point));
  }
  return out;
}

Result<std::vector<OfflineMountDto>> offline_mounts_for_status(const db::AppDb& db, FolderWatchManager& manager) {
  auto records = db::list_enabled_watched_folder_records(db);
  if (!records) return err(records.error());
  const std::vector<ResolvedWatchRoot> judged = judged_watch_roots(manager.view().roots, *records);
  std::vector<std::pair<fs::path, std::vector<std::string>>> absent;
  // The callback keeps the folders of each mount in `absent` and returns only the mount points, so
  // the times in `since` and the entries built below come from one look.
  const OfflineSinceRecord since = manager.root_mounts().note_absent_seen(db, [&] {
    absent = manager.root_mounts().absent_mounts(db, stable_paths_of(*records));
    std::set<fs::path> away;
    for (const auto& [mount_point, folders] : absent) away.insert(mount_point);
    return away;
  });

  std::vector<OfflineMountDto> out;
  for (const auto& [mount_point, folders] : absent) {
    OfflineMountDto dto;
    dto.path = normalize_path(mount_point);
    dto.watched_folders = folders;
    // A mount without a recorded time is still listed, just without `offline_since`.
    if (auto known = since.find(mount_point); known != since.end()) dto.offline_since = known->second;
    std::vector<std::string> prefixes;
    for (const auto& folder : folders) {
      auto root = std::find_if(judged.begin(), judged.end(),
                               [&](const ResolvedWatchRoot& candidate) { return candidate.stable_path == folder; });
      if (root == judged.end()) continue;
      std::string prefix = stored_prefix_on(*root, mount_point);
      // Nested watched folders can lead to the same prefix: /a and /a/b both reach a mount at
      // /a/b/usb, whose sounds must count once.
      if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end()) prefixes.push_back(std::move(prefix));
    }
    for (const auto& prefix : prefixes) {
      auto count = count_visible_assets_under(db, prefix);
      // One failed count fails the whole status instead of showing a total that is too low.
      if (!count) return err(count.error());
      dto.sound_count += *count;
    }
    out.push_back(std::move(dto));
  }
  return out;
}

// INDEXED BY makes SQLite refuse to prepare the statement when that index is missing or cannot
// serve the query, so the index and these conditions have to change together.
Result<std::uint64_t> count_visible_assets_under(const db::AppDb& db, std::string_view folder) {
  const db::FolderPathRange range = db::folder_path_range(folder);
  const std::string sql =
      "SELECT COUNT(*) FROM assets INDEXED BY idx_assets_visible_path_prefix "
      "WHERE deleted_at IS NULL AND parse_status != 'placeholder' AND " +
      db::folder_path_range_condition("path", 1);
  return db.with_read_connection("offline_drive_sound_count", [&](const db::Connection& conn) -> Result<std::uint64_t> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return err("failed to prepare the offline drive sound count: " + stmt.error());
    // The bind order has to follow the placeholders of the range condition, numbered from 1: the
    // folder itself, then the bounds for each of the two separators.
    if (auto bound = stmt->bind_all(range.folder, range.slash_low, range.slash_high, range.backslash_low,
                                    range.backslash_high);
        !bound) {
      return err("failed to count the sounds of an offline drive: " + bound.error());
    }
    auto row = stmt->step();
    if (!row) return err("failed to count the sounds of an offline drive: " + row.error());
    if (!*row) return std::uint64_t{0};
    const std::int64_t count = stmt->column_i64(0);
    return count < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(count);
  });
}

std::optional<fs::path> offline_drive_holding(const app_runtime::AppHandle& app, const fs::path& physical_path) {
  auto manager = app.try_state<FolderWatchManager>();
  auto db = app.try_state<db::AppDb>();
  // Nothing is also the answer while the manager or the database is not registered, so callers
  // cannot tell that from a path on a present drive.
  if (!manager || !db) return std::nullopt;
  return manager->root_mounts().offline_mount(*db, physical_path);
}

}  // namespace quillmar::folder_watch
