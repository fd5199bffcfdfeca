#pragma once
// What every user of the Pro Tools scripting client needs around a failure and an answer:
// the client's error with its display text, classifiers and the reason shown to users;
// the readers of the answer's error list and body; and the two field readers that accept
// a member under its snake_case or camelCase key. Pure but for `log_warnings`.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::ptsl_client {

// Every failure of the scripting interface: the client's own, the transport's and the
// service's.
struct PtslCommandError {
  std::string message;
  // The "command_error_type" of each failing entry of the service's list, in order; empty
  // for failures of the client and the transport.
  std::vector<std::string> error_types{};
  // The command number when the service reported the errors itself, else 0.
  std::int32_t command_id = 0;

  // "请求超时", "timeout expired" or "deadline exceeded" in the message, ASCII case ignored.
  bool is_timeout() const;
  // "Connection refused" or "tcp connect error" in the message, case-sensitive.
  bool is_connection_failure() const;
  // A type "CEType_PT_UnsupportedCommand" or "PT_UnsupportedCommand".
  bool is_unsupported_command() const;
  // What a user is told: a fixed text for a version mismatch, a connection failure or a
  // time-out; otherwise the message with the route words replaced by the routes' names.
  std::string status_reason() const;
  // "PTSL command {}: {}" when the service reported it, else the message alone.
  std::string display() const;

  bool operator==(const PtslCommandError&) const = default;
};

template <typename T>
using PtslResult = std::expected<T, PtslCommandError>;

// An error of the client or the transport: no types, command number 0.
PtslCommandError client_error(std::string message);

// "timeout", "connection", "unsupported_command" or "command_error" (first match wins).
std::string_view ptsl_error_category(const PtslCommandError& error);

// gRPC status codes as they travel (the numbering is fixed by the protocol).
inline constexpr int kGrpcCancelled = 1;
inline constexpr int kGrpcUnknown = 2;
inline constexpr int kGrpcDeadlineExceeded = 4;
inline constexpr int kGrpcUnavailable = 14;

// DEADLINE_EXCEEDED, or CANCELLED with "timeout" in its message (ASCII case ignored).
bool grpc_status_is_timeout(int code, std::string_view message);

// One entry of the answer's error list.
struct ParsedCommandError {
  std::string command_error_type;     // "PTSL_Error" when the entry names none
  std::string command_error_message;  // the type when the entry gives none
  bool operator==(const ParsedCommandError&) const = default;
};

enum class EntryKind { warnings, errors };

// The entries of one kind of the error-list text {"errors": [...]}; an unreadable list,
// or one without an "errors" array, has none.
std::vector<ParsedCommandError> parse_response_errors(std::string_view text, EntryKind wanted);
std::vector<ParsedCommandError> parse_errors(std::string_view text);
// The messages of the warning entries, in order.
std::vector<std::string> parse_warnings(std::string_view text);
// "[Quillmar][ptsl-import] {label} warning: {warning}", one diagnostic line each.
void log_warnings(std::string_view label, const std::vector<std::string>& warnings);

// Null for an empty or blank body; "解析 PTSL 响应 JSON 失败：{}" for one that is not JSON.
PtslResult<nlohmann::json> parse_json_body(std::string_view text);

// The member under the first of `keys` the object has, whatever its type: a string as it
// is, a number as its JSON text; anything else (and no key at all) is nothing, and later
// keys are not consulted.
std::optional<std::string> string_field(const nlohmann::json& value, std::initializer_list<std::string_view> keys);
// The elements of the first of `keys` that holds an array (keys holding something else
// are passed over); pointers into `value`, valid while it lives.
std::vector<const nlohmann::json*> array_field(const nlohmann::json& value,
                                               std::initializer_list<std::string_view> keys);

}  // namespace quillmar::ptsl_client
