#include "core/base/json_kind.h"

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>

namespace quillmar::text {

std::string json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::json::value_t::string: return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace quillmar::text
