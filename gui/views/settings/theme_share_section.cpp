// The theme page's "分享到社区": the name and introduction, the theme file (the current
// custom theme or a picked file), one screenshot, the publish button and the link to the
// community's themes. It draws from `ThemeSharePageData` and asks with `ThemeShareCommand`.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
using ShareKind = sw::ThemeShareCommandKind;

// Draws the community share section from ThemeSharePageData and pushes each user action as a
// ThemeShareCommand, keeping no state between frames. The text rows come first, then the file and
// screenshot rows, then the submit row. A theme can be shared from a picked file or from the
// current custom theme; the file rows show which one applies, and the submit row repeats that
// condition to enable its button.
constexpr const char* kBuiltinRefusal = "只能分享你自己的自定义主题，内置主题不能分享。";

// The text is filled only for the name and description edits; the other commands carry an empty
// string.
void ask_share(SettingsRequests& requests, ShareKind kind, std::string text = {}) {
  requests.push(sw::ThemeShareCommand{kind, std::move(text)});
}

void share_text_rows(const SettingsKit& kit, const sw::ThemeSharePageData& share, SettingsRequests& requests) {
  label(kit, i18n::translate("主题名称"));
  std::string name = share.name;
  // Uses the available width, between 1 and 520 pixels: 700 gives 520 and 300 stays 300. The lower
  // bound matters because ImGui reads a negative item width as a distance from the right edge.
  ImGui::SetNextItemWidth(std::min(std::max(ImGui::GetContentRegionAvail().x, 1.0f), 520.0f));
  // The field works on a copy, and its clicked flag decides when that copy is sent as the new
  // name.
  if (text_field(kit, "theme-share-name", name).clicked) ask_share(requests, ShareKind::EditName, name);
  ImGui::Dummy(ImVec2(0, 8));
  label(kit, i18n::translate("主题介绍"));
  muted_label(kit, i18n::translate("必填，介绍这个主题适合什么场景。"));
  std::string description = share.description;
  if (feedback_text_area(kit, "theme-share-description", description, 4).clicked) {
    ask_share(requests, ShareKind::EditDescription, description);
  }
  ImGui::Dummy(ImVec2(0, 8));
}

void share_file_rows(const SettingsKit& kit, const sw::ThemeSharePageData& share, SettingsRequests& requests) {
  label(kit, i18n::translate("主题文件"));
  muted_label(kit, i18n::translate("必填。请使用当前自定义主题，或选择你自己导出的 JSON 文件。"));
  if (button(kit, "theme-share-pick-file", i18n::translate("选择主题文件"), false).clicked) ask_share(requests, ShareKind::PickFile);
  // Going back to the current theme makes sense only when a picked file has replaced it and the
  // current theme is a custom one.
  if (share.file_name && share.current_is_custom) {
    ImGui::SameLine();
    if (button(kit, "theme-share-use-current", i18n::translate("改用当前主题"), false).clicked) {
      ask_share(requests, ShareKind::UseCurrent);
    }
  }
  // A picked file takes precedence over the current theme. The last branch is the case in which
  // nothing can be shared, and it matches the disabled submit button.
  if (share.file_name) {
    muted_label(kit, *share.file_name);
  } else if (share.current_is_custom) {
    muted_label(kit, i18n::tf("将上传当前主题：{}", {share.current_theme_name}));
  } else {
    muted_label(kit, i18n::translate("当前是内置主题，不能分享。请先另存为自定义主题，或选择自己的主题文件。"));
  }
  ImGui::Dummy(ImVec2(0, 8));
  label(kit, i18n::translate("主题截图"));
  muted_label(kit, i18n::translate("必填，上传 1 张 PNG / JPEG / GIF / WebP，不超过 4MB。"));
  if (button(kit, "theme-share-pick-screenshot", i18n::translate("选择主题截图"), false).clicked) {
    ask_share(requests, ShareKind::PickScreenshot);
  }
  // Clearing is offered only while there is something to clear.
  if (!share.screenshot_names.empty()) {
    ImGui::SameLine();
    if (button(kit, "theme-share-clear-images", i18n::translate("清除"), false).clicked) {
      ask_share(requests, ShareKind::ClearScreenshots);
    }
  }
  for (const std::string& name : share.screenshot_names) muted_label(kit, name);
  ImGui::Dummy(ImVec2(0, 10));
}

void share_submit_row(const SettingsKit& kit, const sw::ThemeSharePageData& share, SettingsRequests& requests) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, ImGui::GetStyle().ItemSpacing.y));
  const bool shareable = share.file_name.has_value() || share.current_is_custom;
  const bool enabled = !share.uploading && shareable;
  ImGui::BeginDisabled(!enabled);
  const Response submit =
      button(kit, "theme-share-submit", i18n::translate(share.uploading ? "正在分享主题…" : "发布主题分享"), true);
  ImGui::EndDisabled();
  // The refusal appears only when there is no theme to share; during an upload the changed button
  // label is the explanation. The hover test needs the flag because the button is disabled here,
  // and it must directly follow the button.
  if (!shareable && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", i18n::translate(kBuiltinRefusal).c_str());
  }
  // The enabled state is tested again, so a submit is never pushed during an upload or without a
  // theme to share.
  if (submit.clicked && enabled) ask_share(requests, ShareKind::Submit);
  ImGui::SameLine();
  // Moves the link 6 pixels down from the top of the button's line.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6);
  if (settings_link(kit, i18n::translate("查看社区主题")).clicked) ask_share(requests, ShareKind::OpenThemes);
  ImGui::PopStyleVar();
  if (share.status) muted_label(kit, *share.status);
}

}  // namespace

void draw_theme_share_section(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const sw::ThemeSharePageData& share = view.theme_share;
  section(kit, i18n::translate("分享到社区"),
          i18n::translate("只能分享你自己保存的自定义主题。需要主题文件和一张主题截图，内置主题不能分享。"));
  share_text_rows(kit, share, requests);
  share_file_rows(kit, share, requests);
  share_submit_row(kit, share, requests);
}

}  // namespace quillmar::views::settings
