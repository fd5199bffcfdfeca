/*
 * Turns what the scripting service sends back into values the client can act on: failures become a
 * PtslCommandError that can be classified and worded, and answers become parsed JSON, error
 * entries or single fields. Classification rests on exact type names and on phrases inside the
 * message, so changing the wording of an error can change its class. The two field readers at the
 * end carry the tolerance for both key spellings and are shared with the import readers.
 */
#include "core/ptsl_client/ptsl_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/text.h"
#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::ptsl_client {

namespace {

using nlohmann::json;

constexpr std::string_view kVersionMismatchType = "CEType_SDK_VersionMismatch";
constexpr std::string_view kVersionMismatchReason =
    "Pro Tools 脚本服务版本不兼容。请升级 Pro Tools，并确认已启用脚本功能。";
constexpr std::string_view kConnectionReason =
    "无法连接 Pro Tools。请确认 Pro Tools 正在运行，并在“偏好设置 > 操作”中启用脚本功能。";
constexpr std::string_view kTimeoutReason =
    "Pro Tools 脚本服务未在限时内响应。请确认 Pro Tools 已启用脚本功能，且当前没有执行耗时的渲染或会话切换，"
    "然后重试。";

constexpr std::string_view kScriptingRoute = "Pro Tools 脚本服务";
constexpr std::string_view kAutomationRoute = "Pro Tools 自动化";
// Applied in this order; plural forms come before their singular ones so "Apple Events"
// becomes one label, not the label and a stray "s".
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kRouteWords{{
    {"方案1", kScriptingRoute},
    {"方案2", kAutomationRoute},
    {"PTSL", kScriptingRoute},
    {"ptsl", kScriptingRoute},
    {"Apple Events", kAutomationRoute},
    {"Apple Event", kAutomationRoute},
    {"Apple events", kAutomationRoute},
    {"Apple event", kAutomationRoute},
    {"apple events", kAutomationRoute},
    {"apple event", kAutomationRoute},
    {"AppleEvents", kAutomationRoute},
    {"appleEvents", kAutomationRoute},
    {"apple_events", kAutomationRoute},
    {"apple-events", kAutomationRoute},
}};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Shared by is_connection_failure, status_reason and ptsl_error_category, so the three agree on
// what a connection failure is.
bool names_connection_failure(std::string_view message) {
  return contains(message, "Connection refused") || contains(message, "tcp connect error");
}

// `from` must not be empty: an empty string is found at each position, so the loop would not end.
// The words in kRouteWords meet this.
std::string replace_every(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement that contains `from` is not matched
    // again.
    at += to.size();
  }
  return text;
}

// "is_warning" decides when present, whatever it holds; "isWarning" only without it.
bool entry_is_warning(const json& entry) {
  // A list element that is not an object counts as an error, so parse_response_errors still
  // reports it, with "PTSL_Error" as both type and message.
  if (!entry.is_object()) return false;
  auto member = entry.find("is_warning");
  if (member == entry.end()) member = entry.find("isWarning");
  // A value that is not a boolean means "error": {"is_warning": "true"} is not a warning, and
  // neither is {"is_warning": null, "isWarning": true}.
  return member != entry.end() && member->is_boolean() && member->get<bool>();
}

}  // namespace

bool PtslCommandError::is_timeout() const {
  // Phrases compared with the lowered text must themselves be written in lower case, or they can't
  // match.
  const std::string lowered = text::ascii_lowercase(message);
  return contains(lowered, "请求超时") || contains(lowered, "timeout expired") || contains(lowered, "deadline exceeded");
}

bool PtslCommandError::is_connection_failure() const { return names_connection_failure(message); }

bool PtslCommandError::is_unsupported_command() const {
  return std::ranges::any_of(error_types, [](const std::string& type) {
    return type == "CEType_PT_UnsupportedCommand" || type == "PT_UnsupportedCommand";
  });
}

std::string PtslCommandError::status_reason() const {
  // The mismatch is recognised by its type, so it is found whatever the message says and takes
  // precedence over the phrases tested below.
  if (std::ranges::find(error_types, kVersionMismatchType) != error_types.end()) {
    return std::string(kVersionMismatchReason);
  }
  if (names_connection_failure(message)) return std::string(kConnectionReason);
  if (is_timeout()) return std::string(kTimeoutReason);
  std::string reason = message;
  // Each pass works on the result of the one before. Neither route name contains a word of the
  // table, so a later pass leaves earlier replacements alone.
  for (const auto& [from, to] : kRouteWords) reason = replace_every(std::move(reason), from, to);
  return reason;
}

std::string PtslCommandError::display() const {
  if (command_id > 0) return fmt::format("PTSL command {}: {}", command_id, message);
  return message;
}

// The zero command number is read elsewhere: display leaves out the command prefix, and
// import_to_clip_list stops instead of trying its next operation.
PtslCommandError client_error(std::string message) { return PtslCommandError{std::move(message), {}, 0}; }

std::string_view ptsl_error_category(const PtslCommandError& error) {
  // The time-out test comes first here, while status_reason tests the connection first. A message
  // with both "tcp connect error" and "deadline exceeded" has the category "timeout" but is
  // explained to the user as a connection failure.
  if (error.is_timeout()) return "timeout";
  if (names_connection_failure(error.message)) return "connection";
  if (error.is_unsupported_command()) return "unsupported_command";
  return "command_error";
}

bool grpc_status_is_timeout(int code, std::string_view message) {
  if (code == kGrpcDeadlineExceeded) return true;
  // CANCELLED alone does not tell a time-out from a call cancelled for another reason, so the
  // message has to say it.
  return code == kGrpcCancelled && contains(text::ascii_lowercase(message), "timeout");
}

std::vector<ParsedCommandError> parse_response_errors(std::string_view text, EntryKind wanted) {
  std::vector<ParsedCommandError> entries;
  // With exceptions switched off, malformed or empty text gives a discarded value, which the next
  // line turns into an empty list.
  const json parsed = json::parse(text::trim_unicode_white_space(text), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return entries;
  const auto list = parsed.find("errors");
  if (list == parsed.end() || !list->is_array()) return entries;
  for (const json& entry : *list) {
    const bool warning = entry_is_warning(entry);
    // Skips the entry when its kind differs from the wanted one: a warning is dropped when errors
    // are wanted, and an error when warnings are.
    if (warning != (wanted == EntryKind::warnings)) continue;
    ParsedCommandError parsed_entry;
    parsed_entry.command_error_type =
        string_field(entry, {"command_error_type", "commandErrorType"}).value_or("PTSL_Error");
    // Has to follow the type, which is its fallback: an entry with type "X" and no message yields
    // "X" for both.
    parsed_entry.command_error_message = string_field(entry, {"command_error_message", "commandErrorMessage"})
                                             .value_or(parsed_entry.command_error_type);
    entries.push_back(std::move(parsed_entry));
  }
  return entries;
}

std::vector<ParsedCommandError> parse_errors(std::string_view text) {
  return parse_response_errors(text, EntryKind::errors);
}

std::vector<std::string> parse_warnings(std::string_view text) {
  std::vector<std::string> messages;
  for (auto& entry : parse_response_errors(text, EntryKind::warnings)) {
    messages.push_back(std::move(entry.command_error_message));
  }
  return messages;
}

void log_warnings(std::string_view label, const std::vector<std::string>& warnings) {
  for (const auto& warning : warnings) {
    diagnostic_log_commands::write_stderr("[Quillmar][ptsl-import] {} warning: {}", label, warning);
  }
}

PtslResult<json> parse_json_body(std::string_view text) {
  // Tested before parsing because json::parse rejects empty input, whereas a blank body counts
  // here as a successful answer without content.
  if (text::trim_unicode_white_space(text).empty()) return json(nullptr);
  try {
    // Parses with exceptions on, unlike parse_response_errors, so that the parser's own
    // explanation can go into the error.
    return json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(client_error(fmt::format("解析 PTSL 响应 JSON 失败：{}", e.what())));
  }
}

std::optional<std::string> string_field(const json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const auto member = value.find(key);
    if (member == value.end()) continue;
    if (member->is_string()) return member->get<std::string>();
    // Lets an id sent as the number 42 compare equal to one sent as the string "42".
    if (member->is_number()) return member->dump();
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<const json*> array_field(const json& value, std::initializer_list<std::string_view> keys) {
  std::vector<const json*> elements;
  if (!value.is_object()) return elements;
  for (std::string_view key : keys) {
    const auto member = value.find(key);
    // Unlike string_field, a member of the wrong type does not end the search. An empty array
    // does: {"clips": [], "clip_list": [...]} gives no elements when "clips" is asked for first.
    if (member == value.end() || !member->is_array()) continue;
    elements.reserve(member->size());
    for (const json& element : *member) elements.push_back(&element);
    return elements;
  }
  return elements;
}

}  // namespace quillmar::ptsl_client
