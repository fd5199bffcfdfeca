#pragma once
// The real voice service as the tests drive it: started on port 0 with a scoped data root
// (the port read from its start-up line), its standard error collected; and its clients,
// libcurl for ordinary requests and a raw socket for exact bytes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/process_utils.h"

namespace quillmar::testing {

inline constexpr const char* kServiceToken = "test-token-0123456789abcdef";

// Environment changes for the service: a value sets, nothing unsets.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// HOME, XDG_DATA_HOME and every variable of the service cleared except what `env` sets.
process_utils::Command service_command(const std::vector<std::string>& args, const EnvChanges& env);

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs the program to its end (configurations that exit).
Finished run_service(const std::vector<std::string>& args, const EnvChanges& env = {});

class RunningService {
 public:
  // Started with "--port 0 --data-root <root>" and the test token unless `env` says otherwise.
  RunningService(const std::filesystem::path& data_root, EnvChanges env = {}, std::vector<std::string> args = {});
  ~RunningService();
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;

  std::uint16_t port() const { return port_; }
  std::string errors() const;
  // Waits (up to a generous limit) until standard error holds `text`.
  bool wait_for_error_text(const std::string& text) const;

 private:
  std::optional<process_utils::ChildProcess> child_;
  std::thread reader_;
  mutable std::mutex lock_;
  std::string errors_;
  bool ended_ = false;  // its standard error closed
  std::uint16_t port_ = 0;
};

struct Response {
  long status = 0;
  std::string head;
  std::string body;
  nlohmann::json json() const;
};

// One request through libcurl; headers as "Name: value".
Response curl_request(std::uint16_t port, const std::string& method, const std::string& path,
                      const std::vector<std::string>& headers = {}, const std::optional<std::string>& body = {});
// A request with the test token.
Response authorized(std::uint16_t port, const std::string& method, const std::string& path,
                    const std::optional<std::string>& body = {});

// A connected raw socket (closed on destruction).
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  void send(const std::string& bytes);
  // Whether the service has answered or closed the connection (without waiting).
  bool ended() const;
  // Everything until the service closes the connection.
  std::string receive_all();
  void close();

 private:
  int fd_ = -1;
};

Response parse_raw(const std::string& raw);
// Sends the bytes, reads the whole answer.
Response raw_exchange(std::uint16_t port, const std::string& bytes);

}  // namespace quillmar::testing
