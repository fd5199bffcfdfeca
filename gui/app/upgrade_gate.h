#pragma once
// The start-up gate of a library whose schema must be upgraded before the window may open
// it: the upgrade runs on a detached thread of its own that shares nothing with the window
// but two channels (progress, unbounded; outcome, capacity 1), and each frame the gate takes
// what arrived, eases the percentage it shows and learns the outcome. The gate has no cancel
// and no retry: after a failure it stays, showing the error, until the window is closed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/db/upgrade.h"
#include "gui/backend/repaint.h"

namespace quillmar::app {

inline constexpr std::string_view UPGRADE_PREPARING_MESSAGE = "正在准备数据库升级，请不要关闭程序。";
inline constexpr std::string_view UPGRADE_FAILED_MESSAGE = "数据库升级失败，请关闭程序后重试。";
inline constexpr std::string_view UPGRADE_THREAD_LOST_MESSAGE = "数据库升级进程意外退出。";

enum class GateState {
  running,      // no outcome yet
  succeeded,    // the library is upgraded: the window may build its state
  failed,       // the upgrade's error is shown
  thread_lost,  // the thread ended without an outcome
};

// The percentage a progress record stands for, 0 to 100.
int target_percent(const db::DatabaseUpgradeProgressDto& progress);
// The percentage shown on the next frame: it climbs one point per frame towards the
// target, drops to it at once, and jumps to it once the progress is done.
int eased_percent(int displayed, int target, bool done);

class UpgradeGate {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using Runner = std::function<Result<void>(const Sender<db::DatabaseUpgradeProgressDto>&)>;

  // Starts `run` on a detached thread; the first progress record is "preparing".
  UpgradeGate(db::DatabaseUpgradePlanDto plan, Runner run, time_point now);

  // One frame's work before the overlay is drawn: takes the progress records that
  // arrived, eases the percentage and polls the outcome, asking for the next frame
  // while the upgrade runs (100 ms) and once after a failure (250 ms).
  GateState step(backend::RepaintHandle& repaint);

  GateState state() const { return state_; }
  const db::DatabaseUpgradePlanDto& plan() const { return plan_; }
  const db::DatabaseUpgradeProgressDto& progress() const { return progress_; }
  time_point started_at() const { return started_at_; }
  int displayed_percent() const { return displayed_percent_; }

 private:
  void poll_outcome(backend::RepaintHandle& repaint);

  db::DatabaseUpgradePlanDto plan_;
  db::DatabaseUpgradeProgressDto progress_;
  Receiver<db::DatabaseUpgradeProgressDto> progress_rx_;
  Receiver<Result<void>> result_rx_;
  time_point started_at_;
  int displayed_percent_ = 0;
  GateState state_ = GateState::running;
};

}  // namespace quillmar::app
