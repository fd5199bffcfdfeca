#pragma once
// The account service's transport: one JSON POST per exchange over HTTPS (libcurl, a new
// handle each time, a total time-out per exchange, the system's proxy settings and
// certificate store or a CA file handed in), the reply envelope and the one error text each
// failure becomes; and the small helpers the account code shares (the service address, the
// version and machine name sent to it, short system commands, query encoding, a lenient
// integer reader, the clock). Nothing here logs a token, a body or a reply.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/base/strict_json.h"

namespace quillmar::auth_commands {

inline constexpr std::string_view kUserAgent = "Quillmar/0.1";
inline constexpr std::chrono::milliseconds kExchangeTimeout{15000};

// The built-in service address (the build setting QUILLMAR_ACCOUNT_SERVER_URL), trimmed and
// without trailing "/". No environment variable is read for it.
std::string account_server_url();
// A base address trimmed of white space, then of every trailing "/".
std::string normalize_server_url(std::string_view url);

// Where the account client talks to: the built-in address unless a caller (a test, a
// configured build) hands another one in, with the CA file to trust instead of the
// system's store.
struct AccountSettings {
  std::string server_url = account_server_url();
  std::optional<std::string> ca_file;
  std::chrono::milliseconds exchange_timeout = kExchangeTimeout;
};

// The service's reply to every request.
struct ApiEnvelope {
  bool success = false;
  std::optional<std::string> message;
  std::optional<nlohmann::json> data;
  std::optional<std::string> code;
};

using HeaderSet = std::vector<std::pair<std::string, std::string>>;

// The envelope a reply body holds, or the reader's description of why it holds none.
Result<ApiEnvelope> parse_envelope(std::string_view body);
// The error text of a reply that did not succeed: "{code}: {message}" when a code that is
// not blank came, the message alone otherwise; "授权请求失败：HTTP {status}" stands in for
// an absent message.
std::string rejection_text(const ApiEnvelope& envelope, long status);
// A reply status and body turned into the result of an exchange.
Result<ApiEnvelope> envelope_result(long status, std::string_view body);

// The description of a failed exchange followed by each cause it does not already hold,
// each behind "；原因：" in the interface language.
std::string format_http_error(std::string_view description, std::span<const std::string> causes);
// A failed exchange said by libcurl's code (a CURLcode value): our sentence for the common
// network failures (no address, no connection, no answer in time, no secure connection, a
// connection cut), so the window says it in the interface language; empty for another code,
// whose description libcurl gives.
std::string_view curl_failure_sentence(int curl_code);
// The description of a failed exchange: our sentence for its code, else libcurl's
// description followed by libcurl's detail (format_http_error).
std::string curl_failure_text(int curl_code, std::string_view curl_description, std::span<const std::string> causes);
// The description of why a text cannot be a header value (a control character other than
// the tab, or DEL), or nothing when it can.
std::optional<std::string> invalid_header_value(std::string_view value);

// The body as the compact JSON bytes sent (object members in byte order of their names),
// or the writer's description.
Result<std::string> json_body_bytes(const nlohmann::json& body);

// What one exchange brought back, before its body is read.
struct HttpsReply {
  long status = 0;
  std::string body;
};
// Why an exchange failed: the client could not be made, no reply came at all, or one broke
// off (or outgrew its limit); `described` holds libcurl's words and their causes.
struct HttpsFailure {
  enum class Kind { init, no_reply, broken_reply };
  Kind kind = Kind::no_reply;
  std::string described;
};
// One HTTPS exchange with a new libcurl handle under the settings' time-out and CA file:
// a POST of `post_body`, or a GET without one; only `headers` besides libcurl's own
// essentials, and at most `max_reply_bytes` of reply.
std::expected<HttpsReply, HttpsFailure> https_exchange(const AccountSettings& settings, const std::string& url,
                                                const HeaderSet& headers, std::optional<std::string_view> post_body,
                                                std::size_t max_reply_bytes);

// One exchange: POST the bytes to the base address followed by `path`.
Result<ApiEnvelope> send_json(const AccountSettings& settings, std::string_view path, const HeaderSet& headers,
                              std::string_view body);
// The device registration and challenge requests: always the bearer token, never a device
// signature.
Result<ApiEnvelope> post_control_json(const AccountSettings& settings, std::string_view path,
                                      const nlohmann::json& body, std::string_view bearer_token);
// Content-Type and User-Agent, which every request carries.
HeaderSet base_headers();

// The release version compiled in, else the metadata's, else "0.1.0".
std::string app_version();
// COMPUTERNAME (HOSTNAME only when COMPUTERNAME is unset), else `hostname`, else
// "Quillmar Device".
std::string device_name();
// The trimmed standard output of a short system command that ended with status 0 within
// three seconds, or nothing.
std::optional<std::string> command_output(const std::string& program, const std::vector<std::string>& args);
// Percent-encoding of every byte but ASCII letters, digits and "-", ".", "_", "~".
std::string query_encode(std::string_view text);
// A JSON integer, a whole non-negative number up to 2^63 (which gives 2^63 - 1), or a text
// of an optional sign and digits; nothing otherwise.
std::optional<std::int64_t> json_i64(const nlohmann::json& value);
// Whole seconds since 1970 (0 before it), or the fixed reading a test set.
std::int64_t now_unix();
// Fixes the clock for tests (nothing: the system clock again).
void set_clock_for_testing(std::optional<std::int64_t> unix_seconds);

// A value of the strict reader as a JSON value (objects keyed, the last repeat winning).
nlohmann::json to_json(const strict_json::Node& node);

}  // namespace quillmar::auth_commands
