#include "core/playback/standby_threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/realtime_priority.h"
#include "platform/thread_latency.h"
#include "platform/thread_name.h"

namespace quillmar::playback_engine {

namespace standby_detail {

struct JobState {
  std::atomic<bool> done{false};
};

constexpr const char* kParkedName = "quillmar-standby";
// More parked threads than a few overlapping play starts need are let go.
constexpr std::size_t kMostParked = 16;

// One thread's hand-over slot.
struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  bool has_job = false;
  bool urgent = false;
  pid_t thread_id = 0;  // the kernel's, once the thread runs
  std::function<void()> job;
  std::string name;
  std::shared_ptr<JobState> state;
};

}  // namespace standby_detail

using standby_detail::JobState;
using standby_detail::kMostParked;
using standby_detail::kParkedName;
using standby_detail::Worker;

struct StandbyThreads::Impl {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Worker>> parked;

  Impl() { parked.reserve(kMostParked); }

  // Parks `worker` again; false when enough threads are parked already.
  bool park(std::shared_ptr<Worker> worker) {
    std::lock_guard lock(mutex);
    if (parked.size() >= kMostParked) return false;
    parked.push_back(std::move(worker));
    return true;
  }

  std::shared_ptr<Worker> take_parked() {
    std::lock_guard lock(mutex);
    if (parked.empty()) return nullptr;
    std::shared_ptr<Worker> worker = std::move(parked.back());
    parked.pop_back();
    return worker;
  }

  void run_jobs(const std::shared_ptr<Worker>& worker) {
    platform::set_current_thread_name(kParkedName);
    // Someone waits for most of these jobs to get going (a handshake, a first chunk).
    (void)platform::request_short_time_slices();
    for (;;) {
      std::function<void()> job;
      std::string name;
      std::shared_ptr<JobState> state;
      bool urgent = false;
      {
        std::unique_lock lock(worker->mutex);
        worker->thread_id = static_cast<pid_t>(::syscall(SYS_gettid));
        worker->wake.wait(lock, [&] { return worker->has_job; });
        job = std::move(worker->job);
        name = std::move(worker->name);
        state = std::move(worker->state);
        urgent = worker->urgent;
        worker->job = nullptr;
        worker->has_job = false;
        worker->urgent = false;
      }
      // A parked thread was raised by the one that woke it; one that was not yet (new, or
      // handed its job before it first parked) raises itself.
      if (urgent && !platform::has_realtime_priority()) (void)platform::raise_to_start_priority();
      platform::set_current_thread_name(std::move(name));
      try {
        job();
      } catch (...) {
        // The job's own end; the thread goes on.
      }
      // What the job holds goes before its end is reported, as a joined thread's does.
      job = nullptr;
      if (urgent) platform::end_start_priority();
      state->done.store(true);
      state->done.notify_all();
      platform::set_current_thread_name(kParkedName);
      if (!park(worker)) return;
    }
  }

  // A new thread, parked or (with `job`) running it at once. Throws std::system_error.
  void start_thread(const std::shared_ptr<Worker>& worker) {
    std::thread([this, worker] { run_jobs(worker); }).detach();
  }
};

void StandbyJob::join() {
  if (!state_) return;
  while (!state_->done.load()) state_->done.wait(false);
  state_.reset();
}

bool StandbyJob::finished() const { return !state_ || state_->done.load(); }

StandbyThreads& StandbyThreads::shared() {
  static StandbyThreads* instance = new StandbyThreads();
  return *instance;
}

StandbyThreads::Impl& StandbyThreads::impl() const {
  static Impl* impl = new Impl();
  return *impl;
}

void StandbyThreads::reserve(std::size_t count) {
  Impl& threads = impl();
  count = std::min(count, kMostParked);
  while (parked() < count) {
    auto worker = std::make_shared<Worker>();
    try {
      threads.start_thread(worker);
    } catch (const std::system_error&) {
      return;
    }
    if (!threads.park(worker)) return;
  }
}

StandbyJob StandbyThreads::run(std::string name, std::function<void()> job, bool urgent) {
  Impl& threads = impl();
  auto state = std::make_shared<JobState>();
  std::shared_ptr<Worker> worker = threads.take_parked();
  const bool fresh = worker == nullptr;
  if (fresh) worker = std::make_shared<Worker>();
  {
    std::lock_guard lock(worker->mutex);
    worker->job = std::move(job);
    worker->name = std::move(name);
    worker->state = state;
    worker->has_job = true;
    worker->urgent = urgent;
    // Raised before it wakes, the thread runs as soon as it does.
    if (urgent && !fresh && worker->thread_id != 0) (void)platform::raise_to_start_priority(worker->thread_id);
  }
  if (fresh) {
    threads.start_thread(worker);
  } else {
    worker->wake.notify_one();
  }
  return StandbyJob(std::move(state));
}

std::size_t StandbyThreads::parked() const {
  Impl& threads = impl();
  std::lock_guard lock(threads.mutex);
  return threads.parked.size();
}

}  // namespace quillmar::playback_engine
