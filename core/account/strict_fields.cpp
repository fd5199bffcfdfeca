/*
 * Turns single members of an already parsed JSON record into typed values, picked by their index
 * in the record's field list. An absent member is a null pointer in its slot; the required readers
 * report it at the end of the record, and a bad value at its own node. The optional readers share
 * one helper that folds a null literal into absence.
 */
#include "core/account/strict_fields.h"

#include <fmt/format.h>

#include <limits>

#include "core/account/account_transport.h"

namespace quillmar::auth_commands {
namespace {

using Kind = strict_json::Node::Kind;

const strict_json::Node* present(const strict_json::RecordFields& record, std::size_t index) {
  const strict_json::Node* node = record.fields[index];
  return node != nullptr && node->kind != Kind::Null ? node : nullptr;
}

}  // namespace

Result<std::uint8_t> required_u8(const strict_json::RecordFields& record, std::size_t index, std::string_view key) {
  const strict_json::Node* node = record.fields[index];
  if (node == nullptr) return err(strict_json::error_at(fmt::format("missing field `{}`", key), record.end));
  // 256 and a Signed node are numbers that do not fit, so they say "invalid value"; a string or a
  // null falls through to the type error below.
  if (node->kind == Kind::Signed || (node->kind == Kind::Unsigned && node->unsigned_value > 255)) {
    return err(strict_json::error_at(fmt::format("invalid value: {}, expected u8", strict_json::describe(*node)),
                                     node->end));
  }
  if (node->kind != Kind::Unsigned) return err(strict_json::invalid_type(*node, "u8"));
  return static_cast<std::uint8_t>(node->unsigned_value);
}

Result<bool> required_bool(const strict_json::RecordFields& record, std::size_t index, std::string_view key) {
  const strict_json::Node* node = record.fields[index];
  if (node == nullptr) return err(strict_json::error_at(fmt::format("missing field `{}`", key), record.end));
  if (node->kind != Kind::Boolean) return err(strict_json::invalid_type(*node, "a boolean"));
  return node->boolean;
}

Result<std::optional<std::int64_t>> optional_i64(const strict_json::RecordFields& record, std::size_t index) {
  const strict_json::Node* node = present(record, index);
  if (node == nullptr) return std::optional<std::int64_t>();
  if (node->kind == Kind::Signed) return std::optional<std::int64_t>(node->signed_value);
  // The range check has to precede the cast: 9223372036854775807 passes, while 9223372036854775808
  // would no longer be the same number as a signed value.
  if (node->kind == Kind::Unsigned) {
    if (node->unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return err(strict_json::error_at(fmt::format("invalid value: {}, expected i64", strict_json::describe(*node)),
                                       node->end));
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(node->unsigned_value));
  }
  return err(strict_json::invalid_type(*node, "i64"));
}

std::optional<nlohmann::json> optional_json(const strict_json::RecordFields& record, std::size_t index) {
  const strict_json::Node* node = present(record, index);
  if (node == nullptr) return std::nullopt;
  return to_json(*node);
}

}  // namespace quillmar::auth_commands
