#pragma once
// What the AI pages and windows ask about a model: its display name, whether this machine
// may run it at all, and its status (installed, ready, running, what is missing), built
// afresh from the disk and the worker registry at every call.
#include <string>
#include <string_view>

#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/engine_manager.h"
#include "core/base/result.h"
#include "platform/ai_host.h"

namespace quillmar::ai_voice_commands {

// The id exactly as given ("voxcpm " is not VoxCPM).
std::string ai_voice_model_display_name(std::string_view model_id);

// The platform questions, on the current machine and on a given kind.
bool ai_voice_features_supported();
bool ai_voice_features_supported(platform::AiHostKind host);
bool ai_voice_supports_indextts2();
bool ai_voice_supports_indextts2(platform::AiHostKind host);
Result<void> ensure_ai_voice_model_platform(std::string_view model_id);
Result<void> ensure_ai_voice_model_platform(std::string_view model_id, platform::AiHostKind host);

// The status of one of the six models (the id exactly as given).
Result<AiVoiceEngineStatus> ai_voice_model_status_for(std::string_view model_id, AiVoiceEngineManager& manager);

}  // namespace quillmar::ai_voice_commands
