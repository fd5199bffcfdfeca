#pragma once
// The window's copies of what core events report, and the pure rules by which
// the event pump (Backend::poll_updates) turns one event into one of them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillmar::backend {

struct ImportProgress {
  std::string phase;
  std::uint64_t discovered = 0;
  std::uint64_t processed = 0;
  std::uint64_t imported = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> current_path;
  std::optional<std::string> first_imported_path;
  std::vector<std::string> imported_paths;
  bool imported_paths_truncated = false;
  bool scan_finished = false;
  std::string source = "command";
  std::uint64_t operation_id = 0;  // 0: the event carried none
  bool operator==(const ImportProgress&) const = default;
};

struct PluginScanProgress {
  std::string job_id;
  std::optional<std::string> current_path;
  std::uint64_t scanned = 0;
  std::uint64_t total = 0;
  std::uint64_t discovered = 0;
  std::uint64_t failed = 0;
  bool finished = false;
  bool operator==(const PluginScanProgress&) const = default;
};

struct FolderWatchChanged {
  std::string path;
  std::string kind;
  std::uint64_t affected = 0;
  std::uint64_t pending_count = 0;
  bool operator==(const FolderWatchChanged&) const = default;
};

struct VstEditorUpdate {
  std::string action;
  std::string status;
  std::string plugin_id;
  std::string plugin_name;
  std::optional<std::string> slot_id;
  std::optional<std::string> target_path;
  std::optional<std::string> output_path;
  std::optional<bool> temporary;
  std::optional<std::string> error;
  bool operator==(const VstEditorUpdate&) const = default;
};

struct PlaybackUpdate {
  std::string state;
  double position = 0.0;
  double duration = 0.0;
  float output_peak = 0.0F;
  bool operator==(const PlaybackUpdate&) const = default;
};

struct AiVoiceProgress {
  std::string phase;
  std::string desc;
  float value = 0.0F;  // 0..1
  bool operator==(const AiVoiceProgress&) const = default;
};

struct ModelDownloadProgress {
  std::string feature;
  std::string phase;
  std::string message;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::uint64_t percent = 0;  // at most 100
  std::uint64_t bytes_per_second = 0;
  std::optional<std::uint64_t> remaining_seconds;
  bool operator==(const ModelDownloadProgress&) const = default;
};

struct ResolveRuntimeProgress {
  std::string phase;
  std::string message;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_per_second = 0;
  std::uint64_t percent = 0;  // at most 100
  bool operator==(const ResolveRuntimeProgress&) const = default;
};

// Payload readers: a field of the wrong type counts as missing; nothing when a required
// field is missing.
ImportProgress import_progress_from_value(const nlohmann::json& payload);
// Which of the scan's two events carried the payload.
enum class PluginScanEvent { progress, finished };
std::optional<PluginScanProgress> plugin_scan_progress_from_value(const nlohmann::json& payload,
                                                                  PluginScanEvent event);
std::optional<FolderWatchChanged> folder_watch_changed_from_value(const nlohmann::json& payload);
std::optional<VstEditorUpdate> vst_editor_update_from_value(const nlohmann::json& payload);
PlaybackUpdate playback_update_from_value(const nlohmann::json& payload);
// The playback's "requestId"; 0 when missing or not a non-negative integer.
std::uint64_t playback_request_id(const nlohmann::json& payload);
std::optional<AiVoiceProgress> ai_voice_progress_from_value(const nlohmann::json& payload);
std::optional<ModelDownloadProgress> model_download_progress_from_value(const nlohmann::json& payload);
std::optional<ResolveRuntimeProgress> resolve_runtime_progress_from_value(const nlohmann::json& payload);

// "preparing-roots", "processing", "finalizing", "scanning".
bool is_active_import_phase(std::string_view phase);
// Whether `incoming` goes into the import slot that holds `current`.
bool import_progress_replaces(const std::optional<ImportProgress>& current, const ImportProgress& incoming);
// Whether the folder watcher may clear the slot that holds `current`.
bool folder_watch_may_clear_import(const ImportProgress& current);

// Whether a position update of `request_id` moves the player, given the last started
// request and the plug-in editor preview's request, when one runs.
bool playback_position_is_current(std::uint64_t request_id, std::uint64_t last_started_request,
                                  std::optional<std::uint64_t> editor_preview_request);

// The event pump's memory of the last playback position it passed on. A paused or ended
// sound's emitter keeps repeating the same position; a repeat changes nothing the window
// shows, so the pump drops it: it is neither queued nor drawn for, and a paused window
// sleeps.
// The window raises `wanted` when it must hear the engine's next report whatever it
// repeats (a resume that pauses again at once at the sound's end reports what it reported
// before): the first position after a raise is passed on.
class PlaybackRepeatFilter {
 public:
  explicit PlaybackRepeatFilter(std::shared_ptr<const std::atomic<std::uint64_t>> wanted = nullptr)
      : wanted_(std::move(wanted)) {}
  // Whether the event repeats the position passed on last; any other playback position
  // is remembered. Other events are never repeats.
  bool repeats(std::string_view event_name, const nlohmann::json& payload);

 private:
  std::shared_ptr<const std::atomic<std::uint64_t>> wanted_;
  std::uint64_t wanted_seen_ = 0;
  std::optional<std::pair<std::uint64_t, PlaybackUpdate>> last_{};
};

}  // namespace quillmar::backend
