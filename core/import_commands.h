#pragma once
// The import pipeline's records and shared state.
#include <nlohmann/json.hpp>

namespace quillmar {

// Event payload; its fields arrive with the module that emits it.
struct ImportProgressDto {};

inline void to_json(nlohmann::json& out, const ImportProgressDto&) { out = nlohmann::json::object(); }

}  // namespace quillmar

namespace quillmar::import_commands {

// Event payload; its fields arrive with the module that emits it.
struct AssetsChangedDto {};

inline void to_json(nlohmann::json& out, const AssetsChangedDto&) { out = nlohmann::json::object(); }

}  // namespace quillmar::import_commands

namespace quillmar {

// Shared through the application handle and guards its own state; the module fills it in.
class ImportControl {
 public:
  ImportControl() = default;
  ImportControl(const ImportControl&) = delete;
  ImportControl& operator=(const ImportControl&) = delete;
};

}  // namespace quillmar
