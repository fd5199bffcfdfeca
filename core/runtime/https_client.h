#pragma once
// The HTTPS client of every download (libcurl over OpenSSL with certificate checks on and
// the system's store, or a CA file handed in for loopback tests): only https, for the first
// request and every redirect; 10 s to connect, 30 s for the response head and for each
// stall of a body. The IPv4-only variant never tries IPv6.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::https_client {

struct HttpHead {
  long status = 0;
  std::string status_text;                    // "404 Not Found" (the reason when the server gave one)
  std::map<std::string, std::string> headers;  // names in lower case; the last value wins
  std::optional<std::string> header(std::string_view lower_name) const;
};

// How one request ended.
struct HttpOutcome {
  enum class Kind {
    complete,     // the body ended where the server said it would (or the connection closed)
    no_response,  // nothing usable came back: connection, name, TLS or head time-out
    read_error,   // the head came, the body broke off
    stopped,      // a callback asked to stop
  };
  Kind kind = Kind::complete;
  bool timed_out = false;  // a read error of the time-out kind
  std::string error;       // the client's text for no_response and read_error
};

class HttpsClient {
 public:
  // `ca_file`: none for the system's store.
  HttpsClient(bool ipv4_only, std::optional<std::string> ca_file);
  virtual ~HttpsClient() = default;
  bool ipv4_only() const { return ipv4_only_; }
  const std::optional<std::string>& ca_file() const { return ca_file_; }

  // A small GET whose whole body is kept (a manifest); the whole request gets at most
  // `whole_seconds` (0: 70 s).
  struct SmallResponse {
    HttpOutcome outcome;  // complete, no_response or read_error
    HttpHead head;
    std::string body;
  };
  SmallResponse get_small(const std::string& url, std::uint64_t max_bytes, long whole_seconds = 0) const;

  // A streamed GET. `on_head` sees the head before any body byte (false stops the
  // request); `on_body` gets each piece (false stops it). `range_from` adds
  // "Range: bytes={}-"; `whole_seconds` (when above 0) limits the whole request.
  HttpOutcome get_stream(const std::string& url, std::optional<std::uint64_t> range_from,
                         const std::function<bool(const HttpHead&)>& on_head,
                         const std::function<bool(std::span<const char>)>& on_body,
                         long whole_seconds = 0) const;

 private:
  bool ipv4_only_;
  std::optional<std::string> ca_file_;
};

// Starts the HTTP library once per process; its error text when it cannot start.
Result<void> global_init();

}  // namespace quillmar::https_client
