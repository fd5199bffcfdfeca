// Phase 15: diagnostic automation hooks, files dropped on the window, follow-up refresh
// passes and the selected row's waveform request.
#include "gui/app/frame_steps.h"

namespace quillmar::app {

void run_automation_hooks(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

}  // namespace quillmar::app
