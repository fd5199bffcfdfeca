#pragma once
// The watch worker: the thread of one watcher generation between the event handler and
// the confirmation workers. It collects messages for a fixed 1.8 s window, keeps one entry
// per path, looks at the file system once per path, and hands changed audio files and new
// folders to the stable-confirm worker, vanished paths to the missing-confirm worker, and
// rescan requests to a reconciliation of the folders concerned.
#include <chrono>
#include <filesystem>
#include <set>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/folder_watch/watch_confirm.h"
#include "core/folder_watch/watch_types.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

// From the first message of a batch, not extended by later ones.
inline constexpr std::chrono::nanoseconds WATCH_BATCH_WINDOW = std::chrono::seconds(1) + std::chrono::milliseconds(800);

// What the watch worker's inbox carries: a message of the handler, or the generation's stop.
using WatchInput = std::variant<WatchWorkerMessage, StopMessage>;

// One batch: each path at most once per set; a later message about a path overrides an
// earlier one.
struct WatchBatch {
  WatchPathSet present;
  WatchPathSet removed;
  WatchPathSet ambiguous;
  WatchPathSet new_entries;
  std::set<std::filesystem::path> rescan_paths;
  WatchPathSet gone_roots;
  bool rescan = false;

  // Files the message; true when it asked for a rescan.
  bool remember(const WatchWorkerMessage& message);
  bool empty() const;
};

// The folders a rescan covers: for each path the nearest existing folder at or below its
// root, outermost first, each folder once (nothing below a folder already listed); every
// root when no path was named.
std::vector<ResolvedWatchRoot> rescan_scan_list(const std::vector<ResolvedWatchRoot>& roots,
                                                const std::set<std::filesystem::path>& rescan_paths);

// Hands one collected batch on (see the header comment) and empties it. A batch of a
// generation that is no longer current drops its changes but still runs its rescan.
void handle_watch_batch(const app_runtime::AppHandle& app, const std::vector<ResolvedWatchRoot>& roots,
                        const WatchIdentity& identity, WatchBatch& batch,
                        const Sender<ConfirmInput<StableConfirmJob>>& stable_jobs,
                        const Sender<ConfirmInput<MissingConfirmJob>>& missing_jobs);

// Thread body; ends on the stop or a closed inbox, never while handling a batch.
void run_watch_worker(app_runtime::AppHandle app, std::vector<ResolvedWatchRoot> roots, Receiver<WatchInput> events,
                      Sender<ConfirmInput<StableConfirmJob>> stable_jobs,
                      Sender<ConfirmInput<MissingConfirmJob>> missing_jobs, WatchIdentity identity);

}  // namespace quillmar::folder_watch
