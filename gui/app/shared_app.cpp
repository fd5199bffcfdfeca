/*
 * Takes a window from start-up to the running application in up to three stages: a library check
 * on a thread of its own, an upgrade gate, and the application state. Each frame, ui picks the
 * stage by testing app_, check_done_ and gate_ in that order; a stage that ends empties its own
 * member and starts the next, so control passes only forwards. The overlays of the first two
 * stages borrow the saved language, which install_app gives back before it builds the state. A
 * close request stops the sequence between stages and is held back only while the gate reports a
 * running upgrade.
 */
#include "gui/app/shared_app.h"

#include <thread>
#include <utility>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/upgrade_overlay.h"
#include "gui/i18n/i18n.h"
#include "gui/i18n/quiet_language.h"

namespace quillmar::app {
namespace {

namespace dlc = diagnostic_log_commands;
using namespace std::chrono_literals;

constexpr ClearColour kGateClearColour{0.08f, 0.08f, 0.08f, 1.0f};

}  // namespace

SharedQuillmarApp::SharedQuillmarApp(SharedAppOptions options) : options_(std::move(options)) {
  if (options_.check_library && options_.library_needs_check && options_.library_needs_check()) {
    auto [done_tx, done_rx] = make_channel<int>(1);
    check_done_ = std::move(done_rx);
    // The sender goes with the thread: its end, however it ends, closes the channel.
    speak_saved_language();
    // The lambda captures its own copy of the check and not this object, so the thread can be
    // detached and the destructor need not wait for it. The catch-all is there because an
    // exception that leaves a thread's function ends the whole program.
    std::thread([check = options_.check_library, done_tx = std::move(done_tx)] {
      try {
        check();
      } catch (...) {
      }
    }).detach();
    return;
  }
  begin_after_check();
}

SharedQuillmarApp::~SharedQuillmarApp() { restore_language(); }

void SharedQuillmarApp::begin_after_check() {
  auto plan = options_.upgrade_plan ? options_.upgrade_plan() : Result<db::DatabaseUpgradePlanDto>{};
  if (plan && plan->needs_upgrade) {
    speak_saved_language();
    gate_.emplace(std::move(*plan), options_.run_upgrade, options_.clock->now());
    return;
  }
  install_app();
}

void SharedQuillmarApp::speak_saved_language() {
  // Both the check and the gate call this. Without the first test the second call would remember
  // the saved language as the one to give back.
  if (language_before_overlay_ || !options_.saved_language) return;
  language_before_overlay_ = i18n::current_language();
  i18n::set_language_quietly(options_.saved_language());
}

void SharedQuillmarApp::restore_language() {
  if (!language_before_overlay_) return;
  i18n::set_language_quietly(*language_before_overlay_);
  language_before_overlay_.reset();
}

void SharedQuillmarApp::install_app() {
  restore_language();
  app_ = std::make_shared<Guarded>();
  app_->state = options_.build_app();
  // Armed after an upgrade too: the watchdog must not roll back a version that has
  // already migrated the library.
  health_ack_pending_ = true;
  next_health_ack_at_.reset();
}

void SharedQuillmarApp::ui(FrameContext& frame) {
  if (app_) {
    app_frame(frame);
    return;
  }
  if (check_done_) {
    check_frame(frame);
    return;
  }
  if (gate_) gate_frame(frame);
}

void SharedQuillmarApp::check_frame(FrameContext& frame) {
  // Nothing is ever sent: the channel closes as the thread ends.
  if (auto done = check_done_->try_recv(); !done && done.error() == RecvError::Disconnected) {
    check_done_.reset();
    // A close asked for during the check ends the program: nothing was opened.
    if (close_requested_) return;
    begin_after_check();
    // check_done_ is empty by now, so this second pass draws the new stage in the same frame and
    // cannot come back here.
    ui(frame);
    return;
  }
  // The ending thread does not wake the window's loop, so the channel is polled about ten times a
  // second.
  frame.repaint.request_repaint_after(100ms);
  show_library_check_overlay();
}

void SharedQuillmarApp::while_hidden(FrameContext& frame) {
  if (!app_) return;
  std::lock_guard lock(app_->mutex);
  app_->state->while_hidden(frame);
}

void SharedQuillmarApp::frame_shown() {
  if (!app_) return;
  std::lock_guard lock(app_->mutex);
  app_->state->frame_shown();
}

void SharedQuillmarApp::app_frame(FrameContext& frame) {
  {
    // The inner block frees the mutex before the health callback runs, so that callback and its
    // logging do not hold up the state.
    std::lock_guard lock(app_->mutex);
    app_->state->ui(frame);
  }
  acknowledge_health(frame);
}

void SharedQuillmarApp::acknowledge_health(FrameContext& frame) {
  if (!health_ack_pending_ || !options_.acknowledge_health) return;
  const auto now = options_.clock->now();
  // After a failure at 10.0 s the next try is due at 11.0 s; a frame at 10.4 s returns here.
  if (next_health_ack_at_ && now < *next_health_ack_at_) return;
  if (auto acknowledged = options_.acknowledge_health(); acknowledged) {
    health_ack_pending_ = false;
    next_health_ack_at_.reset();
    return;
  } else {
    next_health_ack_at_ = now + 1s;
    dlc::write_stderr("failed to acknowledge app update health: " + acknowledged.error());
    frame.repaint.request_repaint_after(1s);
  }
}

void SharedQuillmarApp::gate_frame(FrameContext& frame) {
  const GateState state = gate_->step(frame.repaint);
  if (state == GateState::succeeded) {
    gate_.reset();
    // A close asked for during the upgrade ends the program now that the library is safe.
    if (close_requested_) return;
    install_app();
    app_frame(frame);
    return;
  }
  UpgradeOverlayInput overlay{.plan = &gate_->plan(),
                              .progress = &gate_->progress(),
                              .started_at = gate_->started_at(),
                              .now = options_.clock->now(),
                              .percent = gate_->displayed_percent(),
                              .closing_note = std::nullopt};
  if (close_requested_ && state == GateState::running) overlay.closing_note = i18n::translate(UPGRADE_CLOSING_NOTE);
  show_database_upgrade_overlay(overlay);
}

ClearColour SharedQuillmarApp::clear_color() const {
  if (!app_) return kGateClearColour;
  std::lock_guard lock(app_->mutex);
  return app_->state->clear_color();
}

void SharedQuillmarApp::on_exit() {
  // Without a state (the window closed during the gate) there is nothing to save.
  if (!app_) return;
  std::lock_guard lock(app_->mutex);
  app_->state->on_exit();
}

bool SharedQuillmarApp::request_close() {
  close_requested_ = true;
  return may_close();
}

bool SharedQuillmarApp::may_close() const {
  if (!close_requested_) return false;
  // A close asked for during an upgrade gets false until the gate leaves the running state or is
  // reset. During the check there is no gate, so the close is granted at once.
  return !gate_ || gate_->state() != GateState::running;
}

}  // namespace quillmar::app
