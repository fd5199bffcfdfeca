// Phase 4: the backend update drain. The core's events and the facade's queues reach the
// application state here and nowhere else.
#include "gui/app/frame_steps.h"

namespace quillmar::app {

void drain_backend_updates(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

}  // namespace quillmar::app
