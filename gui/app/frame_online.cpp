// Phase 6: the settings window's online ticks (update information, update check, feedback,
// theme sharing, forum notifications).
#include "gui/app/frame_steps.h"

namespace quillmar::app {

void run_online_ticks(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

}  // namespace quillmar::app
