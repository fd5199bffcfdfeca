#pragma once
// The mount watch of one watcher generation: a thread told of every change of the mount
// table (platform/mount_table_watch.h) that compares the remembered mounts of the watched
// folders that are away with those away when the generation started. When a drive went
// away or came back it asks for the rebuild at once: a drive back below a watched folder
// has lost its watches, and the rebuild watches it again and reconciles the folders it
// lies in (changes made on it while it was away, files written since it returned); a
// drive gone is offline from then on (its sounds are kept, shown offline, never played).
// A rebuild held back while a sync runs is asked for again every second.
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <variant>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/folder_watch/watch_types.h"
#include "platform/mount_table_watch.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

struct FolderWatchEnvironment;

// How long the worker waits before it asks again for a rebuild that a running sync held back.
inline constexpr std::chrono::seconds MOUNT_REBUILD_RETRY{1};

// The mount table changed (or: look once, at the worker's start).
struct MountTableChanged {};
using MountWatchInput = std::variant<MountTableChanged, StopMessage>;

// The handle of one generation's mount watch: released, the table's watch ends and the
// worker is told to stop.
struct MountWatchWorker {
  WorkerStop stop;
  std::unique_ptr<platform::MountTableWatch> watch;
};

// Starts the worker with the mounts away at the generation's start. The table's watch
// failing to start is logged and leaves the periodic rescan to notice a drive's return.
MountWatchWorker start_mount_watch_worker(const app_runtime::AppHandle& app, std::set<std::filesystem::path> away,
                                          WatchIdentity identity, const FolderWatchEnvironment& environment);

// The worker's thread body; ends on a stop, a closed inbox or a stale identity.
void run_mount_watch_worker(const app_runtime::AppHandle& app, Receiver<MountWatchInput> inbox,
                            std::set<std::filesystem::path> away, const WatchIdentity& identity);

// Adds `away` to the mounts the runtime of `identity` knows to have been away in this
// generation, so that the next rebuild reconciles the folders of those that are back
// even when they came back before it ran.
void note_mounts_seen_away(const app_runtime::AppHandle& app, const WatchIdentity& identity,
                           const std::set<std::filesystem::path>& away);

}  // namespace quillmar::folder_watch
