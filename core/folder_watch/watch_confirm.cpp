#include "core/folder_watch/watch_confirm.h"

#include <limits>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/db/app_db.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watch_roots.h"
#include "core/folder_watch/watched_folders.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/audio_file_rules.h"

namespace quillmar::folder_watch {
namespace fs = std::filesystem;

using log::write_stderr;

namespace {

// A job of another generation or database, or of an identity that is no longer current,
// ends without a word.
bool job_is_current(const app_runtime::AppHandle& app, const WatchIdentity& worker_identity,
                    const WatchIdentity& job_identity) {
  auto db = app.state<db::AppDb>();
  auto manager = app.state<FolderWatchManager>();
  if (!same_identity(job_identity, worker_identity)) return false;
  return manager->watch_identity_is_current(*db, job_identity);
}

// The sync counter while no sync runs, or nothing during a sync.
std::optional<std::uint64_t> idle_sync_counter(FolderWatchManager& manager) {
  return manager.with_runtime([](FolderWatchRuntime& runtime) -> std::optional<std::uint64_t> {
    if (runtime.sync_running) return std::nullopt;
    return runtime.sync_counter;
  });
}

// The loop both workers share: wait for jobs or the earliest due time, then hand the jobs
// that fell due to `process`.
template <typename Job, typename Process>
void run_confirm_loop(const clock::SteadyClock& clock, Receiver<ConfirmInput<Job>>& inbox,
                      std::chrono::seconds delay, Process process) {
  ConfirmSchedule<Job> schedule;
  bool closed = false;
  auto insert = [&](Job job) { schedule.insert(clock.now() + delay, std::move(job)); };
  while (true) {
    if (schedule.empty()) {
      if (closed) return;
      auto input = inbox.recv();
      if (!input || std::holds_alternative<StopMessage>(*input)) return;
      insert(std::get<Job>(std::move(*input)));
      continue;
    }
    const auto due = schedule.earliest();
    if (due > clock.now()) {
      if (closed) {
        // Nothing can arrive any more, and nobody is left to send a stop.
        sleep_until(clock, due);
      } else {
        auto input = receive_until(inbox, clock, due);
        if (input) {
          if (std::holds_alternative<StopMessage>(*input)) return;  // the schedule is dropped
          insert(std::get<Job>(std::move(*input)));
          continue;
        }
        if (input.error() == RecvError::Disconnected) closed = true;
      }
    }
    auto jobs = schedule.take_due(clock.now());
    if (!jobs.empty()) process(std::move(jobs), schedule);
  }
}

}  // namespace

void enqueue_stable_confirm_job(ConfirmSchedule<StableConfirmJob>& schedule, StableConfirmJob job,
                                clock::SteadyClock::time_point now) {
  schedule.insert(now + STABLE_CONFIRM_DELAY, std::move(job));
}

void enqueue_missing_confirm_job(ConfirmSchedule<MissingConfirmJob>& schedule, MissingConfirmJob job,
                                 clock::SteadyClock::time_point now) {
  schedule.insert(now + MISSING_CONFIRM_DELAY, std::move(job));
}

std::optional<std::int64_t> file_modified_seconds(const struct timespec& modified) {
  if (modified.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(modified.tv_sec);
}

std::optional<std::int64_t> file_modified_epoch_nanos(const struct timespec& modified) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  const auto seconds = static_cast<std::int64_t>(modified.tv_sec);
  if (seconds > std::numeric_limits<std::int64_t>::max() / kBillion ||
      seconds < std::numeric_limits<std::int64_t>::min() / kBillion) {
    return std::nullopt;
  }
  const std::int64_t whole = seconds * kBillion;
  const auto fraction = static_cast<std::int64_t>(modified.tv_nsec);
  if (whole > std::numeric_limits<std::int64_t>::max() - fraction) return std::nullopt;
  return whole + fraction;
}

std::optional<FileStabilitySnapshot> file_stability_snapshot(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStabilitySnapshot snapshot;
  snapshot.modified_nanos = file_modified_epoch_nanos(st.st_mtim);
  snapshot.size = static_cast<std::uint64_t>(st.st_size);
  snapshot.modified_secs = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  snapshot.modified_subsec_nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return snapshot;
}

void process_stable_confirm_jobs(const app_runtime::AppHandle& app, const WatchIdentity& worker_identity,
                                 std::vector<StableConfirmJob> jobs, ConfirmSchedule<StableConfirmJob>& schedule,
                                 clock::SteadyClock::time_point now) {
  auto manager = app.state<FolderWatchManager>();
  const auto& follow_ups = manager->environment().follow_ups;
  // A sync that runs during the catalogue check may import the file after the check found
  // it new: queued then, it would stay pending though imported. Such checks are made again
  // a little later, once the sync is over, without counting as an attempt.
  const auto counter = idle_sync_counter(*manager);
  if (!counter) {
    for (auto& job : jobs) {
      if (job_is_current(app, worker_identity, job.identity)) enqueue_stable_confirm_job(schedule, std::move(job), now);
    }
    return;
  }
  std::vector<std::string> imports;
  std::vector<StableConfirmJob> checked;
  for (auto& job : jobs) {
    if (!job_is_current(app, worker_identity, job.identity)) continue;
    const fs::path physical(job.physical_path);
    const auto snapshot = file_stability_snapshot(physical);
    const bool folder = path_is_directory(physical);
    const std::uint8_t limit = folder ? FOLDER_STABLE_ATTEMPT_LIMIT : FILE_STABLE_ATTEMPT_LIMIT;
    if (!snapshot) {
      if (job.attempts < limit) {
        job.last_snapshot.reset();
        ++job.attempts;
        enqueue_stable_confirm_job(schedule, std::move(job), now);
      } else {
        write_stderr(fmt::format("[Quillmar][folder-watch] stable confirm gave up (file vanished) path={}",
                                 job.physical_path));
      }
      continue;
    }
    if (!job.last_snapshot || *job.last_snapshot != *snapshot) {
      if (job.attempts < limit) {
        job.last_snapshot = snapshot;
        ++job.attempts;
        enqueue_stable_confirm_job(schedule, std::move(job), now);
        continue;
      }
      write_stderr(fmt::format("[Quillmar][folder-watch] path still changing after {} attempts, importing anyway path={}",
                               folder ? 20 : 3, job.physical_path));
    }
    if (auto target = follow_ups.stable_import_path_for_confirmed_job(app, job, *snapshot)) {
      imports.push_back(std::move(*target));
      job.last_snapshot = snapshot;
      checked.push_back(std::move(job));
    }
  }
  if (imports.empty()) return;
  auto queued = manager->queue_pending_sync_for_identity_inner(app, worker_identity, imports, {}, *counter);
  if (!queued) {
    write_stderr(fmt::format("[Quillmar][folder-watch] failed to queue stable import paths: {}", queued.error()));
    return;
  }
  if (*queued || idle_sync_counter(*manager) == counter) return;
  // A sync began (or ran) during the checks.
  for (auto& job : checked) enqueue_stable_confirm_job(schedule, std::move(job), now);
}

void process_missing_confirm_jobs(const app_runtime::AppHandle& app, const WatchIdentity& worker_identity,
                                  std::vector<MissingConfirmJob> jobs, ConfirmSchedule<MissingConfirmJob>& schedule,
                                  clock::SteadyClock::time_point now) {
  auto db = app.state<db::AppDb>();
  auto manager = app.state<FolderWatchManager>();
  const auto& follow_ups = manager->environment().follow_ups;
  // A file that came back is queued for import as the stable check queues one: a sync that
  // runs beside the look may take the file in, and a row queued meanwhile outlives that
  // sync (a path queued during a sync keeps its row), so the file would show as a pending
  // change though imported. Such files are looked at again once the sync is over.
  const auto counter = idle_sync_counter(*manager);
  std::vector<std::string> deletes;
  std::vector<std::string> reappeared;
  std::vector<MissingConfirmJob> reappeared_jobs;
  for (auto& job : jobs) {
    if (!job_is_current(app, worker_identity, job.identity)) continue;
    const fs::path physical(job.physical_path);
    struct stat st {};
    if (::stat(physical.c_str(), &st) != 0) {
      if (follow_ups.watched_asset_resolves_to_existing_path(app, job.stable_path, job.physical_path)) continue;
      if (watch_root_reachable(app, job.root_stable_path, fs::path(job.root_physical_path)) &&
          !manager->root_mounts().offline_mount(*db, physical)) {
        deletes.push_back(job.stable_path);
        continue;
      }
      // The drive is away (or only its empty mount point is left, at the root or below
      // it): never delete on that.
      (void)db::record_folder_watch_error(*db, job.root_stable_path, ROOT_UNREACHABLE_DELETE_DEFERRED);
      write_stderr(fmt::format("[Quillmar][folder-watch] deferred delete path={} root={} reason={}", job.stable_path,
                               job.root_stable_path, ROOT_UNREACHABLE_DELETE_DEFERRED));
      continue;
    }
    write_stderr(fmt::format("[Quillmar][folder-watch] skipped transient missing path after confirmation path={}",
                             job.physical_path));
    if (S_ISREG(st.st_mode) && import_commands::is_supported_audio(physical) &&
        !import_commands::is_excluded_import_audio_file(physical)) {
      reappeared.push_back(job.stable_path);
      reappeared_jobs.push_back(std::move(job));
    }
  }
  if (!reappeared.empty()) {
    bool again = !counter;
    if (counter) {
      auto queued = manager->queue_pending_sync_for_identity_inner(app, worker_identity, reappeared, {}, *counter);
      if (!queued) {
        write_stderr(fmt::format("[Quillmar][folder-watch] failed to requeue reappeared path: {}", queued.error()));
      } else {
        again = !*queued && idle_sync_counter(*manager) != counter;  // a sync began (or ran) meanwhile
      }
    }
    if (again) {
      for (auto& job : reappeared_jobs) enqueue_missing_confirm_job(schedule, std::move(job), now);
    }
  }
  if (deletes.empty()) return;
  auto queued = manager->queue_pending_sync_for_identity_inner(app, worker_identity, {}, deletes, std::nullopt);
  if (!queued) write_stderr(fmt::format("[Quillmar][folder-watch] failed to queue confirmed deletes: {}", queued.error()));
}

void run_stable_confirm_worker(app_runtime::AppHandle app, Receiver<ConfirmInput<StableConfirmJob>> inbox,
                               WatchIdentity identity) {
  const auto clock = app.state<FolderWatchManager>()->environment().clock;
  run_confirm_loop<StableConfirmJob>(*clock, inbox, STABLE_CONFIRM_DELAY,
                                     [&](std::vector<StableConfirmJob> jobs, ConfirmSchedule<StableConfirmJob>& schedule) {
                                       process_stable_confirm_jobs(app, identity, std::move(jobs), schedule, clock->now());
                                     });
}

void run_missing_confirm_worker(app_runtime::AppHandle app, Receiver<ConfirmInput<MissingConfirmJob>> inbox,
                                WatchIdentity identity) {
  const auto clock = app.state<FolderWatchManager>()->environment().clock;
  run_confirm_loop<MissingConfirmJob>(*clock, inbox, MISSING_CONFIRM_DELAY,
                                      [&](std::vector<MissingConfirmJob> jobs, ConfirmSchedule<MissingConfirmJob>& schedule) {
                                        process_missing_confirm_jobs(app, identity, std::move(jobs), schedule,
                                                                     clock->now());
                                      });
}

}  // namespace quillmar::folder_watch
