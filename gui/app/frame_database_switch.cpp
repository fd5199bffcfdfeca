// Phase 13: the upgrade a library switch started and the switch's messages; then the
// per-directory search counts, list pages and the search notice.
#include "gui/app/frame_steps.h"

namespace quillmar::app {

void poll_database_switch(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

void poll_list_pages(QuillmarApp& /*app*/, FrameContext& /*frame*/) {}

}  // namespace quillmar::app
