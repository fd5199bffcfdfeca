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
#include "gui/models/account_form.h"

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
  // The account form opened from the account menu (none: closed) and its one request in
  // flight: a snapshot for sign-in, recovery and reset, nothing for registration and the
  // e-mail code.
  std::optional<account_form::FormState> form{};
  std::optional<backend::Rx<Result<backend::AuthSessionSnapshot>>> form_snapshot_rx{};
  std::optional<backend::Rx<Result<void>>> form_done_rx{};
  bool form_done_is_code = false;  // the nothing-answer is the e-mail code's, not registration's
  account_form::Page form_request_page = account_form::Page::SignIn;  // the page that asked
  // The sign-out in flight (its answer comes without a repaint: the next frame takes it).
  std::optional<backend::Rx<Result<backend::AuthSessionSnapshot>>> logout_rx{};
  // The time the session check reads (a hand-driven clock in tests).
  std::shared_ptr<const clock::SteadyClock> clock = std::make_shared<clock::SystemSteadyClock>();
};

}  // namespace quillmar::app
