/*
 * Runs a gRPC server inside the test process. Its one handler logs the request, picks the answer
 * scripted for the command number, waits out the delay and ends in a dropped connection, a failed
 * status or a normal response. Scripts, positions and log live in `Service` under one mutex,
 * because gRPC calls the handler from its own threads while the test scripts and reads.
 */
#include "tests/support/ptsl_fake_server.h"

#include <fmt/format.h>
#include <grpcpp/grpcpp.h>

#include <thread>
#include <utility>

#include "core/ptsl_client/ptsl.grpc.pb.h"

namespace quillmar::testing {

namespace {

constexpr std::int32_t kRegister = 70;
constexpr std::int32_t kVersionProbe = 55;
constexpr std::chrono::milliseconds kCancelPoll{2};

// Filled by position, so the order must follow the fields of `PtslFakeRequest`; two swapped fields
// of the same type would still compile.
PtslFakeRequest recorded(const ptsl::Request& request) {
  const auto& header = request.header();
  return PtslFakeRequest{header.task_id(),         header.command(),          header.version(),
                         header.session_id(),      header.version_minor(),    header.version_revision(),
                         header.versioned_request_header_json(), request.request_body_json()};
}

}  // namespace

// Holds the gRPC server as well as answering for it, so the server has to be shut down before this
// object goes; `stop` does that.
struct PtslFakeServer::Service final : ptsl::PTSL::Service {
  mutable std::mutex mutex;
  std::map<std::int32_t, std::vector<PtslFakeAnswer>> scripts;
  std::map<std::int32_t, std::size_t> served;
  std::vector<PtslFakeRequest> log;
  std::unique_ptr<grpc::Server> server;

  PtslFakeAnswer next_answer(std::int32_t command) {
    std::lock_guard lock(mutex);
    auto script = scripts.find(command);
    // An empty sequence counts as unscripted, which puts a command back to its default answer.
    if (script == scripts.end() || script->second.empty()) {
      if (command == kRegister) return PtslFakeAnswer{R"({"session_id":"fake-session-1"})"};
      if (command == kVersionProbe) return PtslFakeAnswer{R"({"version":2025})"};
      return PtslFakeAnswer{};
    }
    std::size_t& index = served[command];
    // With answers A and B the index runs 0, 1, 2 and is held at 1, so three calls get A, B, B.
    // The empty script has returned above, so size() - 1 cannot wrap.
    const PtslFakeAnswer answer = script->second[std::min(index, script->second.size() - 1)];
    ++index;
    return answer;
  }

  grpc::Status SendGrpcRequest(grpc::ServerContext* context, const ptsl::Request* request,
                               ptsl::Response* response) override {
    {
      // Logged before the wait, so cancelled and failed calls are in the log too. The block ends
      // the lock, as `next_answer` takes the same mutex again.
      std::lock_guard lock(mutex);
      log.push_back(recorded(*request));
    }
    const PtslFakeAnswer answer = next_answer(request->header().command());
    const auto until = std::chrono::steady_clock::now() + answer.delay;
    // Waits in short steps to notice a caller that gave up, and without the lock, so other calls
    // and the test's scripting go on.
    while (std::chrono::steady_clock::now() < until) {
      if (context->IsCancelled()) return grpc::Status(grpc::StatusCode::CANCELLED, "the caller gave up");
      std::this_thread::sleep_for(kCancelPoll);
    }
    // Comes first, so it wins over a status code set in the same answer.
    if (answer.drop_connection) return grpc::Status(grpc::StatusCode::UNAVAILABLE, "Connection reset by peer");
    if (answer.status_code) {
      return grpc::Status(static_cast<grpc::StatusCode>(*answer.status_code), answer.status_message);
    }
    response->mutable_header()->set_command(request->header().command());
    response->set_response_body_json(answer.body);
    // Errors given this way travel beside the body in a call that itself ends OK.
    response->set_response_error_json(answer.errors);
    return grpc::Status::OK;
  }
};

PtslFakeServer::PtslFakeServer() : service_(std::make_unique<Service>()) {
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose; the chosen port is written to `port_` when the server starts.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  builder.RegisterService(service_.get());
  service_->server = builder.BuildAndStart();
}

PtslFakeServer::~PtslFakeServer() { stop(); }

std::string PtslFakeServer::endpoint() const { return fmt::format("ipv4:127.0.0.1:{}", port_); }

void PtslFakeServer::script(std::int32_t command, PtslFakeAnswer answer) {
  script_sequence(command, {std::move(answer)});
}

void PtslFakeServer::script_sequence(std::int32_t command, std::vector<PtslFakeAnswer> answers) {
  // Script and position change under one lock, so a call cannot meet the new answers at the old
  // position.
  std::lock_guard lock(service_->mutex);
  service_->scripts[command] = std::move(answers);
  service_->served[command] = 0;
}

std::vector<PtslFakeRequest> PtslFakeServer::requests() const {
  std::lock_guard lock(service_->mutex);
  return service_->log;
}

std::vector<PtslFakeRequest> PtslFakeServer::requests_of(std::int32_t command) const {
  std::vector<PtslFakeRequest> of;
  // `requests()` returns a copy, so moving entries out of it leaves the log whole.
  for (auto& request : requests()) {
    if (request.command == command) of.push_back(std::move(request));
  }
  return of;
}

void PtslFakeServer::stop() {
  // Makes a second call do nothing, as when the destructor follows an explicit `stop`.
  if (!service_->server) return;
  // Calls still running after one second are cancelled, which the handler's wait notices; Wait
  // returns once they have ended.
  service_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  service_->server->Wait();
  service_->server.reset();
}

}  // namespace quillmar::testing
