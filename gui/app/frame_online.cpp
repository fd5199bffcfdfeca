// Phase 6: the settings window's online ticks (update information, update check, feedback,
// theme sharing, forum notifications) and the account session check.
#include "gui/app/account_session.h"
#include "gui/app/frame_steps.h"
#include "gui/app/update_check.h"

namespace quillmar::app {

void run_online_ticks(QuillmarApp& app, FrameContext& frame) {
  tick_account_session(app, frame);
  tick_startup_update_info(app);
  tick_update_check(app);
}

}  // namespace quillmar::app
