/*
 * Runs the editor's main-thread work from one poll, with a pipe that lets other threads hand it
 * tasks. TaskQueue guards its list with a mutex and is the part meant for other threads; RunLoop
 * has no lock. Each pass drains X events, waits, then runs tasks, X events, descriptor handlers
 * and due timers in that order. Callbacks may change the lists or stop the loop, so entries are
 * looked up again by serial and the stop flag is tested between steps.
 */
#include "plugin-host/editor_run_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace quillmar::editor {

TaskQueue::TaskQueue() {
  int fds[2];
  // Non-blocking at both ends: the drain in take() must stop at an empty pipe, and a post must not
  // hang on a full one. On failure both descriptors stay -1 and ok() reports it.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

TaskQueue::~TaskQueue() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void TaskQueue::post(std::function<void()> task) {
  {
    // Queued before the byte is written; the other way round the loop could wake, find nothing and
    // sleep again with the task waiting.
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // One byte wakes the loop; a full pipe already holds a wake-up.
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(write_fd_, &byte, 1);
}

std::deque<std::function<void()>> TaskQueue::take() {
  char drain[256];
  // Drained before the list is taken: a task posted in between leaves its byte in the pipe and
  // causes at most a spare wake-up, whereas the reverse order could swallow its byte.
  while (::read(read_fd_, drain, sizeof drain) > 0) {
  }
  std::lock_guard lock(mutex_);
  return std::exchange(tasks_, {});
}

bool RunLoop::add_handler(Steinberg::Linux::IEventHandler* handler, int fd) {
  if (!handler || fd < 0) return false;
  handlers_.push_back(Handler{next_serial_++, handler, fd});
  return true;
}

bool RunLoop::remove_handler(Steinberg::Linux::IEventHandler* handler) {
  const auto before = handlers_.size();
  std::erase_if(handlers_, [handler](const Handler& h) { return h.handler == handler; });
  return handlers_.size() != before;
}

bool RunLoop::add_plugin_timer(Steinberg::Linux::ITimerHandler* handler, std::uint64_t milliseconds) {
  if (!handler || milliseconds == 0) return false;
  const auto interval = std::chrono::milliseconds(milliseconds);
  timers_.push_back(Timer{next_serial_++, handler, {}, interval, Clock::now() + interval});
  return true;
}

bool RunLoop::remove_plugin_timer(Steinberg::Linux::ITimerHandler* handler) {
  const auto before = timers_.size();
  std::erase_if(timers_, [handler](const Timer& t) { return t.plugin && t.plugin == handler; });
  return timers_.size() != before;
}

void RunLoop::forget_plugin() {
  handlers_.clear();
  std::erase_if(timers_, [](const Timer& t) { return t.plugin != nullptr; });
}

int RunLoop::add_timer(std::chrono::milliseconds interval, std::function<void()> fire) {
  const std::uint64_t serial = next_serial_++;
  timers_.push_back(Timer{serial, nullptr, std::move(fire), interval, Clock::now() + interval});
  return static_cast<int>(serial);
}

void RunLoop::remove_timer(int id) {
  std::erase_if(timers_, [id](const Timer& t) { return t.serial == static_cast<std::uint64_t>(id); });
}

int RunLoop::wait_milliseconds() const {
  // -1 makes poll wait without limit.
  if (timers_.empty()) return -1;
  const auto now = Clock::now();
  auto soonest = timers_.front().due;
  for (const Timer& t : timers_) soonest = std::min(soonest, t.due);
  if (soonest <= now) return 0;
  // Rounded up, so a timer is never woken for a millisecond early and then waited for again.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(soonest - now).count();
  return static_cast<int>((left + 999) / 1000);
}

void RunLoop::fire_due_timers() {
  const auto now = Clock::now();
  std::vector<std::uint64_t> due;
  for (Timer& t : timers_) {
    if (t.due > now) continue;
    due.push_back(t.serial);
    // The next firing keeps the cadence; a loop that fell far behind does not fire in bursts.
    t.due += t.interval;
    // With a 500 ms interval and a timer due at 1000, a pass at 1010 sets 1500; one at 2600 sets
    // 3100.
    if (t.due <= now) t.due = now + t.interval;
  }
  // A timer's callback may add or remove timers (its own included): look each one up again.
  for (const std::uint64_t serial : due) {
    if (stopping_) return;
    auto it = std::find_if(timers_.begin(), timers_.end(), [serial](const Timer& t) { return t.serial == serial; });
    if (it == timers_.end()) continue;
    if (it->plugin) {
      it->plugin->onTimer();
    } else {
      const auto fire = it->own;  // the timer may remove itself while it runs
      fire();
    }
  }
}

void RunLoop::run_handlers(const std::vector<std::uint64_t>& ready) {
  for (const std::uint64_t serial : ready) {
    if (stopping_) return;
    auto it = std::find_if(handlers_.begin(), handlers_.end(), [serial](const Handler& h) { return h.serial == serial; });
    if (it != handlers_.end()) it->handler->onFDIsSet(it->fd);
  }
}

void RunLoop::run_tasks() {
  for (auto& task : tasks_->take()) {
    if (stopping_) return;
    task();
  }
}

void RunLoop::run(int x_fd, const std::function<void()>& on_x) {
  std::vector<pollfd> fds;
  std::vector<std::uint64_t> serials;
  while (!stopping_) {
    on_x();
    if (stopping_) break;
    fds.assign({pollfd{tasks_->wake_fd(), POLLIN, 0}, pollfd{x_fd, POLLIN, 0}});
    serials.clear();
    for (const Handler& h : handlers_) {
      fds.push_back(pollfd{h.fd, POLLIN, 0});
      serials.push_back(h.serial);
    }
    const int count = ::poll(fds.data(), fds.size(), wait_milliseconds());
    // An interrupted poll goes on with count -1: nothing is ready, but due timers still fire.
    if (count < 0 && errno != EINTR) break;
    // Serials are copied out because the tasks and X events below may add or remove handlers,
    // which would shift the positions that match fds. The first two entries are the pipe and X,
    // hence the offset.
    std::vector<std::uint64_t> ready;
    for (std::size_t i = 0; count > 0 && i < serials.size(); ++i) {
      if (fds[i + 2].revents != 0) ready.push_back(serials[i]);
    }
    if (count > 0 && (fds[0].revents & POLLIN)) run_tasks();
    if (!stopping_ && count > 0 && fds[1].revents != 0) on_x();
    if (!stopping_) run_handlers(ready);
    if (!stopping_) fire_due_timers();
  }
}

}  // namespace quillmar::editor
