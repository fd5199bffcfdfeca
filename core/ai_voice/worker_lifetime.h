#pragma once
// Starting, reusing and waiting on the persistent voice workers: the switch that turns
// them off, the IndexTTS2 command, the start of a model's worker (one per id, the first
// registered winning a race), the loop that waits for a worker's answer, and the idle
// checks every start, reuse and answer schedules.
//
// The limits (900 s for an answer, 100 ms per receive, 600 s of idleness) and the clock
// the wait reads are carried by AiVoiceLimits, so tests and benchmarks shorten them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/worker_lines.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/process_utils.h"

namespace quillmar::ai_voice_commands {

struct AiVoiceLimits {
  std::chrono::nanoseconds answer_limit = std::chrono::seconds(900);
  std::chrono::nanoseconds receive_slice = std::chrono::milliseconds(100);
  std::chrono::nanoseconds idle_after = IDLE_SHUTDOWN_AFTER;
  // The one-shot road's look at its process.
  std::chrono::nanoseconds process_poll = std::chrono::milliseconds(100);
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};
const AiVoiceLimits& default_ai_voice_limits();

inline constexpr std::string_view DISABLE_PERSISTENT_WORKER_ENV = "QUILLMAR_AI_VOICE_DISABLE_PERSISTENT_WORKER";
// False whenever the variable is present, even empty; read anew at every call.
bool persistent_ai_voice_workers_enabled();

// Working folder, arguments and environment of an IndexTTS2 worker, the packaged Python
// home last; the caller adds the pipes.
void configure_indextts2_command(process_utils::Command& command, const std::filesystem::path& engine_dir,
                                 const std::filesystem::path& script, const std::filesystem::path& model_dir);

// The Qwen3-TTS worker's command: the pack's interpreter, working folder, arguments and
// environment, the packaged Python home last.
process_utils::Command qwen3tts_worker_command(const std::filesystem::path& python,
                                               const std::filesystem::path& engine_dir,
                                               const std::filesystem::path& script,
                                               const std::filesystem::path& model_dir);

// The cancel mark a wait watches.
struct WaitCancel {
  AiVoiceEngineManager& manager;
  std::string_view model_id;
};

// Waits for `awaited` answering `request_id` (any, without one): the event, or the
// cancel, time-out, error or closed-output message. Holds no lock across the wait.
Result<AiVoiceWorkerEvent> wait_for_shared_worker_event(const SharedAiVoiceWorker& worker,
                                                        const std::optional<std::string>& request_id,
                                                        std::string_view awaited, std::optional<WaitCancel> cancel,
                                                        const AiVoiceLimits& limits = default_ai_voice_limits());

// Makes sure the model's worker runs and has said "ready"; a failed start leaves nothing
// registered. `cancellable` lets the model's cancel mark end the wait for "ready".
Result<void> ensure_ai_voice_worker_running(AiVoiceEngineManager& manager, const app_runtime::AppHandle& app,
                                            std::string_view model_id, std::optional<std::string_view> cpu_profile,
                                            bool cancellable, const AiVoiceLimits& limits = default_ai_voice_limits());

// One idle check for the model after the limits' idle time.
void schedule_idle_check(const app_runtime::AppHandle& app, std::string_view model_id, const AiVoiceLimits& limits);

// Terminates one worker under its own lock.
void terminate_worker_cell(const SharedAiVoiceWorker& worker);

}  // namespace quillmar::ai_voice_commands
