#pragma once
// The pause, resume and cancel control of one model download. Copies share one state, so
// the window's backend keeps a copy while the job holds another; pause, resume and cancel
// may come from any thread.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/base/result.h"

namespace quillmar {

inline constexpr std::string_view DOWNLOAD_CANCELLED = "下载已取消。";

class ModelDownloadControl {
 public:
  ModelDownloadControl();

  // Pauses unless cancelled.
  void pause();
  // Clears the pause and wakes the downloader.
  void resume();
  // Final: sets cancelled, clears the pause and wakes every waiter.
  void cancel();

  bool is_paused() const;
  bool is_cancelled() const;
  // "下载已取消。" once cancelled.
  Result<void> check_cancelled() const;
  // Blocks while paused and not cancelled; then "下载已取消。" when cancelled.
  Result<void> wait_if_paused() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    bool cancelled = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quillmar
