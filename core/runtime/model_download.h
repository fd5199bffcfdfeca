#pragma once
// AI model pack downloads: the progress record.
#include <nlohmann/json.hpp>

namespace quillmar {

// Event payload; its fields arrive with the module that emits it.
struct DownloadProgress {};

inline void to_json(nlohmann::json& out, const DownloadProgress&) { out = nlohmann::json::object(); }

}  // namespace quillmar
