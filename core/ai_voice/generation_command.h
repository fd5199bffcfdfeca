#pragma once
// The AI voice window's "generate" action: one request turned into one WAV file by the
// engine's generation, framed by the bookkeeping around it. The frame clears the model's
// cancellation mark before and after (so a cancel aimed at an earlier generation never
// stops this one and none is left behind), waits for a model command in progress (a start,
// a stop, a delete, a clear or a move), records the throttled start and finish events and
// writes the request and return perf lines. The generation's result or error text is
// answered unchanged. Blocks the calling (backend request) thread until the worker answers.
#include "core/ai_voice/generate_request.h"
#include "core/ai_voice/generation_requests.h"
#include "core/ai_voice/one_shot_generation.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::ai_voice_commands {

// The handle must hold the AiVoiceEngineManager; without one the program ends ("requested
// state type not managed"). The events' throttle and the timings read `seams.limits.now`.
// A cancel (AiVoiceEngineManager::cancel_generation, or the model's stop) answers
// "AI 语音生成已取消。".
Result<AiVoiceGenerateResult> ai_voice_generate(const app_runtime::AppHandle& app, AiVoiceGenerateRequest request,
                                                const GenerationSeams& seams = default_generation_seams());

}  // namespace quillmar::ai_voice_commands
