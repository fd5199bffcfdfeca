#pragma once
// The open plug-in editor windows as the main program sees them: the registry of editor
// sessions (one "edit" helper each) through which lines reach the editors of one plug-in
// or of all, the one editor preview of the whole program and its meter, the editor target
// (the file the editors' Preview and Render act on), and the status record the sessions
// report to the window. Below the playback, so its position emitter can feed the meter.
//
// Locks: the session map, the preview, the target and each helper's input have a mutex of
// their own, and no operation holds two of them: each copies what it needs under one lock
// and releases it before it writes to a helper or takes another.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace quillmar::dsp_rack_commands {

inline constexpr std::string_view VST_EDITOR_NO_TARGET_LABEL = "未选择音频";
inline constexpr std::string_view VST_EDITOR_TARGET_INCOMPLETE =
    "VST editor target requires both asset reference and filesystem path";
inline constexpr std::string_view VST_EDITOR_TARGET_LOCK_FAILED = "VST editor target lock failed";

// The file the editors act on: both texts trimmed and non-empty.
struct VstEditorTarget {
  std::string asset_ref;
  std::string path;
  bool operator==(const VstEditorTarget&) const = default;
};

// Trimmed of white space; nothing when absent or blank.
std::optional<std::string> normalize_editor_target_value(const std::optional<std::string>& value);

class VstEditorTargetState {
 public:
  VstEditorTargetState() = default;
  VstEditorTargetState(const VstEditorTargetState&) = delete;
  VstEditorTargetState& operator=(const VstEditorTargetState&) = delete;

  // Both values set the target, neither clears it; exactly one is refused and changes nothing.
  Result<void> set_target_paths(const std::optional<std::string>& asset_ref, const std::optional<std::string>& path);
  std::optional<VstEditorTarget> target() const;

 private:
  mutable std::mutex mutex_;
  std::optional<VstEditorTarget> target_;
};

// The parent's end of one helper's standard input. Lines are written whole under its
// mutex, so two lines to one helper never interleave; the pipe closes with the last owner.
class VstEditorStdin {
 public:
  explicit VstEditorStdin(int fd) : fd_(fd) {}
  VstEditorStdin(const VstEditorStdin&) = delete;
  VstEditorStdin& operator=(const VstEditorStdin&) = delete;
  ~VstEditorStdin();
  // The line and a line feed; a helper that has gone makes the write fail, which is dropped.
  void write_line(std::string_view line);

 private:
  std::mutex mutex_;
  int fd_ = -1;
};
using VstEditorStdinHandle = std::shared_ptr<VstEditorStdin>;

// Writes the line (a line feed added) under the input's own mutex; errors are dropped.
void write_vst_editor_line(const VstEditorStdinHandle& stdin_handle, std::string_view line);
// What an editor's target label shows for a path: its last component (trailing
// separators ignored), trimmed, when that is valid UTF-8, not blank, not "." or "..";
// otherwise "未选择音频".
std::string vst_editor_target_label(const std::optional<std::string>& path);
// "TARGET\t" and the base64 of that label.
std::string vst_editor_target_line(const std::optional<std::string>& path);
void write_vst_editor_target(const VstEditorStdinHandle& stdin_handle, const std::optional<std::string>& path);

// The line texts the editors understand.
std::string vst_editor_meter_line(float level, std::string_view play_state);  // level clamped to 0…4
std::string vst_editor_render_line(float progress, std::string_view message);  // progress clamped to 0…1
inline constexpr std::string_view VST_EDITOR_CLOSE_LINE = "CLOSE";
inline constexpr std::string_view VST_EDITOR_RAISE_LINE = "RAISE";
inline constexpr std::string_view VST_EDITOR_PREVIEW_ON_LINE = "PREVIEW\t1";
inline constexpr std::string_view VST_EDITOR_PREVIEW_OFF_LINE = "PREVIEW\t0";
inline constexpr std::string_view VST_EDITOR_METER_STOPPED_LINE = "METER\t0\tstopped";

struct VstEditorBridgeSession {
  std::string plugin_id;
  std::optional<std::string> slot_id;
  VstEditorStdinHandle stdin_handle;
};

// The one editor preview that may run: the plug-in whose editors own it, the number of the
// request that made it and, once its playback started and attached, that play request id.
struct ActiveVstPreview {
  std::string plugin_id;
  std::uint64_t token = 0;
  std::optional<std::uint64_t> request_id;
};

class VstEditorBridgeState {
 public:
  VstEditorBridgeState() = default;
  VstEditorBridgeState(const VstEditorBridgeState&) = delete;
  VstEditorBridgeState& operator=(const VstEditorBridgeState&) = delete;

  // Records the session, then (no lock held) writes its first line, the TARGET line.
  void register_session(const std::string& session_id, const std::string& plugin_id,
                        const std::optional<std::string>& slot_id, VstEditorStdinHandle stdin_handle,
                        const std::optional<std::string>& target_path);
  // Removes the session; true when its plug-in owned the preview and no other session of
  // that plug-in remains (the preview is then ended here, and the caller stops the playback).
  bool unregister_session(const std::string& session_id);
  std::size_t session_count() const;
  // The sessions' reader threads (editor_sessions.h): counted from before a reader starts
  // until it has let go of everything it held, the program's parts included.
  void reader_started();
  void reader_ended();
  // Whether every reader ended within `limit`: a program that closes asks its editors to
  // close (their last state reaches the rack on the way) and waits for them here.
  bool wait_for_readers(std::chrono::milliseconds limit);

  void send_to_plugin(std::string_view plugin_id, std::string_view line);
  void close_all_editors();
  // The open editor of the rack slot comes to the front; whether the slot has one.
  bool raise_slot_editor(std::string_view slot_id);
  void broadcast_target_path(const std::optional<std::string>& path);

  // A new preview request's number: 1 for the first.
  std::uint64_t next_preview_token();
  // Puts the request's preview in place of any other and answers the one it replaced.
  std::optional<ActiveVstPreview> begin_preview(const std::string& plugin_id, std::uint64_t token);
  std::optional<ActiveVstPreview> preview() const;
  // Ends the plug-in's preview, if it owns it: then "PREVIEW\t0" and "METER\t0\tstopped" go to it.
  void end_preview(std::string_view plugin_id);
  // Only the request whose token is still the preview's attaches its playback.
  bool attach_preview_request(std::string_view plugin_id, std::uint64_t token, std::uint64_t request_id);
  std::optional<std::uint64_t> active_preview_request_id() const;
  // A position report of a playback (its state word and peak since the last report);
  // only the attached preview's reports reach its editors, and "stopped" ends it.
  void update_preview_meter(std::uint64_t request_id, std::string_view play_state, float level);
  void send_render_progress(std::string_view plugin_id, std::string_view message, float progress);

 private:
  std::vector<VstEditorStdinHandle> inputs_where(std::string_view plugin_id, bool all) const;

  mutable std::mutex sessions_mutex_;
  std::map<std::string, VstEditorBridgeSession> sessions_;
  std::mutex readers_mutex_;
  std::condition_variable readers_ended_;
  std::size_t readers_ = 0;
  mutable std::mutex preview_mutex_;
  std::optional<ActiveVstPreview> preview_;
  std::atomic<std::uint64_t> next_preview_token_{0};
};

// Asks every open editor to close (the rack panel hidden, the rack window's close action).
void dsp_rack_close_editors(VstEditorBridgeState& bridge);

// The payload of "quillmar-vst-editor-event": nine keys, always all present, in this order.
struct VstEditorStatusPayload {
  std::string action;
  std::string status;
  std::string plugin_id;
  std::string plugin_name;
  std::optional<std::string> slot_id;
  std::optional<std::string> target_path;
  std::optional<std::string> output_path;
  std::optional<bool> temporary;
  std::optional<std::string> error;
};
void to_json(nlohmann::json& out, const VstEditorStatusPayload& payload);

}  // namespace quillmar::dsp_rack_commands

namespace quillmar {
using dsp_rack_commands::VstEditorBridgeState;
using dsp_rack_commands::VstEditorStatusPayload;
using dsp_rack_commands::VstEditorTargetState;
}  // namespace quillmar
