#pragma once
// A speech generation on a worker process of its own, for when persistent workers are
// switched off: the generate line and the shutdown line are written at once, the process
// is waited for (or killed on cancel), and its exit status, then its output file, decide.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/worker_lifetime.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/process_utils.h"

namespace quillmar::ai_voice_commands {

struct AiVoiceGenerateResult {
  std::string output_path;
  std::string message;
};

struct OneShotGeneration {
  std::string model_id;  // "voxcpm", "voxcpm_mps", "qwen3tts" or "indextts2"
  AiVoiceEngineStatus status;
  nlohmann::json command;
  std::filesystem::path output_path;
  std::optional<std::string> cpu_profile;  // VoxCPM only
};

Result<AiVoiceGenerateResult> run_one_shot_ai_voice_generate(const app_runtime::AppHandle& app,
                                                             const OneShotGeneration& request,
                                                             const AiVoiceLimits& limits = default_ai_voice_limits());

// An exit status as the platform words it: "exit status: 1", "signal: 9 (SIGKILL)".
std::string exit_status_text(const process_utils::ExitStatus& status);

}  // namespace quillmar::ai_voice_commands
