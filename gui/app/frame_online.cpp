// Phase 6: the settings window's online ticks (update information, update check, feedback,
// theme sharing, forum notifications) and the account session check.
#include "gui/app/account_session.h"
#include "gui/app/frame_steps.h"
#include "gui/app/community_page.h"
#include "gui/app/update_check.h"

namespace quillmar::app {

void run_online_ticks(QuillmarApp& app, FrameContext& frame) {
  tick_account_session(app, frame);
  tick_startup_update_info(app);
  tick_update_check(app);
  tick_feedback_submit(app);
  tick_theme_share(app);
  tick_forum_notifications(app, frame);
  poll_feedback_questions(app, frame);
  poll_theme_share_questions(app, frame);
}

}  // namespace quillmar::app
