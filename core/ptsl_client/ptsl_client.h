#pragma once
// The client of the Pro Tools scripting service (a gRPC service of Pro Tools on the local
// machine): connecting (channel, registration, interface revision), one numbered JSON
// command per unary call with its trace of events in daw-import.log, and the operations
// built on it: importing a file into the session's clip list and finding its clips,
// spotting clips onto a track, and reading the selected track and the timeline selection.
//
// Everything runs synchronously on the caller's thread (the transfer job's). A client is
// used by one thread at a time; its commands run strictly one after another.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ptsl_client/ptsl_errors.h"
#include "core/ptsl_client/ptsl_import.h"
#include "core/ptsl_client/ptsl_session.h"

namespace quillmar::ptsl_client {

using Timeout = std::chrono::nanoseconds;

inline constexpr std::string_view kDefaultEndpoint = "ipv4:127.0.0.1:31416";
inline constexpr std::int32_t kRequestVersion = 5;

// Command numbers this system sends.
inline constexpr std::int32_t kCommandImportLegacy = 2;
inline constexpr std::int32_t kCommandTrackList = 3;
inline constexpr std::int32_t kCommandSessionSampleRate = 35;
inline constexpr std::int32_t kCommandGetPtslVersion = 55;
inline constexpr std::int32_t kCommandRegister = 70;
inline constexpr std::int32_t kCommandTimelineSelection = 82;
inline constexpr std::int32_t kCommandImportAudioToClipList = 123;
inline constexpr std::int32_t kCommandSpotClipsById = 124;
inline constexpr std::int32_t kCommandClipList = 125;
inline constexpr std::int32_t kCommandCreateAudioClips = 127;

// A successful command: the warnings of the answer's error list and its parsed body
// (null for an empty or blank one).
struct PtslCommandResponse {
  std::vector<std::string> warnings{};
  nlohmann::json body{};
};

// The smaller of `request_timeout` and 2 s.
Timeout registration_timeout(Timeout request_timeout);

// How `connect` waits between attempts (tests record the waits instead).
using SleepFn = std::function<void(std::chrono::milliseconds)>;

namespace detail {
class PtslChannel;
}

class PtslClient {
 public:
  // Up to three attempts of `connect_once`; only connection failures inside a call are
  // retried, after 300 ms and then 600 ms. `endpoint` is a gRPC target.
  static PtslResult<PtslClient> connect(Timeout connect_timeout, Timeout request_timeout,
                                        std::string_view endpoint = kDefaultEndpoint, const SleepFn& sleep = {});
  // One attempt: the channel connected within `connect_timeout`, the registration (which
  // must give a session id) and the interface-revision probe (which never fails it).
  static PtslResult<PtslClient> connect_once(Timeout connect_timeout, Timeout request_timeout,
                                             std::string_view endpoint = kDefaultEndpoint);

  PtslClient(PtslClient&&) noexcept;
  PtslClient& operator=(PtslClient&&) noexcept;
  ~PtslClient();

  // One command under a deadline of the smaller of `timeout` and the connection's request
  // time-out (no deadline where the clock cannot be moved that far).
  PtslResult<PtslCommandResponse> send_command(std::int32_t command, nlohmann::json body, Timeout timeout);

  // Copied into the events of every later command; nothing clears it.
  void set_operation_id(std::optional<std::string> operation_id) { operation_id_ = std::move(operation_id); }

  const std::string& session_id() const { return session_id_; }
  const std::optional<std::string>& operation_id() const { return operation_id_; }
  std::optional<std::int32_t> api_revision() const { return api_revision_; }

  // ---- Clip-list import and clip lookup ----
  // The clips of the imported file (at least one), or "Pro Tools 导入完成，但没有返回可安全匹配的
  // 音频片段编号。"; every intermediate failure is logged and dropped.
  PtslResult<ImportedClipSet> resolve_import(const std::filesystem::path& path);
  // Command 123 with "AOperations_CopyAudio", then "AOperations_ConvertAudio".
  PtslResult<ImportedClipSet> import_to_clip_list(const std::filesystem::path& path);
  // Command 2, then the clip list searched by the file's name.
  PtslResult<std::vector<std::string>> legacy_import_and_find_clip(const std::filesystem::path& path);
  // Command 125 (every clip), matched by file id when any is given, else by name.
  PtslResult<std::vector<std::string>> find_imported_clip_ids(const std::filesystem::path& path,
                                                              const std::vector<std::string>& file_ids);

  // ---- Spotting, track and selection ----
  // Command 124: the clips onto the named track at the sample position (negative as 0).
  PtslResult<void> spot_clips_by_id(const std::vector<std::string>& clip_ids, std::string_view track_name,
                                    std::int64_t position);
  // Command 3: the first selected audio track with a name and a known width, else the
  // first with a known width; its name as sent and its channel count.
  PtslResult<SelectedTrack> get_selected_track_info();
  // Command 82, in samples.
  PtslResult<TimelineSelection> read_timeline_selection();

 private:
  PtslClient(std::unique_ptr<detail::PtslChannel> channel, Timeout request_timeout);
  PtslResult<void> register_connection();
  void probe_api_revision();

  std::unique_ptr<detail::PtslChannel> channel_;
  Timeout request_timeout_;
  std::string session_id_;
  std::optional<std::string> operation_id_;
  std::optional<std::int32_t> api_revision_;
};

// One command event ("ptsl.command.begin", "ptsl.command.finish", "ptsl.command.error")
// in daw-import.log: the command number, the hash of the session id ("none" when empty,
// never the id itself), the operation id when set and not empty, the kind when given and
// the elapsed milliseconds when given.
void record_ptsl_command_event(std::string_view event, std::int32_t command, std::string_view session_id,
                               const std::optional<std::string>& operation_id,
                               std::optional<std::string_view> error_kind, std::optional<std::uint64_t> elapsed_ms);

}  // namespace quillmar::ptsl_client
