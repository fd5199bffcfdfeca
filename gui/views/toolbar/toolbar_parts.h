#pragma once
// The toolbar's parts, each drawn by the toolbar view in its frame: the styled icon button
// and the count badge, the search box with its chip row, the search-history menu and the
// advanced filter panel (the popups under the box).
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/models/requests.h"
#include "gui/models/toolbar_state.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"

namespace quillmar::views::toolbar {

using quillmar::toolbar::ToolbarState;

// A 26 × 26 button painted 2 larger on every side from the style alone: its look in the
// order disabled, selected, hovered, focused, rest; the icon at the font size (10 to 26).
// The whole painted surface is the item that takes the pointer; the response's rectangle
// is the 26-point square the layout allocated. A disabled button still reports hover.
widgets::Response icon_button_styled(icons::Icon icon, const style::ResolvedStyle& s, bool selected, bool disabled);
// The red count ("99+" from 100) at the button's top-right corner; the badge's rectangle.
ImRect paint_toolbar_count_badge(ImDrawList& draw, const ImRect& button, std::uint64_t count, theme::Color32 outline);

// The box (history button, filter button, translation toggle, field) `width` wide from the
// cursor's x, centred on `centre_y`; its rectangle.
ImRect draw_search_box(const ToolbarState& state, requests::RequestQueue& queue, float centre_y, float width);
// The chips under the box, from `left`; each chip's rectangle is added to `drawn`. Returns
// where the last one ends (`left` without chips).
float draw_chip_row(const ToolbarState& state, requests::RequestQueue& queue, float left, const ImRect& box,
                    std::vector<ImRect>& drawn);
// The two popups under the box while open, with their closing rules.
void draw_search_popups(const ToolbarState& state, requests::RequestQueue& queue, const ImRect& box);

// The popups' contents; what the user chose is pushed as requests.
void draw_search_history_menu(const ToolbarState& state, requests::RequestQueue& queue);
void draw_advanced_filter_panel(const ToolbarState& state, requests::RequestQueue& queue);

// The removal mark "✕" and the history button's arrows, drawn as strokes and triangles
// (the interface fonts need not hold these signs).
void paint_cross(ImDrawList& draw, ImVec2 centre, float half, ImU32 colour);
void paint_arrow(ImDrawList& draw, ImVec2 centre, float half, bool down, ImU32 colour);

// A painted rectangle as the theme editor's picking takes it.
inline style::HitRect hit_of(ImVec2 min, ImVec2 max) { return {min.x, min.y, max.x, max.y}; }

// A toolkit colour of straight bytes.
inline ImU32 straight(theme::Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }
void push_toolbar(requests::RequestQueue& queue, requests::ToolbarRequest request);

}  // namespace quillmar::views::toolbar
