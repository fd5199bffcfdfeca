#pragma once
// Premiere Pro and Audition through a panel inside each application: the panel polls a
// small HTTP server this program serves on the loopback address (one per host), takes the
// one pending import request, carries it out and posts the result back. Every request but
// OPTIONS must carry the per-user token of ~/.quillmar/{premiere,audition}_bridge/.session
// and no http(s) origin, so a web page in a browser cannot drive it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/daw_bridges/transfer_results.h"

namespace quillmar::nle_commands {

enum class BridgeHost : std::uint8_t { Premiere = 0, Audition = 1 };

inline constexpr std::uint16_t PREMIERE_BRIDGE_PORT = 43965;
inline constexpr std::uint16_t AUDITION_BRIDGE_PORT = 43966;
inline constexpr std::string_view PREMIERE_BRIDGE_LOCK_SOURCE = "premiere-bridge-lock";
inline constexpr std::string_view AUDITION_BRIDGE_LOCK_SOURCE = "audition-bridge-lock";
// A panel heard from within this window counts as connected.
inline constexpr std::chrono::seconds BRIDGE_LIVENESS{4};
// What the import tasks give the panel to answer.
inline constexpr std::chrono::seconds BRIDGE_SUBMIT_TIMEOUT{20};
// A connection's whole time from its accept: a client trickling bytes cannot hold the one
// listener while the panel's polls and every import wait.
inline constexpr std::chrono::seconds BRIDGE_CONNECTION_BUDGET{3};
inline constexpr std::size_t BRIDGE_MAX_REQUEST_BYTES = 65536;

inline constexpr std::string_view BRIDGE_TOO_LARGE = "Premiere 桥接请求过大。";
inline constexpr std::string_view BRIDGE_BAD_LENGTH = "Premiere 桥接 Content-Length 无效。";
inline constexpr std::string_view BRIDGE_NO_HEADERS = "Premiere 桥接请求缺少 HTTP 头。";
inline constexpr std::string_view BRIDGE_BODY_INCOMPLETE = "Premiere 桥接请求体不完整。";
inline constexpr std::string_view BRIDGE_HEADERS_NOT_UTF8 = "Premiere 桥接 HTTP 头不是 UTF-8。";
inline constexpr std::string_view BRIDGE_BAD_REQUEST_LINE = "Premiere 桥接请求行无效。";
inline constexpr std::string_view BRIDGE_TIMED_OUT = "Premiere 桥接请求读取超时。";

// Per host: port, log name, display name, token folder under the home folder, fallback
// folder in the temp folder, the source text of a session whose state is unusable.
struct BridgeHostInfo {
  std::uint16_t port;
  std::string_view log_name;
  std::string_view display_name;
  std::string_view token_folder;
  std::string_view fallback_folder;
  std::string_view fallback_source;
};
const BridgeHostInfo& bridge_host_info(BridgeHost host);

struct PremiereBridgeRequest {
  std::string request_id{};
  std::string file{};
  double duration_seconds = 0.0;
  std::optional<std::string> position_ticks{};
  std::optional<std::uint64_t> track_index{};
  std::optional<std::int64_t> start_sample{};
  bool operator==(const PremiereBridgeRequest&) const = default;
};
// Compact JSON, keys in the order above; a duration that is not finite is null, an absent
// track index or start sample is left out.
std::string to_json_text(const PremiereBridgeRequest& request);

struct PremiereBridgeResponse {
  std::string request_id{};
  bool ok = false;
  std::optional<std::string> message{};
  std::optional<std::string> error{};
  std::optional<std::string> project_name{};
  std::optional<std::string> sequence_name{};
  std::optional<std::string> start_ticks{};
  std::optional<std::string> end_ticks{};
  bool operator==(const PremiereBridgeResponse&) const = default;
};
// "request_id" and "ok" required; null is absent; unknown keys skipped.
Result<PremiereBridgeResponse> read_bridge_response(std::string_view body);

struct PremierePingRequest {
  std::optional<std::string> project_name{};
  std::optional<std::string> sequence_name{};
  std::optional<std::string> project_path{};
  std::optional<std::string> audio_dir{};
  std::optional<std::uint64_t> audio_track_count{};
};
Result<PremierePingRequest> read_bridge_ping(std::string_view body);

struct HttpRequest {
  std::string method{};
  std::string path{};
  std::map<std::string, std::string> headers{};  // names lower-cased and trimmed
  std::string body{};
};
// One request read as its bytes arrive (Content-Length framing only): nothing until it is
// whole, then the request; a failure as soon as the bytes so far are refused.
class HttpRequestReader {
 public:
  Result<std::optional<HttpRequest>> feed(std::string_view bytes);
  // The failure when the peer closes before the request is whole.
  std::string closed_early() const;

 private:
  std::string buffer_{};
  std::optional<std::size_t> header_end_{};
  std::uint64_t body_length_ = 0;
};
// One request from the connection, read before `deadline`.
Result<HttpRequest> read_http_request(int fd, std::chrono::steady_clock::time_point deadline);
// Status line, the three headers and the body, all of it.
Result<void> write_http_response(int fd, int status, std::string_view body);

class PremiereBridge : public std::enable_shared_from_this<PremiereBridge> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The token is loaded or created in the host's token folder (a memory-only random one
  // when that fails); nothing listens before `start`. `port` 0 picks a free one (tests).
  static std::shared_ptr<PremiereBridge> for_host(BridgeHost host);
  static std::shared_ptr<PremiereBridge> for_host(BridgeHost host, std::uint16_t port);
  PremiereBridge(const PremiereBridge&) = delete;
  PremiereBridge& operator=(const PremiereBridge&) = delete;

  // The first call binds the port and starts the listener thread for the life of the
  // process; later calls return at once.
  void start();
  NleSessionDto session(std::string_view fallback_source, std::chrono::milliseconds max_age);
  // Installs the request as the pending one and waits for the panel's result for it.
  Result<PremiereBridgeResponse> submit(PremiereBridgeRequest request, std::chrono::milliseconds timeout);
  Result<void> complete(const PremiereBridgeResponse& result);
  void note_ping(const PremierePingRequest& ping);

  BridgeHost host() const { return host_; }
  const std::string& token() const { return token_; }
  // The port bound by `start` (0 before it, or after a failed bind).
  std::uint16_t bound_port() const { return bound_port_.load(); }
  // Time as the liveness judgment sees it (tests move it).
  void set_clock(Clock clock);

 private:
  struct State {
    std::optional<std::uint64_t> audio_track_count{};
    std::optional<PremiereBridgeRequest> pending{};
    bool pending_fetched = false;  // the panel has taken the pending request
    std::string project_name{};
    std::string sequence_name{};
    std::string audio_dir{};
    std::optional<PremiereBridgeResponse> response{};
    std::optional<std::chrono::steady_clock::time_point> last_seen{};
  };

  PremiereBridge(BridgeHost host, std::uint16_t port, std::string token);
  std::chrono::steady_clock::time_point now() const;
  void run_listener(int listener);
  void serve_connection(int fd, Result<HttpRequest> request);
  Result<std::pair<int, std::string>> dispatch(const HttpRequest& request);
  std::optional<std::string> fetch_pending();
  bool authorised(const HttpRequest& request) const;
  Result<PremiereBridgeResponse> wait_for_response(std::unique_lock<std::mutex>& lock, const std::string& id,
                                                   std::chrono::milliseconds timeout);

  BridgeHost host_;
  std::uint16_t port_;
  std::string token_;
  std::mutex state_mutex_;
  State state_;
  std::condition_variable response_arrived_;
  std::mutex import_lock_;
  std::mutex listener_error_mutex_;
  std::optional<std::string> listener_error_;
  std::atomic<bool> started_{false};
  std::atomic<std::uint16_t> bound_port_{0};
  mutable std::mutex clock_mutex_;
  Clock clock_{};
};

// The process-wide bridges, created on first use.
std::shared_ptr<PremiereBridge> premiere_bridge();
std::shared_ptr<PremiereBridge> audition_bridge();

// The first of the Audition session's audio folder and the options' output folder that is
// not blank, trimmed.
std::optional<std::string> audition_session_output_directory(std::string_view session_audio_dir,
                                                             std::optional<std::string_view> output_directory);

// The start of the bridge's session record for the detectors: the bridge started and its
// view of the panel, as JSON.
NleSessionDto detect_bridge_session(BridgeHost host);

}  // namespace quillmar::nle_commands
