/*
 * Keeps the window's copy of the session current: the stored state is read once, then a background
 * check replaces the snapshot and its answer sets the time of the next check. A pending check_rx
 * holds back another start, so checks do not overlap. Everything here is driven from the frame, by
 * polling.
 */
#include "gui/app/account_session.h"

#include <utility>

#include "core/base/text.h"
#include "gui/backend/backend.h"

namespace quillmar::app {
namespace {

void schedule_next_check(AccountSessionArea& a, FrameContext& frame) {
  if (!a.check_enabled) {
    a.next_check_at.reset();
    return;
  }
  a.next_check_at = a.clock->now() + kSessionCheckInterval;
  // An idle window may draw no frame by itself, and the due time is only looked at in a frame.
  frame.repaint.request_repaint_after(kSessionCheckInterval);
}

// The first frame's read: a session that keeps itself signed in is checked at once.
void read_stored_state(QuillmarApp& app) {
  auto& a = app.account;
  a.state_read = true;
  apply_account_snapshot(app, app.backend->auth_get_state());
  // Due now rather than in 60 s, so the tick that called this starts the check in the same pass.
  if (a.check_enabled) a.next_check_at = a.clock->now();
}

void take_check_answer(QuillmarApp& app, FrameContext& frame) {
  auto& a = app.account;
  auto got = a.check_rx->try_recv();
  if (!got && got.error() == RecvError::Empty) return;
  a.check_rx.reset();
  if (got) {
    if (*got) {
      a.last_check_error.reset();
      apply_account_snapshot(app, **got);
    } else {
      a.last_check_error = got->error();
    }
  }
  // Runs after a success, an error and a lost answer alike, so a failed check is tried again 60 s
  // later. It comes after the snapshot is applied, because that decides check_enabled.
  schedule_next_check(a, frame);
}

}  // namespace

void apply_account_snapshot(QuillmarApp& app, const backend::AuthSessionSnapshot& snapshot) {
  auto& a = app.account;
  a.snapshot = snapshot;
  a.check_enabled = snapshot.remember_me && snapshot.auto_login && snapshot.has_token_expiry;
  if (!a.check_enabled) a.next_check_at.reset();
}

void take_signed_in_snapshot(QuillmarApp& app, FrameContext& frame, const backend::AuthSessionSnapshot& snapshot) {
  apply_account_snapshot(app, snapshot);
  // A check already on its way carries the session from before the sign-in: it is dropped.
  app.account.check_rx.reset();
  app.account.last_check_error.reset();
  schedule_next_check(app.account, frame);
}

void tick_account_session(QuillmarApp& app, FrameContext& frame) {
  if (!app.backend) return;
  auto& a = app.account;
  if (!a.state_read) read_stored_state(app);
  if (a.check_rx) take_check_answer(app, frame);
  if (a.check_rx || !a.check_enabled || !a.next_check_at || a.clock->now() < *a.next_check_at) return;
  // Stays empty while the check runs; taking the answer fills it again.
  a.next_check_at.reset();
  a.check_rx = app.backend->spawn_auth_check_inner(std::nullopt, app.backend->core().repaint);
}

bool account_signed_in(const QuillmarApp& app) { return app.account.snapshot.authenticated; }

// A blank nickname counts as none. An e-mail without "@", or with nothing before it, gives no
// name.
std::optional<std::string> account_display_name(const QuillmarApp& app) {
  const auto& s = app.account.snapshot;
  if (!s.authenticated) return std::nullopt;
  if (s.nickname) {
    std::string nickname = text::trimmed(*s.nickname);
    if (!nickname.empty()) return nickname;
  }
  if (auto email = account_email(app)) {
    const auto at = email->find('@');
    if (at == std::string::npos) return std::nullopt;
    std::string local = text::trimmed(std::string_view(*email).substr(0, at));
    if (!local.empty()) return local;
  }
  return std::nullopt;
}

std::optional<std::string> account_email(const QuillmarApp& app) {
  const auto& s = app.account.snapshot;
  if (!s.authenticated || !s.last_email) return std::nullopt;
  std::string email = text::trimmed(*s.last_email);
  if (email.empty()) return std::nullopt;
  return email;
}

}  // namespace quillmar::app
