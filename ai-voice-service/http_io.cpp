#include "ai-voice-service/http_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::ai_voice_service {
namespace {

constexpr std::string_view kTerminator = "\r\n\r\n";

ReadFailure invalid(std::string message) { return {400, "invalid_request", std::move(message)}; }
ReadFailure too_large(std::string message) { return {413, "request_too_large", std::move(message)}; }

std::string system_error(int code) { return std::error_code(code, std::generic_category()).message(); }

// Waits until the descriptor can be read or the deadline passes: 0, or ETIMEDOUT.
int wait_readable(int fd, const Deadline& deadline) {
  if (!deadline) return 0;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd one{fd, POLLIN, 0};
    const int ready = ::poll(&one, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

// One read of at most READ_CHUNK bytes appended to the buffer: the count, or the errno.
std::variant<std::size_t, int> read_some(int fd, std::string& buffer, const Deadline& deadline) {
  char chunk[READ_CHUNK];
  if (const int waited = wait_readable(fd, deadline); waited != 0) return waited;
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
}

// The block's lines: split at line feeds, a carriage return before one dropped, no empty
// line after a final line feed.
std::vector<std::string_view> header_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\v' || line[i] == '\f' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\v' || line[i] == '\f' || line[i] == '\r')) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

struct HeaderState {
  HttpRequest request;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> transfer_encoding;
};

std::optional<ReadFailure> take_token(HeaderState& state, std::optional<std::string> token) {
  if (state.request.token) return invalid("duplicate authentication headers are not supported");
  state.request.token = std::move(token);
  return std::nullopt;
}

std::optional<ReadFailure> header_line(HeaderState& state, std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return invalid("malformed HTTP header");
  const std::string_view name = line.substr(0, colon);
  const std::string value(text::trim_unicode_white_space(line.substr(colon + 1)));
  if (text::eq_ignore_ascii_case(name, "origin")) {
    if (state.request.origin) return invalid("duplicate origin headers are not supported");
    state.request.origin = value;
  } else if (text::eq_ignore_ascii_case(name, "authorization")) {
    if (state.request.token) return invalid("duplicate authentication headers are not supported");
    if (value.starts_with("Bearer ") || value.starts_with("bearer ")) return take_token(state, value.substr(7));
  } else if (text::eq_ignore_ascii_case(name, "x-quillmar-ai-token")) {
    return take_token(state, value);
  } else if (text::eq_ignore_ascii_case(name, "content-length")) {
    if (state.content_length) return invalid("duplicate content-length headers are not supported");
    const auto length = numbers::parse_unsigned<std::uint64_t>(value);
    if (!length) return invalid("content-length is invalid");
    if (*length > MAX_BODY_BYTES) return too_large("request body is too large");
    state.content_length = *length;
  } else if (text::eq_ignore_ascii_case(name, "accept-language")) {
    if (!state.request.accept_language) state.request.accept_language = value;
  } else if (text::eq_ignore_ascii_case(name, "transfer-encoding")) {
    if (state.transfer_encoding) return invalid("duplicate transfer-encoding headers are not supported");
    state.transfer_encoding = value;
  }
  return std::nullopt;
}

}  // namespace

std::variant<HttpRequest, ReadFailure> parse_header_block(std::string_view block, std::uint64_t& content_length) {
  const std::string decoded = utf8::to_valid(block);
  const auto lines = header_lines(decoded);
  if (lines.empty()) return invalid("request line is missing");
  const auto request_words = words(lines.front());
  HeaderState state;
  if (request_words.empty()) return invalid("request method is missing");
  if (request_words.size() < 2) return invalid("request path is missing");
  state.request.method = std::string(request_words[0]);
  state.request.path = std::string(request_words[1]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (auto failure = header_line(state, lines[i])) return *failure;
  }
  if (state.transfer_encoding && !text::eq_ignore_ascii_case(*state.transfer_encoding, "identity")) {
    return invalid("chunked transfer encoding is not supported");
  }
  content_length = state.content_length.value_or(0);
  return std::move(state.request);
}

std::variant<RequestHead, ReadFailure> read_request_head(int fd, Deadline deadline) {
  std::string buffer;
  std::size_t end = std::string::npos;
  while (end == std::string::npos) {
    const std::size_t searched = buffer.size() < 3 ? 0 : buffer.size() - 3;
    const auto got = read_some(fd, buffer, deadline);
    if (const int* code = std::get_if<int>(&got)) return invalid(fmt::format("failed to read request: {}", system_error(*code)));
    if (std::get<std::size_t>(got) == 0) return invalid("connection closed before request headers");
    end = buffer.find(kTerminator, searched);
    if (end == std::string::npos && buffer.size() > MAX_HEADER_BYTES) return too_large("request headers are too large");
  }
  if (end > MAX_HEADER_BYTES) return too_large("request headers are too large");
  RequestHead head;
  auto parsed = parse_header_block(std::string_view(buffer).substr(0, end), head.content_length);
  if (auto* failure = std::get_if<ReadFailure>(&parsed)) return std::move(*failure);
  head.request = std::move(std::get<HttpRequest>(parsed));
  head.rest = buffer.substr(end + kTerminator.size());
  return head;
}

std::variant<HttpRequest, ReadFailure> read_request_body(int fd, RequestHead head, Deadline deadline) {
  std::string& buffer = head.rest;
  while (buffer.size() < head.content_length) {
    const auto got = read_some(fd, buffer, deadline);
    if (const int* code = std::get_if<int>(&got)) {
      return invalid(fmt::format("failed to read request body: {}", system_error(*code)));
    }
    if (std::get<std::size_t>(got) == 0) return invalid("connection closed before request body");
  }
  head.request.body = buffer.substr(0, head.content_length);
  return std::move(head.request);
}

std::variant<HttpRequest, ReadFailure> read_http_request(int fd) {
  auto head = read_request_head(fd, std::nullopt);
  if (auto* failure = std::get_if<ReadFailure>(&head)) return std::move(*failure);
  return read_request_body(fd, std::move(std::get<RequestHead>(head)), std::nullopt);
}

std::string json_body(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string response_bytes(std::uint16_t status, const nlohmann::json& value) {
  std::string_view reason;
  switch (status) {
    case 200: reason = "OK"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 413: reason = "Payload Too Large"; break;
    case 429: reason = "Too Many Requests"; break;
    default: reason = "Internal Server Error"; break;
  }
  const std::string body = json_body(value);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, reason, body.size(), body);
}

Result<void> write_http_response(int fd, std::uint16_t status, const nlohmann::json& value) {
  const std::string bytes = response_bytes(status, value);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return err(fmt::format("failed to write response: {}", system_error(n < 0 ? errno : EPIPE)));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace quillmar::ai_voice_service
