#pragma once
// Typed fields of the account records beyond the strict reader's own (small integers,
// 64-bit times, any JSON value), with the reader's wording.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "core/base/strict_json.h"

namespace quillmar::auth_commands {

Result<std::uint8_t> required_u8(const strict_json::RecordFields& record, std::size_t index, std::string_view key);
Result<bool> required_bool(const strict_json::RecordFields& record, std::size_t index, std::string_view key);
// Null counts as absent.
Result<std::optional<std::int64_t>> optional_i64(const strict_json::RecordFields& record, std::size_t index);
std::optional<nlohmann::json> optional_json(const strict_json::RecordFields& record, std::size_t index);

}  // namespace quillmar::auth_commands
