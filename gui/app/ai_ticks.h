#pragma once
// The per-frame ticks of the AI features: the AI task poll, which looks at every pending
// AI job's receiver once without blocking and handles what arrived, in a fixed order; and
// the wake-up: while a job whose answer the window waits for runs, a frame is asked for
// every 100 ms.
#include <chrono>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

inline constexpr std::chrono::milliseconds AI_JOB_REPAINT{100};

// The similarity search, the index build and the CLAP job; the settings pages' model
// download and AI data maintenance; then the translation's scope
// rows, its progress (every waiting update), its result, then the translation write's
// answer. (The editor's write answer is polled with the editor's other jobs.)
void poll_ai_tasks(QuillmarApp& app);
void run_ai_ticks(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
