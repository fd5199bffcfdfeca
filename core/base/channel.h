#pragma once
// Multi-producer channel with an optional bound: blocking, timed and non-blocking send,
// blocking, non-blocking and timed receive, and detection of a closed end on either side.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmar {

enum class SendError { Full, Disconnected };
enum class RecvError { Empty, Timeout, Disconnected };

namespace detail {
template <typename T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0 = unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) { add_ref(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `value`, waiting for room on a full bounded channel. Fails only when the
  // receiving end is gone; the value is then handed back through `*returned` when given.
  bool send(T value, std::optional<T>* returned = nullptr) const {
    if (!core_) return false;
    std::unique_lock lock(core_->mutex);
    core_->not_full.wait(lock, [&] {
      return !core_->receiver_alive || core_->capacity == 0 || core_->items.size() < core_->capacity;
    });
    if (!core_->receiver_alive) {
      if (returned) returned->emplace(std::move(value));
      return false;
    }
    core_->items.push_back(std::move(value));
    lock.unlock();
    core_->not_empty.notify_one();
    return true;
  }

  // Queues `value` without waiting.
  std::optional<SendError> try_send(T value) const {
    if (!core_) return SendError::Disconnected;
    std::unique_lock lock(core_->mutex);
    if (!core_->receiver_alive) return SendError::Disconnected;
    if (core_->capacity != 0 && core_->items.size() >= core_->capacity) return SendError::Full;
    core_->items.push_back(std::move(value));
    lock.unlock();
    core_->not_empty.notify_one();
    return std::nullopt;
  }

  // Queues `value`, waiting at most `timeout` for room on a full bounded channel; Full
  // when the wait ran out. `value` is taken only when it was queued.
  template <typename Rep, typename Period>
  std::optional<SendError> send_timeout(T& value, std::chrono::duration<Rep, Period> timeout) const {
    if (!core_) return SendError::Disconnected;
    std::unique_lock lock(core_->mutex);
    const bool room = core_->not_full.wait_for(lock, timeout, [&] {
      return !core_->receiver_alive || core_->capacity == 0 || core_->items.size() < core_->capacity;
    });
    if (!core_->receiver_alive) return SendError::Disconnected;
    if (!room) return SendError::Full;
    core_->items.push_back(std::move(value));
    lock.unlock();
    core_->not_empty.notify_one();
    return std::nullopt;
  }

  bool is_connected() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { add_ref(); }
  void add_ref() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void release() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->not_empty.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Waits for the next value; nothing once every sender is gone and the queue is empty.
  std::optional<T> recv() {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->not_empty.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
    return pop_locked(lock);
  }

  // The next value if one is waiting.
  std::expected<T, RecvError> try_recv() {
    if (!core_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(core_->mutex);
    if (core_->items.empty()) {
      return std::unexpected(core_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }
    return *pop_locked(lock);
  }

  template <typename Rep, typename Period>
  std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    if (!core_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(core_->mutex);
    bool ready = core_->not_empty.wait_for(lock, timeout, [&] {
      return !core_->items.empty() || core_->senders == 0;
    });
    if (!ready) return std::unexpected(RecvError::Timeout);
    if (core_->items.empty()) return std::unexpected(RecvError::Disconnected);
    return *pop_locked(lock);
  }

  // Drops the receiving end: later sends fail and queued values are released.
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->items);
    }
    core_->not_full.notify_all();
    core_.reset();
  }

  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::optional<T> pop_locked(std::unique_lock<std::mutex>& lock) {
    if (core_->items.empty()) return std::nullopt;
    T value = std::move(core_->items.front());
    core_->items.pop_front();
    lock.unlock();
    core_->not_full.notify_one();
    return value;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// A channel holding at most `capacity` values; 0 makes it unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  core->capacity = capacity;
  return {Sender<T>(core), Receiver<T>(core)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return make_channel<T>(0);
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  return make_channel<T>(capacity == 0 ? 1 : capacity);
}

}  // namespace quillmar
