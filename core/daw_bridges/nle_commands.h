#pragma once
// DaVinci Resolve through its Python companion: the signed file exchange in
// ~/.quillmar/resolve_spot and the session detection built on it. The program writes a
// signed request and a ready marker; the companion (resources/companions/
// Quillmar_ResolveSpot.py) serves it through Resolve's scripting module and signs its
// answer back for exactly that request. Everything blocks the calling thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/daw_bridges/transfer_results.h"

namespace quillmar::nle_commands {

inline constexpr std::string_view RESOLVE_COMPANION_SCRIPT_NAME = "Quillmar_ResolveSpot.py";

inline constexpr std::string_view RESOLVE_NO_HOME = "无法定位用户主目录，不能创建 Resolve 导入交换目录。";
inline constexpr std::string_view RESOLVE_NONCE_MISMATCH = "Resolve companion 回包 nonce 不匹配。";
inline constexpr std::string_view RESOLVE_SIGNATURE_INVALID = "Resolve companion 回包签名无效。";
inline constexpr std::string_view RESOLVE_TIMED_OUT = "等待 Resolve companion 超时。";

// The look for the answer, and the detection ping's wait.
inline constexpr std::chrono::milliseconds RESOLVE_POLL_INTERVAL{40};
inline constexpr std::chrono::milliseconds RESOLVE_PING_TIMEOUT{2000};
// Exchange files at least this old are answers nobody waits for any more.
inline constexpr std::chrono::hours RESOLVE_STALE_EXCHANGE_AGE{24};

// The companion's Python text, as the program carries it.
std::string_view resolve_companion_script_text();

struct ResolveCompanionRequest {
  std::string type;  // "ping" or "spot"
  std::optional<std::string> file{};
  std::optional<std::int64_t> total_frames{};
  std::optional<std::uint32_t> sample_rate{};
  std::optional<std::uint64_t> track_index{};  // Edit page audio track, from 1
};

struct ResolveCompanionResponse {
  bool ok = false;
  std::optional<std::string> message{};
  std::optional<std::string> error{};
  std::optional<std::string> project_name{};
  std::optional<std::string> timeline_name{};
  std::optional<std::string> page{};
  std::optional<std::string> media_folder{};
  std::optional<std::uint64_t> audio_track_count{};
};

struct ResolveCompanionAuthResponse {
  std::optional<std::string> nonce{};
  std::optional<std::string> auth{};
};

// ~/.quillmar/resolve_spot under HOME, else USERPROFILE; not created.
Result<std::filesystem::path> resolve_rendezvous_dir();

// The response text read as one JSON object: "ok" required, the other keys optional
// (null is absent), unknown keys skipped, a wrong type or a repeated key refused.
Result<ResolveCompanionResponse> read_resolve_response(std::string_view text);
Result<ResolveCompanionAuthResponse> read_resolve_auth_response(std::string_view text);

// The signed text of a request: "v1|req|type|nonce|file=…|total_frames=…|sample_rate=…|track_index=…".
std::string resolve_request_canonical(const ResolveCompanionRequest& request, std::string_view nonce);
// The request file: compact JSON, keys in the order type, file, total_frames, sample_rate,
// track_index, nonce, auth.
Result<std::string> encode_resolve_request(const ResolveCompanionRequest& request, std::string_view nonce,
                                           std::string_view auth);

// Checks that the answer repeats the request's nonce and carries the companion's signature
// over it, its "ok" and its "error".
Result<void> verify_resolve_response(std::string_view token, std::string_view nonce, std::string_view response_text,
                                     const ResolveCompanionResponse& response);

// Removes the exchange files (requests, markers, answers and their temporary files) of
// the folder that are at least a day old; ".session" and the companion's lock stay.
void sweep_stale_resolve_exchange_files(const std::filesystem::path& folder);

// One signed request and its verified answer; an answer with "ok" false is still an answer.
Result<ResolveCompanionResponse> send_resolve_request(const ResolveCompanionRequest& request,
                                                      std::chrono::milliseconds timeout,
                                                      std::chrono::milliseconds poll = RESOLVE_POLL_INTERVAL);

// The session record of a ping's outcome: any answer counts as a connected companion.
NleSessionDto resolve_session_from_ping(const Result<ResolveCompanionResponse>& pong);

// Starts the companion when none runs, pings it for 2 s and reports what it says. Never fails.
NleSessionDto detect_resolve_session();

}  // namespace quillmar::nle_commands
