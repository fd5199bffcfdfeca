// Phase 14: player levels, the in-memory index status, the cover and list waveform
// caches, player waveforms, inspector reads and drag-out renders.
#include "gui/app/frame_steps.h"

namespace quillmar::app {

void poll_caches_and_reads(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

}  // namespace quillmar::app
