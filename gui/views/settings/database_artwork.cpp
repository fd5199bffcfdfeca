// The database page's artwork rows: the missing count, load and reload, and the progress or
// result line.
#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;

// A running count hides an older result. Without a count the text says unknown, which differs from
// a count of 0, shown as "0 个".
std::string missing_artwork_field(const sw::ArtworkScanPageData& art) {
  if (art.counting) return i18n::translate("统计中…");
  if (art.missing_count) return i18n::tf("{} 个", {std::to_string(*art.missing_count)});
  return i18n::translate("未知");
}

}  // namespace

void draw_database_artwork_rows(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const sw::ArtworkScanPageData& art = view.artwork_page;
  // Once a scan is done, the same number is labelled as the files no cover could be extracted
  // from.
  row(kit, i18n::translate(art.scan_done ? "无封面可提取" : "缺封面素材"),
      [&] { readonly_field_sized(kit, missing_artwork_field(art), ImVec2(456, 32)); });
  ImGui::Dummy(ImVec2(0, 6));
  button_row([&] {
    // 12 missing covers enable loading before a scan and no longer after it, even if the count is
    // still 12.
    const bool can_load = !art.counting && art.missing_count && *art.missing_count > 0 && !art.scan_done;
    ImGui::BeginDisabled(art.extracting || !can_load);
    if (button(kit, "artwork-load", i18n::translate(art.extracting ? "加载中…" : "加载封面"), false).clicked) {
      requests.push(sw::ArtworkCommand{sw::ArtworkCommandKind::LoadMissing});
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Independent of the count and of `scan_done`, so a full reload remains possible when loading
    // is greyed out.
    ImGui::BeginDisabled(art.extracting || art.counting);
    if (button(kit, "artwork-reload", i18n::translate("重新加载封面"), false).clicked) {
      requests.push(sw::ArtworkCommand{sw::ArtworkCommandKind::ReloadAll});
    }
    ImGui::EndDisabled();
  });
  // Progress and message share one place. During extraction a message appears only until there is
  // progress to show.
  if (art.extracting && art.progress) {
    ImGui::Dummy(ImVec2(0, 6));
    muted_label(kit, sw::artwork_progress_line(art.progress->first, art.progress->second));
  } else if (art.message) {
    ImGui::Dummy(ImVec2(0, 6));
    muted_label(kit, *art.message);
  }
}

}  // namespace quillmar::views::settings
