#pragma once
// Repaint on demand. The window draws a frame only on input or when someone asked for
// one: "now", or "after d" (the earliest pending deadline wins). Any thread may ask; a
// request that moves the deadline earlier wakes the loop (through `wake`, which posts an
// event to the toolkit's queue), so the loop can sleep in the toolkit's wait with the time
// left until the deadline and use no CPU while nothing is due.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/clock.h"
#include "gui/backend/repaint.h"

namespace quillmar::app {

class RepaintSchedule final : public backend::RepaintHandle {
 public:
  using time_point = clock::SteadyClock::time_point;
  using Wake = std::function<void()>;

  RepaintSchedule(std::shared_ptr<const clock::SteadyClock> clock, Wake wake);

  void request_repaint() override;
  void request_repaint_after(std::chrono::milliseconds delay) override;
  void request_repaint_at(time_point when) override;

  // The pending deadline; nothing when no frame was asked for.
  std::optional<time_point> deadline() const;
  // How long the loop may sleep at `now`: nothing to wait for (sleep until an event),
  // or the time left until the deadline, to the clock's own resolution (zero when it is
  // due).
  std::optional<std::chrono::steady_clock::duration> wait_budget(time_point now) const;
  // Whether a frame is due at `now`; a due deadline is consumed.
  bool take_due(time_point now);

 private:
  void ask_for(time_point when);

  std::shared_ptr<const clock::SteadyClock> clock_;
  Wake wake_;
  mutable std::mutex mutex_;
  std::optional<time_point> deadline_;
};

}  // namespace quillmar::app
