#pragma once
// The shell's account session: at the first frame with a backend the stored session is
// read (on the GUI thread, a file read); while remember-me, auto-login and a token expiry
// hold, the session check runs in the background and again 60 s after each answer. Each
// answer replaces the snapshot the account menu and the community pages read.
#include <optional>
#include <string>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

// Called by the frame's online phase once per frame.
void tick_account_session(QuillmarApp& app, FrameContext& frame);

// Signed in: the last snapshot says authenticated.
bool account_signed_in(const QuillmarApp& app);
// The account menu's header while signed in: the trimmed nickname, else the part of the
// e-mail before its "@"; and the trimmed e-mail.
std::optional<std::string> account_display_name(const QuillmarApp& app);
std::optional<std::string> account_email(const QuillmarApp& app);
// Takes an answer of a sign-in, sign-out or check request into the window's snapshot and
// decides whether the background check stays on.
void apply_account_snapshot(QuillmarApp& app, const backend::AuthSessionSnapshot& snapshot);
// A sign-in's answer: taken as above, and a session that keeps itself signed in is checked
// again 60 s later.
void take_signed_in_snapshot(QuillmarApp& app, FrameContext& frame, const backend::AuthSessionSnapshot& snapshot);

}  // namespace quillmar::app
