#include "core/ptsl_client/ptsl_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/ptsl_client/ptsl_transport.h"

namespace quillmar::ptsl_client {

namespace {

using nlohmann::json;
using diagnostic_log_commands::write_stderr;

constexpr int kConnectAttempts = 3;
constexpr std::chrono::milliseconds kFirstRetryWait{300};
constexpr Timeout kRegistrationTimeoutCap = std::chrono::seconds(2);

std::string session_hash(std::string_view session_id) {
  if (session_id.empty()) return "none";
  return diagnostic_log_commands::hash_sensitive_value(session_id);
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The earlier of the two deadlines that exist.
std::optional<std::chrono::system_clock::time_point> earliest(std::optional<std::chrono::system_clock::time_point> a,
                                                              std::optional<std::chrono::system_clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// A failed call as the client's error: a time-out, or the status in words.
PtslCommandError status_error(std::int32_t command, const detail::WireStatus& status) {
  if (grpc_status_is_timeout(status.code, status.message)) {
    return client_error(fmt::format("PTSL command {} 请求超时。", command));
  }
  return client_error(fmt::format("PTSL command {} gRPC 失败：{}", command, detail::grpc_status_text(status)));
}

std::string joined_messages(const std::vector<ParsedCommandError>& entries) {
  std::string joined;
  for (const auto& entry : entries) {
    if (!joined.empty()) joined += "; ";
    joined += entry.command_error_message;
  }
  return joined;
}

// An answer's error entries as the service's error for `command`.
PtslCommandError service_error(std::int32_t command, const std::vector<ParsedCommandError>& entries) {
  PtslCommandError error{joined_messages(entries), {}, command};
  for (const auto& entry : entries) error.error_types.push_back(entry.command_error_type);
  return error;
}

// The registration's version answer: an integer "version" that fits 64 bits, low 32 bits.
std::optional<std::int32_t> reported_revision(const json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto version = body.find("version");
  if (version == body.end()) return std::nullopt;
  std::int64_t value = 0;
  if (version->is_number_unsigned()) {
    const auto unsigned_value = version->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    value = static_cast<std::int64_t>(unsigned_value);
  } else if (version->is_number_integer()) {
    value = version->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace

Timeout registration_timeout(Timeout request_timeout) { return std::min(request_timeout, kRegistrationTimeoutCap); }

void record_ptsl_command_event(std::string_view event, std::int32_t command, std::string_view session_id,
                               const std::optional<std::string>& operation_id,
                               std::optional<std::string_view> error_kind, std::optional<std::uint64_t> elapsed_ms) {
  diagnostic_log_commands::Fields fields;
  fields.emplace_back("command_id", std::to_string(command));
  fields.emplace_back("session_id_hash", session_hash(session_id));
  if (operation_id && !operation_id->empty()) fields.emplace_back("operation_id", *operation_id);
  if (error_kind) fields.emplace_back("error_kind", std::string(*error_kind));
  if (elapsed_ms) fields.emplace_back("elapsed_ms", std::to_string(*elapsed_ms));
  diagnostic_log_commands::record_daw_import_event(event, fields);
}

PtslClient::PtslClient(std::unique_ptr<detail::PtslChannel> channel, Timeout request_timeout)
    : channel_(std::move(channel)), request_timeout_(request_timeout) {}
PtslClient::PtslClient(PtslClient&&) noexcept = default;
PtslClient& PtslClient::operator=(PtslClient&&) noexcept = default;
PtslClient::~PtslClient() = default;

PtslResult<PtslClient> PtslClient::connect_once(Timeout connect_timeout, Timeout request_timeout,
                                                std::string_view endpoint) {
  auto channel = detail::PtslChannel::open(std::string(endpoint), connect_timeout);
  if (!channel) return std::unexpected(client_error(fmt::format("连接 Pro Tools 脚本服务失败：{}", channel.error())));
  PtslClient client(std::move(*channel), request_timeout);
  if (auto registered = client.register_connection(); !registered) return std::unexpected(registered.error());
  client.probe_api_revision();
  return client;
}

PtslResult<PtslClient> PtslClient::connect(Timeout connect_timeout, Timeout request_timeout,
                                           std::string_view endpoint, const SleepFn& sleep) {
  std::optional<PtslCommandError> last_error;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    auto client = connect_once(connect_timeout, request_timeout, endpoint);
    if (client) {
      if (attempt > 1) write_stderr("[Quillmar][ptsl-connect] register succeeded on attempt {}/{}", attempt, kConnectAttempts);
      return client;
    }
    const bool retry = client.error().is_connection_failure();
    write_stderr("[Quillmar][ptsl-connect] attempt {}/{} failed: {}", attempt, kConnectAttempts, client.error().display());
    last_error = std::move(client.error());
    if (!retry || attempt == kConnectAttempts) break;
    const auto wait = kFirstRetryWait * (1 << (attempt - 1));
    if (sleep) {
      sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  return std::unexpected(client_error("连接 Pro Tools 脚本服务失败。"));
}

PtslResult<void> PtslClient::register_connection() {
  json body = json::object();
  body["application_name"] = "Quillmar";
  body["company_name"] = "Quillmar";
  auto response = send_command(kCommandRegister, std::move(body), registration_timeout(request_timeout_));
  if (!response) return std::unexpected(std::move(response.error()));
  auto session = string_field(response->body, {"session_id", "sessionId"});
  if (!session) return std::unexpected(client_error("PTSL 注册成功但未返回 session_id。"));
  session_id_ = std::move(*session);
  write_stderr("[Quillmar][ptsl-import] PTSL registration succeeded session_id_hash={}", session_hash(session_id_));
  return {};
}

void PtslClient::probe_api_revision() {
  auto response = send_command(kCommandGetPtslVersion, json::object(), request_timeout_);
  PtslCommandError failure = client_error("GetPTSLVersion 未返回 version 字段。");
  if (response) {
    if (auto revision = reported_revision(response->body)) {
      api_revision_ = *revision;
      write_stderr("[Quillmar][ptsl-connect] PTSL API revision = {}", *revision);
      return;
    }
  } else {
    failure = std::move(response.error());
  }
  write_stderr("[Quillmar][ptsl-connect] GetPTSLVersion probe failed (non-fatal): {}", failure.display());
}

PtslResult<PtslCommandResponse> PtslClient::send_command(std::int32_t command, json body, Timeout timeout) {
  const auto start = std::chrono::steady_clock::now();
  record_ptsl_command_event("ptsl.command.begin", command, session_id_, operation_id_, std::nullopt, std::nullopt);
  std::string text;
  try {
    text = body.dump();
  } catch (const json::exception& e) {
    return std::unexpected(client_error(fmt::format("序列化 PTSL 请求失败：{}", e.what())));
  }
  const auto now = std::chrono::system_clock::now();
  const auto deadline = earliest(detail::deadline_after(now, timeout), detail::deadline_after(now, request_timeout_));
  auto fail = [&](PtslCommandError error, std::string_view kind) -> PtslResult<PtslCommandResponse> {
    record_ptsl_command_event("ptsl.command.error", command, session_id_, operation_id_, kind, elapsed_ms_since(start));
    return std::unexpected(std::move(error));
  };

  auto answer = channel_->call(command, session_id_, std::move(text), deadline);
  if (!answer) {
    PtslCommandError error = status_error(command, answer.error());
    const std::string_view kind = ptsl_error_category(error);
    return fail(std::move(error), kind);
  }
  const auto errors = parse_errors(answer->error_json);
  if (!errors.empty()) {
    PtslCommandError error = service_error(command, errors);
    const std::string_view kind = ptsl_error_category(error);
    return fail(std::move(error), kind);
  }
  auto warnings = parse_warnings(answer->error_json);
  auto parsed = parse_json_body(answer->body_json);
  if (!parsed) return fail(std::move(parsed.error()), "invalid_response");
  record_ptsl_command_event("ptsl.command.finish", command, session_id_, operation_id_, std::nullopt,
                            elapsed_ms_since(start));
  return PtslCommandResponse{std::move(warnings), std::move(*parsed)};
}

}  // namespace quillmar::ptsl_client
