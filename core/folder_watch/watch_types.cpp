/*
 * Holds the equality rules of identities and roots, and the release of stop signals.
 */
#include "core/folder_watch/watch_types.h"

#include "core/folder_watch/pending_queue.h"

namespace quillmar::folder_watch {

bool same_identity(const WatchIdentity& a, const WatchIdentity& b) {
  return a.generation == b.generation && db::same_database_path(a.database_path, b.database_path);
}

bool ResolvedWatchRoot::operator==(const ResolvedWatchRoot& other) const {
  return stable_path == other.stable_path && db::same_database_path(physical_path, other.physical_path);
}

WorkerStop& WorkerStop::operator=(WorkerStop&& other) noexcept {
  if (this != &other) {
    // The threads held so far must stop first: their signals are lost below.
    stop();
    signals_ = std::move(other.signals_);
    other.signals_.clear();
  }
  return *this;
}

void WorkerStop::stop() {
  // Emptied before the calls, so a later stop, such as the destructor's, finds nothing to repeat.
  auto signals = std::move(signals_);
  signals_.clear();
  for (auto& signal : signals) signal();
}

}  // namespace quillmar::folder_watch
