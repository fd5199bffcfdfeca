/*
 * Decides which watched folders can be watched now and translates between a folder's stable path
 * and the physical path it resolves to. Path matching compares whole components and never reads
 * the disk. WatchRootMounts remembers which mounts each root depended on while it was present, so
 * that a directory left behind by an absent drive does not count as the folder itself. Its record
 * is loaded per library on first use and written back when it grows. mutex_ guards the memory and
 * is released before the database is written; store_mutex_ is taken before mutex_ and keeps the
 * writes in order.
 */
#include "core/folder_watch/watch_roots.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/root_mounts.h"
#include "core/folder_watch/watch_manager.h"
#include "core/portable_paths/portable_paths.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/network_filesystem.h"
#include "core/runtime/watch_paths.h"
#include "platform/volumes.h"

namespace quillmar::folder_watch {
namespace fs = std::filesystem;
using log::write_stderr;

namespace {

// Shared by both reports of an unavailable root in resolve_watch_roots; the report of a reachable
// root passes no interval.
constexpr std::chrono::seconds kRootStatusThrottle{5};

// The named components of a path: no empty ones (repeated or trailing separators), no ".".
std::vector<std::string> components_of(const fs::path& path) {
  // "/mnt//d/./a/" gives "/", "mnt", "d", "a". The leading "/" counts as a component, so an
  // absolute path never matches a relative one. ".." is kept as it stands, because nothing is
  // resolved on disk.
  std::vector<std::string> out;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out.push_back(part.native());
  }
  return out;
}

// How many leading components of `path` the prefix `root` covers; nothing when it is not
// a prefix by whole components.
std::optional<std::size_t> prefix_length(const std::vector<std::string>& root, const std::vector<std::string>& path) {
  // "/a/b" covers 3 components of "/a/b/c", but is no prefix of "/a/bc", which a plain text
  // comparison would accept. An empty root is a prefix of everything, with length 0.
  if (root.size() > path.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (root[i] != path[i]) return std::nullopt;
  }
  return root.size();
}

// `from` must lie past a leading "/", since appending an absolute component with /= replaces the
// base. With `from` at the end, the base comes back unchanged and without a trailing separator.
fs::path join_rest(fs::path base, const std::vector<std::string>& parts, std::size_t from) {
  for (std::size_t i = from; i < parts.size(); ++i) base /= parts[i];
  return base;
}

}  // namespace

// Only the last component decides: a plain folder below a linked parent keeps its path. For a
// link, canonical resolves the whole path. A link whose target is missing comes back unchanged, so
// the later checks judge the link's own path.
fs::path link_target_of_root(const fs::path& physical_path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(physical_path, ec)) || ec) return physical_path;
  fs::path target = fs::canonical(physical_path, ec);
  return ec ? physical_path : target;
}

// The bare root "/" ends up as empty text, because its only character is a separator.
std::string normalize_path(const fs::path& path) {
  std::string text = utf8::to_valid(path.native());
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

// Follows links; an error, such as a missing path or a refused access, counts as no directory.
bool path_is_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The path comes first here and the base second, the reverse of prefix_length.
bool physical_path_is_same_or_below(const fs::path& path, const fs::path& base) {
  return prefix_length(components_of(base), components_of(path)).has_value();
}

// The deepest root wins: with "/m" and "/m/a", the path "/m/a/x" matches 2 and 3 components and
// belongs to "/m/a". Of two roots with the same path, the later in the list is taken. The pointer
// leads into `roots` and is valid only while that vector is unchanged.
const ResolvedWatchRoot* containing_watch_root(const std::vector<ResolvedWatchRoot>& roots,
                                               const fs::path& physical_path) {
  const auto parts = components_of(physical_path);
  const ResolvedWatchRoot* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& root : roots) {
    auto length = prefix_length(components_of(root.physical_path), parts);
    if (length && (best == nullptr || *length >= best_length)) {
      best = &root;
      best_length = *length;
    }
  }
  return best;
}

// The same choice as containing_watch_root, made on the stable paths; the two can pick different
// roots when nested roots resolve to unrelated places.
const ResolvedWatchRoot* watch_root_for_stable(const std::vector<ResolvedWatchRoot>& roots,
                                               std::string_view stable_path) {
  const auto parts = components_of(fs::path(std::string(stable_path)));
  const ResolvedWatchRoot* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& root : roots) {
    auto length = prefix_length(components_of(fs::path(root.stable_path)), parts);
    if (length && (best == nullptr || *length >= best_length)) {
      best = &root;
      best_length = *length;
    }
  }
  return best;
}

// With the root "/lib/m" at "/mnt/d/m", the stable path "/lib/m/a/b" loses its first 3 components
// and becomes "/mnt/d/m/a/b". Whether that file exists is not checked.
std::optional<fs::path> physical_watch_path_for_stable(const std::vector<ResolvedWatchRoot>& roots,
                                                       std::string_view stable_path) {
  const ResolvedWatchRoot* best = watch_root_for_stable(roots, stable_path);
  if (best == nullptr) return std::nullopt;
  const auto parts = components_of(fs::path(std::string(stable_path)));
  return join_rest(best->physical_path, parts, components_of(fs::path(best->stable_path)).size());
}

// The reverse of physical_watch_path_for_stable. When two roots share one physical folder, the
// later one in the list gives the name.
std::optional<std::string> stable_watch_path_for_physical(const std::vector<ResolvedWatchRoot>& roots,
                                                          const fs::path& physical_path) {
  const ResolvedWatchRoot* root = containing_watch_root(roots, physical_path);
  if (root == nullptr) return std::nullopt;
  const auto parts = components_of(physical_path);
  const std::size_t skip = components_of(root->physical_path).size();
  return normalize_path(join_rest(fs::path(root->stable_path), parts, skip));
}

// "/" covers any absolute path with length 1, so a deeper mount has to win: for "/mnt/d/x", the
// entry "/mnt/d" matches 3 components and is returned. An empty table or a relative path usually
// leaves nothing.
std::optional<fs::path> mount_point_holding(const fs::path& path, const std::vector<platform::MountEntry>& mounts) {
  const auto parts = components_of(path);
  std::optional<fs::path> best;
  std::size_t best_length = 0;
  for (const auto& entry : mounts) {
    auto length = prefix_length(components_of(entry.mount_point), parts);
    if (length && (!best || *length >= best_length)) {
      best = entry.mount_point;
      best_length = *length;
    }
  }
  return best;
}

// Takes mutex_ itself, so the other methods call it before they lock. The records are read with
// the mutex free, which keeps a slow database from blocking readers of the memory.
void WatchRootMounts::ensure_loaded(const db::AppDb& db) {
  const fs::path library = db.current_path();
  {
    std::lock_guard lock(mutex_);
    if (loaded_for_ && db::same_database_path(*loaded_for_, library)) return;
  }
  auto record = read_root_mounts(db);
  if (!record) {
    // Nothing remembered is then known: the roots are judged by what is seen from now on.
    write_stderr(fmt::format("[Quillmar][folder-watch] {}", record.error()));
  }
  auto since = read_offline_since(db);
  if (!since) write_stderr(fmt::format("[Quillmar][folder-watch] {}", since.error()));
  std::lock_guard lock(mutex_);
  // Another thread may have loaded the same library during the read. Replacing its record now
  // would lose mounts noted since then.
  if (loaded_for_ && db::same_database_path(*loaded_for_, library)) return;
  // Set even when a read failed: the record then starts empty and is not read again until the
  // library changes.
  loaded_for_ = library;
  mounts_ = record ? std::move(*record) : RootMountRecord{};
  offline_since_ = since ? std::move(*since) : OfflineSinceRecord{};
  returned_.clear();
}

// store_mutex_ is held from the copy to the end of the write; otherwise a thread with an older
// copy could write last and undo a newer one.
void WatchRootMounts::store(const db::AppDb& db) {
  std::lock_guard writing(store_mutex_);
  RootMountRecord snapshot;
  {
    std::lock_guard lock(mutex_);
    // The library may have changed since the caller updated the memory; the mounts of one library
    // must not land in another's database.
    if (!loaded_for_ || !db::same_database_path(*loaded_for_, db.current_path())) return;
    snapshot = mounts_;
  }
  if (auto written = write_root_mounts(db, snapshot); !written) {
    write_stderr(fmt::format("[Quillmar][folder-watch] {}", written.error()));
  }
}

bool WatchRootMounts::reachable(const db::AppDb& db, const std::string& stable_path, const fs::path& physical_path) {
  if (!path_is_directory(physical_path)) return false;
  // An existing directory is not enough: the mount point of an absent drive is still a directory,
  // just an empty one.
  if (offline_mount(db, physical_path)) return false;
  const auto table = platform::current_mount_table();
  // Without a mount table nothing new can be learned, and the directory test alone decides.
  if (!table) return true;
  // Remember what the root depends on while it is there, so that a later empty mount
  // point is not taken for the drive, now or after a restart.
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& mount_point : mounts_of_root(physical_path, *table)) {
      auto& list = mounts_[stable_path];
      // Known mounts are skipped, so repeated checks of an unchanged root write nothing to the
      // database.
      if (std::find(list.begin(), list.end(), mount_point) == list.end()) {
        list.push_back(std::move(mount_point));
        changed = true;
      }
    }
  }
  // Called after the block above has released mutex_, which store() locks again.
  if (changed) store(db);
  return true;
}

// Considers only mounts at or above the path, taken from all remembered roots and not just the one
// the path belongs to. The answer is the first absent one found, not necessarily the deepest.
std::optional<fs::path> WatchRootMounts::offline_mount(const db::AppDb& db, const fs::path& physical_path) {
  ensure_loaded(db);
  std::vector<fs::path> holding;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [root, mount_points] : mounts_) {
      for (const auto& mount_point : mount_points) {
        if (physical_path_is_same_or_below(physical_path, mount_point)) holding.push_back(mount_point);
      }
    }
  }
  // Most paths lie on no remembered mount: the table is read only for those that do (a play
  // asks this of every file).
  if (holding.empty()) return std::nullopt;
  const auto table = platform::current_mount_table();
  for (const auto& mount_point : holding) {
    if (!mount_present(mount_point, table)) return mount_point;
  }
  return std::nullopt;
}

std::vector<fs::path> WatchRootMounts::offline_mounts(const db::AppDb& db, const fs::path& physical_path) {
  const auto table = platform::current_mount_table();
  ensure_loaded(db);
  std::lock_guard lock(mutex_);
  std::vector<fs::path> out;
  for (const auto& [root, mount_points] : mounts_) {
    for (const auto& mount_point : mount_points) {
      // Looks both ways, unlike offline_mount: for the folder "/m", a remembered mount "/m/usb"
      // inside it counts as well as one at "/m" or above. Several roots may depend on one mount,
      // hence the check for duplicates.
      const bool related = physical_path_is_same_or_below(mount_point, physical_path) ||
                           physical_path_is_same_or_below(physical_path, mount_point);
      if (related && std::find(out.begin(), out.end(), mount_point) == out.end() &&
          !mount_present(mount_point, table)) {
        out.push_back(mount_point);
      }
    }
  }
  return out;
}

// Returns a copy, which the caller can use without the mutex; a root with nothing remembered gives
// an empty list.
std::vector<fs::path> WatchRootMounts::remembered_mounts(const db::AppDb& db, const std::string& stable_path) {
  ensure_loaded(db);
  std::lock_guard lock(mutex_);
  auto known = mounts_.find(stable_path);
  return known == mounts_.end() ? std::vector<fs::path>{} : known->second;
}

// Turns the record around, from mounts per root to roots per mount: if roots A and B both depend
// on "/mnt/d", the result holds one entry, "/mnt/d" with A and B. Mounts that are present are
// dropped at the end.
std::vector<std::pair<fs::path, std::vector<std::string>>> WatchRootMounts::absent_mounts(
    const db::AppDb& db, const std::vector<std::string>& stable_paths) {
  ensure_loaded(db);
  std::vector<std::pair<fs::path, std::vector<std::string>>> remembered;
  {
    std::lock_guard lock(mutex_);
    for (const auto& stable_path : stable_paths) {
      auto known = mounts_.find(stable_path);
      if (known == mounts_.end()) continue;
      for (const auto& mount_point : known->second) {
        auto seen = std::find_if(remembered.begin(), remembered.end(),
                                 [&](const auto& entry) { return entry.first == mount_point; });
        // The insertion may move the elements, so `seen` is taken anew from its result.
        if (seen == remembered.end()) seen = remembered.insert(remembered.end(), {mount_point, {}});
        if (std::find(seen->second.begin(), seen->second.end(), stable_path) == seen->second.end()) {
          seen->second.push_back(stable_path);
        }
      }
    }
  }
  if (remembered.empty()) return remembered;
  const auto table = platform::current_mount_table();
  std::erase_if(remembered, [&](const auto& entry) { return mount_present(entry.first, table); });
  return remembered;
}

OfflineSinceRecord WatchRootMounts::note_absent(const db::AppDb& db, const std::set<fs::path>& absent) {
  return note_absent_seen(db, [&] { return absent; });
}

// `look` must return the complete set of absent mounts, because a mount noted earlier and missing
// from it is taken as returned.
OfflineSinceRecord WatchRootMounts::note_absent_seen(const db::AppDb& db,
                                                     const std::function<std::set<fs::path>()>& look) {
  ensure_loaded(db);
  // One look and note at a time, so that an older record is never written after a newer one.
  std::lock_guard writing(store_mutex_);
  // Runs with store_mutex_ held and mutex_ free: `look` may call offline_mounts, but must not
  // reach store(), reachable() or another note, which lock store_mutex_ again.
  const std::set<fs::path> absent = look();
  // Stays 0 when the clock gives no time.
  std::int64_t now = 0;
  if (const auto since_epoch = clock::since_unix_epoch()) {
    now = std::chrono::duration_cast<std::chrono::seconds>(*since_epoch).count();
  }
  OfflineSinceRecord noted;
  {
    std::lock_guard lock(mutex_);
    for (const auto& mount_point : absent) {
      auto known = offline_since_.find(mount_point);
      // A mount already noted keeps its first time: noted at 1000 and still absent at 1600, it
      // stays at 1000, while a newly absent one gets 1600. A mount that came back drops out, so
      // its next absence starts a new time.
      noted[mount_point] = known != offline_since_.end() ? known->second : now;
    }
    // An unchanged record needs no write. After a change of library the times are still returned,
    // but neither kept nor written.
    if (noted == offline_since_ || !loaded_for_ || !db::same_database_path(*loaded_for_, db.current_path())) {
      return noted;
    }
    for (const auto& [mount_point, since] : offline_since_) {
      // Stays listed until forget_returned or the load of another library, even if the mount goes
      // away again meanwhile.
      if (!noted.contains(mount_point)) returned_.insert(mount_point);
    }
    offline_since_ = noted;
  }
  if (auto written = write_offline_since(db, noted); !written) {
    write_stderr(fmt::format("[Quillmar][folder-watch] {}", written.error()));
  }
  return noted;
}

std::set<fs::path> WatchRootMounts::returned_mounts() const {
  std::lock_guard lock(mutex_);
  return returned_;
}

// Takes the mounts the caller has dealt with instead of clearing the set, so one that returned in
// the meantime is kept.
void WatchRootMounts::forget_returned(const std::set<fs::path>& mounts) {
  std::lock_guard lock(mutex_);
  for (const auto& mount_point : mounts) returned_.erase(mount_point);
}

// Without a manager or a database there are no remembered mounts, and an empty mount point then
// passes as reachable.
bool watch_root_reachable(const app_runtime::AppHandle& app, const std::string& stable_path,
                          const fs::path& physical_path) {
  auto manager = app.try_state<FolderWatchManager>();
  auto db = app.try_state<db::AppDb>();
  if (manager && db) return manager->root_mounts().reachable(*db, stable_path, physical_path);
  return path_is_directory(physical_path);
}

// False also means unknown: no manager or database, unreadable records, or no root covering the
// path.
bool watched_path_offline(const app_runtime::AppHandle& app, const std::vector<ResolvedWatchRoot>& roots,
                          std::string_view stable_path) {
  auto manager = app.try_state<FolderWatchManager>();
  auto db = app.try_state<db::AppDb>();
  if (!manager || !db) return false;
  // A copy, since stored folders may be added to it below.
  std::vector<ResolvedWatchRoot> judged = roots;
  if (watch_root_for_stable(judged, stable_path) == nullptr) {
    // Its root was not resolved now (its drive may be the one away): the watched folder's
    // stored path stands for where it was.
    auto records = db::list_enabled_watched_folder_records(*db);
    if (!records) return false;
    for (const auto& record : *records) {
      std::string stored = db::normalize_watch_path(record.path);
      if (stored.empty()) continue;
      // Derived before `stored` is moved away in the next statement. A link into the absent drive
      // cannot be resolved, so its own path is judged.
      fs::path physical = link_target_of_root(fs::path(stored));
      judged.push_back({std::move(stored), std::move(physical)});
    }
  }
  auto physical = physical_watch_path_for_stable(judged, stable_path);
  return physical && manager->root_mounts().offline_mount(*db, *physical).has_value();
}

// Each distinct, non-empty stable path ends up either in `roots` or in `unavailable`; one failing
// folder does not stop the others.
WatchRootResolution resolve_watch_roots(const app_runtime::AppHandle& app, const db::AppDb& db,
                                        std::vector<db::WatchedFolderRecord> records) {
  WatchRootResolution result;
  std::set<std::string> seen;
  auto resolver = app.try_state<portable_paths::PortablePathResolver>();
  for (auto& record : records) {
    std::string stable = db::normalize_watch_path(record.path);
    // Two records that normalize to the same path count once; the first one, with its locator,
    // decides.
    if (stable.empty() || !seen.insert(stable).second) continue;
    // Events carry this hash in place of the folder's path.
    const std::string path_hash = diagnostic_log_commands::hash_sensitive_value(stable);

    fs::path physical(stable);
    // A record with a locator is found through the resolver, so its physical path can differ from
    // the stored one. A missing resolver is handled like a failed resolution: the root becomes
    // unavailable instead of falling back to the stored path.
    if (record.locator) {
      Result<fs::path> resolved =
          resolver ? resolver->resolve_library_relative_path(record.locator->root_uuid, record.locator->relative_path)
                   : Result<fs::path>(err("便携素材路径解析器未初始化"));
      if (!resolved) {
        (void)db::record_folder_watch_error(db, stable, resolved.error());
        diagnostic_log_commands::record_app_event_throttled(
            "folder-watch.root-resolve-error", "folder_watch.root_status",
            {{"path_hash", path_hash}, {"status", "unavailable"}, {"error_kind", "resolve"}}, kRootStatusThrottle);
        result.unavailable.insert(stable);
        continue;
      }
      physical = *resolved;
    }
    // A root that is a symbolic link is watched at its target (the kernel watches no
    // link); the stored path stays the one the user gave.
    physical = link_target_of_root(physical);

    // Must see the link's target, because mounts are matched against the physical path. The call
    // also remembers the mounts of a root that is present.
    if (watch_root_reachable(app, stable, physical)) {
      (void)db::mark_watched_folder_active(db, stable);
      log::record_app_event(
          "folder_watch.root_status",
          {{"path_hash", path_hash},
           {"status", "reachable"},
           {"network_filesystem", network_filesystem::path_is_network_filesystem(physical.native()) ? "true" : "false"}});
      result.roots.push_back(ResolvedWatchRoot{stable, physical});
      continue;
    }
    // A folder that is there but whose drive is not is told apart in the event log.
    const bool empty_mount_point = path_is_directory(physical);
    (void)db::record_folder_watch_error(db, stable, ROOT_UNREACHABLE_SKIPPED_RESCAN);
    // "mount_missing" means the directory exists but was still judged unreachable; "not_directory"
    // means nothing usable is at the path.
    diagnostic_log_commands::record_app_event_throttled(
        "folder-watch.root-unavailable", "folder_watch.root_status",
        {{"path_hash", path_hash},
         {"status", "unavailable"},
         {"error_kind", empty_mount_point ? "mount_missing" : "not_directory"}},
        kRootStatusThrottle);
    result.unavailable.insert(stable);
  }
  return result;
}

}  // namespace quillmar::folder_watch
