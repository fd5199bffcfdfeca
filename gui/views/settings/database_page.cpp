#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"

namespace quillmar::views::settings {

void draw_database_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  heading(kit, i18n::translate("数据库"), i18n::translate("管理数据库使用的数据库记录与文件夹监听同步。"));
  draw_database_folder_watch_rows(kit, view, requests);
  ImGui::Dummy(ImVec2(0, 12));
  section(kit, i18n::translate("封面"),
          i18n::translate("为素材加载封面。加载封面只补还没有封面的素材；如果文件本身没有内嵌封面或文件夹封面，加载后缺封面数量不会减少。重新加载封面会重新扫描全部素材的封面。"));
  draw_database_artwork_rows(kit, view, requests);
}

}  // namespace quillmar::views::settings
