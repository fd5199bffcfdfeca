// Phase 16: keyboard shortcut dispatch.
#include "gui/app/frame_steps.h"

namespace quillmar::app {

void dispatch_keyboard(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

}  // namespace quillmar::app
