#pragma once
// Preview playback: its position event record and shared state.
#include <nlohmann/json.hpp>

namespace quillmar {

// Event payload; its fields arrive with the module that emits it.
struct PlaybackPositionPayload {};

inline void to_json(nlohmann::json& out, const PlaybackPositionPayload&) { out = nlohmann::json::object(); }

// Shared through the application handle and guards its own state; the module fills it in.
class PlaybackManager {
 public:
  PlaybackManager() = default;
  PlaybackManager(const PlaybackManager&) = delete;
  PlaybackManager& operator=(const PlaybackManager&) = delete;
};

}  // namespace quillmar
