// Phase 12: import progress and what follows an import.
#include "gui/app/frame_steps.h"

namespace quillmar::app {

void poll_import_progress(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

}  // namespace quillmar::app
