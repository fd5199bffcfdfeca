/*
 * Sends JSON requests to the account service over HTTPS and turns each reply into an ApiEnvelope
 * or one error text. post_control_json serialises the body and checks the bearer header, send_json
 * joins the URL and names the kind of failure, https_exchange runs one blocking libcurl transfer,
 * and envelope_result parses the body and lets its success flag decide. The rest supplies what
 * requests are built from, such as the version, device name, percent-encoding, lenient integers
 * and the time. The two clock atomics are the only mutable state kept here between calls.
 */
#include "core/account/account_transport.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/account/strict_fields.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/runtime/app_metadata.h"
#include "core/runtime/https_client.h"
#include "core/runtime/process_utils.h"

#ifndef QUILLMAR_ACCOUNT_SERVER_URL
#define QUILLMAR_ACCOUNT_SERVER_URL "https://account.quillmar.invalid"
#endif
#ifndef QUILLMAR_RELEASE_VERSION
#define QUILLMAR_RELEASE_VERSION ""
#endif

namespace quillmar::auth_commands {
namespace {

// A reply larger than this is no envelope of ours; reading stops there.
constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
constexpr std::chrono::seconds kCommandLimit{3};

std::atomic<bool> g_clock_fixed{false};
std::atomic<std::int64_t> g_fixed_clock{0};

// Reaches collect_reply through CURLOPT_WRITEDATA. too_large records why a transfer was stopped,
// because libcurl itself reports just a failed write.
struct ReplyBuffer {
  std::size_t max_bytes = 0;
  std::string body;
  bool too_large = false;
};

std::size_t collect_reply(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<ReplyBuffer*>(user);
  const std::size_t bytes = size * count;
  // Checked before appending, so body never exceeds max_bytes and a reply of exactly that size
  // still passes. Returning a count other than the one offered makes libcurl abort the transfer.
  if (reply->body.size() + bytes > reply->max_bytes) {
    reply->too_large = true;
    return 0;
  }
  reply->body.append(data, bytes);
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Accepts surrounding white space, one optional sign and ASCII digits: " +42 " gives 42, while
// "-", "4 2" and "4.0" give nullopt.
std::optional<std::int64_t> parse_decimal_text(std::string_view text) {
  text = text::trim_unicode_white_space(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the minimum fits.
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests value * 10 - digit against the minimum without computing it. With value
    // -922337203685477580, digit 8 gives the limit -922337203685477580 and passes, reaching
    // exactly -9223372036854775808; digit 9 gives the limit -922337203685477579 and is refused.
    if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart: 9223372036854775808 without a minus sign is out of
    // range, and negating it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
  }
  return value;
}

std::optional<std::int64_t> whole_float(double value) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!std::isfinite(value) || value < 0 || std::floor(value) != value || value > kTwo63) return std::nullopt;
  // The largest int64 has no exact double and rounds to 2^63, so that value is taken as the
  // maximum; casting 2^63 itself would be undefined.
  if (value == kTwo63) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

// Reads the child's output until it closes or the deadline passes; false on the deadline.
bool read_until(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  for (;;) {
    // Worked out anew on each turn, so output that trickles in cannot stretch the limit. The cast
    // drops fractions: with 0.9 ms left the count is 0 and the deadline has passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? false : true;
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    out.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

// White space goes first so that the slashes are at the end: " host/api// " becomes "host/api",
// ready for a path with a leading slash.
std::string normalize_server_url(std::string_view url) {
  std::string_view trimmed = text::trim_unicode_white_space(url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

std::string account_server_url() { return normalize_server_url(QUILLMAR_ACCOUNT_SERVER_URL); }

nlohmann::json to_json(const strict_json::Node& node) {
  using Kind = strict_json::Node::Kind;
  switch (node.kind) {
    case Kind::Null: return nullptr;
    case Kind::Boolean: return node.boolean;
    case Kind::Unsigned:
      // Values that fit are stored signed, so 5 becomes a signed integer. From 9223372036854775808
      // up the result stays unsigned, which json_i64 handles in its first branch.
      if (node.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(node.unsigned_value);
      }
      return node.unsigned_value;
    case Kind::Signed: return node.signed_value;
    case Kind::Float: return node.float_value;
    case Kind::String: return node.text;
    case Kind::Array: {
      nlohmann::json items = nlohmann::json::array();
      for (const auto& item : node.items) items.push_back(to_json(item));
      return items;
    }
    case Kind::Object: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& member : node.members) object[member.key] = to_json(member.value);
      return object;
    }
  }
  return nullptr;
}

Result<ApiEnvelope> parse_envelope(std::string_view body) {
  auto root = strict_json::parse(body);
  if (!root) return err(root.error());
  // The positions here are the indexes used below for both fields and errors, so moving a key
  // means changing them all. Slot 2 of errors stays empty because data may be of any kind.
  static constexpr std::string_view kKeys[] = {"success", "message", "data", "code"};
  auto fields = strict_json::record_fields(*root, kKeys, "ApiEnvelope");
  if (!fields) return err(fields.error());
  std::string errors[4];
  ApiEnvelope envelope;
  auto success = required_bool(*fields, 0, "success");
  if (success) envelope.success = *success; else errors[0] = success.error();
  auto message = strict_json::optional_string(*fields, 1);
  if (message) envelope.message = *message; else errors[1] = message.error();
  const strict_json::Node* data = fields->fields[2];
  if (data != nullptr && data->kind != strict_json::Node::Kind::Null) envelope.data = to_json(*data);
  auto code = strict_json::optional_string(*fields, 3);
  if (code) envelope.code = *code; else errors[3] = code.error();
  if (auto first = strict_json::first_record_error(*fields, errors)) return err(*first);
  return envelope;
}

// With code "E7" and message "expired" the text is "E7: expired". Without a message, status 403
// gives "授权请求失败：HTTP 403"; a blank code adds no prefix.
std::string rejection_text(const ApiEnvelope& envelope, long status) {
  std::string message = envelope.message ? *envelope.message : fmt::format("授权请求失败：HTTP {}", status);
  if (envelope.code && !text::trim_unicode_white_space(*envelope.code).empty()) {
    return fmt::format("{}: {}", *envelope.code, message);
  }
  return message;
}

// The envelope's success flag decides the outcome, and the HTTP status just fills the fallback
// text. A body that is no envelope, such as a proxy's HTML page, is a format error whatever its
// status.
Result<ApiEnvelope> envelope_result(long status, std::string_view body) {
  auto envelope = parse_envelope(body);
  if (!envelope) return err(fmt::format("授权服务器响应格式错误：{}", envelope.error()));
  if (envelope->success) return envelope;
  return err(rejection_text(*envelope, status));
}

std::string format_http_error(std::string_view description, std::span<const std::string> causes) {
  std::string out(description);
  for (const auto& cause : causes) {
    // Searches the text built so far, so a cause already in the description or added earlier is
    // not repeated: "a b" with causes "b", "c", "c" gains just "c".
    if (cause.empty() || out.find(cause) != std::string::npos) continue;
    // Said here: the window reads the whole as one filled text and cannot split it again.
    out += user_text::say("；原因：");
    out += cause;
  }
  return out;
}

std::string_view curl_failure_sentence(int curl_code) {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "找不到服务器的地址，请检查网络连接和服务器地址。";
    case CURLE_COULDNT_CONNECT: return "服务器没有接受连接，它可能未运行或无法访问。";
    case CURLE_OPERATION_TIMEDOUT: return "服务器没有在限定时间内回应。";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return "无法与服务器建立安全连接（证书或加密握手未通过）。";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return "与服务器的连接在交换中断开了。";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return "服务器地址无效。";
    default: return {};
  }
}

std::string curl_failure_text(int curl_code, std::string_view curl_description, std::span<const std::string> causes) {
  // The causes are dropped when a sentence exists. An oversized reply fails as a write error,
  // which has no sentence, and so keeps its size message.
  if (const std::string_view sentence = curl_failure_sentence(curl_code); !sentence.empty()) return std::string(sentence);
  return format_http_error(curl_description, causes);
}

std::optional<std::string> invalid_header_value(std::string_view value) {
  // unsigned char matters: as signed values, bytes from 0x80 up would be negative and refused as
  // control characters. A carriage return or line feed is refused because it would end the header
  // line early.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return std::string("failed to parse header value");
  }
  return std::nullopt;
}

Result<std::string> json_body_bytes(const nlohmann::json& body) {
  try {
    // dump throws when a string in the body is not valid UTF-8.
    return body.dump();
  } catch (const std::exception& error) {
    return err(error.what());
  }
}

HeaderSet base_headers() {
  return {{"Content-Type", "application/json"}, {"User-Agent", std::string(kUserAgent)}};
}

// Blocks until the transfer ends. Any HTTP status counts as a reply, 404 and 500 included;
// HttpsFailure is for a transfer that could not be set up or did not complete. Without post_body
// the request is a GET, while an empty but present body is still a POST.
std::expected<HttpsReply, HttpsFailure> https_exchange(const AccountSettings& settings, const std::string& url,
                                                const HeaderSet& headers, std::optional<std::string_view> post_body,
                                                std::size_t max_reply_bytes) {
  if (auto init = https_client::global_init(); !init) return std::unexpected(HttpsFailure{HttpsFailure::Kind::init, init.error()});
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::unexpected(HttpsFailure{HttpsFailure::Kind::init, "failed to create the HTTP client"});
  CURL* curl = handle.get();
  // libcurl's own Accept and Expect would add headers the service does not expect.
  std::unique_ptr<curl_slist, SlistDeleter> list(curl_slist_append(nullptr, "Accept:"));
  // release comes first because curl_slist_append returns the same head; reset with the pointer
  // still owned would free the list it is about to keep.
  list.reset(curl_slist_append(list.release(), "Expect:"));
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    list.reset(curl_slist_append(list.release(), line.c_str()));
  }
  ReplyBuffer reply;
  reply.max_bytes = max_reply_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // A URL with another scheme fails with CURLE_UNSUPPORTED_PROTOCOL, which is reported as an
  // invalid server address.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  if (post_body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the bytes, and the explicit size is needed
    // because a string_view need not end in a zero byte.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.exchange_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_reply);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  if (settings.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings.ca_file->c_str());
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    std::vector<std::string> causes;
    if (reply.too_large) causes.push_back(fmt::format("reply body larger than {} MiB", max_reply_bytes / (1024 * 1024)));
    if (error_buffer[0] != '\0') causes.emplace_back(error_buffer);
    // No status means no reply came at all; a reply whose body broke off is unreadable.
    return std::unexpected(HttpsFailure{status == 0 ? HttpsFailure::Kind::no_reply : HttpsFailure::Kind::broken_reply,
                            curl_failure_text(code, curl_easy_strerror(code), causes)});
  }
  return HttpsReply{status, std::move(reply.body)};
}

Result<ApiEnvelope> send_json(const AccountSettings& settings, std::string_view path, const HeaderSet& headers,
                              std::string_view body) {
  auto reply = https_exchange(settings, settings.server_url + std::string(path), headers, body, kMaxReplyBytes);
  if (!reply) {
    switch (reply.error().kind) {
      case HttpsFailure::Kind::init: return err(fmt::format("授权客户端初始化失败：{}", reply.error().described));
      case HttpsFailure::Kind::no_reply: return err(fmt::format("无法连接授权服务器：{}", reply.error().described));
      case HttpsFailure::Kind::broken_reply: break;
    }
    return err(fmt::format("授权服务器响应格式错误：{}", reply.error().described));
  }
  return envelope_result(reply->status, reply->body);
}

Result<ApiEnvelope> post_control_json(const AccountSettings& settings, std::string_view path,
                                      const nlohmann::json& body, std::string_view bearer_token) {
  auto bytes = json_body_bytes(body);
  if (!bytes) return err(fmt::format("设备请求序列化失败：{}", bytes.error()));
  HeaderSet headers = base_headers();
  const std::string authorization = fmt::format("Bearer {}", bearer_token);
  // Checked before anything is sent; the error text repeats no part of the token.
  if (auto invalid = invalid_header_value(authorization)) return err(fmt::format("授权头无效：{}", *invalid));
  headers.emplace_back("Authorization", authorization);
  return send_json(settings, path, headers, *bytes);
}

std::string app_version() {
  std::string_view release = text::trim_unicode_white_space(QUILLMAR_RELEASE_VERSION);
  if (!release.empty()) return std::string(release);
  std::string_view metadata = text::trim_unicode_white_space(app_metadata::app_version());
  if (!metadata.empty()) return std::string(metadata);
  return "0.1.0";
}

std::string device_name() {
  const char* computer = std::getenv("COMPUTERNAME");
  const char* chosen = computer != nullptr && utf8::is_valid(computer) ? computer : std::getenv("HOSTNAME");
  if (chosen != nullptr && utf8::is_valid(chosen) && !text::trim_unicode_white_space(chosen).empty()) {
    return std::string(chosen);
  }
  if (auto name = command_output("hostname", {})) return *name;
  return "Quillmar Device";
}

// Gives the trimmed standard output of a command that exits with code 0, and nullopt for a failed
// start, a passed deadline, a signal, another exit code, invalid UTF-8 or blank output.
std::optional<std::string> command_output(const std::string& program, const std::vector<std::string>& args) {
  process_utils::Command command(program);
  command.args(args).env("LC_ALL", "en_US.UTF-8").env("LANG", "en_US.UTF-8");
  process_utils::strip_sensitive_helper_env(command);
  auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Null);
  if (!child) return std::nullopt;
  std::string output;
  // Output is drained before waiting for the exit, since a child blocked on a full pipe would
  // never get there.
  const bool ended = read_until(child->stdout_fd(), output, std::chrono::steady_clock::now() + kCommandLimit);
  if (!ended) {
    (void)child->kill();
    (void)child->wait_status();
    return std::nullopt;
  }
  auto status = child->wait_status();
  if (!status || status->signaled || status->code != 0) return std::nullopt;
  if (!utf8::is_valid(output)) return std::nullopt;
  std::string_view trimmed = text::trim_unicode_white_space(output);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Works on bytes, so each byte of a multi-byte UTF-8 character is escaped: "a é" becomes
// "a%20%C3%A9". A space is %20, not a plus sign.
std::string query_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::int64_t> json_i64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    // Above the int64 range a double decides: 9223372036854775809 rounds to 2^63 and gives the
    // int64 maximum, while 18446744073709551615 rounds to 2^64 and gives nullopt.
    return whole_float(static_cast<double>(u));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Floats must be whole and not negative, though integers and text may be negative: 3.0 gives 3,
  // -3.0 gives nullopt and "-3" gives -3.
  if (value.is_number_float()) return whole_float(value.get<double>());
  if (value.is_string()) return parse_decimal_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::int64_t now_unix() {
  if (g_clock_fixed.load()) return g_fixed_clock.load();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

void set_clock_for_testing(std::optional<std::int64_t> unix_seconds) {
  // The value is stored before the flag, so a thread that sees the flag newly set also sees this
  // value. nullopt clears the flag and returns now_unix to the system clock.
  if (unix_seconds) g_fixed_clock.store(*unix_seconds);
  g_clock_fixed.store(unix_seconds.has_value());
}

}  // namespace quillmar::auth_commands
