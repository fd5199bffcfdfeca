#pragma once
// What the main program does with each line an editor session's helper writes: the rack
// slot of a slot editor kept in step with the reported state and edits, the editor
// preview (the target file from its start through this one plug-in, on the preview
// playback), the editor render (the target offline through the plug-in into a temporary
// WAV), and the status events "quillmar-vst-editor-event" for the window.
//
// Lines are handled on the session's reader thread, in order; the preview start and the
// render each run on a thread of their own, so the reader keeps reading meanwhile.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/dsp_rack/vst_editor_bridge.h"
#include "core/runtime/app_runtime.h"
#include "core/vst_editor/editor_sessions.h"

namespace quillmar::audio_mod_commands {
struct AudioSuiteRenderResult;
}

namespace quillmar::dsp_rack_commands {

inline constexpr std::string_view VST_EDITOR_NEEDS_TARGET = "请先在素材列表中选择一个音频文件";
inline constexpr std::string_view VST_EDITOR_FAILED_TO_OPEN = "VST editor failed to open";
// Editor previews number their playbacks from here, apart from the window's own previews
// (which count from 1), so a position report is never taken for the wrong playback.
inline constexpr std::uint64_t VST_EDITOR_PLAY_REQUEST_ID_BASE = std::uint64_t{1} << 62;

void handle_vst_editor_line(const app_runtime::AppHandle& app, const VstEditorSessionContext& context,
                            std::string_view line);

void emit_vst_editor_status(const app_runtime::AppHandle& app, const VstEditorSessionContext& context,
                            std::string_view action, std::string_view status,
                            const audio_mod_commands::AudioSuiteRenderResult* render,
                            const std::optional<std::string>& error);

// The next editor preview's play request id: strictly increasing, never repeated.
std::uint64_t next_vst_editor_play_request_id();

// Starts the target through the one plug-in (with the event's state and edits) on the
// preview playback and answers its play request id; `generation` is the play generation
// the request reserved (none: the next one now).
struct VstEditorPreviewPlugin {
  std::string plugin_path;
  std::string display_name;
  std::optional<std::string> class_id;
  std::optional<std::string> state_base64;
  std::optional<std::string> parameter_edits_base64;
};
Result<std::uint64_t> play_audio_suite_realtime_preview(const std::string& target_path,
                                                        const VstEditorPreviewPlugin& plugin,
                                                        const app_runtime::AppHandle& app,
                                                        std::optional<std::uint64_t> generation = std::nullopt);

// The work a render thread does for one "render" event.
struct VstEditorRenderRequest {
  VstEditorSessionContext context;
  VstEditorTarget target;
  std::string action;
  std::optional<std::string> state_base64;
  std::optional<std::string> parameter_edits_base64;
  app_runtime::AppHandle app;
};
void spawn_vst_editor_render_action(VstEditorRenderRequest request);

}  // namespace quillmar::dsp_rack_commands
