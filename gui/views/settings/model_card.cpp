/*
 * Draws a model card inside a rounded frame, in its ordinary form or in the manual-install form.
 * Both entry points push an ImGui id, let framed_card run a body, and return this frame's clicks
 * to the caller instead of acting on them. The helpers draw at the ImGui cursor and leave it below
 * their part, so the order of calls in a body is the layout. They share inner_width, which keeps
 * their content clear of the right margin.
 */
#include "gui/views/settings/model_card.h"

#include <algorithm>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/widgets/styled_surface.h"

namespace quillmar::views::settings {

namespace {

namespace as = ai_settings;

ResolvedStyle card_frame_style(const SettingsKit& kit) {
  ResolvedStyle card;
  card.fill_gradient.reset();
  card.fill = kit.palette[10];
  card.stroke_color = kit.palette[9];
  card.stroke_width = 1;
  card.corner_radius = kModelCardRounding;
  return card;
}

// The callers' bodies set locals by reference that are read as soon as this returns, so the body
// has to run within the call.
void framed_card(const SettingsKit& kit, const std::function<void()>& body) {
  // The margin passes through a signed byte, so it has to stay within 127; being constexpr, a
  // larger value fails to compile.
  constexpr auto m = static_cast<std::int8_t>(kModelCardMargin);
  widgets::styled_frame(card_frame_style(kit), widgets::InnerMargin{m, m, m, m}, body);
  ImGui::Dummy(ImVec2(0, kModelCardGap));
}

// The card's inner width: the space left of the right margin.
float inner_width() { return std::max(ImGui::GetContentRegionAvail().x - kModelCardMargin, 1.0f); }

// The name as a heading, the state at the right end of the row, both on one line.
void title_row(const SettingsKit& kit, std::string_view name, std::string_view state) {
  const float width = inner_width();
  // The state gets its text width plus 8, but at most half the row. In a row 400 wide, a state
  // text of 92 takes 100 and leaves the name 300, while one of 300 is held to 200.
  const float state_width = std::min(ImGui::CalcTextSize(state.data(), state.data() + state.size()).x + 8, width * 0.5f);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  fixed_label(kit, ComponentClass::SettingsSectionTitle, name, ImVec2(width - state_width, 26));
  // The first label moved the cursor to the next line, so it goes back up to the row's top.
  ImGui::SetCursorScreenPos(ImVec2(start.x + width - state_width, start.y));
  fixed_label(kit, ComponentClass::SettingsMutedText, state, ImVec2(state_width, 26));
}

// Name and value side by side: the value's column begins a fixed width in and wraps at the
// card's inner width. Both come from this frame's width alone, so the card's first frame is
// laid out as every later one (a table's columns would be sized from the frame before).
void detail_rows(const SettingsKit& kit, const std::vector<std::pair<std::string, std::string>>& rows) {
  const float width = inner_width();
  const float value_width = std::max(width - kDetailLabelWidth - kDetailColumnGap, 1.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float top = origin.y;
  for (const auto& [label_text, value] : rows) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x, top));
    const Response name = label(kit, i18n::translate(label_text), kDetailLabelWidth);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + kDetailLabelWidth + kDetailColumnGap, top));
    const Response shown = muted_label(kit, value, value_width);
    hover_text(shown, value);
    // The next row clears the taller cell: a name ending at y 120 beside a wrapped value ending at
    // 154 puts it at 160.
    top = std::max(name.max.y, shown.max.y) + kDetailRowGap;
  }
  ImGui::SetCursorScreenPos(ImVec2(origin.x, top));
  // ImGui grows the parent's bounds by items, not by cursor moves, so an empty item closes the
  // block.
  ImGui::Dummy(ImVec2(width, 0));
}

std::optional<std::size_t> card_buttons(const SettingsKit& kit, const as::ModelCardView& card) {
  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < card.buttons.size(); ++i) {
    const as::ModelCardButton& b = card.buttons[i];
    if (i > 0) ImGui::SameLine();
    ImGui::BeginDisabled(!b.enabled);
    // The index in the id keeps two buttons with the same label apart.
    const std::string id = "model-card-" + card.id + "-" + std::to_string(i);
    const Response r = button(kit, id, i18n::translate(b.label), b.primary);
    ImGui::EndDisabled();
    if (r.clicked && b.enabled) clicked = i;
  }
  return clicked;
}

// Dereferences card.progress for the text line, so the caller must have checked that it is set.
void download_bar(const SettingsKit& kit, const as::ModelCardView& card) {
  ImGui::Dummy(ImVec2(0, kModelCardGap));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, widgets::to_imgui(kit.palette[3]));
  ImGui::ProgressBar(static_cast<float>(card.shown_fraction), ImVec2(inner_width(), kDownloadBarHeight), "");
  ImGui::PopStyleColor();
  muted_label(kit, as::progress_line(*card.progress));
}

void drop_zone(const SettingsKit& kit, const as::ManualCardView& manual) {
  const float width = inner_width();
  const float height = manual.accepts_drops ? kDropZoneHeight : kDropZoneIdleHeight;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // Reserves the zone in the layout first, because the draw list calls below do not move the
  // cursor.
  ImGui::Dummy(ImVec2(width, height));
  const ImVec2 max{min.x + width, min.y + height};
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(min, max, widgets::to_imgui(kit.palette[0]), kModelCardRounding);
  const Color32 border = manual.accepts_drops ? kit.palette[3] : kit.palette[9];
  draw.AddRect(min, max, widgets::to_imgui(border), kModelCardRounding, 0, manual.accepts_drops ? 2.0f : 1.0f);
  const std::string text = i18n::translate(as::manual_card_drop_text(manual));
  const fonts::ScaledFont font = widgets::font_for(style::FontWeight::Regular, 13);
  ImFont* face = font.font ? font.font : ImGui::GetFont();
  const float px = font.font ? font.size : ImGui::GetFontSize();
  const ImVec2 extent = face->CalcTextSizeA(px, FLT_MAX, 0, text.data(), text.data() + text.size());
  // Centred both ways: a text 100 wide in a zone 400 wide starts 150 in.
  draw.AddText(face, px, ImVec2(min.x + (width - extent.x) * 0.5f, min.y + (height - extent.y) * 0.5f),
               widgets::to_imgui(kit.palette[6]), text.data(), text.data() + text.size());
  kit.record(Response{min, max}, ComponentClass::SettingsMutedText);
}

}  // namespace

std::optional<std::size_t> model_card(const SettingsKit& kit, const as::ModelCardView& card) {
  std::optional<std::size_t> clicked;
  ImGui::PushID(card.id.c_str());
  framed_card(kit, [&] {
    title_row(kit, card.display_name, card.status_line);
    detail_rows(kit, card.rows);
    ImGui::Dummy(ImVec2(0, 4));
    clicked = card_buttons(kit, card);
    if (card.progress) download_bar(kit, card);
  });
  ImGui::PopID();
  return clicked;
}

// Without manual data nothing is drawn and both flags stay false.
ManualCardClick manual_model_card(const SettingsKit& kit, const as::ModelCardView& card) {
  ManualCardClick click;
  if (!card.manual) return click;
  const as::ManualCardView& manual = *card.manual;
  ImGui::PushID(("manual-" + card.feature).c_str());
  framed_card(kit, [&] {
    title_row(kit, card.display_name, i18n::translate(as::manual_card_state_text(manual)));
    // A copy, so that the plan's rows can be appended without touching the card.
    std::vector<std::pair<std::string, std::string>> rows = card.rows;
    if (manual.plan) {
      rows.emplace_back("下载文件", manual.plan->file_name);
      rows.emplace_back("安装目录", manual.plan->target_dir);
      rows.emplace_back("版本", manual.plan->version);
    }
    detail_rows(kit, rows);
    ImGui::Dummy(ImVec2(0, 8));
    drop_zone(kit, manual);
    ImGui::Dummy(ImVec2(0, 8));
    // Reopening the link needs a plan, so the button is disabled without one. Cancel lies outside
    // the disabled block and works either way.
    ImGui::BeginDisabled(!manual.plan);
    click.reopen_link =
        button(kit, "manual-download-reopen" + card.feature, i18n::translate("重新打开下载链接"), false).clicked &&
        manual.plan.has_value();
    ImGui::EndDisabled();
    ImGui::SameLine();
    click.cancel = button(kit, "manual-download-cancel" + card.feature, i18n::translate("取消手动安装"), false).clicked;
  });
  ImGui::PopID();
  return click;
}

}  // namespace quillmar::views::settings
