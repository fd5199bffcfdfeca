#pragma once
// The editor's one loop on the main thread: a `poll` over the X connection, the plug-in's
// registered descriptors, a self-pipe on which other threads post tasks, and the timers
// (the plug-in's and the helper's own). A stop request wakes the loop through the pipe, so
// it returns at once.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"

namespace quillmar::editor {

// Tasks handed to the main thread. Shared with the thread that posts them, so that a post
// after the loop ended finds an open pipe (no broken-pipe signal) and is simply never run.
class TaskQueue {
 public:
  TaskQueue();
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  bool ok() const { return read_fd_ >= 0; }
  int wake_fd() const { return read_fd_; }
  void post(std::function<void()> task);
  // Every task posted so far, in order; empties the pipe.
  std::deque<std::function<void()>> take();

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class RunLoop {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RunLoop(std::shared_ptr<TaskQueue> tasks) : tasks_(std::move(tasks)) {}

  // The plug-in's descriptors and timers (IRunLoop); false for a null handler or a bad fd.
  bool add_handler(Steinberg::Linux::IEventHandler* handler, int fd);
  bool remove_handler(Steinberg::Linux::IEventHandler* handler);
  bool add_plugin_timer(Steinberg::Linux::ITimerHandler* handler, std::uint64_t milliseconds);
  bool remove_plugin_timer(Steinberg::Linux::ITimerHandler* handler);
  // Drops every handler and timer of the plug-in, before its module goes.
  void forget_plugin();

  // A repeating timer of the helper's own; its id for `remove_timer`.
  int add_timer(std::chrono::milliseconds interval, std::function<void()> fire);
  void remove_timer(int id);

  // Runs until `stop`; `on_x` drains the X connection's queue (called before every wait
  // and when its descriptor is readable).
  void run(int x_fd, const std::function<void()>& on_x);
  void stop() { stopping_ = true; }
  bool stopping() const { return stopping_; }

 private:
  struct Handler {
    std::uint64_t serial;
    Steinberg::Linux::IEventHandler* handler;
    int fd;
  };
  struct Timer {
    std::uint64_t serial;
    Steinberg::Linux::ITimerHandler* plugin;  // null for the helper's own
    std::function<void()> own;
    Clock::duration interval;
    Clock::time_point due;
  };

  int wait_milliseconds() const;
  void fire_due_timers();
  void run_handlers(const std::vector<std::uint64_t>& ready);
  void run_tasks();

  std::shared_ptr<TaskQueue> tasks_;
  std::vector<Handler> handlers_;
  std::vector<Timer> timers_;
  std::uint64_t next_serial_ = 1;
  bool stopping_ = false;
};

}  // namespace quillmar::editor
