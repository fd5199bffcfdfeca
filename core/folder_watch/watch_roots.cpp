#include "core/folder_watch/watch_roots.h"

#include <sys/stat.h>

#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/watch_manager.h"
#include "core/portable_paths/portable_paths.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/network_filesystem.h"
#include "core/runtime/watch_paths.h"
#include "platform/volumes.h"

namespace quillmar::folder_watch {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kRootStatusThrottle{5};

// The named components of a path: no empty ones (repeated or trailing separators), no ".".
std::vector<std::string> components_of(const fs::path& path) {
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
  if (root.size() > path.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (root[i] != path[i]) return std::nullopt;
  }
  return root.size();
}

fs::path join_rest(fs::path base, const std::vector<std::string>& parts, std::size_t from) {
  for (std::size_t i = from; i < parts.size(); ++i) base /= parts[i];
  return base;
}

// The mount is there now: listed, on its own device, or carrying the volume marker.
bool mount_present(const fs::path& mount, const std::optional<std::vector<platform::MountEntry>>& mounts) {
  if (mounts) {
    for (const auto& entry : *mounts) {
      if (db::same_database_path(entry.mount_point, mount)) return true;
    }
  }
  struct stat self {};
  struct stat parent {};
  if (::stat(mount.c_str(), &self) == 0 && ::stat(mount.parent_path().c_str(), &parent) == 0 &&
      S_ISDIR(self.st_mode) && self.st_dev != parent.st_dev) {
    return true;
  }
  std::error_code ec;
  return fs::exists(mount / std::string(portable_paths::VOLUME_MARKER_FILE_NAME), ec);
}

}  // namespace

std::string normalize_path(const fs::path& path) {
  std::string text = utf8::to_valid(path.native());
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

bool path_is_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool physical_path_is_same_or_below(const fs::path& path, const fs::path& base) {
  return prefix_length(components_of(base), components_of(path)).has_value();
}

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

std::optional<fs::path> physical_watch_path_for_stable(const std::vector<ResolvedWatchRoot>& roots,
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
  if (best == nullptr) return std::nullopt;
  return join_rest(best->physical_path, parts, best_length);
}

std::optional<std::string> stable_watch_path_for_physical(const std::vector<ResolvedWatchRoot>& roots,
                                                          const fs::path& physical_path) {
  const ResolvedWatchRoot* root = containing_watch_root(roots, physical_path);
  if (root == nullptr) return std::nullopt;
  const auto parts = components_of(physical_path);
  const std::size_t skip = components_of(root->physical_path).size();
  return normalize_path(join_rest(fs::path(root->stable_path), parts, skip));
}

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

bool WatchRootMounts::reachable(const std::string& stable_path, const fs::path& physical_path) {
  if (!path_is_directory(physical_path)) return false;
  const auto mounts = platform::current_mount_table();
  std::lock_guard lock(mutex_);
  if (auto known = mounts_.find(stable_path); known != mounts_.end() && !mount_present(known->second, mounts)) {
    return false;
  }
  // Remember the mount the root lies on while it is there, so that a later empty mount
  // point is not taken for the drive.
  if (mounts) {
    auto holding = mount_point_holding(physical_path, *mounts);
    if (holding && !holding->relative_path().empty()) {
      mounts_[stable_path] = *holding;
    }
  }
  return true;
}

std::optional<fs::path> WatchRootMounts::remembered_mount(const std::string& stable_path) const {
  std::lock_guard lock(mutex_);
  auto found = mounts_.find(stable_path);
  if (found == mounts_.end()) return std::nullopt;
  return found->second;
}

bool watch_root_reachable(const app_runtime::AppHandle& app, const std::string& stable_path,
                          const fs::path& physical_path) {
  if (auto manager = app.try_state<FolderWatchManager>()) return manager->root_mounts().reachable(stable_path, physical_path);
  return path_is_directory(physical_path);
}

WatchRootResolution resolve_watch_roots(const app_runtime::AppHandle& app, const db::AppDb& db,
                                        std::vector<db::WatchedFolderRecord> records) {
  WatchRootResolution result;
  std::set<std::string> seen;
  auto resolver = app.try_state<portable_paths::PortablePathResolver>();
  for (auto& record : records) {
    std::string stable = db::normalize_watch_path(record.path);
    if (stable.empty() || !seen.insert(stable).second) continue;
    const std::string path_hash = diagnostic_log_commands::hash_sensitive_value(stable);

    fs::path physical(stable);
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
