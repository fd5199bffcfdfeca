#pragma once
// The watched-folder synchroniser's records and shared state.
#include <nlohmann/json.hpp>

namespace quillmar {

// Event payload; its fields arrive with the module that emits it.
struct FolderWatchChanged {};

inline void to_json(nlohmann::json& out, const FolderWatchChanged&) { out = nlohmann::json::object(); }

}  // namespace quillmar

namespace quillmar::folder_watch {

// Event payload; its fields arrive with the module that emits it.
struct AssetsChangedDto {};

inline void to_json(nlohmann::json& out, const AssetsChangedDto&) { out = nlohmann::json::object(); }

}  // namespace quillmar::folder_watch

namespace quillmar {

// Shared through the application handle and guards its own state; the module fills it in.
class FolderWatchManager {
 public:
  FolderWatchManager() = default;
  FolderWatchManager(const FolderWatchManager&) = delete;
  FolderWatchManager& operator=(const FolderWatchManager&) = delete;
};

}  // namespace quillmar
