#pragma once
// The AI voice engine client's progress record and worker registry.
#include <nlohmann/json.hpp>

namespace quillmar {

// Event payload; its fields arrive with the module that emits it.
struct AiVoiceProgressDto {};

inline void to_json(nlohmann::json& out, const AiVoiceProgressDto&) { out = nlohmann::json::object(); }

// Shared through the application handle and guards its own state; the module fills it in.
class AiVoiceEngineManager {
 public:
  AiVoiceEngineManager() = default;
  AiVoiceEngineManager(const AiVoiceEngineManager&) = delete;
  AiVoiceEngineManager& operator=(const AiVoiceEngineManager&) = delete;
};

}  // namespace quillmar
