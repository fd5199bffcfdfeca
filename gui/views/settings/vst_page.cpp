// The VST page: the folder the plug-in scan looks in (blank: the system's VST3 folders),
// the scan button (disabled while any scan runs), the page's status line, and a warning
// naming where the plug-in host helper was looked for while it is not found.
#include <algorithm>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
namespace sr = settings_window::settings_request;

void vst_folder_row(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const std::string& shown_text = view.vst_folder_text;
  row(kit, i18n::translate("插件文件夹"), [&] {
    button_row([&] {
      const ResolvedStyle field = kit.style(ComponentClass::SettingsField);
      const float height = field.box_size.y > 0 ? field.box_size.y : 32;
      const float width = std::min(field.box_size.x > 0 ? field.box_size.x : 320.0f,
                                   std::max(ImGui::GetContentRegionAvail().x - 200, 120.0f));
      hover_text(readonly_field_sized(kit, shown_text, ImVec2(width, height)), shown_text);
      ImGui::SameLine();
      const Response choose =
          sized_button(kit, "vst-plugin-directory-choose", i18n::translate("选择文件夹"), true, ImVec2(0, height));
      hover_text(choose, i18n::translate("选择要扫描的 VST3 插件文件夹。"));
      if (choose.clicked) requests.push(sr::ChooseFolder{sw::SettingsFolder::Vst});
      ImGui::SameLine();
      const Response reset = sized_button(kit, "vst-plugin-directory-default", i18n::translate("默认"), false, ImVec2(0, height));
      hover_text(reset, i18n::translate("留空时扫描系统默认 VST3 插件目录。"));
      if (reset.clicked) requests.push(sr::DefaultFolder{sw::SettingsFolder::Vst});
    });
  });
}

}  // namespace

void draw_vst_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  heading(kit, i18n::translate("VST设置"),
          i18n::translate("管理 VST3 插件扫描目录；扫描完成后可在详情面板最后一个标签页“效果器机架”中插入插件。"));
  if (view.vst_helper_missing) show_similarity_index_warning(kit, *view.vst_helper_missing);
  vst_folder_row(kit, view, requests);
  ImGui::BeginDisabled(view.vst_scan_running);
  const Response scan =
      button(kit, "vst-scan", i18n::translate(view.vst_scan_running ? "扫描中…" : "扫描 VST3 插件"), true);
  ImGui::EndDisabled();
  if (scan.clicked && !view.vst_scan_running) requests.push(sr::ScanVstPlugins{});
  if (view.vst_status) {
    ImGui::SameLine();
    hover_text(muted_label(kit, *view.vst_status), *view.vst_status);
  }
}

}  // namespace quillmar::views::settings
