/*
 * Lays out the sidebar panel as a tab strip along the bottom with one page above it, and turns tab
 * clicks and arrow keys into requests on a queue. The strip is drawn first, so a click can already
 * choose the page of the same frame, while the request tells the rest of the program. The chosen
 * page draws into a child window and pushes its own requests to that queue. Keys are read last,
 * against the tab actually shown. Along the way the painted areas are recorded with their style
 * classes.
 */
#include "gui/views/sidebar/sidebar_view.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/models/sidebar_requests.h"
#include "gui/views/sidebar/sidebar_pages.h"
#include "gui/views/sidebar/tree_row.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::sidebar {
namespace {

using session_state::SidebarTabKey;
using style::ComponentClass;

// The bottom gap is 4 px more than the strip is high, which leaves a band between page and strip:
// in a panel ending at 600 the page ends at 566 and the strip starts at 570.
constexpr float kStripHeight = 30;
constexpr float kPageBottomGap = 34;
constexpr float kPageLeftInset = 4;
constexpr float kPageRightInset = 6;

// A tab without an icon shows its translated label as text; one with an icon shows the label only
// as a tooltip. page_class is the class the page area is recorded under while the tab is shown.
struct TabFace {
  SidebarTabKey key;
  const char* label;  // the untranslated label: also the id salt
  std::optional<icons::Icon> icon;
  ComponentClass page_class;
};

// The order here is the order on screen, as a tab's place comes from its index. The tab is
// identified by its key, so reordering the entries does not change which page opens.
constexpr std::array<TabFace, 5> kTabs{{
    {SidebarTabKey::library, "目录", icons::Icon::Folder, ComponentClass::TreeBodyText},
    {SidebarTabKey::groups, "群组", icons::Icon::Collection, ComponentClass::GroupTreeBodyText},
    {SidebarTabKey::ucs, "UCS", std::nullopt, ComponentClass::UcsTreeBodyText},
    {SidebarTabKey::favorites, "收藏", icons::Icon::Star, ComponentClass::FavoriteTreeBodyText},
    {SidebarTabKey::projects, "项目", icons::Icon::ListTask, ComponentClass::ProjectTreeBodyText},
}};

style::HitRect hit_of(const ImRect& r) { return {r.Min.x, r.Min.y, r.Max.x, r.Max.y}; }

// Whether a tab wears its look of the state: the tab's own override of that state decides,
// else the tab text's; on unless one of them switches it off.
bool look_on(const SidebarInput& input, style::InteractionState state) {
  if (!input.style.registry) return true;
  // The lock is held until the function returns, which covers both lookups.
  const auto registry = input.style.registry->lock();
  for (ComponentClass component : {ComponentClass::SidebarNavTab, ComponentClass::SidebarNavText}) {
    const style::StyleOverride o = registry->page_class_state_override(style::Page::Main, component, state);
    // An override set to off is a decision too and ends the search; only an unset one passes on to
    // the next component. With the tab off and the text on, the result is off.
    if (o.interaction_enabled) return *o.interaction_enabled;
  }
  return true;
}

// Paints the strip and its five tabs; the tab clicked this frame, if any.
std::optional<SidebarTabKey> draw_tab_strip(const SidebarInput& input, const ImRect& strip) {
  const style::ResolvedStyle bar = input.style.resolve(ComponentClass::SidebarNavBar);
  const style::ResolvedStyle panel = input.style.resolve(ComponentClass::SidebarBackground);
  const style::ResolvedStyle tab_style = input.style.resolve(ComponentClass::SidebarNavTab);
  const style::ResolvedStyle text_style = input.style.resolve(ComponentClass::SidebarNavText);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float radius = std::clamp(panel.corner_radius, 0.0f, 255.0f);
  if (bar.fill_gradient) {
    const auto [from, to] = widgets::gradient_colors(*bar.fill_gradient);
    // The corners go clockwise from the upper left, so the first colour fills the top edge and the
    // second the bottom. This call takes no rounding, so the radius applies to a plain fill only.
    draw.AddRectFilledMultiColor(strip.Min, strip.Max, widgets::to_imgui(from), widgets::to_imgui(from),
                                 widgets::to_imgui(to), widgets::to_imgui(to));
  } else if (widgets::has_fill(bar)) {
    draw.AddRectFilled(strip.Min, strip.Max, widgets::to_imgui(bar.fill), radius, ImDrawFlags_RoundCornersBottom);
  }

  std::optional<SidebarTabKey> clicked;
  const bool hover_look = look_on(input, style::InteractionState::Hover);
  const bool selected_look = look_on(input, style::InteractionState::Selected);
  // A strip 300 px wide gives tabs of 60 px, and the third spans 120 to 180 from the strip's left.
  // Both edges come from the index, so neighbours meet without a gap.
  const float w = strip.GetWidth() / static_cast<float>(kTabs.size());
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    const TabFace& face = kTabs[i];
    const ImRect r(ImVec2(strip.Min.x + static_cast<float>(i) * w, strip.Min.y),
                   ImVec2(strip.Min.x + static_cast<float>(i + 1) * w, strip.Max.y));
    ImGui::SetCursorScreenPos(r.Min);
    ImGui::PushID("navtab");
    const bool pressed = ImGui::InvisibleButton(face.label, widgets::at_least_one_pixel(r.GetSize()));
    ImGui::PopID();
    // Has to be read before another item is submitted, since it describes the last one.
    widgets::Response response = widgets::last_item_response();
    // Disabled by the shell, or drawn inside a disabled scope of the window.
    response.enabled = response.enabled && !input.disabled;
    // Saved before the next line can clear the hover, so the tooltip still appears when the hover
    // look is switched off.
    const bool tooltip_wanted = response.hovered;
    if (!hover_look) response.hovered = false;
    const bool current = input.tab == face.key;
    // current says which page is open, selected only whether the tab looks like it. The click test
    // below uses current, so switching off the look does not make the open tab clickable.
    const bool selected = current && selected_look;
    const widgets::SurfaceLook look = widgets::surface_look(tab_style, response, selected);
    const widgets::SurfaceLook text_look = widgets::surface_look(text_style, response, selected);
    // The order of painting matters from here on: shadow, fill and outline first, then the icon or
    // text on top of them.
    widgets::paint_shadow(draw, r.Min, r.Max, look.shadow, tab_style.corner_radius);
    if (!widgets::is_transparent(look.fill)) draw.AddRectFilled(r.Min, r.Max, widgets::to_imgui(look.fill));
    if (look.stroke_width > 0) draw.AddRect(r.Min, r.Max, widgets::to_imgui(look.stroke_color), 0, 0, look.stroke_width);

    if (face.icon) {
      // The icon grows with the text within limits: a font size of 13 gives 17 px, 8 gives 14 and
      // 20 gives 20.
      const float side = std::clamp(text_style.font_size + 4, 14.0f, 20.0f);
      icons::paint_icon_centred(draw, *face.icon, r.GetCenter(), side, text_look.text);
      if (tooltip_wanted) {
        widgets::Response hovered = response;
        hovered.hovered = true;
        widgets::tooltip(hovered, i18n::translate(face.label));
      }
    } else {
      const fonts::ScaledFont f = widgets::font_for(text_style.font_weight, text_style.font_size);
      ImFont* font = f.font != nullptr ? f.font : ImGui::GetFont();
      // The label is cut to 6 px less than the tab, 54 px in a tab of 60, which leaves at least 3
      // px on either side once it is centred.
      const std::string text =
          widgets::truncate_to_width(font, text_style.font_size, i18n::translate(face.label), w - 6);
      const ImVec2 size = font->CalcTextSizeA(text_style.font_size, FLT_MAX, 0, text.c_str());
      draw.AddText(font, text_style.font_size,
                   ImVec2(r.GetCenter().x - size.x * 0.5f, r.GetCenter().y - size.y * 0.5f),
                   widgets::to_imgui(text_look.text), text.c_str());
    }
    if (selected) {
      // The marker runs along the top edge of the strip, next to the page, 3 px high and inset by
      // 4 px on both sides. On a tab narrower than 8 px its width stops at zero.
      const ImVec2 a(r.Min.x + 4, strip.Min.y);
      draw.AddRectFilled(a, ImVec2(a.x + std::max(w - 8, 0.0f), a.y + 3),
                         widgets::to_imgui(input.theme != nullptr ? input.theme->accent : tab_style.selected_fill), 2);
    }
    // The button itself knows nothing of input.disabled, so the enabled state is checked here. A
    // press on the open tab yields no request.
    if (pressed && response.enabled && !current) clicked = face.key;
  }
  input.style.record(hit_of(strip), ComponentClass::SidebarNavBar);
  // These rectangles repeat the arithmetic of the drawing loop and must change with it, or the
  // recorded areas drift away from the visible tabs. The text class is recorded over the full tab
  // as well.
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    input.style.record(hit_of(ImRect(ImVec2(strip.Min.x + static_cast<float>(i) * w, strip.Min.y),
                                     ImVec2(strip.Min.x + static_cast<float>(i + 1) * w, strip.Max.y))),
                       ComponentClass::SidebarNavTab);
  }
  for (std::size_t i = 0; i < kTabs.size(); ++i) {
    input.style.record(hit_of(ImRect(ImVec2(strip.Min.x + static_cast<float>(i) * w, strip.Min.y),
                                     ImVec2(strip.Min.x + static_cast<float>(i + 1) * w, strip.Max.y))),
                       ComponentClass::SidebarNavText);
  }
  return clicked;
}

// The arrow keys walk the folder tree while it has the keyboard (the shell's focus) and no
// text field is being edited.
void directory_keys(const SidebarInput& input, requests::RequestQueue& queue) {
  const ImGuiIO& io = ImGui::GetIO();
  // WantTextInput leaves the arrows to a field being edited, such as the page's own search field,
  // where they move the caret.
  if (input.tab != SidebarTabKey::library || !input.directory_tree_focused || io.WantTextInput) return;
  // An arrow with a modifier held is ignored, so such combinations stay free for other uses.
  if (io.KeyCtrl || io.KeyShift || io.KeyAlt || io.KeySuper) return;
  using requests::DirectoryArrow;
  constexpr std::array<std::pair<ImGuiKey, DirectoryArrow>, 4> kKeys{{{ImGuiKey_UpArrow, DirectoryArrow::Up},
                                                                      {ImGuiKey_DownArrow, DirectoryArrow::Down},
                                                                      {ImGuiKey_LeftArrow, DirectoryArrow::Left},
                                                                      {ImGuiKey_RightArrow, DirectoryArrow::Right}}};
  for (const auto& [key, arrow] : kKeys) {
    // IsKeyPressed repeats by default, so a held arrow keeps sending requests. The keys are tested
    // one by one, and two pressed together each send theirs.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key))) push(queue, requests::DirectoryKey{arrow});
  }
}

}  // namespace

// Gives the tree rows a single colour to take as their background. A gradient is reduced to the
// midpoint of its two colours, alpha included.
theme::Color32 row_surface(const SidebarInput& input) {
  const style::ResolvedStyle panel = input.style.resolve(ComponentClass::SidebarBackground);
  if (!panel.fill_gradient) return panel.fill;
  const auto [from, to] = widgets::gradient_colors(*panel.fill_gradient);
  // Rounds halves up: 10 and 13 give 12. The sum is computed as int, so 255 and 255 do not
  // overflow and give 255.
  auto half = [](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>((a + b + 1) / 2); };
  return {half(from.r, to.r), half(from.g, to.g), half(from.b, to.b), half(from.a, to.a)};
}

void draw_sidebar_panel(const SidebarInput& input, sidebar_tree::SidebarPages& pages, requests::RequestQueue& queue) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 extent = widgets::at_least_one_pixel(avail);
  const ImRect panel(origin, ImVec2(origin.x + extent.x, origin.y + extent.y));

  const ImRect strip(ImVec2(panel.Min.x, panel.Max.y - kStripHeight), panel.Max);
  // A copy, because the input is const and the tab may have to differ from it for the rest of this
  // frame.
  SidebarInput shown = input;
  if (auto clicked = draw_tab_strip(input, strip)) {
    push(queue, requests::SelectSidebarTab{*clicked});
    shown.tab = *clicked;  // the page of the clicked tab shows in this frame
  }

  // The far edges are held at least 1 px past the near ones. In a panel 8 px wide the right edge
  // would fall at 2, left of the inset at 4, and is moved to 5.
  const ImRect page(ImVec2(panel.Min.x + kPageLeftInset, panel.Min.y),
                    ImVec2(std::max(panel.Max.x - kPageRightInset, panel.Min.x + kPageLeftInset + 1),
                           std::max(panel.Max.y - kPageBottomGap, panel.Min.y + 1)));
  ImGui::SetCursorScreenPos(page.Min);
  // The page itself shows no scrollbar, as the tree pages scroll their lists in a child of their
  // own.
  ImGui::BeginChild("sidebar-page", widgets::at_least_one_pixel(page.GetSize()), false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  // Taken inside the child, so the pages get screen coordinates that start at its cursor.
  const ImRect content(ImGui::GetCursorScreenPos(),
                       ImVec2(ImGui::GetCursorScreenPos().x + page.GetWidth(), ImGui::GetCursorScreenPos().y + page.GetHeight()));
  switch (shown.tab) {
    case SidebarTabKey::library: draw_directory_page(shown, pages, content, queue); break;
    case SidebarTabKey::groups: draw_group_page(shown, pages, content, queue); break;
    case SidebarTabKey::ucs: draw_ucs_page(shown, pages, content, queue); break;
    case SidebarTabKey::favorites: draw_favorite_page(shown, pages, content, queue); break;
    case SidebarTabKey::projects: draw_projects_page(shown, pages, content, queue); break;
  }
  ImGui::EndChild();
  for (const TabFace& face : kTabs) {
    // Uses the tab shown, so after a click the area is recorded under the class of the new page.
    if (face.key == shown.tab) input.style.record(hit_of(page), face.page_class);
  }
  // Receives the changed copy too: a click that leaves the folder tab stops its arrow keys in the
  // same frame.
  directory_keys(shown, queue);
  // The panel's own space: the strip and the page area lie inside it.
  ImGui::SetCursorScreenPos(panel.Min);
  ImGui::Dummy(widgets::at_least_one_pixel(panel.GetSize()));
}

}  // namespace quillmar::views::sidebar
