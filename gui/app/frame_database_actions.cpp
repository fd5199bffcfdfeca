// Phase 13: outcomes of database actions and folder deletions.
#include "gui/app/frame_steps.h"

namespace quillmar::app {

void poll_database_actions(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

}  // namespace quillmar::app
