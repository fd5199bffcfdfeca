#pragma once
// Folds the open library's write-ahead log into its file (a TRUNCATE checkpoint) once no
// write has reached the log for a while, so a session left open, and killed later, leaves
// no log behind for the next start to vouch for. A worker thread looks at the log's size
// and modification time every `look_every` on an injectable clock; a log that has stayed
// the same, and not empty, for `quiet` is folded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/base/clock.h"

namespace quillmar::db {

class AppDb;

inline constexpr std::chrono::seconds IDLE_LOG_FOLD_QUIET{60};
inline constexpr std::chrono::seconds IDLE_LOG_FOLD_LOOK_EVERY{5};

class IdleLogFold {
 public:
  // Takes the log's state now as its first look and starts the worker.
  IdleLogFold(std::shared_ptr<const AppDb> db, std::shared_ptr<const clock::SteadyClock> clock,
              std::chrono::steady_clock::duration quiet = IDLE_LOG_FOLD_QUIET,
              std::chrono::steady_clock::duration look_every = IDLE_LOG_FOLD_LOOK_EVERY);
  IdleLogFold(const IdleLogFold&) = delete;
  IdleLogFold& operator=(const IdleLogFold&) = delete;
  // Stops the worker after the look in hand.
  ~IdleLogFold();

  // The looks the worker has taken (tests wait on it); the first is the constructor's.
  std::uint64_t looks() const { return looks_.load(); }

 private:
  struct LogState {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const LogState&) const = default;
  };
  LogState log_state() const;
  void look();
  void run(std::stop_token stop);

  std::shared_ptr<const AppDb> db_;
  std::shared_ptr<const clock::SteadyClock> clock_;
  std::chrono::steady_clock::duration quiet_;
  std::chrono::steady_clock::duration look_every_;
  LogState last_state_;
  clock::SteadyClock::time_point unchanged_since_;
  clock::SteadyClock::time_point next_look_;
  std::atomic<std::uint64_t> looks_{0};
  std::jthread worker_;
};

}  // namespace quillmar::db
