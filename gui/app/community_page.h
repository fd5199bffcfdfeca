#pragma once
// The community pieces of the settings window over the application: the feedback form's
// checks, its submission and the per-frame poll of the answer; the notification list
// fetched at most once a minute while signed in and marked read when the feedback page is
// open with unread ones; the theme page's sharing form with its checks and poll; the file
// questions of both forms; and the records the two views draw from. The three ticks run in
// the frame's online phase whether or not the settings window is open.
#include <string>

#include "gui/app/account_session.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/community_page.h"

namespace quillmar::app {

inline constexpr std::chrono::seconds kNotificationFetchInterval{60};

// The settings window is open on its feedback page.
bool feedback_page_open(const QuillmarApp& app);

// Called by the frame once per frame, in this order.
void tick_feedback_submit(QuillmarApp& app);
void tick_theme_share(QuillmarApp& app);
void tick_forum_notifications(QuillmarApp& app, FrameContext& frame);
// The open file questions of each form, taken when answered.
void poll_feedback_questions(QuillmarApp& app, FrameContext& frame);
void poll_theme_share_questions(QuillmarApp& app, FrameContext& frame);

// The submit button: the preconditions in order (running, signed in, category, the
// validator, a backend), then the request.
void start_feedback_submit(QuillmarApp& app);
void run_feedback_command(QuillmarApp& app, FrameContext& frame, const settings_window::FeedbackCommand& command);
void run_theme_share_command(QuillmarApp& app, FrameContext& frame,
                             const settings_window::ThemeShareCommand& command);

settings_window::FeedbackPageData feedback_page_data(const QuillmarApp& app);
// Fills a blank share name with the current custom theme's name first.
settings_window::ThemeSharePageData theme_share_page_data(QuillmarApp& app);
// The current theme is one of the user's custom themes.
bool current_theme_is_custom(const QuillmarApp& app);

// The support contact's image as a texture, made once (0 when it cannot be).
std::uint64_t support_contact_texture(QuillmarApp& app);

// Build settings of our own: the support address and the forum's main page.
std::string support_email_address();
std::string forum_main_page_url();

}  // namespace quillmar::app
