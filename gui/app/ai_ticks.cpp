#include "gui/app/ai_ticks.h"

namespace quillmar::app {

void run_ai_ticks(QuillmarApp& app, FrameContext& frame) {
  // The AI tasks, the model download and the maintenance job: their subsystems have not
  // landed, so there is nothing to poll. The conversion the AI pages share with the player
  // still asks for its frames.
  const bool waiting = app.jobs.downmix_rx.has_value() || app.jobs.translation_rows_rx.has_value();
  if (waiting) frame.repaint.request_repaint_after(AI_JOB_REPAINT);
}

}  // namespace quillmar::app
