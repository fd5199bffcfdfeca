#pragma once
// How error texts of the JSON readers name a value they did not expect: its kind and, for
// scalars, the value itself ("integer `7`", "string \"x\"", "sequence", "map").
#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quillmar::text {

std::string json_kind(const nlohmann::json& value);

}  // namespace quillmar::text
