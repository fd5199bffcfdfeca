#pragma once
// The readers of serialized records: a record comes as an object by key or as an array by
// position, its own members may not repeat, and the errors name what came instead.
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/json_kind.h"
#include "core/base/result.h"

namespace quillmar::text {

// The record's fields in key order (null for an absent key), from an object by key or an
// array of exactly N elements.
template <std::size_t N>
Result<std::array<const nlohmann::json*, N>> record_fields(const nlohmann::json& value,
                                                           const std::array<std::string_view, N>& keys,
                                                           std::string_view name) {
  static const nlohmann::json kNull;
  std::array<const nlohmann::json*, N> fields;
  fields.fill(&kNull);
  if (value.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto found = value.find(std::string(keys[i]));
      if (found != value.end()) fields[i] = &*found;
    }
    return fields;
  }
  if (value.is_array()) {
    if (value.size() != N) {
      return err(fmt::format("invalid length {}, expected {}", value.size(),
                             value.size() > N ? std::string("fewer elements in array")
                                              : fmt::format("struct {} with {} elements", name, N)));
    }
    for (std::size_t i = 0; i < N; ++i) fields[i] = &value[i];
    return fields;
  }
  return err(fmt::format("invalid type: {}, expected struct {}", json_kind(value), name));
}

// The text parsed as one record whose own members do not repeat (nothing nests inside it).
Result<nlohmann::json> parse_json_record(std::string_view json_text);

}  // namespace quillmar::text
