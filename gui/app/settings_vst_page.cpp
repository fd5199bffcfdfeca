/*
 * Folder changes, scan starts and scan answers all write the same status line,
 * app.plugins.vst_status, so the latest event replaces the one before. A scan's answer arrives
 * through a later poll, not from the call that starts it.
 */
#include "gui/app/settings_vst_page.h"

#include <chrono>
#include <vector>

#include "core/base/text.h"
#include "gui/app/plugin_picker_actions.h"
#include "gui/app/session_flush.h"
#include "gui/i18n/i18n.h"
#include "gui/models/app_settings.h"

namespace quillmar::app {

void set_vst_plugin_directory(QuillmarApp& app, const std::optional<std::string>& folder) {
  app.settings.settings.vst_plugin_directory = folder.value_or(std::string());
  app.plugins.vst_status =
      i18n::translate(folder ? "已设置 VST3 插件文件夹" : "VST3 插件文件夹已恢复为系统默认目录");
  mark_ui_key_dirty(app, sidebar_tree::APP_SETTINGS_KEY);
}

void start_vst_page_scan(QuillmarApp& app) {
  const std::string folder = text::trimmed(app.settings.settings.vst_plugin_directory);
  std::optional<std::vector<std::string>> folders;
  // A setting of blanks trims to empty and leaves the list unset, which is what asks for the
  // default folders; a list holding an empty path would be a different request.
  if (!folder.empty()) folders = std::vector<std::string>{folder};
  if (start_plugin_scan(app, std::move(folders))) {
    app.plugins.vst_status = i18n::translate("正在扫描 VST3 插件…");
  } else if (auto missing = plugin_host_missing_text(app)) {
    app.plugins.vst_status = std::move(*missing);
  }
}

void poll_vst_page(QuillmarApp& app, FrameContext& frame) {
  if (auto answer = take_plugin_scan_answer(app)) app.plugins.vst_status = scan_answer_text(*answer);
  if (app.plugins.scan_task) frame.repaint.request_repaint_after(std::chrono::milliseconds(100));
}

std::string vst_folder_text(const QuillmarApp& app) {
  const std::string& folder = app.settings.settings.vst_plugin_directory;
  // Trimming decides blankness alone; a real folder is shown exactly as stored.
  return text::trim_unicode_white_space(folder).empty() ? i18n::translate("系统默认 VST3 目录") : folder;
}

}  // namespace quillmar::app
