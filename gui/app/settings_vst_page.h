#pragma once
// The settings window's VST page: the scan folder setting, the scan it starts (the one the
// plug-in picker shares) and the answer it takes while it is shown.
#include <optional>
#include <string>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

// A chosen folder (none: back to the system's default folders), persisted with the settings.
void set_vst_plugin_directory(QuillmarApp& app, const std::optional<std::string>& folder);
// Scans the set folder, or the default folders for a blank setting.
void start_vst_page_scan(QuillmarApp& app);
// While the page is shown: the scan's answer becomes its status line; a running scan keeps
// the page polling.
void poll_vst_page(QuillmarApp& app, FrameContext& frame);
// The folder row's text: the setting, or "系统默认 VST3 目录" when it is blank.
std::string vst_folder_text(const QuillmarApp& app);

}  // namespace quillmar::app
