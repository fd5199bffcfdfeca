#include "core/db/idle_log_fold.h"

#include <sys/stat.h>

#include "core/base/log.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/files.h"

namespace quillmar::db {

IdleLogFold::IdleLogFold(std::shared_ptr<const AppDb> db, std::shared_ptr<const clock::SteadyClock> clock,
                         std::chrono::steady_clock::duration quiet, std::chrono::steady_clock::duration look_every)
    : db_(std::move(db)), clock_(std::move(clock)), quiet_(quiet), look_every_(look_every) {
  last_state_ = log_state();
  unchanged_since_ = clock_->now();
  // The first deadline is taken here, not by the worker: a clock that moves before the
  // worker first runs still brings the next look.
  next_look_ = unchanged_since_ + look_every_;
  looks_.fetch_add(1);
  worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

IdleLogFold::~IdleLogFold() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

IdleLogFold::LogState IdleLogFold::log_state() const {
  const std::filesystem::path path = db_->current_path();
  if (is_in_memory_path(path)) return {};
  struct stat info {};
  if (::stat(database_sidecar_path(path, "wal").c_str(), &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void IdleLogFold::look() {
  const auto now = clock_->now();
  const LogState state = log_state();
  if (state != last_state_) {
    last_state_ = state;
    unchanged_since_ = now;
    return;
  }
  if (state.size == 0 || now - unchanged_since_ < quiet_) return;
  if (auto folded = db_->checkpoint_wal("idle"); !folded) {
    log::write_stderr("[Quillmar][db] idle log fold failed: " + folded.error());
  }
  // A fold readers kept from finishing leaves a log: it is tried again after another
  // quiet spell.
  last_state_ = log_state();
  unchanged_since_ = now;
}

void IdleLogFold::run(std::stop_token stop) {
  // Blocks on the clock itself: a test clock standing still costs the worker nothing.
  while (clock_->sleep_until(next_look_, stop)) {
    look();
    next_look_ = clock_->now() + look_every_;
    looks_.fetch_add(1);
  }
}

}  // namespace quillmar::db
