// The about page (the product card: name, version, author) and the licences page (what the
// program links and ships, grouped, each row with its kind, licence and source link).
#include <algorithm>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::settings {

namespace {

namespace sw = settings_window;
namespace sr = settings_window::settings_request;

// A label in a fixed cell, vertically centred and clipped to it, recorded with its class.
void licence_cell(const SettingsKit& kit, ComponentClass component, std::string_view text, ImVec2 size) {
  const ResolvedStyle s = kit.style(component);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  const ImVec2 max{min.x + size.x, min.y + size.y};
  const fonts::ScaledFont font = widgets::font_for(s.font_weight, s.font_size);
  ImFont* face = font.font ? font.font : ImGui::GetFont();
  const float px = font.font ? font.size : ImGui::GetFontSize();
  const ImVec2 extent = face->CalcTextSizeA(px, FLT_MAX, 0, text.data(), text.data() + text.size());
  const ImVec4 clip{min.x, min.y, max.x, max.y};
  ImGui::GetWindowDrawList()->AddText(face, px, ImVec2(min.x, min.y + (size.y - extent.y) * 0.5f),
                                      widgets::to_imgui(s.text_color), text.data(), text.data() + text.size(), 0,
                                      &clip);
  kit.record(Response{min, max}, component);
}

void licence_group(const SettingsKit& kit, const sw::LicenceGroup& group, SettingsRequests& requests) {
  muted_label(kit, i18n::translate(group.title));
  const sw::LicenceColumns columns = sw::licence_columns(std::max(ImGui::GetContentRegionAvail().x, 1.0f));
  for (std::size_t i = 0; i < group.rows.size(); ++i) {
    const sw::LicenceRow& r = group.rows[i];
    ImGui::PushID(r.component.data(), r.component.data() + r.component.size());
    licence_cell(kit, ComponentClass::SettingsBodyText, i18n::translate(r.component), ImVec2(columns.name, 24));
    ImGui::SameLine(0, 20);
    const std::string detail = i18n::tf("{} · {}", {i18n::translate(r.kind), i18n::translate(r.licence)});
    licence_cell(kit, ComponentClass::SettingsMutedText, detail, ImVec2(columns.detail, 24));
    ImGui::SameLine(0, 20);
    if (settings_link(kit, i18n::translate("查看来源 ↗")).clicked) requests.push(sr::OpenLink{std::string(r.source)});
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 8));
}

}  // namespace

void draw_about_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  (void)requests;
  heading(kit, i18n::translate("关于"), std::nullopt);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.ChannelsSplit(2);
  draw.ChannelsSetCurrent(1);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
  ImGui::SetCursorScreenPos(ImVec2(start.x + 20, start.y + 20));
  ImGui::BeginGroup();
  const ResolvedStyle title = kit.style(ComponentClass::SettingsTitle);
  widgets::styled_label(title, widgets::LabelText{"Quillmar", title.text_color, title.font_size + 8, title.font_weight});
  muted_label(kit, i18n::translate("音效素材库管理与试听"));
  ImGui::Dummy(ImVec2(0, 12));
  label(kit, i18n::tf("版本号  V{}", {view.app_version}));
  label(kit, i18n::translate("作者"));
  ImGui::SameLine();
  muted_label(kit, i18n::translate("Quillmar 开发团队"));
  if (view.window->link_notice) muted_label(kit, *view.window->link_notice);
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
