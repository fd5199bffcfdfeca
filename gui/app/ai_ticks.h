#pragma once
// The per-frame ticks of the AI features: their tasks, the model download and the AI data
// maintenance. The AI engines are not part of this build (their managers hold nothing
// yet), so a tick finds no task to advance; what still holds is the wake-up: while a job
// whose answer the AI pages wait for runs, a frame is asked for every 100 ms.
#include <chrono>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

inline constexpr std::chrono::milliseconds AI_JOB_REPAINT{100};

void run_ai_ticks(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
