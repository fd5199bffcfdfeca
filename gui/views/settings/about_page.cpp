// The about page (the product card: tagline, name and description, version, author, credits, the
// maker's site, the manual and the update check) and the licences page (what the
// program links and ships, grouped, each row with its kind, licence and source link).
#include <algorithm>
#include <cstdint>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/folder_watch_widgets.h"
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

// Why a link or the manual button is off: the build has no address for it.
constexpr const char* kNoAddress = "此版本未配置该网址。";

// The logo tile, then the tagline, the product name and the short description beside it,
// centred on the tile's height when they are shorter; the description wraps at the card.
void about_logo_and_title(const SettingsKit& kit, std::uint64_t logo_texture, float width) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 side{kAboutLogoSide, kAboutLogoSide};
  ImGui::Dummy(side);
  if (logo_texture != 0) {
    ImGui::GetWindowDrawList()->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(logo_texture)),
                                                min, ImVec2(min.x + side.x, min.y + side.y), ImVec2(0, 0), ImVec2(1, 1),
                                                IM_COL32_WHITE, kAboutLogoRounding);
  }
  ImGui::SameLine(0, kAboutTitleGap);
  const float text_width = std::max(width - side.x - kAboutTitleGap, 1.0f);
  const ResolvedStyle title = kit.style(ComponentClass::SettingsTitle);
  const float name_size = std::max(ImGui::GetFontSize() + 26.0f, 1.0f);
  ImGui::BeginGroup();
  muted_label(kit, i18n::translate("为专业声音创作而设计"), text_width);
  widgets::styled_label(title, widgets::LabelText{"Quillmar", title.text_color, name_size, style::FontWeight::Bold});
  muted_label(kit,
              i18n::translate("Quillmar 由开发团队联合多位行业资深声音指导共同打造，专为解决声音工作过程中的需求，致力于为用户提供最佳的体验。"),
              text_width);
  ImGui::EndGroup();
}

// A link that opens its address; without one it is drawn off, saying why.
void about_link(const SettingsKit& kit, std::string_view text, const std::optional<std::string>& url,
                SettingsRequests& requests) {
  ImGui::BeginDisabled(!url);
  const Response r = settings_link(kit, text);
  ImGui::EndDisabled();
  if (!url) {
    disabled_reason(i18n::translate(kNoAddress));
  } else if (r.clicked) {
    requests.push(sr::OpenLink{*url});
  }
}

// A muted heading, then its links on the same line.
void credit_row(const SettingsKit& kit, const char* heading_text, const std::vector<sw::AboutLink>& links,
                SettingsRequests& requests) {
  muted_label(kit, i18n::translate(heading_text));
  if (links.empty()) {
    // A build that lists nobody shows the row empty rather than leave it out.
    ImGui::SameLine(0, 12);
    muted_label(kit, "-");
  }
  for (const sw::AboutLink& link : links) {
    ImGui::SameLine(0, 12);
    ImGui::PushID(link.name.c_str());
    about_link(kit, link.name, link.url, requests);
    ImGui::PopID();
  }
}

// The notice of the last manual check, then the manual and update buttons.
void about_buttons_row(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  using State = settings_window::UpdateButtonState;
  if (view.update_status) muted_label(kit, *view.update_status);
  const std::optional<std::string>& manual = view.about.manual;
  ImGui::BeginDisabled(!manual);
  const Response guide = button(kit, "about-manual", i18n::translate("使用说明"), false);
  ImGui::EndDisabled();
  if (!manual) {
    disabled_reason(i18n::translate(kNoAddress));
  } else if (guide.clicked) {
    requests.push(sr::OpenLink{*manual});
  }
  ImGui::SameLine();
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
  const float inner = std::max(width - 2 * kAboutCardMargin, 1.0f);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.ChannelsSplit(2);
  draw.ChannelsSetCurrent(1);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 8));
  ImGui::SetCursorScreenPos(ImVec2(start.x + kAboutCardMargin, start.y + kAboutCardMargin));
  ImGui::BeginGroup();
  about_logo_and_title(kit, view.product_logo_texture, inner);
  ImGui::Dummy(ImVec2(0, 12));
  label(kit, i18n::tf("版本号  V{}", {view.app_version}));
  label(kit, i18n::translate("作者"));
  ImGui::SameLine();
  muted_label(kit, i18n::translate("Quillmar 开发团队"));
  credit_row(kit, "声音指导", view.about.sound_directors, requests);
  credit_row(kit, "特别鸣谢", view.about.thanked_firms, requests);
  about_link(kit, i18n::translate("访问 Quillmar 官网 ↗"), view.about.maker_site, requests);
  if (view.window->link_notice) muted_label(kit, *view.window->link_notice);
  ImGui::Dummy(ImVec2(0, 4));
  about_buttons_row(kit, view, requests);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  const float bottom = ImGui::GetItemRectMax().y + kAboutCardMargin;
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
