#pragma once
// What the window keeps of the account session: the snapshot it shows (never a token),
// whether the stored session was read at the first frame, and the background session
// check (the request in flight, whether it stays on, when the next one starts).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "gui/backend/backend_account.h"
#include "gui/backend/channel.h"

namespace quillmar::app {

inline constexpr std::chrono::seconds kSessionCheckInterval{60};

struct AccountSessionArea {
  backend::AuthSessionSnapshot snapshot{};
  bool state_read = false;
  // On while remember-me, auto-login and a token expiry hold (taken from each snapshot).
  bool check_enabled = false;
  std::optional<backend::Rx<Result<backend::AuthSessionSnapshot>>> check_rx{};
  std::optional<clock::SteadyClock::time_point> next_check_at{};
  // The last check's error text, as the core gave it (none after a success).
  std::optional<std::string> last_check_error{};
  // The time the session check reads (a hand-driven clock in tests).
  std::shared_ptr<const clock::SteadyClock> clock = std::make_shared<clock::SystemSteadyClock>();
};

}  // namespace quillmar::app
