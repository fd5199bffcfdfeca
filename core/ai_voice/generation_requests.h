#pragma once
// One speech request from the AI voice window turned into one WAV file in "AIVoiceOutput":
// the dispatcher picks the engine by the trimmed model id, and each engine's member checks
// the text, inspects the engine, prepares the reference recording, names the output file,
// builds the generate command and runs it on the model's persistent worker or, with those
// switched off, on a one-shot process. Blocks the calling (backend request) thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/generate_request.h"
#include "core/ai_voice/one_shot_generation.h"
#include "core/ai_voice/worker_lifetime.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::ai_voice_commands {

// What a test replaces: the inspection of a model id, the wall clock that names the file,
// and the worker limits.
struct GenerationSeams {
  std::function<Result<AiVoiceEngineStatus>(std::string_view model_id)> inspect;  // null: the real one
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
  AiVoiceLimits limits = default_ai_voice_limits();
};
const GenerationSeams& default_generation_seams();

Result<AiVoiceGenerateResult> ai_voice_generate_blocking(const app_runtime::AppHandle& app,
                                                         AiVoiceGenerateRequest request,
                                                         const GenerationSeams& seams = default_generation_seams());
Result<AiVoiceGenerateResult> ai_voice_generate_voxcpm_blocking(
    const app_runtime::AppHandle& app, AiVoiceGenerateRequest request,
    const GenerationSeams& seams = default_generation_seams());
Result<AiVoiceGenerateResult> ai_voice_generate_qwen3tts_blocking(
    const app_runtime::AppHandle& app, AiVoiceGenerateRequest request,
    const GenerationSeams& seams = default_generation_seams());
Result<AiVoiceGenerateResult> ai_voice_generate_indextts2_blocking(
    const app_runtime::AppHandle& app, AiVoiceGenerateRequest request,
    const GenerationSeams& seams = default_generation_seams());

// "clone" for exactly "clone" after trimming; "ultimate" for everything else.
std::string normalize_indextts2_mode(const std::optional<std::string>& mode);

// "{stem}_{ms}.wav": the stem from the first 24 characters of the text, or the fallback.
std::filesystem::path ai_voice_output_path(const std::filesystem::path& folder, std::string_view text,
                                           std::string_view fallback_stem, std::string_view millis);

}  // namespace quillmar::ai_voice_commands
