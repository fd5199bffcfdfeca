/*
 * Runs a database upgrade on its own thread and turns its reports into a state and a percentage
 * for the window. The thread only sends through two channels, one for progress and one for the
 * final outcome. Each step, called by the frame, drains the progress, moves the shown percentage
 * and then polls the outcome, so the gate's fields are touched by the frame side alone.
 */
#include "gui/app/upgrade_gate.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

db::DatabaseUpgradeProgressDto first_progress(const db::DatabaseUpgradePlanDto& plan) {
  db::DatabaseUpgradeProgressDto progress;
  progress.current_version = plan.current_version;
  progress.target_version = plan.target_version;
  progress.estimated_minutes = plan.estimated_minutes;
  progress.phase = std::string(db::UPGRADE_PHASE_PREPARING);
  progress.message = i18n::translate(UPGRADE_PREPARING_MESSAGE);
  progress.database_path = plan.database_path;
  progress.processed = 0;
  // Nothing processed out of 100 shows 0 percent until the first real record arrives.
  progress.total = 100;
  progress.finished = false;
  return progress;
}

void mark_error(db::DatabaseUpgradeProgressDto& progress, std::string_view message) {
  progress.phase = std::string(db::UPGRADE_PHASE_ERROR);
  progress.message = i18n::translate(message);
  progress.finished = true;
}

}  // namespace

int target_percent(const db::DatabaseUpgradeProgressDto& progress) {
  // An unknown total gives 0 and avoids dividing by zero. Otherwise 45 of 120 gives 37, rounded
  // down, and 130 of 120 is held to 100.
  if (progress.total < 1) return 0;
  const std::uint64_t current = std::min(progress.processed, progress.total);
  return static_cast<int>(std::min<std::uint64_t>(current * 100 / progress.total, 100));
}

int eased_percent(int displayed, int target, bool done) {
  // The bar climbs one point per step, so 10 to 37 takes 27 steps; it jumps when the work is done
  // or the target has dropped.
  if (done || displayed > target) return target;
  return displayed < target ? displayed + 1 : displayed;
}

// The first progress is built from the member, as the parameter has been moved from by then; plan_
// must therefore be initialised before progress_.
UpgradeGate::UpgradeGate(db::DatabaseUpgradePlanDto plan, Runner run, time_point now)
    : plan_(std::move(plan)), progress_(first_progress(plan_)), started_at_(now) {
  auto [progress_tx, progress_rx] = make_channel<db::DatabaseUpgradeProgressDto>(0);
  auto [result_tx, result_rx] = make_channel<Result<void>>(1);
  progress_rx_ = std::move(progress_rx);
  result_rx_ = std::move(result_rx);
  // A runner that throws sends no outcome: its senders are dropped and the frame sees the
  // outcome channel closed, which the overlay reports as a lost thread.
  std::thread([run = std::move(run), progress_tx = std::move(progress_tx), result_tx = std::move(result_tx)] {
    // This stays empty when the runner throws. The exception is caught because one leaving a
    // thread would end the process.
    std::optional<Result<void>> outcome;
    try {
      outcome = run(progress_tx);
    } catch (...) {
    }
    if (outcome) result_tx.try_send(std::move(*outcome));
  }).detach();
}

GateState UpgradeGate::step(backend::RepaintHandle& repaint) {
  while (auto record = progress_rx_.try_recv()) progress_ = std::move(*record);
  // After a failure the state and the shown percentage stay frozen, though late progress records
  // are still taken in.
  if (state_ == GateState::failed || state_ == GateState::thread_lost) return state_;
  displayed_percent_ = eased_percent(displayed_percent_, target_percent(progress_), progress_.finished);
  if (progress_.finished && progress_.error) {
    // The outcome is known from the progress already: nothing more to poll.
    state_ = GateState::failed;
    return state_;
  }
  poll_outcome(repaint);
  return state_;
}

void UpgradeGate::poll_outcome(backend::RepaintHandle& repaint) {
  auto outcome = result_rx_.try_recv();
  if (outcome) {
    if (*outcome) {
      state_ = GateState::succeeded;
      repaint.request_repaint();
      return;
    }
    // The overlay gets a general message, while the runner's own reason is kept in the error
    // field.
    mark_error(progress_, UPGRADE_FAILED_MESSAGE);
    progress_.error = outcome->error();
    state_ = GateState::failed;
    repaint.request_repaint_after(250ms);
    return;
  }
  if (outcome.error() == RecvError::Disconnected) {
    mark_error(progress_, UPGRADE_THREAD_LOST_MESSAGE);
    state_ = GateState::thread_lost;
    return;
  }
  // The upgrade is still running, so another frame is requested to keep the bar moving without
  // user input.
  repaint.request_repaint_after(100ms);
}

}  // namespace quillmar::app
