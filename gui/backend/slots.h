#pragma once
// The backend's latest-value slots, queues and shared text cell. Each has its own mutex,
// held only to copy, replace, append or take one value, so no two are ever held at once.
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::backend {

// Only the newest value matters.
template <typename T>
class Slot {
 public:
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  // Runs `f(optional<T>&)` under the slot's mutex: for a rule that compares the new value
  // with the one held.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// Every notice matters, in arrival order.
template <typename T>
class Queue {
 public:
  void push(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
  }
  std::vector<T> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<T> items_;
};

// A value every use of which takes the lock.
template <typename T>
class Locked {
 public:
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

// A text read often and written seldom.
class SharedText {
 public:
  explicit SharedText(std::string value = {}) : value_(std::move(value)) {}
  std::string get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void set(std::string value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::string value_;
};

}  // namespace quillmar::backend
