#pragma once
// The records that travel between the folder watcher's threads: the identity of one
// watcher generation, the watch roots, the watch worker's messages, the confirmation jobs
// and the work handed to one sync.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quillmar::folder_watch {

// Ordered text sets: iteration follows the byte order of the paths, each path once.
using WatchPathSet = std::set<std::string>;

// One runtime generation of one library database. Every deferred write of a watcher
// thread first asks the manager whether its identity is still current.
struct WatchIdentity {
  std::filesystem::path database_path;
  std::uint64_t generation = 0;
};

// Same generation and the same database file (compared component by component).
bool same_identity(const WatchIdentity& a, const WatchIdentity& b);

// One watched folder as the watcher sees it: the stored path (no trailing separators)
// and the folder on disk now.
struct ResolvedWatchRoot {
  std::string stable_path;
  std::filesystem::path physical_path;

  // Byte-equal stable paths and physical paths equal component by component.
  bool operator==(const ResolvedWatchRoot& other) const;
};

struct WatchRootResolution {
  std::vector<ResolvedWatchRoot> roots;  // reachable, in the order of the rows
  WatchPathSet unavailable;              // stable paths of the roots not reachable now
};

// A file's size and modification time; two equal snapshots a check apart mean the file
// has stopped changing.
struct FileStabilitySnapshot {
  std::optional<std::int64_t> modified_nanos;  // absent when it does not fit in 64 bits
  std::uint64_t size = 0;
  std::int64_t modified_secs = 0;
  std::uint32_t modified_subsec_nanos = 0;

  bool operator==(const FileStabilitySnapshot&) const = default;
};

// What the event handler tells the watch worker.
struct WatchWorkerMessage {
  // A path (stable form, normalised) that may exist now, may be gone, or both.
  struct Change {
    std::string path;
    bool may_exist = false;
    bool may_be_removed = false;
    bool is_new = false;  // created, or touched by a rename
  };
  // The stream lost track at or below these physical paths (everywhere without paths).
  struct Rescan {
    std::vector<std::filesystem::path> paths;
  };
  // A watched root went away with its file system (unmounted, or the folder removed):
  // the kernel dropped its watches, so the root must be resolved and watched again.
  struct RootGone {
    std::string root_stable_path;
  };

  std::variant<Change, Rescan, RootGone> value;
};

// A changed path waiting until its size and time stop changing.
struct StableConfirmJob {
  std::optional<FileStabilitySnapshot> last_snapshot;
  WatchIdentity identity;
  std::string stable_path;
  std::string physical_path;  // lossy UTF-8
  std::uint8_t attempts = 0;
};

// A vanished path waiting to be looked at again.
struct MissingConfirmJob {
  WatchIdentity identity;
  std::string stable_path;
  std::string physical_path;
  std::string root_stable_path;
  std::string root_physical_path;
};

// The paths one sync imports and soft-deletes, in set order. `attempt` counts the syncs
// in a row that had to hand work back (1 for a sync nothing failed before).
struct PendingFolderWatchSync {
  std::vector<std::string> imports;
  std::vector<std::string> deletes;
  std::uint32_t attempt = 1;
};

// The stop side of one generation's worker threads, or of a periodic rescan thread:
// releasing it tells each of them once to stop. Threads are never joined.
class WorkerStop {
 public:
  WorkerStop() = default;
  WorkerStop(const WorkerStop&) = delete;
  WorkerStop& operator=(const WorkerStop&) = delete;
  WorkerStop(WorkerStop&& other) noexcept : signals_(std::move(other.signals_)) { other.signals_.clear(); }
  WorkerStop& operator=(WorkerStop&& other) noexcept;
  ~WorkerStop() { stop(); }

  // `signal` tells one thread to stop; it is called once, when this handle is released.
  void add(std::function<void()> signal) { signals_.push_back(std::move(signal)); }
  void stop();

 private:
  std::vector<std::function<void()>> signals_;
};

// The handle of one generation's three worker threads.
struct WatchWorkerHandles {
  WorkerStop stop;
};

// The handle of one periodic rescan thread.
struct PeriodicRescanWorker {
  WorkerStop stop;
};

// Whether a reconciliation may queue the deletes of a root that would remove more than the
// soft-delete hard limit, or more than half of the root's visible assets (from eight up):
// only when the user asked for it (a rescan), never on its own.
enum class DeleteGuard { Enforce, UserConfirmed };

// Who asks for a sync: the user ("sync now": deletes the user was told were held back go
// ahead) or the retry of a sync that handed work back.
struct SyncRequest {
  DeleteGuard guard = DeleteGuard::Enforce;
  std::uint32_t attempt = 1;
};

// An empty message on a stop channel.
struct StopMessage {};

}  // namespace quillmar::folder_watch
