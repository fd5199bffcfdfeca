// The about page (the product card: name, version, author, the update check) and the licences page (what the
// program links and ships, grouped, each row with its kind, licence and source link).
#include <algorithm>
#include <cstdint>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
namespace sr = settings_window::settings_request;

void licence_group(const SettingsKit& kit, const sw::LicenceGroup& group, SettingsRequests& requests) {
  muted_label(kit, i18n::translate(group.title));
  const sw::LicenceColumns columns = sw::licence_columns(std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  for (std::size_t i = 0; i < group.rows.size(); ++i) {
    const sw::LicenceRow& r = group.rows[i];
    ImGui::PushID(r.component.data(), r.component.data() + r.component.size());
    fixed_label(kit, ComponentClass::SettingsBodyText, i18n::translate(r.component), ImVec2(columns.name, 24));
    ImGui::SameLine(0, 20);
    const std::string detail = i18n::tf("{} · {}", {i18n::translate(r.kind), i18n::translate(r.licence)});
    fixed_label(kit, ComponentClass::SettingsMutedText, detail, ImVec2(columns.detail, 24));
    ImGui::SameLine(0, 20);
    if (settings_link(kit, i18n::translate("查看来源 ↗")).clicked) requests.push(sr::OpenLink{std::string(r.source)});
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 8));
}

// The logo tile, then the name and tagline centred on its height.
void about_logo_and_title(const SettingsKit& kit, std::uint64_t logo_texture) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 side{kAboutLogoSide, kAboutLogoSide};
  ImGui::Dummy(side);
  if (logo_texture != 0) {
    ImGui::GetWindowDrawList()->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(logo_texture)),
                                                min, ImVec2(min.x + side.x, min.y + side.y), ImVec2(0, 0), ImVec2(1, 1),
                                                IM_COL32_WHITE, kAboutLogoRounding);
  }
  ImGui::SameLine(0, 16);
  ImGui::BeginGroup();
  const ResolvedStyle title = kit.style(ComponentClass::SettingsTitle);
  const float title_height = static_cast<float>(title.font_size + 8);
  const float block = title_height + 8 + ImGui::GetTextLineHeight();
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, min.y + std::max(0.0f, (side.y - block) * 0.5f)));
  widgets::styled_label(title, widgets::LabelText{"Quillmar", title.text_color, title.font_size + 8, title.font_weight});
  muted_label(kit, i18n::translate("音效素材库管理与试听"));
  ImGui::EndGroup();
}

// The notice of the last manual check, then the update button in its state.
void about_update_row(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  using State = settings_window::UpdateButtonState;
  if (view.update_status) muted_label(kit, *view.update_status);
  const bool busy = view.update_button == State::busy;
  const char* text = busy ? "处理中" : view.update_button == State::update_available ? "立即更新" : "检查更新";
  ImGui::BeginDisabled(busy);
  const Response update = button(kit, "about-update", i18n::translate(text), true);
  ImGui::EndDisabled();
  hover_text(update, i18n::translate("检查更新，发现新版本后使用浏览器下载。"));
  if (update.clicked && !busy) requests.push(sr::ClickUpdateButton{});
}

}  // namespace

void draw_about_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  heading(kit, i18n::translate("关于"), std::nullopt);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.ChannelsSplit(2);
  draw.ChannelsSetCurrent(1);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
  ImGui::SetCursorScreenPos(ImVec2(start.x + 20, start.y + 20));
  ImGui::BeginGroup();
  about_logo_and_title(kit, view.product_logo_texture);
  ImGui::Dummy(ImVec2(0, 12));
  label(kit, i18n::tf("版本号  V{}", {view.app_version}));
  label(kit, i18n::translate("作者"));
  ImGui::SameLine();
  muted_label(kit, i18n::translate("Quillmar 开发团队"));
  if (view.window->link_notice) muted_label(kit, *view.window->link_notice);
  ImGui::Dummy(ImVec2(0, 4));
  about_update_row(kit, view, requests);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  const float bottom = ImGui::GetItemRectMax().y + 20;
  draw.ChannelsSetCurrent(0);
  const ImVec2 end{start.x + width, bottom};
  draw.AddRectFilled(start, end, widgets::to_imgui(kit.palette[10]), 8);
  draw.AddRect(start, end, widgets::to_imgui(kit.palette[9]), 8, 0, 1);
  draw.ChannelsMerge();
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

void draw_licences_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  heading(kit, i18n::translate("第三方许可"), i18n::translate("Quillmar 使用的第三方软件、模型、字体与授权信息。"));
  muted_label(kit, i18n::translate("许可证以对应官方仓库或模型卡为准；点击来源可查看完整条款。"));
  if (view.window->link_notice) muted_label(kit, *view.window->link_notice);
  ImGui::Dummy(ImVec2(0, 8));
  for (const sw::LicenceGroup& group : sw::licence_groups()) licence_group(kit, group, requests);
}

}  // namespace quillmar::views::settings
