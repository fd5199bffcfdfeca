#pragma once
// The object the window's loop drives. It holds the application state behind one mutex
// and runs its frame; before the state may be built, it waits for the whole-file check of
// a library with a stranger's log, then holds the gate of a library upgrade
// (upgrade_gate.h), drawing their overlays. After the first frames with the
// state it confirms to the update watchdog that this version started well.
//
// The mutex is held by the GUI thread for a whole frame, for the clear colour and for the
// exit hook; worker threads never take it: they reach the state through channels.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/channel.h"
#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/db/upgrade.h"
#include "gui/app/frame_context.h"
#include "gui/app/upgrade_gate.h"

namespace quillmar::app {

// Red, green, blue and alpha, 0 to 1.
using ClearColour = std::array<float, 4>;

// The application state as the wrapper drives it.
class FrameTarget {
 public:
  virtual ~FrameTarget() = default;
  virtual void ui(FrameContext& frame) = 0;
  // A wake-up while the window draws nothing (minimised, hidden, of no size): no toolkit.
  virtual void while_hidden(FrameContext& /*frame*/) {}
  // The frame drawn last is on the screen (after the swap).
  virtual void frame_shown() {}
  virtual ClearColour clear_color() const = 0;
  virtual void on_exit() = 0;
};

struct SharedAppOptions {
  // Whether the library must first be read whole (a log beside it that is not its own);
  // none: never. Cheap: it reads only the log's header.
  std::function<bool()> library_needs_check;
  // That read, on a thread of its own while the window says so; nothing else reads the
  // library until it ends (the opening after it tells what it found).
  std::function<void()> check_library;
  // The plan of the library the program will open; an error counts as "no upgrade".
  std::function<Result<db::DatabaseUpgradePlanDto>()> upgrade_plan;
  UpgradeGate::Runner run_upgrade;
  // Builds the application state; never fails (a start-up step that fails leaves its
  // defaults and a message).
  std::function<std::unique_ptr<FrameTarget>()> build_app;
  // Confirms the update's health: whether there was anything to confirm, or the error.
  std::function<Result<bool>()> acknowledge_health;
  std::shared_ptr<const clock::SteadyClock> clock;
  // The language code the user's saved settings name, read before the library is open: the
  // check's and the upgrade's overlays speak it. None: they speak the current language.
  std::function<std::string()> saved_language;
};

class SharedQuillmarApp {
 public:
  // Builds the state at once, or starts the upgrade its library needs first.
  explicit SharedQuillmarApp(SharedAppOptions options);
  // Gives back the language current before the overlays, when no state took over.
  ~SharedQuillmarApp();
  SharedQuillmarApp(const SharedQuillmarApp&) = delete;
  SharedQuillmarApp& operator=(const SharedQuillmarApp&) = delete;

  // One frame, on the GUI thread.
  void ui(FrameContext& frame);
  // A wake-up of the loop while the window draws nothing, on the GUI thread: the state's
  // hidden steps under its mutex (nothing while the upgrade's gate holds the window).
  void while_hidden(FrameContext& frame);
  // After the swap of a frame, on the GUI thread: the state's work that waits for it.
  void frame_shown();
  // The grey 0.08 while the gate shows; else the state's colour.
  ClearColour clear_color() const;
  // Once, as the window closes: the state's exit work under its mutex.
  void on_exit();

  // The user asked to close the window. True when it may close now; while an upgrade
  // runs the close waits for its end (the overlay says so) and `may_close` turns true then.
  bool request_close();
  bool may_close() const;

  bool has_app() const { return app_ != nullptr; }
  bool checking_library() const { return check_done_.has_value(); }
  const UpgradeGate* gate() const { return gate_ ? &*gate_ : nullptr; }
  bool health_ack_pending() const { return health_ack_pending_; }

 private:
  struct Guarded {
    std::mutex mutex;
    std::unique_ptr<FrameTarget> state;
  };

  // After the check (or without one): the upgrade's gate, or the state at once.
  void begin_after_check();
  void install_app();
  void check_frame(FrameContext& frame);
  void app_frame(FrameContext& frame);
  void gate_frame(FrameContext& frame);
  void acknowledge_health(FrameContext& frame);
  // The overlays' language while no state exists; the state is built in the language that
  // was current before, as it would be without an overlay, and sets its own.
  void speak_saved_language();
  void restore_language();

  SharedAppOptions options_;
  // Closed by the check's thread as it ends.
  std::optional<Receiver<int>> check_done_;
  std::optional<UpgradeGate> gate_;
  std::shared_ptr<Guarded> app_;
  bool health_ack_pending_ = false;
  std::optional<clock::SteadyClock::time_point> next_health_ack_at_;
  bool close_requested_ = false;
  // The language current before the overlays spoke the saved one.
  std::optional<std::string> language_before_overlay_;
};

}  // namespace quillmar::app
