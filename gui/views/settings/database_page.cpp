/*
 * Builds the database page from top to bottom: change banner, current library, folder-watch rows,
 * waveform cache, artwork and the sync with a data disk. No work is done here; buttons push
 * requests, and the outcome comes back through the view as flags, counts and messages. The busy
 * flags grey out buttons and swap their labels, which keeps conflicting actions from being
 * requested while one runs. The artwork and folder-watch rows are drawn by functions shared
 * through the settings pages header and push to the same queue.
 */
#include <algorithm>
#include <cstdint>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/models/context_menu.h"
#include "gui/views/settings/settings_pages.h"

namespace quillmar::views::settings {

namespace {

namespace sr = settings_window::settings_request;
using settings_window::DatabasePageData;

// A style without a height falls back to 32, so the field does not collapse.
float db_page_field_height(const SettingsKit& kit) {
  const float h = kit.style(ComponentClass::SettingsField).box_size.y;
  return h > 0 ? h : 32.0f;
}

// A button that shows but does not act while `enabled` is false.
bool db_page_button(const SettingsKit& kit, std::string_view id, std::string_view text, bool primary, bool enabled,
                     ImVec2 size = ImVec2(0, 0)) {
  ImGui::BeginDisabled(!enabled);
  const Response r = sized_button(kit, id, text, primary, size);
  ImGui::EndDisabled();
  // `enabled` is checked again, so a disabled button never counts as pressed, whatever the widget
  // reports.
  return enabled && r.clicked;
}

void db_page_current_library_rows(const SettingsKit& kit, const DatabasePageData& page) {
  section(kit, i18n::translate("当前数据库"), std::nullopt);
  row(kit, i18n::translate("最近数据库"), [&] {
    const Response shown = readonly_field_sized(kit, page.database_name, ImVec2(456, db_page_field_height(kit)));
    // With no name to show, the tooltip explains the field instead of being empty.
    hover_text(shown, page.database_name.empty()
                          ? i18n::translate("显示最近使用的数据库路径，便于确认当前素材库位置。")
                          : page.database_name);
  });
  ImGui::Dummy(ImVec2(0, 8));
}

// Measuring hides an older size, and a size never measured reads as unknown. Otherwise size and
// entry count are joined, so 42 entries end in "（42 条）".
std::string cache_size_field_text(const DatabasePageData& page) {
  if (page.measuring_cache) return i18n::translate("统计中…");
  if (!page.cache_size) return i18n::translate("未知");
  return i18n::tf("{}（{} 条）", {context_menu::format_database_size(page.cache_size->bytes),
                                std::to_string(page.cache_size->entries)});
}

void prune_age_buttons(const SettingsKit& kit, const DatabasePageData& page, SettingsRequests& requests) {
  // Centred on the row's 32-point label cell.
  constexpr float kAgeButtonHeight = 28;
  // (32 - 28) / 2 moves the buttons down by 2.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - kAgeButtonHeight) * 0.5f);
  // Only the horizontal gap is set; the vertical one is taken over from the current style. The pop
  // has to wait until the buttons are laid out.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
  button_row([&] {
    bool first = true;
    for (const std::uint32_t days : settings_window::kWavePruneDayChoices) {
      // `SameLine` goes between buttons only; before the first it would pull the row up onto the
      // previous item's line.
      if (!first) ImGui::SameLine();
      first = false;
      // The day count makes each id unique, so a choice of 30 becomes "wave-prune-days30".
      const std::string id = "wave-prune-days" + std::to_string(days);
      // The chosen age is drawn as the primary button; if `prune_days` matches none of the
      // choices, none stands out.
      if (sized_button(kit, id, i18n::tf("{} 天", {std::to_string(days)}), days == page.prune_days,
                       ImVec2(0, kAgeButtonHeight))
              .clicked) {
        requests.push(sr::SetWavePruneDays{days});
      }
    }
  });
  ImGui::PopStyleVar();
}

void waveform_cache_rows(const SettingsKit& kit, const DatabasePageData& page, SettingsRequests& requests) {
  ImGui::Dummy(ImVec2(0, 12));
  section(kit, i18n::translate("波形缓存"),
          i18n::translate("波形峰值缓存在数据库中，加快重复播放。可按需清理释放空间，清理后再次播放会重新生成。"));
  row(kit, i18n::translate("占用空间"),
      [&] { readonly_field_sized(kit, cache_size_field_text(page), ImVec2(456, db_page_field_height(kit))); });
  ImGui::Dummy(ImVec2(0, 8));
  row(kit, i18n::translate("不常用界定"), [&] { prune_age_buttons(kit, page, requests); });
  ImGui::Dummy(ImVec2(0, 6));
  // Pruning and clearing both wait for a running measurement as well as for a running prune.
  const bool idle = !page.pruning_cache && !page.measuring_cache;
  button_row([&] {
    const std::string prune = page.pruning_cache ? i18n::translate("清理中…")
                                                 : i18n::tf("清理 {} 天前的波形", {std::to_string(page.prune_days)});
    // The request is pushed without the day count, although the label names it; the age travels
    // separately in `SetWavePruneDays`.
    if (db_page_button(kit, "wave-prune", prune, false, idle)) requests.push(sr::PruneWaveformCache{});
    ImGui::SameLine();
    if (db_page_button(kit, "wave-clear-all", i18n::translate("全部清空"), false, idle)) {
      requests.push(sr::ClearWaveformCache{});
    }
  });
  if (page.cache_message) {
    ImGui::Dummy(ImVec2(0, 6));
    muted_label(kit, *page.cache_message);
  }
}

void db_page_sync_folder_row(const SettingsKit& kit, const DatabasePageData& page, SettingsRequests& requests) {
  row(kit, i18n::translate("同步文件夹"), [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
    button_row([&] {
      // The placeholder also becomes the hover text, as both use this string.
      const std::string folder = page.sync_folder.empty() ? i18n::translate("未设置") : page.sync_folder;
      hover_text(readonly_field_sized(kit, folder, ImVec2(320, 32)), folder);
      ImGui::SameLine();
      const std::string label = page.choosing_folder ? i18n::translate("选择中…") : i18n::translate("选择文件夹…");
      // Locked during a sync too, so the folder cannot be changed from here while it is in use,
      // and a second chooser is not requested.
      if (db_page_button(kit, "db-choose", label, false, !page.choosing_folder && !page.syncing, ImVec2(128, 32))) {
        requests.push(sr::ChooseSyncFolder{});
      }
    });
    ImGui::PopStyleVar();
  });
  ImGui::Dummy(ImVec2(0, 8));
}

void data_disk_sync_rows(const SettingsKit& kit, const DatabasePageData& page, bool scroll_here,
                         SettingsRequests& requests) {
  ImGui::Dummy(ImVec2(0, 12));
  // Called ahead of the section so that its heading is in view after the jump, not just the rows
  // beneath it.
  if (scroll_here) ImGui::SetScrollHereY(0.0f);
  section(kit, i18n::translate("同步到资料盘"),
          i18n::translate("把数据库存放路径搬到资料盘上，外出时带着盘就能用；回到工作站上盘会同步回本机。"));
  db_page_sync_folder_row(kit, page, requests);
  // An empty time counts as never synced, and the first test keeps an unset optional from being
  // read.
  const bool synced_before = page.last_synced_at && !page.last_synced_at->empty();
  muted_label(kit, synced_before ? i18n::tf("上次同步：{}", {*page.last_synced_at})
                                 : i18n::translate("请选择存放数据库素材的路径。"));
  ImGui::Dummy(ImVec2(0, 6));
  button_row([&] {
    constexpr const char* kDirectionLabels[] = {"从盘同步（盘→电脑）", "同步到盘（电脑→盘）"};
    // The index picks the label and is also what the request carries: 0 is disk to computer, 1
    // computer to disk. Reordering the labels alone would make each button run the opposite
    // direction.
    for (std::uint8_t direction = 0; direction < 2; ++direction) {
      if (direction > 0) ImGui::SameLine();
      const std::string label = i18n::translate(page.syncing ? "同步中…" : kDirectionLabels[direction]);
      // The id comes from the direction, not the label, so the two buttons remain distinct while
      // both read "同步中…".
      const std::string id = "db-sync" + std::to_string(direction);
      if (db_page_button(kit, id, label, false, !page.syncing && !page.choosing_folder)) {
        requests.push(sr::SyncDatabase{direction});
      }
    }
  });
  // Appears only while the model offers it. It is the one primary button of this section, and it
  // waits for a running sync but not for the folder chooser.
  if (page.force_sync_offered) {
    ImGui::Dummy(ImVec2(0, 6));
    if (db_page_button(kit, "db-force-sync", i18n::translate("确认强制同步"), true, !page.syncing)) {
      requests.push(sr::ForceSyncDatabase{});
    }
  }
  if (page.sync_message) {
    ImGui::Dummy(ImVec2(0, 6));
    muted_label(kit, *page.sync_message);
  }
}

}  // namespace

// The call order is the order on the page. The scroll flag is handed only to the disk sync
// section, which is the page's last and the one a jump leads to.
void draw_database_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const DatabasePageData& page = view.database_page;
  heading(kit, i18n::translate("数据库"), i18n::translate("管理数据库使用的数据库记录与文件夹监听同步。"));
  draw_database_folder_watch_banner(kit, view);
  db_page_current_library_rows(kit, page);
  draw_database_folder_watch_rows(kit, view, requests);
  waveform_cache_rows(kit, page, requests);
  ImGui::Dummy(ImVec2(0, 12));
  section(kit, i18n::translate("封面"),
          i18n::translate("为素材加载封面。加载封面只补还没有封面的素材；如果文件本身没有内嵌封面或文件夹封面，加载后缺封面数量不会减少。重新加载封面会重新扫描全部素材的封面。"));
  draw_database_artwork_rows(kit, view, requests);
  data_disk_sync_rows(kit, page, view.scroll_to_section, requests);
}

}  // namespace quillmar::views::settings
