#pragma once
// One request in, one response out, on one connection: the bounded HTTP/1.1 subset the
// service speaks (no keep-alive, no chunked bodies, one body sized by Content-Length) and
// the fixed response head. Our own code on POSIX sockets, because the limits, refusals
// and exact head bytes are part of the service's contract.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.h"

namespace quillmar::ai_voice_service {

inline constexpr std::size_t READ_CHUNK = 4096;
inline constexpr std::size_t MAX_HEADER_BYTES = 65536;
inline constexpr std::size_t MAX_BODY_BYTES = 8388608;
inline constexpr int READ_TIMEOUT_SECONDS = 15;
inline constexpr int WRITE_TIMEOUT_SECONDS = 30;

struct HttpRequest {
  std::string method;
  std::string path;  // query included
  std::string body;
  std::optional<std::string> token;
  std::optional<std::string> origin;
  std::optional<std::string> accept_language;  // the first Accept-Language header, as sent
};

// Why a request could not be read: answered with this status, code and message.
struct ReadFailure {
  std::uint16_t status = 400;
  std::string code;
  std::string message;
};

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The header block read and parsed, and the bytes that came after it.
struct RequestHead {
  HttpRequest request;
  std::string rest;
  std::uint64_t content_length = 0;
};

// Reads until the header block is complete. With a deadline, the whole block must arrive
// before it: a client that sends a byte now and then cannot hold the connection.
std::variant<RequestHead, ReadFailure> read_request_head(int fd, Deadline deadline);
// Reads the rest of the body; without a deadline each read waits the socket's time-out.
std::variant<HttpRequest, ReadFailure> read_request_body(int fd, RequestHead head, Deadline deadline);
// Both, without a deadline.
std::variant<HttpRequest, ReadFailure> read_http_request(int fd);

// Parses a whole header block (request line and headers, without the blank line).
std::variant<HttpRequest, ReadFailure> parse_header_block(std::string_view block, std::uint64_t& content_length);

// The body format of every answer and of "--once": two-space indentation, keys in
// ascending byte order, non-ASCII written raw.
std::string json_body(const nlohmann::json& value);

// The fixed head, then the body; writes interrupted by a signal are retried.
Result<void> write_http_response(int fd, std::uint16_t status, const nlohmann::json& value);
std::string response_bytes(std::uint16_t status, const nlohmann::json& value);

}  // namespace quillmar::ai_voice_service
