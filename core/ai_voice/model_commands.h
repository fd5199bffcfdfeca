#pragma once
// The commands the AI voice window and the AI settings pages run on a model: start its
// service ahead of the first generation (every other engine stopped first, so one model
// holds the memory), stop it, read its status, delete its pack, clear all local AI data,
// and move its folder to another place. Each runs whole on the calling (backend request)
// thread: the quick part (id, platform, the workers concerned) first, then the blocking
// file or process work. Start, stop, delete, clear and move run one at a time through the
// manager's model-command lock; the status query takes no lock.
//
// Answers are the status record or nothing, or a Chinese sentence for the user.
#include <string_view>

#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/worker_lifetime.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::ai_voice_commands {

// Starts (or reuses) the speech model's worker and waits for its "ready". The id is
// trimmed; exactly "qwen3tts", "indextts2" and "voxcpm_mps" stay, anything else is
// "voxcpm". Every other engine's worker is stopped first, also when the start then fails;
// a failed start leaves no worker of the model. Events "ai_voice.model.start" and, on
// success only, "ai_voice.model.finish" (status "success" or "already_running").
Result<AiVoiceEngineStatus> ai_voice_model_start(std::string_view model_id, const app_runtime::AppHandle& app,
                                                 AiVoiceEngineManager& manager,
                                                 const AiVoiceLimits& limits = default_ai_voice_limits());

// Marks the model's generation cancelled (until its next generation begins) and stops its
// worker; stopping one that does not run succeeds. Same id rule as the start. Events
// "ai_voice.model.stop" and "ai_voice.model.stop.finish".
Result<AiVoiceEngineStatus> ai_voice_model_stop(std::string_view model_id, const app_runtime::AppHandle& app,
                                                AiVoiceEngineManager& manager);

// The status of any managed model: the id trimmed; "indextts2", "qwen3-asr",
// "voxcpm_mps", "sensevoice" and "qwen3tts" stay, anything else is "voxcpm". Models this
// machine cannot run are refused; absent or broken engines are described in the record.
// The manager is the one registered in the handle.
Result<AiVoiceEngineStatus> ai_voice_model_status(const app_runtime::AppHandle& app, std::string_view model_id);

// Removes the model's pack folder in AIEngine ("voxcpm_mps" shares "voxcpm"; a missing
// folder is success), after stopping the workers reading it: both VoxCPM workers for
// either VoxCPM id. An id with no pack of its own is refused as given.
Result<void> ai_voice_delete_model(const app_runtime::AppHandle& app, AiVoiceEngineManager& manager,
                                   std::string_view model_id);

// Stops every worker, removes AIEngine with everything in it and makes it again, empty.
Result<void> ai_voice_clear_local_data(const app_runtime::AppHandle& app, AiVoiceEngineManager& manager);

// Moves the managed model's folder into `target` ("~" expanded; blank refused before any
// worker is stopped), leaving a link in its place, or links the model `target` already
// holds. The workers reading the folder are stopped first and stay stopped on failure.
Result<void> ai_voice_migrate_model_directory(const app_runtime::AppHandle& app, AiVoiceEngineManager& manager,
                                              std::string_view model_id, std::string_view target);

// The start and stop sentences of a normalised speech id.
std::string_view model_started_message(std::string_view model_id);
std::string_view model_stopped_message(std::string_view model_id);

}  // namespace quillmar::ai_voice_commands
