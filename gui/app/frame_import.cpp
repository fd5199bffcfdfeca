// Phase 12: import progress and what follows an import.
#include "gui/app/frame_steps.h"
#include "gui/app/import_flow.h"

namespace quillmar::app {

void poll_import_progress(QuillmarApp& app, FrameContext& frame) { poll_import(app, frame); }

}  // namespace quillmar::app
