/*
 * Runs the timed loop of one watcher generation and the two decisions it rests on: which roots to
 * reconcile now, and whether something that was away has returned. Each pass waits on the stop
 * channel, resolves the roots afresh, compares them with what the last pass remembered,
 * reconciles, and then either loops or asks for a rebuild and ends. The memory between passes is
 * local to the worker, namely the unreachable paths and the offline mount points, and it is
 * replaced only after the comparison has read the old value. The refused paths stay fixed for the
 * worker's whole life.
 */
#include "core/folder_watch/periodic_rescan.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/db/app_db.h"
#include "core/folder_watch/mount_watch.h"
#include "core/folder_watch/watch_confirm.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watch_roots.h"
#include "core/folder_watch/watched_folders.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/network_filesystem.h"

namespace quillmar::folder_watch {

// Reads the old memory and returns the new one in the tick, changing neither argument. With
// unwatched {A}, unavailable {A, B} and both roots resolved on local disks, A goes to
// `to_reconcile` and B alone sets `root_came_back`.
PeriodicRescanTick plan_periodic_rescan_tick(const WatchRootResolution& resolution, const WatchPathSet& unavailable,
                                             const WatchPathSet& unwatched,
                                             const std::function<bool(const std::filesystem::path&)>& is_network) {
  PeriodicRescanTick tick;
  for (const ResolvedWatchRoot& root : resolution.roots) {
    // A root the watch limit refused is reachable but unwatched: it is rescanned here on
    // every tick; counting it as "come back" would rebuild the watcher every tick.
    const bool refused = unwatched.contains(root.stable_path);
    if (refused || is_network(root.physical_path)) tick.to_reconcile.push_back(root);
    if (!refused && unavailable.contains(root.stable_path)) tick.root_came_back = true;
  }
  tick.unavailable = resolution.unavailable;
  for (const std::string& path : unwatched) {
    if (!resolution.unavailable.contains(path)) tick.unavailable.insert(path);
  }
  return tick;
}

// A drive counts as returned when it is in the earlier set, absent from the current one and at or
// below the root. With {/m/a, /m/b} before and {/m/b} now, root /m is returned once, because of
// /m/a; a drive that has only just gone away changes nothing.
std::vector<ResolvedWatchRoot> roots_with_returned_drives(const std::vector<ResolvedWatchRoot>& roots,
                                                          const std::set<std::filesystem::path>& offline_before,
                                                          const std::set<std::filesystem::path>& offline_now) {
  std::vector<ResolvedWatchRoot> out;
  for (const ResolvedWatchRoot& root : roots) {
    const bool back = std::any_of(offline_before.begin(), offline_before.end(), [&](const auto& mount_point) {
      return !offline_now.contains(mount_point) && physical_path_is_same_or_below(mount_point, root.physical_path);
    });
    if (back) out.push_back(root);
  }
  return out;
}

// Without a manager or a database the answer is empty, which reads as no drive being away. The set
// merges a mount point that nested roots both report.
std::set<std::filesystem::path> offline_drives_below(const app_runtime::AppHandle& app,
                                                     const std::vector<ResolvedWatchRoot>& roots) {
  std::set<std::filesystem::path> out;
  auto manager = app.try_state<FolderWatchManager>();
  auto db = app.try_state<db::AppDb>();
  if (!manager || !db) return out;
  for (const ResolvedWatchRoot& root : roots) {
    for (auto& mount_point : manager->root_mounts().offline_mounts(*db, root.physical_path)) {
      if (physical_path_is_same_or_below(mount_point, root.physical_path)) out.insert(std::move(mount_point));
    }
  }
  return out;
}

void run_periodic_rescan_worker(const app_runtime::AppHandle& app, std::chrono::seconds interval,
                                WatchPathSet unavailable, WatchPathSet unwatched, Receiver<StopMessage> stop,
                                const WatchIdentity& identity) {
  auto is_network = [](const std::filesystem::path& path) {
    return network_filesystem::path_is_network_filesystem(path.native());
  };
  // Drives below reachable roots that were away at the last tick (or when this
  // generation started: the rebuild after an unmount starts this worker).
  std::set<std::filesystem::path> offline_mounts;
  // The lambda returns a copy of the roots, so the mounts are looked up after `with_runtime` has
  // returned.
  offline_mounts = offline_drives_below(
      app, app.state<FolderWatchManager>()->with_runtime([](FolderWatchRuntime& runtime) { return runtime.roots; }));
  while (true) {
    const clock::SteadyClock& clock = *app.state<FolderWatchManager>()->environment().clock;
    // The deadline is counted anew on each pass, so the work adds to the period: with an interval
    // of 60 s and a tick that takes 20 s, ticks start 80 s apart.
    auto received = receive_until(stop, clock, clock.now() + interval);
    if (received || received.error() != RecvError::Timeout) return;

    auto db = app.state<db::AppDb>();
    auto manager = app.state<FolderWatchManager>();
    // Asked after the wait, since the watching may have been replaced meanwhile; a worker with an
    // old identity leaves without touching the roots.
    if (!manager->watch_identity_is_current(*db, identity)) return;
    if (auto resolver = app.try_state<portable_paths::PortablePathResolver>()) {
      // Comes before the roots are resolved below. A failure is only logged, and the tick goes on.
      if (auto found = resolver->discover_for_database(*db); !found) {
        log::write_stderr(fmt::format("[Quillmar][folder-watch] portable root rediscovery failed: {}", found.error()));
      }
    }
    auto records = db::list_enabled_watched_folder_records(*db);
    WatchRootResolution resolution;
    if (records) resolution = resolve_watch_roots(app, *db, std::move(*records));
    PeriodicRescanTick tick = plan_periodic_rescan_tick(resolution, unavailable, records ? unwatched : WatchPathSet{},
                                                        is_network);
    unavailable = std::move(tick.unavailable);
    // A drive back below a reachable root lost its watches when it went: the watcher is
    // rebuilt once, and the rebuild reconciles the roots that hold it (it is told the
    // drive was away, in case it was not yet away when this generation started).
    std::set<std::filesystem::path> offline_now = offline_drives_below(app, resolution.roots);
    if (!roots_with_returned_drives(resolution.roots, offline_mounts, offline_now).empty()) {
      tick.root_came_back = true;
      note_mounts_seen_away(app, identity, offline_mounts);
    }
    // Replaced only now: both the comparison and `note_mounts_seen_away` need the set from the
    // previous tick.
    offline_mounts = std::move(offline_now);
    // Done even on a tick that also rebuilds, and before it, because the rebuild is the worker's
    // last act.
    if (!tick.to_reconcile.empty()) {
      manager->environment().follow_ups.run_incremental_reconciliation(app, tick.to_reconcile, identity);
    }
    if (!tick.root_came_back) continue;

    if (Result<void> rebuilt = manager->rebuild_following(app, *db, true); !rebuilt) {
      log::write_stderr(
          fmt::format("[Quillmar][folder-watch] failed to rebuild watcher after root recovery: {}", rebuilt.error()));
    }
    return;
  }
}

}  // namespace quillmar::folder_watch
