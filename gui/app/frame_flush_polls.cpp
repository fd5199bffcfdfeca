// Phase 14: the subtitle task, the debounced UI-state and theme-overrides flush, AI ticks
// and downloads, the output-device list, transfer outcomes and the pending import.
#include "gui/app/frame_steps.h"
#include "gui/app/theme_commands.h"

namespace quillmar::app {

void poll_flush_and_transfers(QuillmarApp& app, FrameContext& frame) { flush_theme_overrides_when_due(app, frame); }

}  // namespace quillmar::app
