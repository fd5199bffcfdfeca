#pragma once
// A one-shot latch for worker threads: each caller of pass() waits there until the test
// opens the gate; the test can wait for callers to arrive and to get through.
#include <condition_variable>
#include <mutex>

namespace quillmar::testing {

class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    ++left_;
    changed_.notify_all();
  }
  void wait_entered(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_ >= n; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait_left(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return left_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int entered_ = 0;
  int left_ = 0;
};

}  // namespace quillmar::testing
