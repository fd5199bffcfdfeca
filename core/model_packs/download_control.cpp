#include "core/model_packs/download_control.h"

#include <string>

namespace quillmar {

ModelDownloadControl::ModelDownloadControl() : state_(std::make_shared<State>()) {}

void ModelDownloadControl::pause() {
  std::lock_guard lock(state_->mutex);
  if (!state_->cancelled) state_->paused = true;
}

void ModelDownloadControl::resume() {
  {
    std::lock_guard lock(state_->mutex);
    state_->paused = false;
  }
  state_->changed.notify_all();
}

void ModelDownloadControl::cancel() {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->paused = false;
  }
  state_->changed.notify_all();
}

bool ModelDownloadControl::is_paused() const {
  std::lock_guard lock(state_->mutex);
  return state_->paused && !state_->cancelled;
}

bool ModelDownloadControl::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

Result<void> ModelDownloadControl::check_cancelled() const {
  if (is_cancelled()) return err(std::string(DOWNLOAD_CANCELLED));
  return {};
}

Result<void> ModelDownloadControl::wait_if_paused() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return !state_->paused || state_->cancelled; });
  if (state_->cancelled) return err(std::string(DOWNLOAD_CANCELLED));
  return {};
}

}  // namespace quillmar
