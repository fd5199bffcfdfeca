#pragma once
// Threads kept parked for the playback's short-lived jobs (the output stream thread, the
// decoding producer, the callback monitor, the position emitter, the reapers). A play
// start hands its jobs to parked threads instead of creating threads: creating one maps a
// stack while other threads of the process fault in pages, and on a loaded machine that
// wait, not the work, made the slowest clicks. A job keeps its thread name while it runs;
// the thread parks again when the job ends, and a new thread is made only when none waits.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace quillmar::playback_engine {

namespace standby_detail {
struct JobState;
}

// One running job: `join` waits until it has ended, `detach` lets it end on its own. A
// handle dropped while its job runs detaches it.
class StandbyJob {
 public:
  StandbyJob() = default;
  StandbyJob(StandbyJob&&) noexcept = default;
  StandbyJob& operator=(StandbyJob&& other) noexcept = default;
  StandbyJob(const StandbyJob&) = delete;
  StandbyJob& operator=(const StandbyJob&) = delete;

  bool joinable() const { return state_ != nullptr; }
  // Waits for the job to end (at once when it has); the handle is then empty.
  void join();
  void detach() { state_.reset(); }
  // The job has ended (an empty handle counts as ended).
  bool finished() const;

 private:
  friend class StandbyThreads;
  explicit StandbyJob(std::shared_ptr<standby_detail::JobState> state) : state_(std::move(state)) {}
  std::shared_ptr<standby_detail::JobState> state_;
};

// The process's parked threads. Thread-safe.
class StandbyThreads {
 public:
  // The one instance of the process; never destroyed (parked threads outlive main).
  static StandbyThreads& shared();

  // Makes sure at least `count` threads are parked (a thread that cannot start is left
  // out). Called where a wait is harmless, before the first play start.
  void reserve(std::size_t count);
  // Runs `job` on a parked thread, named `name` while the job runs; a new thread when none
  // is parked. Throws std::system_error when no thread is parked and none can start, as
  // std::thread does. An exception leaving the job ends the job, not the thread.
  // An `urgent` job (a play start's output stream, its decoder) wakes and starts at the
  // play start's real-time priority where the system allows it
  // (platform::raise_to_start_priority); the job ends that itself once nobody waits on it
  // (platform::end_start_priority), and at the latest its end does.
  StandbyJob run(std::string name, std::function<void()> job, bool urgent = false);
  // Threads parked right now.
  std::size_t parked() const;

  StandbyThreads(const StandbyThreads&) = delete;
  StandbyThreads& operator=(const StandbyThreads&) = delete;

 private:
  StandbyThreads() = default;
  struct Impl;
  Impl& impl() const;
};

}  // namespace quillmar::playback_engine
