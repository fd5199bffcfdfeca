#include <array>
#include <string_view>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"

namespace quillmar::views::settings {

namespace {

struct PlaceholderPage {
  SettingsTab tab;
  // Pages of features this build does not have yet say so; the others come with the rest
  // of the settings window.
  bool needs_feature;
  // Views of string literals, which live as long as the program.
  std::vector<std::string_view> holds;
};

// Built on the first call and then reused, so the pointer taken in draw_placeholder_page stays
// valid.
const std::vector<PlaceholderPage>& placeholder_pages() {
  static const std::vector<PlaceholderPage> pages{
      {SettingsTab::AiVoice, true, {"模型下载与位置", "CPU 性能模式", "引擎状态"}},
      {SettingsTab::AiTranslation, true, {"翻译模型", "语言对", "批量大小"}},
      {SettingsTab::SimilaritySearch, true, {"相似度模型", "索引状态"}},
  };
  return pages;
}

}  // namespace

void draw_placeholder_page(const SettingsKit& kit, SettingsTab tab) {
  const PlaceholderPage* page = nullptr;
  for (const PlaceholderPage& p : placeholder_pages()) {
    if (p.tab == tab) page = &p;
  }
  heading(kit, i18n::translate(settings_window::tab_label(tab)), std::nullopt);
  // A tab without an entry in the table still gets its heading, but nothing more.
  if (page == nullptr) return;
  muted_label(kit, i18n::translate(page->needs_feature ? "此页面依赖的功能尚未包含在当前版本中。"
                                                       : "此页面将在后续版本提供。"));
  section(kit, i18n::translate("此页面将包含"), std::nullopt);
  ImGui::BeginDisabled();
  for (std::string_view item : page->holds) {
    row(kit, i18n::translate(item), [&] { readonly_field_sized(kit, "—", ImVec2(240, 28)); });
  }
  ImGui::EndDisabled();
}

}  // namespace quillmar::views::settings
