#pragma once
// A stand-in for Pro Tools' scripting service: the same gRPC service from the same proto,
// on a loopback port of its own, answering each command number as the test scripted it
// (body, error list, delay, a failed status, a dropped connection) and recording every
// request's header and body.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::testing {

struct PtslFakeAnswer {
  std::string body{};    // response_body_json
  std::string errors{};  // response_error_json
  // How long the answer waits (cut short when the caller gives up).
  std::chrono::milliseconds delay{0};
  // A call ended with this gRPC status code and message instead of an answer.
  std::optional<int> status_code{};
  std::string status_message{};
  // The call ends as gRPC reports a connection that went away inside it (UNAVAILABLE).
  bool drop_connection = false;
};

struct PtslFakeRequest {
  std::string task_id;
  std::int32_t command = 0;
  std::int32_t version = 0;
  std::string session_id;
  std::int32_t version_minor = 0;
  std::int32_t version_revision = 0;
  std::string versioned_request_header_json;
  std::string body;
};

class PtslFakeServer {
 public:
  // Listening on 127.0.0.1 at a free port. Unscripted commands answer an empty body,
  // except the registration ({"session_id":"fake-session-1"}) and the version probe
  // ({"version":2025}).
  PtslFakeServer();
  ~PtslFakeServer();
  PtslFakeServer(const PtslFakeServer&) = delete;
  PtslFakeServer& operator=(const PtslFakeServer&) = delete;

  int port() const { return port_; }
  // "ipv4:127.0.0.1:{port}"
  std::string endpoint() const;

  // Every call of `command` gets `answer`.
  void script(std::int32_t command, PtslFakeAnswer answer);
  // Calls of `command` get the answers in turn; the last one repeats.
  void script_sequence(std::int32_t command, std::vector<PtslFakeAnswer> answers);

  std::vector<PtslFakeRequest> requests() const;
  // The requests of one command, in order.
  std::vector<PtslFakeRequest> requests_of(std::int32_t command) const;

  // Stops answering and closes the port (the destructor does it too).
  void stop();

  struct Service;

 private:
  std::unique_ptr<Service> service_;
  int port_ = 0;
};

}  // namespace quillmar::testing
