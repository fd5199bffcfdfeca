/*
 * Splits the column's width into equal cells, one per entry of a fixed table, and returns the tab
 * whose cell was clicked. Each cell is submitted as an invisible button first; its response and
 * the current tab choose the colours, and the fill, icon and underline are then painted over the
 * same rectangle. No state is kept between frames: a click is only returned, so the highlight
 * moves once the caller passes in a new current tab.
 */
#include "gui/views/inspector/inspector_tabs.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "gui/i18n/i18n.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::inspector {
namespace {

using style::ComponentClass;

struct InspectorTabFace {
  InspectorTab tab;
  const char* label;  // untranslated: the tooltip and the id salt
  icons::Icon icon;
};

// Table order is the left-to-right order of the strip, and the cell width follows from its size.
// The labels must differ from each other, since each one is its button's id.
constexpr std::array<InspectorTabFace, 5> kInspectorTabs{{
    {InspectorTab::Metadata, "元数据", icons::Icon::ListCheck},
    {InspectorTab::SuperTag, "Supertag", icons::Icon::StarFall},
    {InspectorTab::BuiltInEffects, "内置效果器", icons::Icon::Fx},
    {InspectorTab::Images, "图片", icons::Icon::Picture},
    {InspectorTab::Rack, "效果器机架", icons::Icon::AudioCable},
}};

// One tab's background and icon colours: the current tab's, a hovered one's, or the rest.
std::pair<theme::Color32, theme::Color32> tab_colours(const style::ResolvedStyle& look, bool current, bool hovered) {
  // Tested before hover, so the current tab keeps its selected colours under the pointer.
  if (current) return {look.selected_fill, look.selected_text};
  if (hovered) return {look.hover_fill, look.hover_text};
  return {look.fill, look.text_color};
}

}  // namespace

std::optional<InspectorTab> draw_inspector_tabs(const InspectorTabsState& state) {
  const style::ResolvedStyle look = state.style.resolve(ComponentClass::ToolbarActionButton);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImRect strip(origin, ImVec2(origin.x + width, origin.y + INSPECTOR_TAB_STRIP_HEIGHT));
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float radius = std::clamp(look.corner_radius, 0.0f, 255.0f);
  // A 300 px column gives 60 px cells, so the third tab spans 120 to 180 px from the left edge.
  const float w = width / static_cast<float>(kInspectorTabs.size());
  const float icon_side = std::clamp(look.font_size, 14.0f, 18.0f);
  std::optional<InspectorTab> clicked;
  ImGui::PushID("details-nav");
  for (std::size_t i = 0; i < kInspectorTabs.size(); ++i) {
    const InspectorTabFace& face = kInspectorTabs[i];
    const ImRect r(ImVec2(strip.Min.x + static_cast<float>(i) * w, strip.Min.y),
                   ImVec2(strip.Min.x + static_cast<float>(i + 1) * w, strip.Max.y));
    ImGui::SetCursorScreenPos(r.Min);
    if (ImGui::InvisibleButton(face.label, widgets::at_least_one_pixel(r.GetSize()))) clicked = face.tab;
    // Describes the item submitted last, so it has to be read before anything else is submitted.
    const widgets::Response response = widgets::last_item_response();
    const bool current = state.current == face.tab;
    const auto [fill, tint] = tab_colours(look, current, response.hovered);
    if (!widgets::is_transparent(fill)) draw.AddRectFilled(r.Min, r.Max, widgets::to_imgui(fill), radius);
    icons::paint_icon_centred(draw, face.icon, r.GetCenter(), icon_side, tint);
    if (current) {
      // The underline is inset 8 px on each side: 44 px long in a 60 px cell, and never shorter
      // than 8 px.
      const ImVec2 a(r.Min.x + 8.0f, strip.Max.y - 3.0f);
      draw.AddRectFilled(a, ImVec2(a.x + std::max(w - 16.0f, 8.0f), strip.Max.y), widgets::to_imgui(look.selected_text),
                         2.0f);
    }
    if (response.hovered) widgets::tooltip(response, i18n::translate(face.label));
    state.style.record({r.Min.x, r.Min.y, r.Max.x, r.Max.y}, ComponentClass::ToolbarActionButton);
  }
  ImGui::PopID();
  const float line_y = strip.Max.y - 0.5f;
  draw.AddLine(ImVec2(strip.Min.x, line_y), ImVec2(strip.Max.x, line_y), widgets::to_imgui(state.border_subtle), 1.0f);
  // The buttons moved the cursor, so it is set below the strip again; the empty item makes the
  // window count that position as content.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, strip.Max.y));
  ImGui::Dummy(ImVec2(0, 0));
  return clicked;
}

}  // namespace quillmar::views::inspector
