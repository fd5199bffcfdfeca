/*
 * Keeps one optional deadline under a mutex: the three request calls turn their argument into a
 * time point and meet in ask_for, and take_due clears the deadline once its time has come.
 */
#include "gui/app/repaint_schedule.h"

#include <utility>

namespace quillmar::app {

RepaintSchedule::RepaintSchedule(std::shared_ptr<const clock::SteadyClock> clock, Wake wake)
    : clock_(std::move(clock)), wake_(std::move(wake)) {}

void RepaintSchedule::request_repaint() { ask_for(clock_->now()); }

void RepaintSchedule::request_repaint_after(std::chrono::milliseconds delay) {
  ask_for(clock_->now() + std::max(delay, std::chrono::milliseconds::zero()));
}

void RepaintSchedule::request_repaint_at(time_point when) { ask_for(when); }

void RepaintSchedule::ask_for(time_point when) {
  {
    std::lock_guard lock(mutex_);
    // With 100 ms pending, a request for 250 ms ends here, without a wake or a frame of its own.
    if (deadline_ && *deadline_ <= when) return;
    deadline_ = when;
  }
  // Called after the lock is released, so a wake that reads the schedule cannot deadlock on the
  // mutex.
  if (wake_) wake_();
}

std::optional<RepaintSchedule::time_point> RepaintSchedule::deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_;
}

std::optional<std::chrono::steady_clock::duration> RepaintSchedule::wait_budget(time_point now) const {
  std::lock_guard lock(mutex_);
  if (!deadline_) return std::nullopt;
  if (*deadline_ <= now) return std::chrono::steady_clock::duration::zero();
  return *deadline_ - now;
}

bool RepaintSchedule::take_due(time_point now) {
  std::lock_guard lock(mutex_);
  if (!deadline_ || *deadline_ > now) return false;
  deadline_.reset();
  return true;
}

}  // namespace quillmar::app
