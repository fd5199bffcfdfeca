#pragma once
// Stable-file and missing-file confirmation: a changed path is queued for import only
// once its size and time stop changing (two equal snapshots a check apart), and a vanished
// path is queued for deletion only when it is still gone ten seconds later and its root
// is reachable. Each worker keeps a private schedule of jobs by due time.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/channel.h"
#include "core/base/clock.h"
#include "core/folder_watch/watch_types.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

inline constexpr std::chrono::seconds STABLE_CONFIRM_DELAY{3};
inline constexpr std::chrono::seconds MISSING_CONFIRM_DELAY{10};
// Re-checks a job may schedule: a file gets at most 3 checks, a folder at most 20.
inline constexpr std::uint8_t FILE_STABLE_ATTEMPT_LIMIT = 2;
inline constexpr std::uint8_t FOLDER_STABLE_ATTEMPT_LIMIT = 19;
// Stored on a root whose vanished file waits because the root itself is unreachable.
inline constexpr std::string_view ROOT_UNREACHABLE_DELETE_DEFERRED = "监听根目录暂不可访问，已暂停自动删除确认";

// What a worker's inbox carries: a job, or the generation's stop.
template <typename Job>
using ConfirmInput = std::variant<Job, StopMessage>;

// Receives from `inbox` until `deadline` on `clock`: a value, Timeout at the deadline, or
// Disconnected once every sender is gone.
template <typename T>
std::expected<T, RecvError> receive_until(Receiver<T>& inbox, const clock::SteadyClock& clock,
                                          clock::SteadyClock::time_point deadline) {
  while (true) {
    if (clock.now() >= deadline) {
      auto ready = inbox.try_recv();
      if (ready || ready.error() == RecvError::Disconnected) return ready;
      return std::unexpected(RecvError::Timeout);
    }
    auto received = inbox.recv_timeout(clock.wait_slice(deadline));
    if (received || received.error() == RecvError::Disconnected) return received;
  }
}

// Blocks until `deadline` on `clock`.
inline void sleep_until(const clock::SteadyClock& clock, clock::SteadyClock::time_point deadline) {
  while (clock.now() < deadline) std::this_thread::sleep_for(clock.wait_slice(deadline));
}

// Jobs by due time; jobs due at the same instant keep their order. No look-ups by path:
// one path may have several jobs.
template <typename Job>
class ConfirmSchedule {
 public:
  using time_point = clock::SteadyClock::time_point;

  void insert(time_point due, Job job) { entries_[due].push_back(std::move(job)); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const {
    std::size_t count = 0;
    for (const auto& [due, jobs] : entries_) count += jobs.size();
    return count;
  }
  time_point earliest() const { return entries_.begin()->first; }
  // Every job due at or before `now`, oldest first.
  std::vector<Job> take_due(time_point now) {
    std::vector<Job> due;
    while (!entries_.empty() && entries_.begin()->first <= now) {
      for (auto& job : entries_.begin()->second) due.push_back(std::move(job));
      entries_.erase(entries_.begin());
    }
    return due;
  }

 private:
  std::map<time_point, std::vector<Job>> entries_;
};

void enqueue_stable_confirm_job(ConfirmSchedule<StableConfirmJob>& schedule, StableConfirmJob job,
                                clock::SteadyClock::time_point now);
void enqueue_missing_confirm_job(ConfirmSchedule<MissingConfirmJob>& schedule, MissingConfirmJob job,
                                 clock::SteadyClock::time_point now);

// Size and modification time of the file (links followed); nothing when unreadable.
std::optional<FileStabilitySnapshot> file_stability_snapshot(const std::filesystem::path& path);
// Whole seconds since the epoch; nothing before the epoch.
std::optional<std::int64_t> file_modified_seconds(const struct timespec& modified);
// Nanoseconds since the epoch (negative before it); nothing when it does not fit.
std::optional<std::int64_t> file_modified_epoch_nanos(const struct timespec& modified);

// One pass over the jobs that fell due: stable ones are re-scheduled, given up or
// collected for import; the collected paths are queued in one call.
void process_stable_confirm_jobs(const app_runtime::AppHandle& app, const WatchIdentity& worker_identity,
                                 std::vector<StableConfirmJob> jobs, ConfirmSchedule<StableConfirmJob>& schedule,
                                 clock::SteadyClock::time_point now);
// The same for vanished paths: still gone under a reachable root → queued for deletion;
// back again → a supported audio file is queued for import at once, or checked again
// later when a sync runs (or ran) beside the check.
void process_missing_confirm_jobs(const app_runtime::AppHandle& app, const WatchIdentity& worker_identity,
                                  std::vector<MissingConfirmJob> jobs, ConfirmSchedule<MissingConfirmJob>& schedule,
                                  clock::SteadyClock::time_point now);

// Thread bodies; each ends on the generation's stop, or once its inbox is closed and its
// schedule has drained.
void run_stable_confirm_worker(app_runtime::AppHandle app, Receiver<ConfirmInput<StableConfirmJob>> inbox,
                               WatchIdentity identity);
void run_missing_confirm_worker(app_runtime::AppHandle app, Receiver<ConfirmInput<MissingConfirmJob>> inbox,
                                WatchIdentity identity);

}  // namespace quillmar::folder_watch
