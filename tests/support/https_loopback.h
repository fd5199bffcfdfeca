#pragma once
// A loopback HTTPS server for the download tests (cpp-httplib's SSLServer) with a
// self-signed certificate made for the test, valid for localhost, 127.0.0.1 and ::1.
// Handlers see each request's path and Range header, recorded in order; the automatic
// range slicing of the library is switched off, so a handler answers exactly what it sets.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace quillmar::testing {

struct SeenRequest {
  std::string path;
  std::string range;  // empty without a Range header
};

class LoopbackHttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // Listens on `address` ("127.0.0.1" or "::1") on a free port.
  explicit LoopbackHttpsServer(const std::string& address = "127.0.0.1");
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  // Answers GETs of `path` (exact).
  void on_get(const std::string& path, Handler handler);
  int port() const { return port_; }
  // "localhost:{port}", the host a client is handed.
  std::string host() const;
  // "https://localhost:{port}{path}".
  std::string url(const std::string& path) const;
  std::string ca_file() const { return (dir_.path() / "cert.pem").string(); }
  std::vector<SeenRequest> requests() const;

 private:
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

// Writes a self-signed certificate and its key (PEM) for localhost and the loopback addresses.
void write_loopback_certificate(const std::filesystem::path& cert, const std::filesystem::path& key);

// A free TCP port on 127.0.0.1 that nothing listens on (for "cannot connect").
int unused_loopback_port();

}  // namespace quillmar::testing
