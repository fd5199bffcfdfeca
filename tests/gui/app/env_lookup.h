#pragma once
// A stand-in for the process environment: the variables a test gives and nothing else.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gui/app/debug_switches.h"

namespace quillmar::testing {

inline app::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace quillmar::testing
