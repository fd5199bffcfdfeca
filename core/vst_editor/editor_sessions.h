#pragma once
// Opening a plug-in's own editor: the "edit" helper started for a catalogued plug-in (a
// rack slot's bare editor, or a file editor with its Preview and Render bar), registered in
// the editor bridge, and one reader thread per session that hands every line the helper
// writes to the event handling (editor_events.h), then ends the session: it waits up to
// 5 s for the helper, kills and reaps it when it lingers, unregisters it and reports
// "close". That end never runs on the caller's (the window's) thread.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/dsp_rack/vst_editor_bridge.h"
#include "core/runtime/app_runtime.h"

namespace quillmar {
class GlobalDb;
}

namespace quillmar::dsp_rack_commands {

inline constexpr std::string_view VST_EDITOR_PARENT_PID_ENV = "QUILLMAR_PARENT_PID";
inline constexpr std::string_view VST_EDITOR_LAYOUT_ENV = "QUILLMAR_DSP_RACK";
// The interface language, so the helper's bar speaks it (absent: its Chinese texts).
inline constexpr std::string_view VST_EDITOR_LANGUAGE_ENV = "QUILLMAR_UI_LANGUAGE";
inline constexpr std::string_view VST_EDITOR_SIDECAR_UNAVAILABLE = "VST3 plugin host sidecar is not available";
inline constexpr std::string_view VST_EDITOR_NO_COMMAND_CHANNEL = "无法打开 VST 编辑器命令通道";
inline constexpr std::string_view VST_EDITOR_NO_EVENT_CHANNEL = "无法读取 VST 编辑器事件";
// How long a session's helper may take to exit once its output has ended.
inline constexpr std::chrono::seconds VST_EDITOR_EXIT_WAIT{5};
// The reader's buffer.
inline constexpr std::size_t VST_EDITOR_READ_BUFFER = 8192;

// What one session knows of itself; every thread working for it takes a copy.
struct VstEditorSessionContext {
  std::string plugin_id;
  std::string plugin_path;
  std::string plugin_name;
  std::optional<std::string> class_id;  // as the catalogue stores it
  std::optional<std::string> target_asset_ref;
  std::optional<std::string> slot_id;  // none: a file editor
};

// Opens an editor for the catalogued plug-in. A slot id makes it that rack slot's editor
// (every open editor is asked to close first, and the slot's stored state and edits are
// restored); without one it is a file editor acting on the editor target. Both target
// texts set the target, neither keeps the current one, one alone is refused. Runs on the
// caller's thread up to the helper's start; the window's opening is reported later, by
// the "open" status event. The helper is found through the rack manager's locator.
Result<void> plugin_open_editor_resolved(std::string_view plugin_id, const std::optional<std::string>& asset_ref,
                                         const std::optional<std::string>& target_path,
                                         const std::optional<std::string>& slot_id, const app_runtime::AppHandle& app,
                                         GlobalDb& catalogue, VstEditorTargetState& target_state);

// Sets (both texts) or clears (neither) the editor target and shows its file name, or
// "未选择音频", in every open editor.
Result<void> plugin_set_audio_suite_target_paths(const std::optional<std::string>& asset_ref,
                                                 const std::optional<std::string>& target_path,
                                                 VstEditorTargetState& target_state, VstEditorBridgeState& bridge);

}  // namespace quillmar::dsp_rack_commands
