// The folder-watch dialog over the settings window: the summary, the four actions, the
// status line, one card per watched folder (its switch, path and state, rescan and removal
// with a confirmation), the empty text and "关闭". While an action or a clean-up runs every
// control that would start another waits for it.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/folder_watch_widgets.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
using Kind = sw::FolderWatchCommandKind;

constexpr Color32 kFolderErrorColour{0xB9, 0x3A, 0x36, 0xFF};
constexpr float kFolderPathWidth = 360;

// An empty path stands for no particular folder: Rescan without one comes from the button for all
// folders, with one from a folder's card.
void push_fw(SettingsRequests& requests, Kind kind, std::string path = {}, bool on = false) {
  requests.push(sw::FolderWatchCommand{kind, std::move(path), on});
}

// The backdrop over the settings window (the whole display when it is not there).
void folder_watch_backdrop() {
  // The main viewport is the starting value and stays in force when the lookup below finds no
  // window.
  ImVec2 pos = ImGui::GetMainViewport()->Pos;
  ImVec2 size = ImGui::GetMainViewport()->Size;
  // ImGui builds a window's id from the part after "###", so the lookup works whatever translated
  // title stands before it.
  if (ImGuiWindow* window = ImGui::FindWindowByName("###quillmar-settings-window")) {
    pos = window->Pos;
    size = window->Size;
  }
  dim_backdrop("##folder-watch-backdrop", pos, size, false);
}

// Returns whether the content should be drawn; the caller must call ImGui::End in either case, as
// ImGui requires after Begin.
bool folder_watch_dialog_begin(const SettingsKit& kit) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 centre{viewport->WorkPos.x + viewport->WorkSize.x * 0.5f, viewport->WorkPos.y + viewport->WorkSize.y * 0.5f};
  // Place and size are set only when the dialog appears, so the user can move and resize it
  // afterwards. The pivot of 0.5 puts the window's middle, not its corner, on the centre.
  ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(820, 520), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(640, 420), ImVec2(FLT_MAX, FLT_MAX));
  // Asked for in every frame, which keeps the dialog in front of the settings window even after a
  // click there.
  ImGui::SetNextWindowFocus();
  const int colours = push_settings_dialog_colours(kit);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18, 18));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  // The fixed part after "###" keeps the window's identity when the language, and with it the
  // visible title, changes.
  const std::string title = i18n::translate("管理监听目录") + "###folder-watch-dialog";
  const bool shown =
      ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  // Begin has already used rounding, padding, border and colours, so they are taken off here and
  // do not reach the controls inside. The three pops match the three pushes, and the colour count
  // comes from the helper that pushed them.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(colours);
  return shown;
}

// Adding and cleaning up wait only for a running action. Pausing and rescanning also need the
// watch switched on, and pausing needs a loaded status because its label depends on it.
void folder_watch_actions(const SettingsKit& kit, const sw::FolderWatchPageData& fw, SettingsRequests& requests) {
  const bool busy = fw.action_busy;
  const bool loaded = fw.status.has_value();
  const std::string why_off = i18n::translate("请先开启文件夹监听");
  ImGui::BeginDisabled(busy);
  if (button(kit, "folder-watch-add", i18n::translate("添加监听目录…"), false).clicked) push_fw(requests, Kind::AddFolder);
  ImGui::EndDisabled();
  ImGui::SameLine();
  // Without a status this is false, so the button reads as "pause" and is disabled. The same value
  // goes out with the command: true asks to resume, false to pause.
  const bool resume = loaded && fw.status->paused;
  ImGui::BeginDisabled(!loaded || busy || !fw.switch_on);
  if (button(kit, "folder-watch-pause", i18n::translate(resume ? "恢复监听" : "暂停监听"), false).clicked) {
    push_fw(requests, Kind::PauseOrResume, {}, resume);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(busy || !fw.switch_on);
  if (button(kit, "folder-watch-rescan-all", i18n::translate("全部重新扫描"), false).clicked) {
    push_fw(requests, Kind::Rescan);
  }
  ImGui::EndDisabled();
  // Refers to the item submitted last, the rescan button, so it has to stay directly behind it.
  if (!fw.switch_on) disabled_reason(why_off);
  ImGui::SameLine();
  ImGui::BeginDisabled(busy);
  if (button(kit, "folder-watch-cleanup", i18n::translate("清理失效目录"), false).clicked) push_fw(requests, Kind::Cleanup);
  ImGui::EndDisabled();
}

// The path in 360 × 20 in the title colour with the whole path on hover, then the state
// and the times as muted labels on one line.
void folder_path_column(const SettingsKit& kit, const sw::WatchedFolderRow& folder) {
  ImGui::BeginGroup();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // A fixed box takes part in the layout in place of the text, so a long path does not push the
  // buttons away. The path itself is painted over it.
  ImGui::Dummy(ImVec2(kFolderPathWidth, 20));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", folder.path.c_str());
  // When no font is found for this weight and size, the current ImGui font is used at its own
  // size.
  const fonts::ScaledFont font = widgets::font_for(style::FontWeight::Regular, std::max(13 + kit.font_offset, 1.0f));
  ImFont* face = font.font ? font.font : ImGui::GetFont();
  const float px = font.font ? font.size : ImGui::GetFontSize();
  // Cuts a long path at the box's edge. Text of 13 pixels starts 3.5 below the top, (20 - 13) / 2,
  // which centres it in the height of 20.
  const ImVec4 clip{at.x, at.y, at.x + kFolderPathWidth, at.y + 20};
  ImGui::GetWindowDrawList()->AddText(face, px, ImVec2(at.x, at.y + (20 - px) * 0.5f), widgets::to_imgui(kit.palette[4]),
                                      folder.path.c_str(), nullptr, 0, &clip);
  muted_label(kit, i18n::translate(sw::folder_state_word(folder)));
  if (folder.last_event_at) {
    ImGui::SameLine(0, 14);
    muted_label(kit, i18n::tf("上次变化：{}", {*folder.last_event_at}));
  }
  if (folder.last_scan_at) {
    ImGui::SameLine(0, 14);
    muted_label(kit, i18n::tf("上次扫描：{}", {*folder.last_scan_at}));
  }
  ImGui::EndGroup();
}

// An estimate made before the button exists: text of 60 pixels with a padding of 4 gives 60 + 8 +
// 8 = 76. If the look of `button` changes, this sum has to follow.
float folder_button_width(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + ImGui::GetStyle().FramePadding.x * 2 + 8;
}

// From the right edge: the removal buttons, then the rescan button to their left.
void folder_buttons(const SettingsKit& kit, const sw::FolderWatchPageData& fw, const sw::WatchedFolderRow& folder,
                    float right_edge, SettingsRequests& requests) {
  // The question is shown in place of the remove button while the page data names this folder as
  // pending. AskRemove only leads to that question; ConfirmRemove is the command that answers it
  // with yes.
  const bool confirming = fw.pending_removal == folder.path;
  const std::string rescan = i18n::translate("重新扫描");
  const std::string confirm = i18n::translate("确认删除");
  const std::string cancel = i18n::translate("取消");
  const std::string remove = i18n::translate("删除");
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // The row is submitted from left to right, so its whole width is needed before the first button.
  // With widths of 76 and 52 and a gap of 8, it comes to 136.
  float total = folder_button_width(rescan) + gap;
  total += confirming ? folder_button_width(confirm) + gap + folder_button_width(cancel) : folder_button_width(remove);
  // When the buttons need more room than there is, the start stays at the line's left and does not
  // become negative.
  ImGui::SameLine(std::max(right_edge - total, ImGui::GetCursorPosX()));
  ImGui::BeginDisabled(fw.action_busy || !fw.switch_on);
  if (button(kit, "folder-watch-rescan" + folder.path, rescan, false).clicked) push_fw(requests, Kind::Rescan, folder.path);
  ImGui::EndDisabled();
  if (!fw.switch_on) disabled_reason(i18n::translate("请先开启文件夹监听"));
  ImGui::SameLine();
  if (confirming) {
    ImGui::BeginDisabled(fw.action_busy);
    if (button(kit, "folder-watch-remove-confirm" + folder.path, confirm, true).clicked) {
      push_fw(requests, Kind::ConfirmRemove, folder.path);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Left outside the disabled block on purpose of the flow: taking the question back starts no
    // action, so it stays possible while one runs.
    if (button(kit, "folder-watch-remove-cancel" + folder.path, cancel, false).clicked) {
      push_fw(requests, Kind::CancelRemove, folder.path);
    }
  } else {
    ImGui::BeginDisabled(fw.action_busy);
    if (button(kit, "folder-watch-remove" + folder.path, remove, false).clicked) {
      push_fw(requests, Kind::AskRemove, folder.path);
    }
    ImGui::EndDisabled();
  }
}

// Content first, background second, in two channels as the card's height depends on its error
// lines. The channels are merged before the function returns, so the next card can split them
// again.
void folder_card(const SettingsKit& kit, const sw::FolderWatchPageData& fw, const sw::WatchedFolderRow& folder,
                 SettingsRequests& requests) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  draw.ChannelsSplit(2);
  draw.ChannelsSetCurrent(1);
  // The path keeps equal control names in different cards apart, such as the switch, whose label
  // is the same everywhere.
  ImGui::PushID(folder.path.c_str());
  ImGui::SetCursorScreenPos(ImVec2(min.x + 6, min.y + 6));
  ImGui::BeginGroup();
  // The checkbox changes this copy; the difference from the row's value is what sends the command.
  // The switch keeps its new state only once the page data agrees.
  bool enabled = folder.enabled;
  ImGui::BeginDisabled(fw.action_busy);
  checkbox(kit, enabled, "##folder-enabled");
  ImGui::EndDisabled();
  if (enabled != folder.enabled) push_fw(requests, Kind::SetFolderEnabled, folder.path, enabled);
  ImGui::SameLine(0, 8);
  folder_path_column(kit, folder);
  // The 6 is the card's inner margin, the same as at the top left corner.
  folder_buttons(kit, fw, folder, ImGui::GetWindowContentRegionMax().x - 6, requests);
  // A drive away says so, and what to do; the stored error of its folder would only repeat
  // that the folder cannot be reached.
  const auto drives =
      fw.status ? sw::offline_drives_of(*fw.status, folder.path) : std::vector<app::FolderWatchOfflineDrive>{};
  // One line for each offline drive that concerns this folder; without a loaded status the list is
  // empty and the stored error can show instead.
  for (const auto& drive : drives) {
    ImGui::Dummy(ImVec2(0, 4));
    coloured_text(kit, sw::offline_drive_line(drive), kFolderErrorColour, 12, std::max(width - 12, 1.0f));
  }
  if (!drives.empty()) {
    coloured_text(kit, i18n::translate(sw::OFFLINE_DRIVE_HINT), kit.palette[6], 12, std::max(width - 12, 1.0f));
  } else if (folder.last_error) {
    ImGui::Dummy(ImVec2(0, 4));
    coloured_text(kit, *folder.last_error, kFolderErrorColour, 12, std::max(width - 12, 1.0f));
  }
  ImGui::EndGroup();
  ImGui::PopID();
  // The group is still the last item, so its lower edge plus the margin of 6 gives the card's
  // bottom.
  const ImVec2 max{min.x + width, ImGui::GetItemRectMax().y + 6};
  draw.ChannelsSetCurrent(0);
  draw.AddRectFilled(min, max, widgets::to_imgui(kit.palette[10]), 10);
  draw.AddRect(min, max, widgets::to_imgui(kit.palette[9]), 10, 0, 1);
  draw.ChannelsMerge();
  // Goes on from the card's bottom edge; the Dummy then leaves a gap before the next card.
  ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
  ImGui::Dummy(ImVec2(width, 6));
}

void folder_watch_list(const SettingsKit& kit, const sw::FolderWatchPageData& fw, float height,
                       SettingsRequests& requests) {
  const std::vector<sw::WatchedFolderRow> folders = fw.status ? fw.status->folders : std::vector<sw::WatchedFolderRow>{};
  // A missing status ends up here too, since it gives an empty list.
  if (folders.empty()) {
    const std::string empty = i18n::translate("暂无监听目录；开启监听后导入文件夹会自动加入。");
    const ImVec2 at = ImGui::GetCursorPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float wrap = std::min(avail, 420.0f);
    const ImVec2 size = ImGui::CalcTextSize(empty.c_str(), nullptr, false, wrap);
    // Centres the wrapped text: 300 by 16 pixels in a space of 780 by 300 is moved by 240 and 142.
    // Text larger than the space starts at its corner.
    ImGui::SetCursorPos(ImVec2(at.x + std::max((avail - size.x) * 0.5f, 0.0f), at.y + std::max((height - size.y) * 0.5f, 0.0f)));
    // The wrap position counts from the window's edge, so it is worked out after the cursor has
    // moved.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    muted_label(kit, empty);
    ImGui::PopTextWrapPos();
    // Uses up the full height as the list would, so the close button keeps its place. The empty
    // item makes ImGui count the moved cursor as content.
    ImGui::SetCursorPos(ImVec2(at.x, at.y + height));
    ImGui::Dummy(ImVec2(0, 0));
    return;
  }
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  // The cards scroll in this child while the actions above and the close button stay put. EndChild
  // is due whatever BeginChild returns.
  ImGui::BeginChild("folder-watch-list", ImVec2(0, height), false);
  for (const auto& folder : folders) folder_card(kit, fw, folder, requests);
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void folder_watch_content(const SettingsKit& kit, const sw::FolderWatchPageData& fw, SettingsRequests& requests) {
  muted_label(kit, fw.status ? sw::folder_watch_summary(*fw.status) : i18n::translate("无法读取文件夹监听状态"));
  ImGui::Dummy(ImVec2(0, 8));
  folder_watch_actions(kit, fw, requests);
  if (fw.message) {
    ImGui::Dummy(ImVec2(0, 6));
    muted_label(kit, *fw.message);
  }
  ImGui::Dummy(ImVec2(0, 10));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 6));
  // Room kept for the close button and the gaps around it. A frame height of 24 and a spacing of 6
  // give 24 + 8 + 12 + 6 = 50, so 400 pixels left make a list of 350; it never gets less than 40.
  const float footer = ImGui::GetFrameHeight() + 8 + ImGui::GetStyle().ItemSpacing.y * 2 + 6;
  folder_watch_list(kit, fw, std::max(ImGui::GetContentRegionAvail().y - footer, 40.0f), requests);
  ImGui::Dummy(ImVec2(0, 8));
  if (button(kit, "folder-watch-close", i18n::translate("关闭"), false).clicked) push_fw(requests, Kind::CloseDialog);
}

}  // namespace

// Closing is a request like the others: the dialog is gone once `dialog_open` is false in the
// view.
void draw_folder_watch_dialog(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const sw::FolderWatchPageData& fw = view.folder_watch_page;
  if (!fw.dialog_open) return;
  // The false turns key repeat off, so holding Escape asks once. It also closes during a running
  // action, and the dialog is not drawn in that frame.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    push_fw(requests, Kind::CloseDialog);
    return;
  }
  // Submitted before the dialog, so that the dimming lies under it.
  folder_watch_backdrop();
  if (folder_watch_dialog_begin(kit)) folder_watch_content(kit, fw, requests);
  ImGui::End();
}

}  // namespace quillmar::views::settings
