// Phase 12: import progress and what follows an import.
#include "gui/app/frame_steps.h"
#include "gui/app/import_flow.h"

namespace quillmar::app {

// The folders chosen to import first: their import starts in this frame's hand-over.
void poll_import_progress(QuillmarApp& app, FrameContext& frame) {
  poll_import_folder_choice(app, frame);
  poll_import(app, frame);
}

}  // namespace quillmar::app
