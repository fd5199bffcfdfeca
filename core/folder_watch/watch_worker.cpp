/*
 * Gathers the event handler's messages into short batches and turns each batch into confirmation
 * jobs, a reconciliation and, if a root went away, a rebuild. The worker loop blocks for a first
 * message, folds in what follows until the window closes, then handles the batch on the same
 * thread. Nothing is imported or deleted here: changed paths go to one confirmation queue and
 * vanished ones to another. Jobs and rebuilds need an identity that is still current, and the
 * rebuild comes last because it ends this worker's generation.
 */
#include "core/folder_watch/watch_worker.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/db/app_db.h"
#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watch_roots.h"
#include "core/folder_watch/watched_folders.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/audio_file_rules.h"

namespace quillmar::folder_watch {
namespace fs = std::filesystem;

using log::write_stderr;

namespace {

// Depth used to sort folders. The root counts as a part, "." and the empty part after a trailing
// slash do not: "/music/a/" and "/music/./a" both give 3.
std::size_t named_component_count(const fs::path& path) {
  std::size_t count = 0;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") ++count;
  }
  return count;
}

// Looks at the vanished and the ambiguous paths and the present ones, and sends their jobs.
void hand_on_changes(const app_runtime::AppHandle& app, const std::vector<ResolvedWatchRoot>& roots,
                     const WatchIdentity& identity, WatchBatch& batch,
                     const Sender<ConfirmInput<StableConfirmJob>>& stable_jobs,
                     const Sender<ConfirmInput<MissingConfirmJob>>& missing_jobs) {
  // One look at the disk settles each ambiguous path before the two loops below run, so both see
  // it as a plain present or removed path. One under no root is dropped.
  for (const auto& path : batch.ambiguous) {
    auto physical = physical_watch_path_for_stable(roots, path);
    if (!physical) continue;
    struct stat st {};
    (::stat(physical->c_str(), &st) == 0 ? batch.present : batch.removed).insert(path);
  }

  std::vector<std::string> touched;
  for (const auto& path : batch.present) {
    touched.push_back(path);
    auto physical = physical_watch_path_for_stable(roots, path);
    if (!physical) continue;
    struct stat st {};
    // Gone since it was reported: it joins the removed set, which is walked after this loop, and
    // so still gets its missing job.
    if (::stat(physical->c_str(), &st) != 0) {
      batch.removed.insert(path);
      continue;
    }
    bool wanted = false;
    if (S_ISREG(st.st_mode)) {
      wanted = import_commands::is_supported_audio(*physical) && !import_commands::is_excluded_import_audio_file(*physical);
    } else if (S_ISDIR(st.st_mode)) {
      // A folder gets a job only if it was created or renamed; a mere change inside a known folder
      // is left to the events of its own entries.
      wanted = batch.new_entries.contains(path) && !import_commands::is_excluded_import_directory(*physical);
    }
    if (!wanted) continue;
    // No snapshot and zero attempts: the first check has nothing to compare with yet.
    StableConfirmJob job{std::nullopt, identity, path, normalize_path(*physical), 0};
    if (!stable_jobs.send(std::move(job))) {
      write_stderr("[Quillmar][folder-watch] failed to enqueue stable confirm job: the confirmation worker has ended");
    }
  }

  for (const auto& path : batch.removed) {
    touched.push_back(path);
    auto physical = physical_watch_path_for_stable(roots, path);
    if (!physical) continue;
    struct stat st {};
    if (::stat(physical->c_str(), &st) == 0) continue;  // back already
    // The job carries its root in both forms, so a path without a containing root cannot be
    // queued.
    const ResolvedWatchRoot* root = containing_watch_root(roots, *physical);
    if (root == nullptr) continue;
    MissingConfirmJob job{identity, path, normalize_path(*physical), root->stable_path, normalize_path(root->physical_path)};
    if (!missing_jobs.send(std::move(job))) {
      write_stderr("[Quillmar][folder-watch] failed to enqueue missing confirm job: the confirmation worker has ended");
    }
  }

  (void)db::record_folder_watch_events(*app.state<db::AppDb>(), touched);
}

// The kernel dropped the watches of a root that went away: resolve and watch again. A
// root that is really gone becomes unavailable and waits for the periodic rescan.
void rebuild_after_gone_roots(const app_runtime::AppHandle& app, const WatchPathSet& gone_roots) {
  auto db = app.state<db::AppDb>();
  for (const auto& root : gone_roots) {
    write_stderr(fmt::format("[Quillmar][folder-watch] watch root went away root={}; watching again", root));
  }
  // One rebuild serves all the roots gone in this batch.
  if (Result<void> rebuilt = app.state<FolderWatchManager>()->rebuild_following(app, *db, true); !rebuilt) {
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to rebuild watcher after a watch root went away: {}",
                             rebuilt.error()));
  }
}

}  // namespace

// Returns true just for a rescan message, which the caller turns into the batch's flag. For
// changes the last message about a path wins: each branch takes it out of the other two sets, so a
// file reported present and then removed ends up in `removed` alone.
bool WatchBatch::remember(const WatchWorkerMessage& message) {
  if (const auto* rescan_message = std::get_if<WatchWorkerMessage::Rescan>(&message.value)) {
    rescan_paths.insert(rescan_message->paths.begin(), rescan_message->paths.end());
    return true;
  }
  if (const auto* gone = std::get_if<WatchWorkerMessage::RootGone>(&message.value)) {
    gone_roots.insert(gone->root_stable_path);
    return false;
  }
  const auto& change = std::get<WatchWorkerMessage::Change>(message.value);
  std::string path = normalize_path(fs::path(change.path));
  if (path.empty() || (!change.may_exist && !change.may_be_removed)) return false;
  // The mark outlives later present or ambiguous reports, so a folder created and then touched in
  // one window still counts as new; a plain removal drops it.
  if (change.is_new) new_entries.insert(path);
  if (change.may_exist && change.may_be_removed) {
    present.erase(path);
    removed.erase(path);
    ambiguous.insert(std::move(path));
  } else if (change.may_exist) {
    removed.erase(path);
    ambiguous.erase(path);
    present.insert(std::move(path));
  } else {
    present.erase(path);
    ambiguous.erase(path);
    new_entries.erase(path);
    removed.insert(std::move(path));
  }
  return false;
}

bool WatchBatch::empty() const {
  return present.empty() && removed.empty() && ambiguous.empty() && new_entries.empty() && rescan_paths.empty() &&
         gone_roots.empty() && !rescan;
}

std::vector<ResolvedWatchRoot> rescan_scan_list(const std::vector<ResolvedWatchRoot>& roots,
                                                const std::set<fs::path>& rescan_paths) {
  // An empty set stands for a rescan of every root in full.
  if (rescan_paths.empty()) return roots;
  std::vector<ResolvedWatchRoot> list;
  for (const auto& requested : rescan_paths) {
    const ResolvedWatchRoot* root = containing_watch_root(roots, requested);
    if (root == nullptr) continue;
    const bool at_root = db::same_database_path(requested, root->physical_path);
    // A path that is no folder is scanned through its parent, and the loop below climbs on while
    // that is missing too. With root "/music", a lost "/music/a/b/x.flac" starts at "/music/a/b"
    // and, if that is gone, ends at "/music/a". The climb stops at the root.
    fs::path folder = at_root || path_is_directory(requested) ? requested
                      : requested.has_parent_path()      ? requested.parent_path()
                                                         : root->physical_path;
    while (!db::same_database_path(folder, root->physical_path) && !path_is_directory(folder)) {
      // The top of a file system is its own parent; without this test the climb would not end
      // there.
      if (!folder.has_parent_path() || folder.parent_path() == folder) break;
      folder = folder.parent_path();
    }
    // Drops the request when even the root is no directory now.
    if (!path_is_directory(folder) || !physical_path_is_same_or_below(folder, root->physical_path)) continue;
    if (auto stable = stable_watch_path_for_physical(roots, folder)) list.push_back({*stable, folder});
  }
  // Outer folders must come first, as the pass below compares an entry just with those already
  // kept: "/music/a" is kept, then "/music/a/b" and a second "/music/a" are covered by it.
  std::stable_sort(list.begin(), list.end(), [](const ResolvedWatchRoot& a, const ResolvedWatchRoot& b) {
    const auto ca = named_component_count(a.physical_path);
    const auto cb = named_component_count(b.physical_path);
    return ca != cb ? ca < cb : a.physical_path < b.physical_path;
  });
  std::vector<ResolvedWatchRoot> kept;
  for (auto& entry : list) {
    const bool covered = std::any_of(kept.begin(), kept.end(), [&](const ResolvedWatchRoot& outer) {
      return physical_path_is_same_or_below(entry.physical_path, outer.physical_path);
    });
    if (!covered) kept.push_back(std::move(entry));
  }
  return kept;
}

void handle_watch_batch(const app_runtime::AppHandle& app, const std::vector<ResolvedWatchRoot>& roots,
                        const WatchIdentity& identity, WatchBatch& batch,
                        const Sender<ConfirmInput<StableConfirmJob>>& stable_jobs,
                        const Sender<ConfirmInput<MissingConfirmJob>>& missing_jobs) {
  auto db = app.state<db::AppDb>();
  auto manager = app.state<FolderWatchManager>();
  // Asked once, before any work: the same answer decides on the jobs here and on the rebuild at
  // the end.
  const bool current = manager->watch_identity_is_current(*db, identity);
  if (current) hand_on_changes(app, roots, identity, batch, stable_jobs, missing_jobs);

  if (batch.rescan) {
    auto list = rescan_scan_list(roots, batch.rescan_paths);
    // Happens when there are no roots, or when none of the requested paths leads to an existing
    // folder under one.
    if (list.empty()) {
      log::record_app_event("folder_watch.scan.skip", {{"reason", "rescan_without_watch_roots"}, {"mode", "path_scoped"}});
    } else {
      if (batch.rescan_paths.empty()) {
        log::record_app_event("folder_watch.scan.overflow",
                              {{"reason", "rescan_without_paths"}, {"root_count", std::to_string(list.size())}});
      }
      manager->environment().follow_ups.run_incremental_reconciliation(app, list, identity);
    }
  }

  // Last: the rebuild ends this generation, this worker with it.
  if (current && !batch.gone_roots.empty()) rebuild_after_gone_roots(app, batch.gone_roots);
  batch = WatchBatch{};
}

void run_watch_worker(app_runtime::AppHandle app, std::vector<ResolvedWatchRoot> roots, Receiver<WatchInput> events,
                      Sender<ConfirmInput<StableConfirmJob>> stable_jobs,
                      Sender<ConfirmInput<MissingConfirmJob>> missing_jobs, WatchIdentity identity) {
  const auto clock = app.state<FolderWatchManager>()->environment().clock;
  while (true) {
    auto first = events.recv();
    if (!first || std::holds_alternative<StopMessage>(*first)) return;
    WatchBatch batch;
    batch.rescan = batch.remember(std::get<WatchWorkerMessage>(*first));
    // Fixed by the first message and not moved by later ones, so a steady stream of events cannot
    // hold a batch open forever.
    const auto deadline = clock->now() + WATCH_BATCH_WINDOW;
    while (true) {
      auto next = receive_until(events, *clock, std::chrono::time_point_cast<clock::SteadyClock::duration>(deadline));
      if (!next) {
        // A closed channel ends the worker and drops the open batch, unlike a timeout, which hands
        // it on.
        if (next.error() == RecvError::Disconnected) return;
        break;  // the window is over
      }
      if (std::holds_alternative<StopMessage>(*next)) return;  // the open batch is dropped
      // Set but never cleared: a plain change after a rescan returns false and must not cancel it.
      if (batch.remember(std::get<WatchWorkerMessage>(*next))) batch.rescan = true;
    }
    handle_watch_batch(app, roots, identity, batch, stable_jobs, missing_jobs);
  }
}

}  // namespace quillmar::folder_watch
