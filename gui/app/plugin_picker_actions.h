#pragma once
// The window's side of the plug-in picker and the plug-in scan: loading the catalogue list,
// starting a scan and taking its one answer (shared by the picker and the settings window's
// VST page), the picker's frame step and what its choice does, and the queued opening of a
// plug-in's editor window that the frame's update step starts.
#include <optional>
#include <string>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/views/plugin/plugin_picker_view.h"

namespace quillmar::app {

// Reloads the picker's list (the catalogue's "ok" rows) with their stored descriptions.
void refresh_plugins(QuillmarApp& app);

// Starts a scan of the folders (none: the default folders) unless there is no backend or
// no plug-in host helper to scan with; an earlier receiver is dropped. False when no scan
// started: `plugin_host_missing_text` then says why, where the helper is missing.
bool start_plugin_scan(QuillmarApp& app, std::optional<std::vector<std::string>> folders);
// Looks for the plug-in host helper again: `PluginArea::helper_missing` says where it was
// looked for when it is not there, and is cleared once it is (nothing without a backend).
void check_plugin_host(QuillmarApp& app);
// The sentence of a missing helper in the interface language, naming where it was looked
// for; nothing while the helper is there.
std::optional<std::string> plugin_host_missing_text(const QuillmarApp& app);
// The scan's answer when it arrived this frame (the receiver is dropped then).
std::optional<plugin_picker::ScanAnswer> take_plugin_scan_answer(QuillmarApp& app);
// "扫描完成，发现 {} 个插件" or "扫描失败：{}".
std::string scan_answer_text(const plugin_picker::ScanAnswer& answer);

// What the picker's report asks, carried out after the popover is drawn.
void apply_picker_report(QuillmarApp& app, FrameContext& frame, const views::plugin::PickerReport& report);
// Window step: the picker while it is open.
void draw_plugin_picker_step(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
