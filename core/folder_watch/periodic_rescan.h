#pragma once
// The periodic rescan of one watcher generation: at a fixed interval it resolves the
// watched folders again, reconciles the roots on network file systems (whose events are
// not to be trusted) and those the system refused to watch, and rebuilds the watcher once
// a root that was unreachable, or a drive below a root, has come back.
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "core/base/channel.h"
#include "core/folder_watch/watch_types.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

// What one tick decided, from the resolution and the worker's memory.
struct PeriodicRescanTick {
  std::vector<ResolvedWatchRoot> to_reconcile;  // network roots and unwatched ones, in order
  WatchPathSet unavailable;                     // the memory for the next tick
  bool root_came_back = false;
};

// `is_network` tells whether a physical path lies on a network file system.
PeriodicRescanTick plan_periodic_rescan_tick(const WatchRootResolution& resolution, const WatchPathSet& unavailable,
                                             const WatchPathSet& unwatched,
                                             const std::function<bool(const std::filesystem::path&)>& is_network);

// The roots below which a drive that was away (`offline_before`, mount points) is back
// now (not in `offline_now`), in order.
std::vector<ResolvedWatchRoot> roots_with_returned_drives(const std::vector<ResolvedWatchRoot>& roots,
                                                          const std::set<std::filesystem::path>& offline_before,
                                                          const std::set<std::filesystem::path>& offline_now);
// The remembered mounts below the roots that are away now.
std::set<std::filesystem::path> offline_drives_below(const app_runtime::AppHandle& app,
                                                     const std::vector<ResolvedWatchRoot>& roots);

// The worker's thread body; ends on a stop message, a closed channel, a stale identity or
// after asking for the rebuild that a returning root needs.
void run_periodic_rescan_worker(const app_runtime::AppHandle& app, std::chrono::seconds interval,
                                WatchPathSet unavailable, WatchPathSet unwatched, Receiver<StopMessage> stop,
                                const WatchIdentity& identity);

}  // namespace quillmar::folder_watch
