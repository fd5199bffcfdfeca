// Phases 11 and 12: background conversions, device migration, the theme font catalogue,
// plug-in targets, fast-effects status, the plug-in rack, recordings and renders; and the
// DAW integration check and install.
#include "gui/app/frame_steps.h"

namespace quillmar::app {

void poll_background_results(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

void poll_daw_integration(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

}  // namespace quillmar::app
