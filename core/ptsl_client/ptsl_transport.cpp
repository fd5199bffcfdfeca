/*
 * Opens a gRPC connection to the scripting service, sends single blocking requests over it and
 * words failed statuses as text. Opening waits until the channel is ready before creating the
 * stub, so a PtslChannel that exists has been connected once. A later call can still fail, and
 * then hands back the code, message and details unchanged for grpc_status_text to format. Channel
 * and stub live together in a private state, which keeps gRPC types out of the header.
 */
#include "core/ptsl_client/ptsl_transport.h"

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include <array>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/ptsl_client/ptsl.grpc.pb.h"

namespace quillmar::ptsl_client::detail {

namespace {

// Sent in the header of each request next to the command number.
constexpr std::int32_t kVersion = 5;

// Indexed by the numeric gRPC status code, 0 to 16, so the order is fixed: 4 is "DeadlineExceeded"
// and 14 is "Unavailable".
constexpr std::array<std::string_view, 17> kCodeNames{
    "Ok",       "Cancelled",         "Unknown",           "InvalidArgument", "DeadlineExceeded", "NotFound",
    "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",     "OutOfRange",
    "Unimplemented", "Internal",       "Unavailable",       "DataLoss",        "Unauthenticated"};

std::string_view code_name(int code) {
  // Checked in both directions because the code is a plain int; a number outside the table reads
  // as "Unknown", the same word as code 2.
  if (code < 0 || code >= static_cast<int>(kCodeNames.size())) return "Unknown";
  return kCodeNames[static_cast<std::size_t>(code)];
}

// The message in double quotes, escaped; bytes that are not UTF-8 become U+FFFD.
std::string quoted_message(std::string_view message) {
  return nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The details are binary, so just their size is shown: 12 bytes give "[12 bytes]", none give "[]".
std::string details_text(std::string_view details) {
  if (details.empty()) return "[]";
  return fmt::format("[{} bytes]", details.size());
}

// The channel state watched until it is ready: a failed attempt ends the wait at once
// (WaitForConnected would sit out the whole time-out on a refused port).
bool wait_until_ready(grpc::Channel& channel, std::chrono::system_clock::time_point deadline) {
  // Passing true asks an idle channel to start connecting. A gRPC channel connects lazily, so
  // without it the wait could sit in the idle state until the deadline.
  grpc_connectivity_state state = channel.GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return false;
    // Returns false when the deadline passes with the state unchanged. Otherwise the loop reads
    // the new state, typically going from idle through connecting to ready.
    if (!channel.WaitForStateChange(state, deadline)) return false;
    state = channel.GetState(true);
  }
  return true;
}

}  // namespace

// Defined here rather than in the header, so including the header does not pull in gRPC.
struct PtslChannel::State {
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<ptsl::PTSL::Stub> stub;
};

PtslChannel::PtslChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete; unique_ptr needs the full type to delete it.
PtslChannel::~PtslChannel() = default;

std::expected<std::unique_ptr<PtslChannel>, std::string> PtslChannel::open(const std::string& endpoint,
                                                                          std::chrono::nanoseconds connect_timeout) {
  grpc::ChannelArguments args;
  // Each client owns its connection: a transfer's client closes it when dropped, and the
  // next one connects afresh instead of inheriting another channel's state.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  // The clip list of a large session (every clip, command 125) passes gRPC's default 4 MB
  // answer limit; the service is local and trusted with its answer size.
  args.SetMaxReceiveMessageSize(-1);
  auto channel = grpc::CreateCustomChannel(endpoint, grpc::InsecureChannelCredentials(), args);
  if (!channel) return std::unexpected(std::string("transport error"));
  const auto now = std::chrono::system_clock::now();
  // A time-out too long to represent becomes the latest possible time point, which in effect waits
  // without a limit.
  const auto deadline = deadline_after(now, connect_timeout).value_or(std::chrono::system_clock::time_point::max());
  if (!wait_until_ready(*channel, deadline)) return std::unexpected(std::string("transport error"));
  auto state = std::make_unique<State>();
  // The stub is created from the channel before the channel is moved into the state; the other way
  // round it would receive a null pointer.
  state->stub = ptsl::PTSL::NewStub(channel);
  state->channel = std::move(channel);
  // The constructor is private, so std::make_unique cannot reach it and the object is created with
  // new.
  return std::unique_ptr<PtslChannel>(new PtslChannel(std::move(state)));
}

std::expected<WireAnswer, WireStatus> PtslChannel::call(std::int32_t command, const std::string& session_id,
                                                        std::string body,
                                                        std::optional<std::chrono::system_clock::time_point> deadline) {
  ptsl::Request request;
  auto* header = request.mutable_header();
  header->set_command(command);
  header->set_version(kVersion);
  header->set_session_id(session_id);
  request.set_request_body_json(std::move(body));

  // A ClientContext serves a single call, so a fresh one is made here each time.
  grpc::ClientContext context;
  if (deadline) context.set_deadline(*deadline);
  ptsl::Response response;
  // Blocks the calling thread until the answer, an error or the deadline; with no deadline set
  // there is no time limit from this side.
  const grpc::Status status = state_->stub->SendGrpcRequest(&context, request, &response);
  if (!status.ok()) {
    return std::unexpected(WireStatus{static_cast<int>(status.error_code()), status.error_message(),
                                      status.error_details()});
  }
  // An OK status means the call went through, not that the command succeeded: the error JSON is
  // handed on beside the body for the caller to examine. Both strings are moved out, which spares
  // copying a large answer.
  return WireAnswer{std::move(*response.mutable_response_body_json()),
                    std::move(*response.mutable_response_error_json())};
}

std::optional<std::chrono::system_clock::time_point> deadline_after(std::chrono::system_clock::time_point now,
                                                                     std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::system_clock;
  // A negative time-out gives a deadline that is already due, not one in the past.
  if (timeout.count() < 0) return now;
  const auto room = Clock::time_point::max() - now;
  if (std::chrono::duration_cast<std::chrono::nanoseconds>(room) < timeout) return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

std::string grpc_status_text(const WireStatus& status) {
  std::string message = status.message;
  if (status.code == static_cast<int>(grpc::StatusCode::UNAVAILABLE)) {
    message = fmt::format("tcp connect error: {}", status.message);
  }
  // Code 14 with the message "Connection refused" and no details gives: status: Unavailable,
  // message: "tcp connect error: Connection refused", details: [], metadata: {}. The doubled
  // braces in the format string print as one pair.
  return fmt::format("status: {}, message: {}, details: {}, metadata: {{}}", code_name(status.code), quoted_message(message),
                     details_text(status.details));
}

}  // namespace quillmar::ptsl_client::detail
