#pragma once
// The editing-application runtime installer's progress record.
#include <nlohmann/json.hpp>

namespace quillmar::resolve_runtime {

// Event payload; its fields arrive with the module that emits it.
struct ProgressPayload {};

inline void to_json(nlohmann::json& out, const ProgressPayload&) { out = nlohmann::json::object(); }

}  // namespace quillmar::resolve_runtime
