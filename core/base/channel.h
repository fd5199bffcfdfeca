#pragma once
// Multi-producer channel with an optional bound: blocking, timed and non-blocking send,
// blocking, non-blocking and timed receive, and detection of a closed end on either side.
// Two timed calls trade wake-ups for latency where one side hands over many small values:
// a sender that refills a full channel in runs, and a receiver that takes values in runs.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <algorithm>
#include <deque>
#include <iterator>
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
  // Senders of `send_timeout_in_runs` waiting for the channel to drain to half its bound.
  std::condition_variable drained;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0 = unbounded
  std::size_t senders = 0;
  std::size_t drain_waiters = 0;
  // Threads waiting in `recv` or `recv_timeout`: any value wakes them.
  std::size_t plain_receivers_waiting = 0;
  // While a receiver waits in `recv_run_timeout`: the queue length that wakes it.
  std::size_t run_wake_at = 0;
  bool receiver_alive = true;

  // Whether a value just queued should wake a waiting receiver.
  bool value_wakes_receiver() const {
    return run_wake_at == 0 || plain_receivers_waiting > 0 || items.size() >= run_wake_at;
  }
  // Whether taking values left room enough to wake a sender waiting for a run.
  bool drained_for_run() const { return drain_waiters > 0 && items.size() <= capacity / 2; }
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
    push_locked(lock, std::move(value));
    return true;
  }

  // Queues `value` without waiting.
  std::optional<SendError> try_send(T value) const {
    if (!core_) return SendError::Disconnected;
    std::unique_lock lock(core_->mutex);
    if (!core_->receiver_alive) return SendError::Disconnected;
    if (core_->capacity != 0 && core_->items.size() >= core_->capacity) return SendError::Full;
    push_locked(lock, std::move(value));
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
    push_locked(lock, std::move(value));
    return std::nullopt;
  }

  // As `send_timeout`, but a sender that finds the channel full waits until the receivers
  // have taken it down to half its bound, so one producer feeding many takers wakes once
  // per half channel rather than once per value taken.
  template <typename Rep, typename Period>
  std::optional<SendError> send_timeout_in_runs(T& value, std::chrono::duration<Rep, Period> timeout) const {
    if (!core_) return SendError::Disconnected;
    std::unique_lock lock(core_->mutex);
    auto full = [&] { return core_->capacity != 0 && core_->items.size() >= core_->capacity; };
    if (core_->receiver_alive && full()) {
      ++core_->drain_waiters;
      core_->drained.wait_for(lock, timeout, [&] {
        return !core_->receiver_alive || core_->items.size() <= core_->capacity / 2;
      });
      --core_->drain_waiters;
    }
    if (!core_->receiver_alive) return SendError::Disconnected;
    if (full()) return SendError::Full;
    push_locked(lock, std::move(value));
    return std::nullopt;
  }

  // How many senders wait in `send_timeout_in_runs` now.
  std::size_t waiting_for_runs() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->drain_waiters;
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
  void push_locked(std::unique_lock<std::mutex>& lock, T value) const {
    core_->items.push_back(std::move(value));
    const bool wake = core_->value_wakes_receiver();
    // With both kinds of receiver waiting, one wake-up might reach only the one that goes
    // back to sleep.
    const bool wake_all = core_->run_wake_at != 0 && core_->plain_receivers_waiting > 0;
    lock.unlock();
    if (wake_all) {
      core_->not_empty.notify_all();
    } else if (wake) {
      core_->not_empty.notify_one();
    }
  }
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
    ++core_->plain_receivers_waiting;
    core_->not_empty.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
    --core_->plain_receivers_waiting;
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
    ++core_->plain_receivers_waiting;
    bool ready = core_->not_empty.wait_for(lock, timeout, [&] {
      return !core_->items.empty() || core_->senders == 0;
    });
    --core_->plain_receivers_waiting;
    if (!ready) return std::unexpected(RecvError::Timeout);
    if (core_->items.empty()) return std::unexpected(RecvError::Disconnected);
    return *pop_locked(lock);
  }

  // Appends every queued value to `out`, waiting at most `timeout` for `wake_at` of them (at
  // most the bound) or for the last sender to go; on a time-out it takes what has come. The
  // values that trickle in meanwhile cost one wake-up between them, not one each. The count
  // taken, Timeout when none came, Disconnected when none are left to come.
  template <typename Rep, typename Period>
  std::expected<std::size_t, RecvError> recv_run_timeout(std::deque<T>& out, std::size_t wake_at,
                                                         std::chrono::duration<Rep, Period> timeout) {
    if (!core_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(core_->mutex);
    // Waiting for more than fits would leave the senders blocked until the time-out.
    wake_at = std::max<std::size_t>(1, core_->capacity == 0 ? wake_at : std::min(wake_at, core_->capacity));
    core_->run_wake_at = wake_at;
    core_->not_empty.wait_for(lock, timeout, [&] { return core_->items.size() >= wake_at || core_->senders == 0; });
    core_->run_wake_at = 0;
    if (core_->items.empty()) {
      return std::unexpected(core_->senders == 0 ? RecvError::Disconnected : RecvError::Timeout);
    }
    const std::size_t taken = core_->items.size();
    if (out.empty()) {
      out.swap(core_->items);
    } else {
      std::move(core_->items.begin(), core_->items.end(), std::back_inserter(out));
      core_->items.clear();
    }
    const bool drained = core_->drained_for_run();
    lock.unlock();
    core_->not_full.notify_all();
    if (drained) core_->drained.notify_all();
    return taken;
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
    core_->drained.notify_all();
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
    const bool drained = core_->drained_for_run();
    lock.unlock();
    core_->not_full.notify_one();
    if (drained) core_->drained.notify_all();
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
