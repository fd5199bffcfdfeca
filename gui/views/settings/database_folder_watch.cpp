// The database page's folder-watch rows: the change banner, the switch, "立即同步" and
// "管理监听目录…", the summary with the drives away, the sync's progress and the status line.
#include <fmt/format.h>

#include <algorithm>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/folder_watch_widgets.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
using Kind = sw::FolderWatchCommandKind;

constexpr Color32 kPendingBannerColour{0xD9, 0x3F, 0x4F, 0xFF};
constexpr Color32 kOfflineDriveColour{0xC0, 0x43, 0x2E, 0xFF};

// A dot in a 12 × 12 area and a 13-point line beside it, both in one colour.
void folder_watch_change_banner(const SettingsKit& kit, const sw::FolderWatchPageData& fw) {
  // Nothing pending means no banner and no gap, even if a sync is still running.
  if (fw.pending_count == 0) return;
  // During a sync the banner takes the palette colour that also fills the progress bar.
  const Color32 colour = fw.syncing ? kit.palette[3] : kPendingBannerColour;
  const std::string text = fw.syncing ? i18n::translate("正在处理文件夹变化…")
                                      : i18n::tf("检测到 {} 项文件夹变化，尚未同步。",
                                                 {std::to_string(fw.pending_count)});
  ImGui::BeginGroup();
  // Kept because `Dummy` moves the cursor. Drawing on the draw list takes no layout space, so the
  // `Dummy` below reserves the dot's area.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = std::max(ImGui::GetTextLineHeight(), 12.0f);
  // 6 is the middle of the 12-wide area; a radius of 4.5 leaves 1.5 free on either side.
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 6, at.y + line * 0.5f), 4.5f, widgets::to_imgui(colour), 16);
  ImGui::Dummy(ImVec2(12, line));
  ImGui::SameLine(0, 6);
  coloured_text(kit, text, colour, 13);
  ImGui::EndGroup();
  ImGui::Dummy(ImVec2(0, 6));
}

// One line per drive away, each after a dot in the warning colour, then what to do.
void offline_drive_rows(const SettingsKit& kit, const sw::FolderWatchStatusRow& status) {
  // Returns before the spacer, so the summary above gets no empty gap when no drive is away.
  if (status.offline_drives.empty()) return;
  ImGui::Dummy(ImVec2(0, 4));
  const float line = std::max(ImGui::GetTextLineHeight(), 12.0f);
  for (const auto& drive : status.offline_drives) {
    ImGui::BeginGroup();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 6, at.y + line * 0.5f), 4.0f,
                                                widgets::to_imgui(kOfflineDriveColour), 16);
    ImGui::Dummy(ImVec2(12, line));
    ImGui::SameLine(0, 6);
    // Passes on the width left beside the dot, at least 1, so that a very narrow page does not
    // yield zero or a negative width.
    coloured_text(kit, sw::offline_drive_line(drive), kOfflineDriveColour, 13,
                  std::max(ImGui::GetContentRegionAvail().x, 1.0f));
    ImGui::EndGroup();
  }
  // Under the lines' text, not their dots.
  ImGui::Indent(18);
  muted_label(kit, i18n::translate(sw::OFFLINE_DRIVE_HINT));
  ImGui::Unindent(18);
}

void folder_watch_switch_row(const SettingsKit& kit, const sw::FolderWatchPageData& fw, SettingsRequests& requests) {
  // The checkbox flips this copy; the switch itself goes on showing `switch_on` until the model
  // changes it.
  bool on = fw.switch_on;
  // A running action keeps its answer: the switch waits for it.
  ImGui::BeginDisabled(fw.action_busy);
  const Response r = checkbox(kit, on, i18n::translate("开启文件夹监听"));
  ImGui::EndDisabled();
  hover_text(r, i18n::translate("应用运行时监听已导入文件夹的变化，检测后等待手动同步。"));
  // Sent only when the copy differs, and it carries the wanted state instead of a toggle, so
  // applying it twice gives the same result.
  if (on != fw.switch_on) requests.push(sw::FolderWatchCommand{Kind::SetWatching, {}, on});
  ImGui::Dummy(ImVec2(0, 6));
}

void folder_watch_button_line(const SettingsKit& kit, const sw::FolderWatchPageData& fw, SettingsRequests& requests) {
  button_row([&] {
    // Syncing needs a pending change and an idle page; the button for the directories below stays
    // usable in either case.
    ImGui::BeginDisabled(fw.page_busy || fw.pending_count == 0);
    if (button(kit, "db-sync-now", i18n::translate("立即同步"), false).clicked) {
      requests.push(sw::FolderWatchCommand{Kind::SyncNow});
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (button(kit, "db-watch-dirs", i18n::translate("管理监听目录…"), false).clicked) {
      requests.push(sw::FolderWatchCommand{Kind::OpenDialog});
    }
  });
  ImGui::Dummy(ImVec2(0, 6));
}

void folder_watch_sync_progress_rows(const SettingsKit& kit, const sw::FolderWatchSyncProgress& p) {
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, widgets::to_imgui(kit.palette[3]));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, widgets::to_imgui(kit.palette[10]));
  // Uses the available width up to 456. The empty overlay text suppresses the percentage that
  // ImGui prints on the bar by default.
  ImGui::ProgressBar(p.fraction, ImVec2(std::min(ImGui::GetContentRegionAvail().x, 456.0f), 14), "");
  ImGui::PopStyleColor(2);
  // The rate is formatted beforehand because `tf` is given strings: 12.34 appears as 12.3.
  muted_label(kit, i18n::tf("正在同步：已处理 {} / {}，{} 项/秒",
                            {std::to_string(p.processed), std::to_string(p.total), fmt::format("{:.1f}", p.rate)}));
}

}  // namespace

// Separate from the rows below because the page puts the banner at its top, with the current
// library between the two.
void draw_database_folder_watch_banner(const SettingsKit& kit, const SettingsView& view) {
  folder_watch_change_banner(kit, view.folder_watch_page);
}

void draw_database_folder_watch_rows(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const sw::FolderWatchPageData& fw = view.folder_watch_page;
  folder_watch_switch_row(kit, fw, requests);
  folder_watch_button_line(kit, fw, requests);
  muted_label(kit, i18n::translate("立即同步只处理已检测到的变化，不会重新扫描整个文件夹。"));
  // The status is optional: without it both the summary and the list of drives are left out.
  if (fw.status) {
    muted_label(kit, sw::folder_watch_summary(*fw.status));
    offline_drive_rows(kit, *fw.status);
  }
  // Both tests are needed: progress left over from a finished sync is not shown, nor is a sync
  // that has not reported yet.
  if (fw.syncing && fw.sync_progress) folder_watch_sync_progress_rows(kit, *fw.sync_progress);
  // Independent of the progress, so both can be on the page at once.
  if (fw.message) muted_label(kit, *fw.message);
}

}  // namespace quillmar::views::settings
