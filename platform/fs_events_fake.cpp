// The stand-in event stream for tests.
#include <algorithm>

#include "platform/fs_events.h"

namespace quillmar::platform {

// What a fake stream and its source share; the stream's release empties the callback.
struct FakeFsEventSource::StreamState {
  // Guards both fields below. Where the source's mutex is held as well, it is taken first, so code
  // holding this one must not take the source's.
  std::mutex mutex;
  FsEventCallback callback;
  std::vector<std::filesystem::path> watched;
};

class FakeFsEventSource::Stream final : public FsEventStream {
 public:
  using State = StreamState;

  Stream(std::shared_ptr<FakeFsEventSource> source, std::shared_ptr<State> state)
      : source_(std::move(source)), state_(std::move(state)) {}
  ~Stream() override {
    // Waits for a delivery in progress, which holds this mutex during the callback. The emptied
    // callback then marks the stream as released, even if someone still holds the state.
    std::lock_guard lock(state_->mutex);
    state_->callback = nullptr;
  }

  Result<void> watch_recursive(const std::filesystem::path& root) override {
    {
      std::lock_guard lock(source_->mutex_);
      for (const auto& [path, error] : source_->watch_failures_) {
        // Only an equal path fails, not a folder below it, and the first failure registered for a
        // root wins. A failed root is not recorded as watched.
        if (path == root) return err(error);
      }
    }
    std::lock_guard lock(state_->mutex);
    state_->watched.push_back(root);
    return ok();
  }

  std::size_t watch_count() const override {
    std::lock_guard lock(state_->mutex);
    // Counts successful calls, not folders: watching the same root twice gives 2.
    return state_->watched.size();
  }

 private:
  // Keeps the source alive as long as the stream. The source holds its states weakly, so no
  // ownership cycle arises.
  std::shared_ptr<FakeFsEventSource> source_;
  std::shared_ptr<State> state_;
};

FsEventStreamFactory FakeFsEventSource::factory() {
  // The source must be owned by a shared_ptr, or this stays empty and each creation fails. The
  // factory itself does not keep the source alive.
  std::weak_ptr<FakeFsEventSource> weak = weak_from_this();
  return [weak](FsEventCallback callback) -> Result<std::unique_ptr<FsEventStream>> {
    auto source = weak.lock();
    if (!source) return err("fake event source is gone");
    std::lock_guard lock(source->mutex_);
    if (!source->create_failure_.empty()) return err(source->create_failure_);
    auto state = std::make_shared<StreamState>();
    state->callback = std::move(callback);
    source->states_.push_back(state);
    // Refused creations return earlier and are not counted.
    ++source->made_;
    return std::unique_ptr<FsEventStream>(std::make_unique<Stream>(source, state));
  };
}

// Searches from the newest state back, skipping released ones: with three streams made and the
// third released, the second is returned.
std::shared_ptr<FakeFsEventSource::StreamState> FakeFsEventSource::newest_live_state() const {
  std::lock_guard lock(mutex_);
  for (auto it = states_.rbegin(); it != states_.rend(); ++it) {
    auto state = it->lock();
    if (!state) continue;
    std::lock_guard state_lock(state->mutex);
    if (state->callback) return state;
  }
  return nullptr;
}

bool FakeFsEventSource::deliver(const std::expected<FsEvent, std::string>& event) {
  auto state = newest_live_state();
  if (!state) return false;
  std::lock_guard lock(state->mutex);
  // Checked again because the stream may have been released after the search let go of its locks.
  if (!state->callback) return false;
  // Runs under the state's mutex, so the callback must not release its stream or call back into
  // it: that would lock the same mutex twice.
  state->callback(event);
  return true;
}

void FakeFsEventSource::fail_watch(const std::filesystem::path& root, std::string error) {
  std::lock_guard lock(mutex_);
  watch_failures_.emplace_back(root, std::move(error));
}

void FakeFsEventSource::fail_create(std::string error) {
  std::lock_guard lock(mutex_);
  create_failure_ = std::move(error);
}

std::size_t FakeFsEventSource::streams_made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::size_t FakeFsEventSource::live_streams() const {
  std::lock_guard lock(mutex_);
  // Released streams keep their entries in the list, so its size cannot serve as the count.
  return static_cast<std::size_t>(std::count_if(states_.begin(), states_.end(), [](const auto& weak) {
    auto state = weak.lock();
    if (!state) return false;
    std::lock_guard state_lock(state->mutex);
    return static_cast<bool>(state->callback);
  }));
}

std::vector<std::filesystem::path> FakeFsEventSource::watched() const {
  auto state = newest_live_state();
  if (!state) return {};
  std::lock_guard lock(state->mutex);
  return state->watched;
}

}  // namespace quillmar::platform
