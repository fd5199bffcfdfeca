#pragma once
// The folder-watch manager: the shared state that owns the watcher runtime of the library
// open now (watch roots, the event stream with its three worker threads, the periodic
// rescan, confirmed changes waiting for a sync, the one sync that may run). Every change
// of the watcher's situation is one rebuild; every thread it starts carries the identity
// (database, generation) under which it started and writes nothing once that identity is
// no longer current.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/db/connection.h"
#include "core/folder_watch/mount_watch.h"
#include "core/folder_watch/watch_follow_ups.h"
#include "core/folder_watch/watch_roots.h"
#include "core/folder_watch/watch_types.h"
#include "core/runtime/app_runtime.h"
#include "platform/fs_events.h"
#include "platform/mount_table_watch.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::folder_watch {

// The answer when no runtime identity exists even after a rebuild.
inline constexpr std::string_view FOLDER_WATCH_NOT_READY = "文件夹监听尚未就绪";
// Stored on a root whose folder is gone when the watcher starts.
inline constexpr std::string_view ROOT_FOLDER_MISSING = "目录不存在或无法访问";
// A database file this large skips discovering watch roots from every asset path.
inline constexpr std::uint64_t LARGE_DATABASE_BYTES = db::LARGE_DATABASE_BYTES;
inline constexpr std::chrono::seconds MIN_PERIODIC_RESCAN_INTERVAL{30};
inline constexpr std::chrono::seconds MAX_PERIODIC_RESCAN_INTERVAL{86400};

// What the watcher is built from; tests replace the clock, the event stream, the follow-up
// work and the mount table's watch.
struct FolderWatchEnvironment {
  std::shared_ptr<const clock::SteadyClock> clock;
  platform::FsEventStreamFactory make_event_stream;
  FolderWatchFollowUps follow_ups;
  platform::MountTableWatchFactory make_mount_watch = platform::make_mount_table_watch;
};

// The system clock, the inotify stream, the default follow-ups, the mount table's watch.
FolderWatchEnvironment default_folder_watch_environment();

// What the runtime knows, apart from what it runs.
struct FolderWatchState {
  std::optional<std::filesystem::path> database_path;
  std::vector<ResolvedWatchRoot> roots;
  WatchPathSet pending_imports;
  WatchPathSet pending_deletes;
  WatchPathSet syncing_imports;
  WatchPathSet syncing_deletes;
  // Roots whose deletes a sync held back as too many at once, and roots whose mass
  // deletes the user has confirmed (a second "sync now", or a rescan); kept until the
  // library changes.
  WatchPathSet deletes_held_roots;
  WatchPathSet deletes_confirmed_roots;
  // The remembered mounts of the watched folders that were away when this generation
  // started, and any seen away since (offline_drives.h): the next rebuild reconciles the
  // folders of those back by then.
  std::set<std::filesystem::path> offline_mounts;
  std::optional<std::chrono::seconds> periodic_interval;
  std::uint64_t generation = 0;
  std::uint64_t sync_counter = 0;
  bool enabled = false;
  bool paused = false;
  bool sync_running = false;
};

// The watcher runtime, guarded by the manager's mutex.
struct FolderWatchRuntime : FolderWatchState {
  std::unique_ptr<platform::FsEventStream> watcher;
  std::optional<WatchWorkerHandles> worker_handles;
  std::optional<PeriodicRescanWorker> periodic_worker;
  std::optional<MountWatchWorker> mount_worker;
  // The watcher of this generation is being started outside the mutex; it counts as
  // present, so that a rebuild meanwhile does not start a second one.
  bool watcher_starting = false;
  // Roots (stable paths) a rebuild found new or holding a drive that came back, whose
  // walk has not yet ended on the generation it ran for: a newer generation that starts
  // meanwhile (a watch root that went away, a sync's end) walks them again instead of
  // leaving what changed on the drive unseen.
  WatchPathSet roots_to_catch_up;
};

// A copy of what the runtime shows (status reads and tests).
struct FolderWatchRuntimeView : FolderWatchState {
  bool watching = false;
  bool periodic_rescan = false;
};

// What a started watcher hands to the manager.
struct WatchStart {
  WatchWorkerHandles handles;
  std::unique_ptr<platform::FsEventStream> watcher;  // absent when no root could be watched
  WatchPathSet unavailable_roots;                    // as passed in, plus the roots not watched now
  WatchPathSet unwatched_roots;                      // reachable but refused by the watch limit
};

}  // namespace quillmar::folder_watch

namespace quillmar {

class FolderWatchManager {
 public:
  FolderWatchManager();
  // `app` is used only when the manager is released (to clear the start-up sentinel).
  explicit FolderWatchManager(folder_watch::FolderWatchEnvironment environment,
                              std::optional<app_runtime::AppHandle> app = std::nullopt);
  ~FolderWatchManager();
  FolderWatchManager(const FolderWatchManager&) = delete;
  FolderWatchManager& operator=(const FolderWatchManager&) = delete;

  // Brings the runtime in line with the database, the switch and the pause state: a
  // runtime that already matches is left untouched (unless `force`); otherwise everything
  // stops and starts again under a new generation. `paused` absent keeps the current one.
  Result<void> rebuild_inner(const app_runtime::AppHandle& app, const db::AppDb& db, bool enabled,
                             std::optional<bool> paused, bool force);
  // The rebuild of work that follows the running watcher (a sync's end, a watch root that
  // went away or came back, folders an import added): under the runtime's own switch and
  // pause state, and dropped once another rebuild changed them or the library. Such work
  // may have read the stored switch just before the user turned watching off; it must
  // never start a watcher again. Nothing happens while the runtime serves another library
  // or none (that library's own rebuild reads the rows).
  Result<void> rebuild_following(const app_runtime::AppHandle& app, const db::AppDb& db, bool force);
  Result<void> set_enabled(const app_runtime::AppHandle& app, const db::AppDb& db, bool enabled);
  Result<void> set_paused(const app_runtime::AppHandle& app, const db::AppDb& db, bool paused);

  bool sync_running() const;
  // Pending and syncing paths; a path both pending and syncing counts once.
  std::size_t pending_count() const;
  std::optional<folder_watch::WatchIdentity> current_identity() const;
  bool watch_identity_is_current(const db::AppDb& db, const folder_watch::WatchIdentity& identity) const;

  // Hands the pending paths to a new sync thread, unless a sync runs, nothing is pending
  // or the identity is not the runtime's. A request of the user confirms the deletes a
  // sync held back before (they were shown to the user).
  Result<void> schedule_sync_for_identity(const app_runtime::AppHandle& app, const folder_watch::WatchIdentity& identity,
                                          folder_watch::SyncRequest request = {});
  // Queues confirmed changes (rows first, then memory) and announces them; the new number
  // of pending paths, or nothing when nothing was queued (stale identity, a changed sync
  // counter or a running sync when `expected_sync_counter` is given, another database).
  Result<std::optional<std::size_t>> queue_pending_sync_for_identity_inner(
      const app_runtime::AppHandle& app, const folder_watch::WatchIdentity& identity,
      const std::vector<std::string>& imports, const std::vector<std::string>& deletes,
      std::optional<std::uint64_t> expected_sync_counter);
  // Ends the running sync of `identity`: empties the syncing sets and clears the flag;
  // with `return_unsynced`, the syncing paths go back to the pending sets first. Nothing
  // happens for an identity that is no longer the runtime's.
  void finish_sync_for_identity(const folder_watch::WatchIdentity& identity, bool return_unsynced);

  // A reconciliation of `identity`'s generation walked the roots `stable_paths` to the end:
  // a newer generation need not walk them again.
  void note_roots_caught_up(const folder_watch::WatchIdentity& identity, const std::vector<std::string>& stable_paths);

  // Runs `work` on the runtime under the mutex (the sync's bookkeeping). `work` must not
  // take a database lock.
  template <typename Work>
  auto with_runtime(Work&& work) {
    std::lock_guard lock(mutex_);
    return work(runtime_);
  }

  // The program is closing: every worker of the runtime is told to stop and its identity
  // made stale, so none starts again or outlives the libraries it works with. Waits up to
  // `limit` for the threads to end; whether they all did.
  bool stop_for_shutdown(std::chrono::milliseconds limit);

  folder_watch::FolderWatchRuntimeView view() const;
  const folder_watch::FolderWatchEnvironment& environment() const { return *environment_; }
  folder_watch::WatchRootMounts& root_mounts() { return root_mounts_; }

 private:
  // `following`: rebuild_following's checks, at the start and before the new generation.
  Result<void> rebuild(const app_runtime::AppHandle& app, const db::AppDb& db, bool enabled,
                       std::optional<bool> paused, bool force, bool following);

  std::shared_ptr<const folder_watch::FolderWatchEnvironment> environment_;
  std::optional<app_runtime::AppHandle> app_;
  folder_watch::WatchRootMounts root_mounts_;
  mutable std::mutex mutex_;
  folder_watch::FolderWatchRuntime runtime_;
};

}  // namespace quillmar

namespace quillmar::folder_watch {

// Creates the event stream over the reachable roots and starts the generation's three
// worker threads. "failed to create folder watcher: ..." when the stream cannot be made.
// Adding the watches of a large tree takes time: the caller does not hold the manager's
// mutex.
Result<WatchStart> start_watcher(const app_runtime::AppHandle& app, const db::AppDb& db,
                                 const std::vector<ResolvedWatchRoot>& roots, WatchPathSet unavailable_roots,
                                 WatchIdentity identity, const FolderWatchEnvironment& environment);

// Starts the periodic rescan thread of one generation.
PeriodicRescanWorker start_periodic_rescan_worker(const app_runtime::AppHandle& app, std::chrono::seconds interval,
                                                  WatchPathSet unavailable_roots, WatchPathSet unwatched_roots,
                                                  WatchIdentity identity, const FolderWatchEnvironment& environment);

// Turns one stream report into messages for the watch worker; never blocks, never
// touches the database.
void watcher_event_handler(const std::expected<platform::FsEvent, std::string>& report,
                           const std::vector<ResolvedWatchRoot>& roots,
                           const std::function<void(WatchWorkerMessage)>& send);

// A rebuild with the same database, switch and pause state while a sync runs waits for
// the sync's own closing rebuild.
bool should_defer_rebuild_during_sync(const FolderWatchRuntime& runtime, const std::filesystem::path& current_path,
                                      bool enabled, std::optional<bool> paused);
// True for a database file of LARGE_DATABASE_BYTES or more; false when unreadable.
bool startup_auto_initialize_too_large(const std::filesystem::path& database_path);
// The periodic rescan interval for a stored value: none for 0 or less, else clamped.
std::optional<std::chrono::seconds> periodic_rescan_interval(std::int64_t stored_seconds);

// The runtime's identity, rebuilding once when there is none yet.
Result<WatchIdentity> ensure_runtime_identity(const app_runtime::AppHandle& app, const db::AppDb& db,
                                              FolderWatchManager& manager);
// Rebuilds with the stored switch (after the library in use may have changed).
Result<void> refresh(const app_runtime::AppHandle& app, const db::AppDb& db);

// Spawns a detached thread; a thread that cannot be started ends the program.
void spawn_detached(std::function<void()> body);
// How many threads spawned that way are still running: a shutdown waits for them to
// end after stopping the watcher, so none outlives what it works on.
std::size_t running_detached_workers();

}  // namespace quillmar::folder_watch
