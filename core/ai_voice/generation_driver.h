#pragma once
// One speech generation carried to a worker and back. Persistent road: the model's worker
// is started or reused, the generate command written and its answer awaited, one request
// per worker at a time. One-shot road: the wait for a generation process the caller
// started. Both block the calling thread; the model's cancel mark ends them within one
// receive slice or poll.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/worker_lifetime.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/process_utils.h"

namespace quillmar::ai_voice_commands {

// The generated file's path, or the message. A cancelled request deletes the file its
// command names; the worker stays registered whatever the failure.
Result<std::string> run_ai_voice_worker_generate(AiVoiceEngineManager& manager, const app_runtime::AppHandle& app,
                                                 std::string_view model_id, const std::string& request_id,
                                                 const nlohmann::json& command,
                                                 std::optional<std::string_view> cpu_profile,
                                                 const AiVoiceLimits& limits = default_ai_voice_limits());

// The process's exit status; on the model's cancel mark, or once the manager's stop round
// is no longer `stop_round` (the one noted before the process started), the process is
// killed and reaped.
Result<process_utils::ExitStatus> wait_for_generation_process(process_utils::ChildProcess& child,
                                                              AiVoiceEngineManager& manager,
                                                              std::string_view model_id, std::uint64_t stop_round,
                                                              const AiVoiceLimits& limits = default_ai_voice_limits());

}  // namespace quillmar::ai_voice_commands
