#pragma once
// The HTTPS client every model download uses (libcurl over OpenSSL with the system's
// certificate store): 10 s to connect, 30 s for the response head and for each stall of
// a body. The IPv4-only variant never tries IPv6. One client is shared by reference: the
// client that fetched the manifest also carries the pack's download.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::model_download {

// Where the model packs come from: the download host (a build setting) and, for loopback
// tests only, a certificate authority of their own.
struct ModelServer {
  std::string host;                    // "name" or "name:port"
  std::optional<std::string> ca_file;  // none: the system's store
  // The build's host (QUILLMAR_MODEL_DOWNLOAD_HOST) with the system's store.
  static ModelServer built_in();
};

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

class ModelDownloadClient {
 public:
  ModelDownloadClient(bool ipv4_only, ModelServer server);
  bool ipv4_only() const { return ipv4_only_; }
  const ModelServer& server() const { return server_; }

  // A small GET whose whole body is kept (the manifest); the body gets at most 30 s.
  struct SmallResponse {
    HttpOutcome outcome;  // complete, no_response or read_error
    HttpHead head;
    std::string body;
  };
  SmallResponse get_small(const std::string& url, std::uint64_t max_bytes) const;

  // A streamed GET. `on_head` sees the head before any body byte (false stops the
  // request); `on_body` gets each piece (false stops it). `range_from` adds
  // "Range: bytes={}-".
  HttpOutcome get_stream(const std::string& url, std::optional<std::uint64_t> range_from,
                         const std::function<bool(const HttpHead&)>& on_head,
                         const std::function<bool(std::span<const char>)>& on_body,
                         long whole_seconds = 0) const;

 private:
  bool ipv4_only_;
  ModelServer server_;
};

// "下载客户端初始化失败：{}" when the HTTP library cannot start.
Result<std::shared_ptr<const ModelDownloadClient>> model_download_client(bool ipv4_only, const ModelServer& server);

}  // namespace quillmar::model_download
