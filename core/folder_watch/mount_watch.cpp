/*
 * A detached thread waits on one inbox that both the mount table's callback and the stop handle
 * feed. On each wake it works out which mounts are absent and compares them with the set it
 * started from. A difference is logged, noted in the runtime, told to the window and then turned
 * into repeated rebuild requests. From there the worker does not return to comparing: it asks
 * until a stop, a closed inbox or a stale identity ends it.
 */
#include "core/folder_watch/mount_watch.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/db/app_db.h"
#include "core/folder_watch/offline_drives.h"
#include "core/folder_watch/watch_confirm.h"
#include "core/folder_watch/watch_events.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watch_roots.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::folder_watch {
namespace fs = std::filesystem;
using log::write_stderr;

namespace {

// Relies on both sets sorting alike. The argument order carries the meaning: with absent mounts
// {A, B} now and {B, C} before, only_in(now, before) gives {A}, just gone, and only_in(before,
// now) gives {C}, just back.
std::vector<fs::path> only_in(const std::set<fs::path>& a, const std::set<fs::path>& b) {
  std::vector<fs::path> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::string joined(const std::vector<fs::path>& paths) {
  std::string out;
  for (const auto& path : paths) {
    if (!out.empty()) out += ", ";
    out += normalize_path(path);
  }
  return out;
}

// "offline" when a drive went away, else "online", with the first drive that did.
void tell_window(const app_runtime::AppHandle& app, FolderWatchManager& manager, const std::set<fs::path>& before,
                 const std::set<fs::path>& now) {
  const auto gone = only_in(now, before);
  const auto back = only_in(before, now);
  // A departure outranks a return: with one drive gone and two back, the window hears "offline",
  // the gone drive's path and a count of 1.
  const auto& named = gone.empty() ? back : gone;
  if (named.empty()) return;
  emit_folder_watch_changed(app, normalize_path(named.front()), gone.empty() ? "online" : "offline", named.size(),
                            manager.pending_count());
}

}  // namespace

void note_mounts_seen_away(const app_runtime::AppHandle& app, const WatchIdentity& identity,
                           const std::set<fs::path>& away) {
  if (away.empty()) return;
  app.state<FolderWatchManager>()->with_runtime([&](FolderWatchRuntime& runtime) {
    // A worker can outlive its generation or library, so a late note must not land in the runtime
    // that replaced its own.
    if (runtime.generation != identity.generation || !runtime.database_path ||
        !db::same_database_path(*runtime.database_path, identity.database_path)) {
      return;
    }
    // Only adds: a mount that has since come back stays noted.
    runtime.offline_mounts.insert(away.begin(), away.end());
  });
}

void run_mount_watch_worker(const app_runtime::AppHandle& app, Receiver<MountWatchInput> inbox,
                            std::set<fs::path> away, const WatchIdentity& identity) {
  auto db = app.state<db::AppDb>();
  auto manager = app.state<FolderWatchManager>();
  while (true) {
    // Blocks until something arrives; an empty result means the inbox is closed.
    auto first = inbox.recv();
    if (!first || std::holds_alternative<StopMessage>(*first)) return;
    // Changes close together are one look.
    while (auto more = inbox.try_recv()) {
      // Draining has already taken this stop out of the inbox, so it must be obeyed here or it
      // would be lost.
      if (std::holds_alternative<StopMessage>(*more)) return;
    }
    if (!manager->watch_identity_is_current(*db, identity)) return;
    // The callback fills `now` as well as returning it, so the recorded look and the comparison
    // below use the same set.
    std::set<fs::path> now;
    (void)manager->root_mounts().note_absent_seen(*db, [&] { return now = offline_watch_mounts(*db, *manager); });
    // A drive pulled out and plugged in again before this look is back all the same.
    for (const auto& mount_point : manager->root_mounts().returned_mounts()) {
      // Example: nothing was away and X left and returned before this look. Both sets are empty,
      // but adding X to `away` makes them differ, so X is reported as back and a rebuild follows.
      if (!now.contains(mount_point)) away.insert(mount_point);
    }
    if (now == away) continue;
    write_stderr(fmt::format("[Quillmar][folder-watch] drives changed gone=[{}] back=[{}]; watching again",
                             joined(only_in(now, away)), joined(only_in(away, now))));
    log::record_app_event("folder_watch.mounts_changed", {{"gone_count", std::to_string(only_in(now, away).size())},
                                                          {"back_count", std::to_string(only_in(away, now).size())}});
    note_mounts_seen_away(app, identity, now);
    // The window hears of it now, even while a running sync holds the rebuild back.
    tell_window(app, *manager, away, now);
    // Whatever changed, the watches under it are stale now: rebuild, and ask again while a
    // running sync holds the rebuild back (its own closing rebuild would find nothing new).
    while (true) {
      // A failure is only logged; the next round tries again.
      if (Result<void> rebuilt = manager->rebuild_following(app, *db, true); !rebuilt) {
        write_stderr(fmt::format("[Quillmar][folder-watch] failed to rebuild watcher after a drive change: {}",
                                 rebuilt.error()));
      }
      if (!manager->watch_identity_is_current(*db, identity)) return;
      const clock::SteadyClock& clock = *manager->environment().clock;
      // A further table change ends the wait early, so the next request then comes sooner than the
      // retry interval. A timeout falls through to the same request.
      auto next = receive_until(inbox, clock, clock.now() + MOUNT_REBUILD_RETRY);
      if (next && std::holds_alternative<StopMessage>(*next)) return;
      if (!next && next.error() == RecvError::Disconnected) return;
      now = offline_watch_mounts(*db, *manager);
      note_mounts_seen_away(app, identity, now);
    }
  }
}

MountWatchWorker start_mount_watch_worker(const app_runtime::AppHandle& app, std::set<fs::path> away,
                                          WatchIdentity identity, const FolderWatchEnvironment& environment) {
  auto [tx, rx] = unbounded_channel<MountWatchInput>();
  MountWatchWorker worker;
  // With no factory, or after a failed start, `watch` stays empty and the thread still runs, with
  // a stop as its only message.
  if (environment.make_mount_watch) {
    auto watch = environment.make_mount_watch([tx = tx]() { (void)tx.try_send(MountTableChanged{}); });
    if (watch) {
      worker.watch = std::move(*watch);
    } else {
      write_stderr(fmt::format("[Quillmar][folder-watch] {}; a returning drive waits for the periodic rescan",
                               watch.error()));
    }
  }
  // One look right away: the table may have changed between the rebuild's look and the
  // start of the watch.
  if (worker.watch) (void)tx.try_send(MountTableChanged{});
  worker.stop.add([tx]() { (void)tx.try_send(StopMessage{}); });
  // The shared pointer keeps the closure copyable even if the receiver can only be moved. The body
  // moves the receiver out, so it can run only once.
  spawn_detached([app, rx = std::make_shared<Receiver<MountWatchInput>>(std::move(rx)), away = std::move(away),
                  identity]() mutable { run_mount_watch_worker(app, std::move(*rx), std::move(away), identity); });
  return worker;
}

}  // namespace quillmar::folder_watch
