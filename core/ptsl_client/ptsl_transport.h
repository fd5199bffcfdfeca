#pragma once
// The gRPC side of the scripting client, kept behind one small class so nothing else of
// the core sees gRPC: the channel connected at once, one unary call with its header, and
// the statuses gRPC C++ reports worded the way the error classifiers read them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::ptsl_client::detail {

// The answer of a call that ended with status OK.
struct WireAnswer {
  std::string body_json;
  std::string error_json;
};

// A call that ended with another status.
struct WireStatus {
  int code = 0;
  std::string message;
  std::string details;  // the status details as sent (binary)
};

class PtslChannel {
 public:
  // A channel to `endpoint` that is connected within `connect_timeout`, or the transport's
  // short text "transport error": a refused port fails at its first failed attempt rather
  // than at the end of the time-out.
  static std::expected<std::unique_ptr<PtslChannel>, std::string> open(const std::string& endpoint,
                                                                        std::chrono::nanoseconds connect_timeout);
  ~PtslChannel();
  PtslChannel(const PtslChannel&) = delete;
  PtslChannel& operator=(const PtslChannel&) = delete;

  // One request (header: the command, version 5, the session id; the rest empty or zero)
  // under the deadline, none when absent.
  std::expected<WireAnswer, WireStatus> call(std::int32_t command, const std::string& session_id, std::string body,
                                             std::optional<std::chrono::system_clock::time_point> deadline);

 private:
  struct State;
  explicit PtslChannel(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// `now` + `timeout`, or nothing when that cannot be represented.
std::optional<std::chrono::system_clock::time_point> deadline_after(std::chrono::system_clock::time_point now,
                                                                     std::chrono::nanoseconds timeout);

// "status: {code name}, message: {quoted}, details: [...], metadata: {}". A status
// UNAVAILABLE (the connection failed inside the call) has the message "tcp connect error: "
// followed by gRPC's own, which names "Connection refused" when the port refused.
std::string grpc_status_text(const WireStatus& status);

}  // namespace quillmar::ptsl_client::detail
