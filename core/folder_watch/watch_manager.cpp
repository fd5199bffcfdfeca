/*
 * Keeps one folder watch running for the open library and replaces it as a whole when folders,
 * drives or the switch change. A rebuild plans without the mutex, raises the generation under it,
 * starts the new workers outside it and installs them if the generation is still its own. File
 * events pass through watcher_event_handler to the watch worker; queued changes are stored in the
 * database and in memory, then handed to one sync thread until finish_sync_for_identity. Callers
 * carry a WatchIdentity, and queueing, scheduling or finishing with an outdated one changes
 * nothing.
 */
#include "core/folder_watch/watch_manager.h"

#include <algorithm>
#include <iterator>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/base/fatal_error.h"
#include "core/base/log.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/folder_watch/offline_drives.h"
#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/periodic_rescan.h"
#include "core/folder_watch/root_registration.h"
#include "core/folder_watch/watch_confirm.h"
#include "core/folder_watch/watch_events.h"
#include "core/folder_watch/watch_worker.h"
#include "core/folder_watch/watched_folders.h"
#include "core/runtime/audio_file_rules.h"
#include "core/runtime/watch_paths.h"

namespace quillmar::folder_watch {
namespace fs = std::filesystem;

using log::write_stderr;

namespace {

constexpr std::chrono::seconds kWatcherErrorThrottle{5};

bool same_roots(const std::vector<ResolvedWatchRoot>& a, const std::vector<ResolvedWatchRoot>& b) {
  return a == b;
}

// An identity is current while both its generation and its library match. A runtime that has not
// yet been given a database path matches no identity, so work is refused before the first rebuild.
bool is_runtime_identity(const FolderWatchRuntime& runtime, const WatchIdentity& identity) {
  return runtime.generation == identity.generation && runtime.database_path &&
         db::same_database_path(*runtime.database_path, identity.database_path);
}

// Counts a path found in both sets once: {a, b} and {b, c} give 2 + 1 = 3.
std::size_t union_size(const WatchPathSet& a, const WatchPathSet& b) {
  std::size_t count = a.size();
  for (const auto& path : b) {
    if (!a.contains(path)) ++count;
  }
  return count;
}

// A pending row that no longer belongs to the watcher: a hidden import, or (while
// watching is on) a path outside every enabled watched folder.
struct PendingPrune {
  std::vector<std::string> kept_imports;
  std::vector<std::string> kept_deletes;
  std::vector<std::string> stale_imports;
  std::vector<std::string> stale_deletes;
};

// Sorts the pending rows without touching the database. While watching is on, a row must lie in or
// below one of the records; with no records each row counts as outside and goes stale. While it is
// off, no row is outside, and just the excluded imports are dropped.
PendingPrune prune_pending(const db::FolderWatchPending& pending, bool enabled,
                           const std::vector<db::WatchedFolderRecord>& records) {
  std::vector<std::string> watched;
  if (enabled) {
    for (const auto& record : records) {
      std::string path = db::normalize_watch_path(record.path);
      if (!path.empty()) watched.push_back(std::move(path));
    }
  }
  auto outside = [&](const std::string& path) {
    // none_of is true for an empty list, which is what makes everything stale when watching is on
    // without a usable folder.
    return enabled && std::none_of(watched.begin(), watched.end(),
                                   [&](const std::string& root) { return path_is_same_or_descendant(path, root); });
  };
  PendingPrune result;
  std::vector<std::string> hidden;
  for (const auto& path : pending.imports) {
    // The folder test comes first, so an excluded file outside the watched folders is listed once,
    // as outside. Excluded files inside them are collected apart and appended after the loop.
    // Deletes below get the folder test alone, so a delete for an excluded file is kept.
    if (outside(path)) {
      result.stale_imports.push_back(path);
    } else if (import_commands::is_excluded_import_audio_file(fs::path(path))) {
      hidden.push_back(path);
    } else {
      result.kept_imports.push_back(path);
    }
  }
  result.stale_imports.insert(result.stale_imports.end(), hidden.begin(), hidden.end());
  for (const auto& path : pending.deletes) {
    (outside(path) ? result.stale_deletes : result.kept_deletes).push_back(path);
  }
  return result;
}

}  // namespace

FolderWatchEnvironment default_folder_watch_environment() {
  // This is aggregate initialisation: the four values must stay in the order in which
  // FolderWatchEnvironment declares its fields.
  return FolderWatchEnvironment{std::make_shared<clock::SystemSteadyClock>(), platform::make_inotify_event_stream,
                                default_follow_ups(), platform::make_mount_table_watch};
}

namespace {
// Shared by the whole process, not held per manager: stop_for_shutdown waits for this count to
// reach zero, whichever manager started the threads.
std::atomic<std::size_t> g_running_workers{0};
}  // namespace

// Runs body on a detached thread that nobody joins; the counter is the one trace of it. An
// exception from body is caught and logged, because one that escaped a std::thread would end the
// process through std::terminate.
void spawn_detached(std::function<void()> body) {
  // Counted before the thread exists, so a shutdown that looks between the start and the first
  // instruction of the body still sees it. If the thread cannot be created, the catch below takes
  // the count back.
  g_running_workers.fetch_add(1);
  try {
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& e) {
        write_stderr(fmt::format("[Quillmar][folder-watch] worker thread ended abnormally: {}", e.what()));
      } catch (...) {
        write_stderr("[Quillmar][folder-watch] worker thread ended abnormally");
      }
      g_running_workers.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    g_running_workers.fetch_sub(1);
    fatal_error("failed to spawn thread");
  }
}

std::size_t running_detached_workers() { return g_running_workers.load(); }

// True when a sync is running for the same library and the request would change neither the switch
// nor the pause; rebuild then returns ok with the runtime untouched. Without a pause value that
// part matches: with watching on and a sync running, a plain refresh is put off, while switching
// watching off goes through.
bool should_defer_rebuild_during_sync(const FolderWatchRuntime& runtime, const fs::path& current_path, bool enabled,
                                      std::optional<bool> paused) {
  return runtime.sync_running && runtime.database_path && db::same_database_path(*runtime.database_path, current_path) &&
         runtime.enabled == enabled && (!paused || *paused == runtime.paused);
}

bool startup_auto_initialize_too_large(const fs::path& database_path) {
  return db::is_large_database_file(database_path);
}

// Zero or a negative setting means no periodic rescan at all. A positive one is pulled into the
// permitted range, so a value below the minimum gives the minimum rather than switching the rescan
// off.
std::optional<std::chrono::seconds> periodic_rescan_interval(std::int64_t stored_seconds) {
  if (stored_seconds <= 0) return std::nullopt;
  return std::clamp(std::chrono::seconds(stored_seconds), MIN_PERIODIC_RESCAN_INTERVAL, MAX_PERIODIC_RESCAN_INTERVAL);
}

// Translates one report of the event stream into messages for the watch worker. It runs on the
// stream's delivery thread and does no file checks itself: the flags say what may be true of a
// path, and settling it is left to the receiver.
void watcher_event_handler(const std::expected<platform::FsEvent, std::string>& report,
                           const std::vector<ResolvedWatchRoot>& roots,
                           const std::function<void(WatchWorkerMessage)>& send) {
  if (!report) {
    write_stderr(fmt::format("[Quillmar][folder-watch] watcher error: {}", report.error()));
    diagnostic_log_commands::record_app_event_throttled("folder-watch.watcher-callback-error", "folder_watch.error",
                                                        {{"error_kind", "watcher_callback"}}, kWatcherErrorThrottle);
    return;
  }
  const platform::FsEvent& event = *report;
  // Looked at before the kind, since a report that asks for a rescan is passed on as such whatever
  // kind it carries.
  if (event.rescan) {
    send(WatchWorkerMessage{WatchWorkerMessage::Rescan{event.paths}});
    return;
  }
  using Kind = platform::FsEventKind;
  if (event.kind == Kind::Access) return;
  // An unmount is reported for the watched root that contains the path, not as a removal of the
  // files below it. Paths outside the roots are dropped.
  if (event.kind == Kind::Unmount) {
    for (const auto& path : event.paths) {
      if (const ResolvedWatchRoot* root = containing_watch_root(roots, path)) {
        send(WatchWorkerMessage{WatchWorkerMessage::RootGone{root->stable_path}});
      }
    }
    return;
  }
  // The starting values suit a kind that tells nothing definite: the path may exist or be gone,
  // and is not known to be new. A rename keeps both possibilities, as its path can be the old name
  // or the new one; a create or modify rules out removal, and a remove rules out existence.
  bool may_exist = true;
  bool may_be_removed = true;
  bool is_new = false;
  switch (event.kind) {
    case Kind::Create: may_be_removed = false, is_new = true; break;
    case Kind::Rename: is_new = true; break;
    case Kind::Modify: may_be_removed = false; break;
    case Kind::Remove: may_exist = false; break;
    default: break;
  }
  for (const auto& path : event.paths) {
    // The roots translate a physical path into its stable one, the form used for the messages. A
    // path that maps to no root is skipped, while the other paths of the same event still go out.
    auto stable = stable_watch_path_for_physical(roots, path);
    if (!stable) continue;
    send(WatchWorkerMessage{WatchWorkerMessage::Change{std::move(*stable), may_exist, may_be_removed, is_new}});
  }
}

// Creates the event stream, registers each root with it and starts the three workers of a
// generation. A root that cannot be watched is recorded as unavailable and does not fail the call;
// an error comes back just when the stream itself cannot be created.
Result<WatchStart> start_watcher(const app_runtime::AppHandle& app, const db::AppDb& db,
                                 const std::vector<ResolvedWatchRoot>& roots, WatchPathSet unavailable_roots,
                                 WatchIdentity identity, const FolderWatchEnvironment& environment) {
  auto [events_tx, events_rx] = unbounded_channel<WatchInput>();
  auto [stable_tx, stable_rx] = unbounded_channel<ConfirmInput<StableConfirmJob>>();
  auto [missing_tx, missing_rx] = unbounded_channel<ConfirmInput<MissingConfirmJob>>();

  // The handler runs on the stream's delivery thread, one call at a time.
  auto handler_state = std::make_shared<std::pair<std::mutex, Sender<WatchInput>>>();
  handler_state->second = events_tx;
  // The callback owns a copy of the roots and a share of the sender, so it does not depend on the
  // locals or reference parameters of this function, which returns while the stream goes on
  // delivering.
  auto created = environment.make_event_stream(
      [handler_state, roots](const std::expected<platform::FsEvent, std::string>& report) {
        std::lock_guard lock(handler_state->first);
        watcher_event_handler(report, roots,
                              [&](WatchWorkerMessage message) { (void)handler_state->second.try_send(std::move(message)); });
      });
  // Leaving here is simple because no worker has been started yet; the channels go with the
  // locals.
  if (!created) return err("failed to create folder watcher: " + created.error());
  std::unique_ptr<platform::FsEventStream> watcher = std::move(*created);

  WatchStart start;
  std::vector<fs::path> handled;
  std::size_t watched_count = 0;
  for (const auto& root : roots) {
    if (root.stable_path.empty()) continue;
    // Two stable paths can resolve to the same folder. The first one registers it and later ones
    // are passed over, without being watched twice or listed as unavailable.
    if (std::any_of(handled.begin(), handled.end(),
                    [&](const fs::path& seen) { return db::same_database_path(seen, root.physical_path); })) {
      continue;
    }
    handled.push_back(root.physical_path);
    // A root that cannot be reached goes into unavailable_roots but not into unwatched_roots, so
    // the periodic rescan can tell a root it has to wait for from one that is there but was
    // refused.
    if (!watch_root_reachable(app, root.stable_path, root.physical_path)) {
      (void)db::record_folder_watch_error(db, root.stable_path, ROOT_FOLDER_MISSING);
      unavailable_roots.insert(root.stable_path);
      continue;
    }
    auto watched = watcher->watch_recursive(root.physical_path);
    if (watched) {
      (void)db::mark_watched_folder_active(db, root.stable_path);
      write_stderr(fmt::format("[Quillmar][folder-watch] watching stable={} physical={}", root.stable_path,
                               normalize_path(root.physical_path)));
      ++watched_count;
      continue;
    }
    (void)db::record_folder_watch_error(db, root.stable_path, watched.error());
    unavailable_roots.insert(root.stable_path);
    // A folder that is still there but refused (the watch limit, a permission) stays
    // refused: it is rescanned on each periodic tick instead of being taken for a root
    // that came back, which would rebuild the whole watcher every tick.
    if (watched.error().starts_with(platform::WATCH_LIMIT_ERROR_PREFIX) || path_is_directory(root.physical_path)) {
      start.unwatched_roots.insert(root.stable_path);
    }
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to watch {}: {}", normalize_path(root.physical_path),
                             watched.error()));
  }
  log::record_app_event("folder_watch.ready", {{"root_count", std::to_string(roots.size())},
                                               {"watched_count", std::to_string(watched_count)},
                                               {"unavailable_count", std::to_string(unavailable_roots.size())}});

  // Each worker's inbox also carries the generation's stop, sent once when the handles go.
  start.handles.stop.add([tx = stable_tx]() { (void)tx.try_send(StopMessage{}); });
  start.handles.stop.add([tx = missing_tx]() { (void)tx.try_send(StopMessage{}); });
  start.handles.stop.add([tx = events_tx]() { (void)tx.try_send(StopMessage{}); });
  events_tx = Sender<WatchInput>();  // the handler and the stop hold the only senders now

  // std::function needs a copyable callable, so the receiver travels in a shared pointer, which
  // keeps the closure copyable even if the receiver itself can just be moved. The thread then
  // moves it out, which works once because the body runs once.
  spawn_detached([app, rx = std::make_shared<decltype(stable_rx)>(std::move(stable_rx)), identity]() mutable {
    run_stable_confirm_worker(app, std::move(*rx), identity);
  });
  spawn_detached([app, rx = std::make_shared<decltype(missing_rx)>(std::move(missing_rx)), identity]() mutable {
    run_missing_confirm_worker(app, std::move(*rx), identity);
  });
  // The watch worker gets the senders of both confirm workers, so their inboxes must exist before
  // it starts. Events that arrived during registration wait in the unbounded channel until it
  // reads them.
  spawn_detached([app, roots, rx = std::make_shared<decltype(events_rx)>(std::move(events_rx)), stable_tx, missing_tx,
                  identity]() mutable {
    run_watch_worker(app, roots, std::move(*rx), stable_tx, missing_tx, identity);
  });

  // With no root registered there is nothing to listen to, so the stream is dropped while the
  // workers stay until their stop. The runtime then holds no watcher although the plan wants one,
  // so runtime_matches_plan fails and a later rebuild tries the roots again.
  if (watched_count == 0) watcher.reset();
  start.watcher = std::move(watcher);
  start.unavailable_roots = std::move(unavailable_roots);
  return start;
}

PeriodicRescanWorker start_periodic_rescan_worker(const app_runtime::AppHandle& app, std::chrono::seconds interval,
                                                  WatchPathSet unavailable_roots, WatchPathSet unwatched_roots,
                                                  WatchIdentity identity, const FolderWatchEnvironment& environment) {
  auto [stop_tx, stop_rx] = unbounded_channel<StopMessage>();
  // Copied out of the environment, because the detached thread can outlive the reference this
  // function was given.
  auto body = environment.follow_ups.run_periodic_rescan_worker;
  spawn_detached([app, body, interval, unavailable_roots = std::move(unavailable_roots),
                  unwatched_roots = std::move(unwatched_roots),
                  rx = std::make_shared<Receiver<StopMessage>>(std::move(stop_rx)), identity]() mutable {
    body(app, interval, std::move(unavailable_roots), std::move(unwatched_roots), std::move(*rx), identity);
  });
  PeriodicRescanWorker worker;
  // The stop hook holds the sender, so the channel stays open for as long as the returned worker
  // keeps the hook. Dropping that worker early would end the rescan, which is why the runtime has
  // to store it.
  worker.stop.add([tx = std::move(stop_tx)]() { (void)tx.try_send(StopMessage{}); });
  return worker;
}

// Gives the current identity, building the first generation from the stored switch if there is
// none yet. A caller can therefore queue work without a rebuild of its own, but must expect the
// time and the errors of a full one.
Result<WatchIdentity> ensure_runtime_identity(const app_runtime::AppHandle& app, const db::AppDb& db,
                                              FolderWatchManager& manager) {
  if (auto identity = manager.current_identity()) return *identity;
  auto enabled = db::folder_watch_enabled(db);
  if (!enabled) return err(enabled.error());
  if (auto rebuilt = manager.rebuild_inner(app, db, *enabled, std::nullopt, false); !rebuilt) return err(rebuilt.error());
  if (auto identity = manager.current_identity()) return *identity;
  return err(std::string(FOLDER_WATCH_NOT_READY));
}

// Rebuilds with the switch as stored in the database and the pause as the runtime has it. Without
// force, nothing restarts when the plan matches what already runs.
Result<void> refresh(const app_runtime::AppHandle& app, const db::AppDb& db) {
  auto enabled = db::folder_watch_enabled(db);
  if (!enabled) return err(enabled.error());
  return app.state<FolderWatchManager>()->rebuild_inner(app, db, *enabled, std::nullopt, false);
}

}  // namespace quillmar::folder_watch

namespace quillmar {

using namespace folder_watch;
namespace fs = std::filesystem;

FolderWatchManager::FolderWatchManager() : FolderWatchManager(default_folder_watch_environment()) {}

FolderWatchManager::FolderWatchManager(FolderWatchEnvironment environment, std::optional<app_runtime::AppHandle> app)
    : environment_(std::make_shared<const FolderWatchEnvironment>(std::move(environment))), app_(std::move(app)) {}

// Clears the mark of a running scan in the database, so that it does not outlast the manager. This
// needs the app handle given at construction and a database still registered with it; a failure is
// logged, as a destructor has no way to return it.
FolderWatchManager::~FolderWatchManager() {
  if (!app_) return;
  auto db = app_->try_state<db::AppDb>();
  if (!db) return;
  if (auto cleared = db::try_mark_folder_watch_scan_finished(*db); !cleared) {
    log::write_stderr(fmt::format("[Quillmar][folder-watch] failed to clear scan_in_progress on drop: {}", cleared.error()));
  }
}

namespace {

// The enabled watched folders after tidying them. On a first start with none, folders are
// found first: those of the library's assets, or the library roots for a large database.
Result<std::vector<db::WatchedFolderRecord>> tidy_enabled_watched_folders(const app_runtime::AppHandle& app,
                                                                          const db::AppDb& db, const fs::path& current,
                                                                          bool first_start) {
  // Each step works on the folders the one before has left in the database, so the list is read
  // after the last of them. The first error ends the rebuild before the runtime has been touched.
  if (auto r = remove_overly_broad_watched_folders(db); !r) return err(r.error());
  if (auto r = collapse_sibling_watched_folders(app, db); !r) return err(r.error());
  if (auto r = remove_redundant_watched_descendants(db); !r) return err(r.error());
  auto listed = db::list_enabled_watched_folder_records(db);
  if (!listed) return err(listed.error());
  // An empty list is a valid answer on later rebuilds: someone who removed the last folder does
  // not get folders discovered again as long as the runtime still holds earlier roots.
  if (!listed->empty() || !first_start) return std::move(*listed);
  Result<void> discovered = ok();
  if (startup_auto_initialize_too_large(current)) {
    write_stderr(fmt::format("[Quillmar][folder-watch] skipping asset-root discovery reason=large_database path={}",
                             normalize_path(current)));
    discovered = ensure_library_root_watch_roots(app, db);
  } else {
    discovered = ensure_database_watch_roots(app, db);
  }
  if (!discovered) return err(discovered.error());
  return db::list_enabled_watched_folder_records(db);
}

// The roots this rebuild has not watched before (all of them after a library switch), those
// below which a drive that was away is back (its watches went with it, and what changed on
// it meanwhile was seen by nobody), and those an earlier generation still owed a walk.
std::vector<ResolvedWatchRoot> roots_to_reconcile(const std::vector<ResolvedWatchRoot>& roots,
                                                  const std::vector<ResolvedWatchRoot>& previous_roots,
                                                  bool database_changed, const std::set<fs::path>& offline_before,
                                                  const std::set<fs::path>& offline_now, const WatchPathSet& owed) {
  // Collects the roots from three sources without listing one twice. With roots A, B and C,
  // previously A and B, a drive back below B and A still owed, the result is C, B, A.
  std::vector<ResolvedWatchRoot> fresh;
  for (const auto& root : roots) {
    if (database_changed || std::find(previous_roots.begin(), previous_roots.end(), root) == previous_roots.end()) {
      fresh.push_back(root);
    }
  }
  // After a library switch the loop above has already taken each root, so the other two sources
  // could add nothing.
  if (database_changed) return fresh;
  for (auto& root : roots_with_returned_drives(roots, offline_before, offline_now)) {
    if (std::find(fresh.begin(), fresh.end(), root) == fresh.end()) fresh.push_back(std::move(root));
  }
  // Walks the current roots rather than the owed paths, so an owed root that is no longer watched
  // drops out here.
  for (const ResolvedWatchRoot& root : roots) {
    if (owed.contains(root.stable_path) && std::find(fresh.begin(), fresh.end(), root) == fresh.end()) {
      fresh.push_back(root);
    }
  }
  return fresh;
}

// The pending rows sorted into kept and stale; the stale ones leave the database.
Result<PendingPrune> remove_stale_pending(const db::AppDb& db, bool enabled,
                                          const std::vector<db::WatchedFolderRecord>& records) {
  auto pending = db::list_folder_watch_pending(db);
  if (!pending) return err(pending.error());
  PendingPrune pruned = prune_pending(*pending, enabled, records);
  if (!pruned.stale_imports.empty() || !pruned.stale_deletes.empty()) {
    if (auto removed = db::remove_folder_watch_pending(db, pruned.stale_imports, pruned.stale_deletes); !removed) {
      return err(removed.error());
    }
  }
  // The stale lists are returned along with the kept ones, as the caller needs to know whether
  // rows were removed.
  return pruned;
}

// What a rebuild has settled on before it touches the runtime.
struct RebuildPlan {
  fs::path current;
  bool enabled = false;
  bool paused = false;  // in effect: never while watching is off
  // Asks for more than watch_mounts: at least one folder must also have resolved to a root. With
  // folders but no resolved root, the mount watch can still run and notice a drive.
  bool watch = false;
  bool watch_mounts = false;  // on, not paused, with watched folders
  // Empty means no periodic rescan, either by the setting or because watching is off, paused or
  // without folders.
  std::optional<std::chrono::seconds> interval;
  std::vector<ResolvedWatchRoot> roots;
  std::set<fs::path> offline_mounts;
  WatchPathSet catch_up;  // the roots this generation's reconciliation is to walk
  PendingPrune pruned;
  // Set when rows were deleted from the database. The runtime's own sets may still hold those
  // paths, so this alone is reason enough for a new generation, which loads the kept ones.
  bool removed_stale = false;
  // Skips the comparison with the running state, but not the deferral while a sync runs.
  bool force = false;
};

// Whether the runtime already runs what the plan asks for, so the rebuild can stop here.
bool runtime_matches_plan(const FolderWatchRuntime& runtime, const RebuildPlan& plan) {
  // A watcher that is still being started counts as present, since the runtime gets its pointer
  // only at installation. Differing offline drives also count as a change, so a drive that goes or
  // returns leads to a new generation even with the same roots.
  return !plan.removed_stale && !plan.force && runtime.database_path &&
         db::same_database_path(*runtime.database_path, plan.current) && runtime.enabled == plan.enabled &&
         runtime.paused == plan.paused && same_roots(runtime.roots, plan.roots) &&
         runtime.periodic_interval == plan.interval &&
         (runtime.watcher != nullptr || runtime.watcher_starting) == plan.watch &&
         runtime.periodic_worker.has_value() == plan.interval.has_value() &&
         runtime.offline_mounts == plan.offline_mounts;
}

// Whether the runtime no longer serves `current` under the switch (and, when given, the
// pause state) a following rebuild was planned with: a newer rebuild decided otherwise.
bool switch_changed(const FolderWatchRuntime& runtime, const fs::path& current, bool enabled,
                    std::optional<bool> paused) {
  return !runtime.database_path || !db::same_database_path(*runtime.database_path, current) ||
         runtime.enabled != enabled || (paused && runtime.paused != *paused);
}

// What the old generation ran, taken out under the mutex and released after it.
struct OldGeneration {
  std::unique_ptr<platform::FsEventStream> watcher;
  std::optional<WatchWorkerHandles> handles;
  std::optional<PeriodicRescanWorker> periodic;
  std::optional<MountWatchWorker> mounts;

  // The watcher first, then its workers, then the periodic rescan and the mount watch.
  void release() {
    watcher.reset();
    handles.reset();
    periodic.reset();
    mounts.reset();
  }
};

// Starts a new generation on the runtime (under the mutex): the old one's workers move to
// `old`, the sync state starts afresh with the kept pending paths.
WatchIdentity begin_generation(FolderWatchRuntime& runtime, const RebuildPlan& plan, OldGeneration& old) {
  // From here on each identity given out earlier is outdated, so late calls from old workers are
  // turned away. Raising the sync counter as well does the same for queueing attempts that carry
  // an older count.
  ++runtime.generation;
  ++runtime.sync_counter;
  // Held and confirmed deletes are kept across rebuilds of one library, but a confirmation given
  // for one library must not apply to another.
  if (!runtime.database_path || !db::same_database_path(*runtime.database_path, plan.current)) {
    runtime.deletes_held_roots.clear();
    runtime.deletes_confirmed_roots.clear();
  }
  runtime.database_path = plan.current;
  old.watcher = std::move(runtime.watcher);
  old.handles = std::move(runtime.worker_handles);
  old.periodic = std::move(runtime.periodic_worker);
  old.mounts = std::move(runtime.mount_worker);
  // A moved-from std::optional still has a value, so without these resets has_value would report
  // workers that are gone. The watcher is a unique_ptr and is null after the move.
  runtime.worker_handles.reset();
  runtime.periodic_worker.reset();
  runtime.mount_worker.reset();
  runtime.offline_mounts = plan.offline_mounts;
  runtime.roots_to_catch_up = plan.catch_up;
  // The sets are refilled from the rows read from the database, not from memory. A path that an
  // old sync had taken is pending again if its row was kept, and that sync's own finish is then
  // ignored because its identity is outdated.
  runtime.pending_imports.clear();
  runtime.pending_deletes.clear();
  runtime.syncing_imports.clear();
  runtime.syncing_deletes.clear();
  runtime.sync_running = false;
  runtime.pending_imports.insert(plan.pruned.kept_imports.begin(), plan.pruned.kept_imports.end());
  runtime.pending_deletes.insert(plan.pruned.kept_deletes.begin(), plan.pruned.kept_deletes.end());
  runtime.periodic_interval = plan.interval;
  runtime.enabled = plan.enabled;
  runtime.paused = plan.paused;
  runtime.roots = plan.roots;
  runtime.watcher_starting = plan.watch;
  return WatchIdentity{plan.current, runtime.generation};
}

}  // namespace

// Stops the workers and waits up to limit for the detached threads to end; false means that some
// still run. With a limit of zero the count is looked at once. The generation is raised first, so
// that a rebuild in progress does not install its workers afterwards.
bool FolderWatchManager::stop_for_shutdown(std::chrono::milliseconds limit) {
  OldGeneration old;
  {
    std::lock_guard lock(mutex_);
    ++runtime_.generation;
    old.watcher = std::move(runtime_.watcher);
    old.handles = std::move(runtime_.worker_handles);
    old.periodic = std::move(runtime_.periodic_worker);
    old.mounts = std::move(runtime_.mount_worker);
    runtime_.worker_handles.reset();
    runtime_.periodic_worker.reset();
    runtime_.mount_worker.reset();
  }
  // Done after the mutex is free: a worker on its way out may still call into the manager, and
  // would block if the mutex were held while waiting for it.
  old.release();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Detached threads cannot be joined, so the count is polled every 10 ms; a limit of 200 ms
  // allows about 20 looks.
  while (folder_watch::running_detached_workers() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

// The new generation's watcher and periodic rescan, started outside the mutex.
struct GenerationStart {
  std::optional<WatchStart> started;
  std::optional<PeriodicRescanWorker> periodic;
  std::optional<MountWatchWorker> mounts;
  Result<void> outcome = ok();
};

// Starts the parts in order and stops at a failed watcher: neither the periodic rescan nor the
// mount watch is started then, and the error is left in outcome for the caller.
GenerationStart start_generation(const app_runtime::AppHandle& app, const db::AppDb& db, const RebuildPlan& plan,
                                 const WatchPathSet& unavailable, const WatchIdentity& identity,
                                 const FolderWatchEnvironment& environment) {
  GenerationStart start;
  if (plan.watch) {
    auto watcher = start_watcher(app, db, plan.roots, unavailable, identity, environment);
    if (watcher) {
      start.started = std::move(*watcher);
    } else {
      start.outcome = err(watcher.error());
    }
  }
  if (start.outcome && plan.interval) {
    // A started watcher knows more than the resolution did, having added the roots it could not
    // reach or register. Without one, which happens when folders exist but none resolved, the
    // rescan gets the resolution's list, so it can still notice a root coming back.
    start.periodic = start_periodic_rescan_worker(
        app, *plan.interval, start.started ? start.started->unavailable_roots : unavailable,
        start.started ? start.started->unwatched_roots : WatchPathSet{}, identity, environment);
  }
  if (start.outcome && plan.watch_mounts) {
    start.mounts = start_mount_watch_worker(app, plan.offline_mounts, identity, environment);
  }
  return start;
}

// Hands what was started to the runtime (under the mutex) while its generation is still
// `identity`'s; the number of pending paths then, or nothing when a newer rebuild took over.
std::optional<std::size_t> install_generation(FolderWatchRuntime& runtime, const WatchIdentity& identity,
                                              GenerationStart& start) {
  // Another rebuild or a shutdown has raised the number in the meantime. Nothing is moved out of
  // start in that case, so the caller still owns the workers and can stop them.
  if (runtime.generation != identity.generation) return std::nullopt;
  runtime.watcher_starting = false;
  if (start.started) {
    runtime.watcher = std::move(start.started->watcher);
    runtime.worker_handles = std::move(start.started->handles);
  }
  runtime.periodic_worker = std::move(start.periodic);
  runtime.mount_worker = std::move(start.mounts);
  return runtime.pending_imports.size() + runtime.pending_deletes.size();
}

// "offline" for the drives that went away since the last generation (or are away as a
// library's first generation starts), "online" for those back; the window reads the
// status again on either. The mount watch tells of what it saw itself as it sees it.
void emit_drive_changes(const app_runtime::AppHandle& app, const std::set<fs::path>& before,
                        const std::set<fs::path>& now, std::size_t pending) {
  std::vector<fs::path> gone;
  std::vector<fs::path> back;
  // set_difference needs sorted input, which std::set gives. With before {/mnt/a} and now
  // {/mnt/b}, b is gone and a is back. Each direction sends one event with the first path and the
  // number of drives, not one event per drive.
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(gone));
  std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(back));
  if (!gone.empty()) emit_folder_watch_changed(app, normalize_path(gone.front()), "offline", gone.size(), pending);
  if (!back.empty()) emit_folder_watch_changed(app, normalize_path(back.front()), "online", back.size(), pending);
}

}  // namespace

Result<void> FolderWatchManager::rebuild_inner(const app_runtime::AppHandle& app, const db::AppDb& db, bool enabled,
                                               std::optional<bool> paused, bool force) {
  return rebuild(app, db, enabled, paused, force, false);
}

// For rebuilds that react to something rather than carry a user's decision: it takes the switch
// from the runtime and gives up if the library has changed. The lock is dropped before rebuild
// runs, so rebuild checks both again.
Result<void> FolderWatchManager::rebuild_following(const app_runtime::AppHandle& app, const db::AppDb& db,
                                                   bool force) {
  bool enabled = false;
  {
    std::lock_guard lock(mutex_);
    if (!runtime_.database_path || !db::same_database_path(*runtime_.database_path, db.current_path())) return ok();
    enabled = runtime_.enabled;
  }
  return rebuild(app, db, enabled, std::nullopt, force, true);
}

// Plans from a snapshot of the runtime, does the slow database and disk work unlocked, then checks
// again under the mutex before it replaces anything. Leaving early with ok means that the runtime
// already fits, a sync is under way or a newer decision stands.
Result<void> FolderWatchManager::rebuild(const app_runtime::AppHandle& app, const db::AppDb& db, bool enabled,
                                         std::optional<bool> paused, bool force, bool following) {
  RebuildPlan plan;
  plan.current = db.current_path();
  plan.enabled = enabled;
  plan.force = force;

  bool database_changed = false;
  std::vector<ResolvedWatchRoot> previous_roots;
  std::set<fs::path> previous_offline;
  WatchPathSet previous_catch_up;
  {
    std::lock_guard lock(mutex_);
    // Tested here to spare the slow work and again before the generation changes, because a sync
    // or another rebuild may have started in between.
    if (should_defer_rebuild_during_sync(runtime_, plan.current, enabled, paused)) return ok();
    if (following && switch_changed(runtime_, plan.current, enabled, std::nullopt)) return ok();
    database_changed = !runtime_.database_path || !db::same_database_path(*runtime_.database_path, plan.current);
    previous_roots = runtime_.roots;
    // Offline drives and owed walks belong to the library they were seen in, so after a switch
    // both start out empty.
    if (!database_changed) {
      previous_offline = runtime_.offline_mounts;
      previous_catch_up = runtime_.roots_to_catch_up;
    }
  }

  // The slow part, without the mutex: tidy the watched folders, resolve them, prune rows.
  std::vector<db::WatchedFolderRecord> records;
  if (enabled) {
    auto tidied = tidy_enabled_watched_folders(app, db, plan.current, previous_roots.empty());
    if (!tidied) return err(tidied.error());
    records = std::move(*tidied);
  }
  const bool have_records = !records.empty();
  WatchRootResolution resolution = resolve_watch_roots(app, db, records);
  plan.roots = resolution.roots;
  // The lambda has two effects: it fills the plan's offline drives and also passes the same set to
  // root_mounts_. Without watched folders the set stays empty.
  if (have_records) {
    (void)root_mounts_.note_absent_seen(db, [&] { return plan.offline_mounts = offline_watch_mounts(db, *this); });
  }
  // Drives a status read saw away and back since the last rebuild: their folders are
  // caught up as if this rebuild had seen them go.
  const std::set<fs::path> returned = database_changed ? std::set<fs::path>{} : root_mounts_.returned_mounts();
  previous_offline.insert(returned.begin(), returned.end());
  std::vector<ResolvedWatchRoot> to_reconcile = roots_to_reconcile(
      resolution.roots, previous_roots, database_changed, previous_offline, plan.offline_mounts, previous_catch_up);

  {
    std::lock_guard lock(mutex_);
    // Read again, since the pause may have changed during the slow part. No value given keeps the
    // present pause, while switching watching off clears it, so watching that is switched on again
    // later starts unpaused.
    plan.paused = enabled && paused.value_or(runtime_.paused);
  }
  plan.watch = enabled && !plan.paused && have_records && !resolution.roots.empty();
  // Paused, nothing walks: what was owed stays owed until watching resumes.
  if (enabled && !plan.watch) plan.catch_up = previous_catch_up;
  // Noted in the plan before a walk begins; note_roots_caught_up takes a root out again. If this
  // generation is replaced first, what is left passes to the next one.
  for (const ResolvedWatchRoot& root : to_reconcile) plan.catch_up.insert(root.stable_path);
  plan.watch_mounts = enabled && !plan.paused && have_records;
  if (enabled && !plan.paused && have_records) {
    auto stored = db::folder_watch_periodic_rescan_interval_seconds(db);
    if (!stored) return err(stored.error());
    plan.interval = periodic_rescan_interval(*stored);
  }
  auto pruned = remove_stale_pending(db, enabled, records);
  if (!pruned) return err(pruned.error());
  plan.removed_stale = !pruned->stale_imports.empty() || !pruned->stale_deletes.empty();
  plan.pruned = std::move(*pruned);

  WatchIdentity identity;
  OldGeneration old;
  {
    std::lock_guard lock(mutex_);
    if (should_defer_rebuild_during_sync(runtime_, plan.current, enabled, paused)) return ok();
    if (following && switch_changed(runtime_, plan.current, enabled, plan.paused)) return ok();
    if (runtime_matches_plan(runtime_, plan)) return ok();
    identity = begin_generation(runtime_, plan, old);
  }
  // Forgets exactly the drives this rebuild took into account, so one that returned since the
  // snapshot is kept for the next. It comes after the early returns, because a rebuild that
  // stopped there has caught up on nothing.
  root_mounts_.forget_returned(returned);
  old.release();

  // Watching a large tree takes a while: identity checks, queueing and status reads go on
  // meanwhile, and the finished watcher is swapped in below.
  GenerationStart start = start_generation(app, db, plan, resolution.unavailable, identity, *environment_);
  std::optional<std::size_t> pending_total;
  {
    std::lock_guard lock(mutex_);
    pending_total = install_generation(runtime_, identity, start);
  }
  // A newer rebuild took over meanwhile: what was started here stops again.
  if (!pending_total) {
    start.started.reset();
    start.periodic.reset();
    return start.outcome;
  }
  // The new generation stands even though its watcher failed, and its roots now count as previous
  // ones. That they are still listed in roots_to_catch_up is what gets them walked once a later
  // rebuild succeeds.
  if (!start.outcome) return start.outcome;

  // Starts after the installation, with the watcher already listening: a change made during the
  // walk reaches the watcher, where the reverse order would leave a gap between the walk and the
  // first event.
  if (plan.watch && !to_reconcile.empty()) {
    environment_->follow_ups.spawn_incremental_reconciliation(app, std::move(to_reconcile), identity,
                                                              DeleteGuard::Enforce);
  }
  if (*pending_total > 0) emit_folder_watch_changed(app, "", "pending", *pending_total, *pending_total);
  emit_drive_changes(app, previous_offline, plan.offline_mounts, *pending_total);
  return ok();
}

// A late report from an older generation is ignored; the newer one has its own list of owed roots
// and walks them itself. The generation number is enough here, as it rises with each new
// generation, a library switch included.
void FolderWatchManager::note_roots_caught_up(const folder_watch::WatchIdentity& identity,
                                              const std::vector<std::string>& stable_paths) {
  std::lock_guard lock(mutex_);
  if (runtime_.generation != identity.generation) return;
  for (const std::string& root : stable_paths) runtime_.roots_to_catch_up.erase(root);
}

// Applies the switch to the runtime without storing it. refresh and set_paused read the switch
// from the database, so a value that is not stored there would be undone by the next of those
// calls.
Result<void> FolderWatchManager::set_enabled(const app_runtime::AppHandle& app, const db::AppDb& db, bool enabled) {
  return rebuild_inner(app, db, enabled, std::nullopt, false);
}

Result<void> FolderWatchManager::set_paused(const app_runtime::AppHandle& app, const db::AppDb& db, bool paused) {
  auto enabled = db::folder_watch_enabled(db);
  if (!enabled) return err(enabled.error());
  return rebuild_inner(app, db, *enabled, paused, false);
}

bool FolderWatchManager::sync_running() const {
  std::lock_guard lock(mutex_);
  return runtime_.sync_running;
}

// Includes what the running sync has taken. A path that changed again during its sync is in both
// sets and counts once, but a path with both an import and a delete counts twice.
std::size_t FolderWatchManager::pending_count() const {
  std::lock_guard lock(mutex_);
  return union_size(runtime_.pending_imports, runtime_.syncing_imports) +
         union_size(runtime_.pending_deletes, runtime_.syncing_deletes);
}

std::optional<WatchIdentity> FolderWatchManager::current_identity() const {
  std::lock_guard lock(mutex_);
  if (!runtime_.database_path) return std::nullopt;
  return WatchIdentity{*runtime_.database_path, runtime_.generation};
}

// Checks the open database as well as the runtime, because after a library switch the runtime
// still names the old library until its rebuild; the runtime alone would accept work for a library
// that is no longer open.
bool FolderWatchManager::watch_identity_is_current(const db::AppDb& db, const WatchIdentity& identity) const {
  if (!db::same_database_path(db.current_path(), identity.database_path)) return false;
  std::lock_guard lock(mutex_);
  return is_runtime_identity(runtime_, identity);
}

// Starts the sync thread if something is pending and none runs. An outdated identity, a running
// sync and an empty queue all return ok, so the result does not tell whether a sync began.
Result<void> FolderWatchManager::schedule_sync_for_identity(const app_runtime::AppHandle& app,
                                                            const WatchIdentity& identity, SyncRequest request) {
  PendingFolderWatchSync work;
  work.attempt = request.attempt;
  {
    std::lock_guard lock(mutex_);
    if (!is_runtime_identity(runtime_, identity)) return ok();
    // Comes before the next test, so a user's confirmation is recorded even when a sync is already
    // running or nothing is pending.
    if (request.guard == DeleteGuard::UserConfirmed) runtime_.deletes_confirmed_roots.merge(runtime_.deletes_held_roots);
    if (runtime_.sync_running || (runtime_.pending_imports.empty() && runtime_.pending_deletes.empty())) return ok();
    runtime_.sync_running = true;
    ++runtime_.sync_counter;
    // Moving the paths over leaves the pending sets empty for changes that arrive during the sync.
    // The syncing sets keep them for pending_count and for finish_sync_for_identity, while the
    // thread works on its own copies.
    runtime_.syncing_imports = std::exchange(runtime_.pending_imports, {});
    runtime_.syncing_deletes = std::exchange(runtime_.pending_deletes, {});
    work.imports.assign(runtime_.syncing_imports.begin(), runtime_.syncing_imports.end());
    work.deletes.assign(runtime_.syncing_deletes.begin(), runtime_.syncing_deletes.end());
  }
  auto body = environment_->follow_ups.run_folder_watch_sync;
  spawn_detached([app, identity, body, work = std::move(work)]() mutable { body(app, identity, std::move(work)); });
  return ok();
}

// Returns the number of pending paths after queueing, or an empty value when the changes were
// refused because the identity, sync count or database no longer fits. A failed write is an error.
Result<std::optional<std::size_t>> FolderWatchManager::queue_pending_sync_for_identity_inner(
    const app_runtime::AppHandle& app, const WatchIdentity& identity, const std::vector<std::string>& imports,
    const std::vector<std::string>& deletes, std::optional<std::uint64_t> expected_sync_counter) {
  const std::string event_path = !imports.empty() ? imports.front() : !deletes.empty() ? deletes.front() : std::string();
  auto db = app.state<db::AppDb>();
  std::size_t total = 0;
  {
    // The rows are written under the mutex, so no sync or rebuild starts between the
    // identity check and the write.
    std::lock_guard lock(mutex_);
    if (!is_runtime_identity(runtime_, identity)) return std::optional<std::size_t>();
    // A caller that read count 7 is refused once a sync has started and made it 8, even if that
    // sync has ended since. The second test catches a sync that was already running when the count
    // was read.
    if (expected_sync_counter && (runtime_.sync_counter != *expected_sync_counter || runtime_.sync_running)) {
      return std::optional<std::size_t>();
    }
    // The database comes first: if the write fails or is refused, the sets in memory stay as they
    // were and hold no path without a row.
    auto written = db::add_folder_watch_pending_for_database(*db, identity.database_path, imports, deletes);
    if (!written) return err(written.error());
    if (!*written) return std::optional<std::size_t>();
    runtime_.pending_imports.insert(imports.begin(), imports.end());
    runtime_.pending_deletes.insert(deletes.begin(), deletes.end());
    total = runtime_.pending_imports.size() + runtime_.pending_deletes.size();
  }
  // With both lists empty there is nothing to announce, but the caller still gets the present
  // total. The event goes out after the mutex is released, so a listener that asks the manager for
  // its status does not block on it.
  if (!imports.empty() || !deletes.empty()) {
    emit_folder_watch_changed(app, event_path, "pending", imports.size() + deletes.size(), total);
  }
  return std::optional<std::size_t>(total);
}

// Ends the sync and lets the next one start. With return_unsynced the taken paths become pending
// again, joining those that arrived meanwhile; otherwise they are dropped from memory, and nothing
// here touches their database rows.
void FolderWatchManager::finish_sync_for_identity(const WatchIdentity& identity, bool return_unsynced) {
  std::lock_guard lock(mutex_);
  if (!is_runtime_identity(runtime_, identity)) return;
  if (return_unsynced) {
    // merge leaves a path behind if the pending set already has it; the clear below drops that
    // duplicate.
    runtime_.pending_imports.merge(runtime_.syncing_imports);
    runtime_.pending_deletes.merge(runtime_.syncing_deletes);
  }
  runtime_.syncing_imports.clear();
  runtime_.syncing_deletes.clear();
  runtime_.sync_running = false;
}

FolderWatchRuntimeView FolderWatchManager::view() const {
  std::lock_guard lock(mutex_);
  // Copies just the plain state part of the runtime, so the caller can read it without the mutex.
  // The watcher and the workers cannot be handed out this way and are reduced to two flags.
  FolderWatchRuntimeView view{static_cast<const FolderWatchState&>(runtime_)};
  view.watching = runtime_.watcher != nullptr;
  view.periodic_rescan = runtime_.periodic_worker.has_value();
  return view;
}

}  // namespace quillmar
