/*
 * Draws two wrapping rows of small clickable items, colour swatches and tag pills, into the
 * current ImGui layout and turns clicks on them into requests. Both entry points work alike: walk
 * the view's list once, submit an invisible button per item, paint over it, and remember a click
 * or a menu in locals. The requests join the caller's queue only after the loop, so a frame adds
 * at most one of each kind. Nothing is kept between frames; a click changes what is shown only
 * once a later view carries the change.
 */
#include "gui/views/inspector/supertag_rows.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/models/results_list.h"
#include "gui/models/supertag_panel.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::inspector {
namespace {

// The whole tag, each part of its path as the window's language reads it.
std::string tag_in_interface_language(std::string_view tag) {
  std::string out;
  // Empty parts are dropped before joining, so "/a//b/" is handled as "a" and "b" and comes out as
  // two translated words with one slash between them.
  for (const std::string_view part : text::split_skipping_empty(tag, '/')) {
    if (!out.empty()) out += '/';
    out += i18n::translate(part);
  }
  return out;
}

ImU32 u32(sidebar_tree::Rgba8 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// Puts the next item beside the last one, or on a new line when it would not fit.
void flow(bool first, float width, float spacing) {
  // The first item stays at the layout cursor; SameLine here would pull it up beside whatever was
  // drawn before the row.
  if (first) return;
  ImGui::SameLine(0.0f, spacing);
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  // SameLine has already moved the cursor, so this tests the real place of the item: with the
  // right edge at 200 and the cursor at 180, a 22 wide swatch would end at 202 and wraps. NewLine
  // then only ends the line begun above, without leaving a blank one.
  if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
}

void plus_glyph(ImDrawList* draw, ImVec2 min, ImVec2 max, float font_size, ImU32 colour) {
  const supertag::PlusGlyph g = supertag::plus_glyph(max.x - min.x, max.y - min.y, font_size);
  const ImVec2 c{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f};
  draw->AddLine({c.x - g.arm, c.y}, {c.x + g.arm, c.y}, colour, g.stroke);
  draw->AddLine({c.x, c.y - g.arm}, {c.x, c.y + g.arm}, colour, g.stroke);
}

// The menu of the item just drawn when it was clicked with the secondary button where the
// pointer is known.
std::optional<context_menu::MenuState> row_menu(context_menu::MenuKind kind, context_menu::MenuTarget target) {
  // Hover is asked of the last submitted item, so the call must follow its button directly;
  // another widget in between would take over the menu.
  if (!ImGui::IsItemHovered() || !ImGui::IsMouseClicked(ImGuiMouseButton_Right) || !ImGui::IsMousePosValid()) {
    return std::nullopt;
  }
  const ImVec2 p = ImGui::GetIO().MousePos;
  return context_menu::MenuState{std::move(target), p.x, p.y, kind};
}

}  // namespace

void show_mark_color_palette(const supertag::MarkPaletteView& view, SuperTagQueue& queue) {
  constexpr float kSwatch = 22.0f;
  const std::vector<std::string> palette = view.palette;
  std::optional<std::string> clicked;
  std::optional<context_menu::MenuState> menu;
  bool add = false;
  ImGui::PushID("mark-color-palette");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < palette.size(); ++i) {
    flow(i == 0, kSwatch, 4.0f);
    // The index keeps the equally named buttons apart, even when the palette holds the same colour
    // twice.
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("swatch", {kSwatch, kSwatch})) clicked = palette[i];
    if (auto m = row_menu(context_menu::MenuKind::SuperTagColor, context_menu::target::MarkColor{palette[i]})) menu = m;
    const ImU32 colour = u32(supertag::swatch_colour(palette[i]));
    draw->AddRectFilled(at, {at.x + kSwatch, at.y + kSwatch}, colour, 5.0f);
    draw->AddRect(at, {at.x + kSwatch, at.y + kSwatch}, colour, 5.0f, 0, 1.0f);
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", palette[i].c_str());
    ImGui::PopID();
  }
  if (palette.size() < supertag::MAX_PALETTE_SWATCHES) {
    // With an empty palette the "+" is itself the first item and must not be joined to the widget
    // before the row.
    flow(palette.empty(), kSwatch, 4.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 end{at.x + kSwatch, at.y + kSwatch};
    if (ImGui::InvisibleButton("add-color", {kSwatch, kSwatch})) add = true;
    // Read straight after the button, while it is still the last item; the surface, the glyph
    // colour and the tooltip all follow from this response.
    const widgets::Response response = widgets::last_item_response();
    const style::ResolvedStyle look = supertag::resolve_or_plain(view.style, style::ComponentClass::SuperTagAddButton);
    const theme::Color32 glyph = widgets::paint_response_surface(*draw, at, end, look, response, false);
    plus_glyph(draw, at, end, look.font_size, widgets::to_imgui(glyph));
    view.style.record({at.x, at.y, end.x, end.y}, style::ComponentClass::SuperTagAddButton);
    if (response.hovered) ImGui::SetTooltip("%s", i18n::translate("添加颜色").c_str());
  }
  ImGui::PopID();
  if (clicked) queue.emplace_back(std::in_place_type<supertag::MarkWithColour>, supertag::MarkWithColour{std::move(*clicked)});
  if (add) queue.emplace_back(std::in_place_type<supertag::AddPaletteColour>);
  if (menu) queue.emplace_back(supertag::OpenSuperTagRowMenu{std::move(*menu)});
}

void show_selected_asset_supertags(const supertag::SelectedTagsView& view, SuperTagQueue& queue) {
  if (!view.asset_path || view.tags.empty()) return;
  ImGui::Dummy({0.0f, 8.0f});
  std::optional<std::string> clicked;
  std::optional<context_menu::MenuState> menu;
  ImGui::PushID("selected-asset-supertags");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const style::ResolvedStyle pill = supertag::resolve_or_plain(view.style, style::ComponentClass::SuperTagPillText);
  // When no scaled font is found, font and size both fall back to ImGui's current ones, so that
  // pills are measured and drawn with the same pair.
  const fonts::ScaledFont scaled = widgets::font_for(pill.font_weight, pill.font_size);
  ImFont* font = scaled.font != nullptr ? scaled.font : ImGui::GetFont();
  const float font_size = scaled.font != nullptr ? scaled.size : ImGui::GetFontSize();
  const ImU32 text_colour = widgets::to_imgui(pill.text_color);
  for (std::size_t i = 0; i < view.tags.size(); ++i) {
    const std::string& tag = view.tags[i];
    const std::string label = asset_list::tag_shown_text(tag);
    const ImVec2 text = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, label.c_str());
    // Six pixels of room on either side and three above and below, but never under 20 high: text
    // of 40 × 13 gives a pill of 52 × 20, because 13 + 6 is only 19.
    const ImVec2 size{text.x + 12.0f, std::max(text.y + 6.0f, 20.0f)};
    flow(i == 0, size.x, 4.0f);
    // A cursor back at the left content edge, within half a pixel, means flow() has just wrapped.
    // The dummy and the item spacing that follows it push the new line down by 7: with a spacing
    // of 4 the dummy is 3 high.
    if (i > 0 && ImGui::GetCursorScreenPos().x <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x + 0.5f) {
      ImGui::Dummy({0.0f, 7.0f - ImGui::GetStyle().ItemSpacing.y});
    }
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("pill", widgets::at_least_one_pixel(size))) clicked = tag;
    if (auto m = row_menu(context_menu::MenuKind::AssetSuperTag, context_menu::target::AssetSuperTag{*view.asset_path, tag})) {
      menu = m;
    }
    draw->AddRectFilled(at, {at.x + size.x, at.y + size.y}, u32(supertag::tag_pill_colour(view, tag)), 8.0f);
    draw->AddText(font, font_size, {at.x + (size.x - text.x) * 0.5f, at.y + (size.y - text.y) * 0.5f}, text_colour,
                  label.c_str());
    view.style.record({at.x, at.y, at.x + size.x, at.y + size.y}, style::ComponentClass::SuperTagPillText);
    // The pill shows the text from tag_shown_text; the tooltip gives the whole path, translated
    // part by part.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tag_in_interface_language(tag).c_str());
    ImGui::PopID();
  }
  ImGui::PopID();
  // Pushed after the loop, click before menu; each optional is moved from here and not read again.
  if (clicked) queue.emplace_back(std::in_place_type<supertag::ScopeByTag>, supertag::ScopeByTag{std::move(*clicked)});
  if (menu) queue.emplace_back(supertag::OpenSuperTagRowMenu{std::move(*menu)});
}

}  // namespace quillmar::views::inspector
