/*
 * Draws the toolbar from left to right (logo, search box, navigation buttons), then the chip row,
 * the notice line and the search popups, and lays the drag strip last. State is read, not changed:
 * clicks become requests on the queue, and the navigation part also queues anchor points on every
 * draw. The rectangles of the logo pieces, the search box and the navigation buttons go into one
 * shared list, which the strip receives so that a press on a control does not move the window. The
 * list must therefore be filled before the strip is laid.
 */
#include "gui/views/toolbar/toolbar_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/models/message_line.h"
#include "gui/views/toolbar/toolbar_parts.h"
#include "gui/widgets/gradient.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::toolbar {

namespace {

namespace rq = requests;
namespace tb = quillmar::toolbar;
using style::ComponentClass;

constexpr float kRowHeight = 50;
constexpr float kLogoWidth = tb::kLogoWidth;
constexpr float kGap = tb::kRowGap;
constexpr float kWindowButtonsInset = 76;
constexpr std::string_view kProductName = "Quillmar";
// The notice line shares the chip row's band: 22 high, 12 after the last chip, drawn only
// where at least 40 points are left for it.
constexpr float kNoticeHeight = 22;
constexpr float kNoticeGap = 12;
constexpr float kNoticeMinWidth = 40;

// The name's segments: letters 1, 2, 3, 4–5, 6, 7, 8.
struct LogoSegment {
  std::size_t from = 0;
  std::size_t length = 1;
};
// The pieces must cover the name without gaps or overlap, since a button's x is the sum of the
// widths before it. The index also selects tooltip and action in logo(), so splitting a piece
// shifts the cases there. A shorter name needs this table changed too: substr() throws when a
// start lies past the end.
constexpr std::array<LogoSegment, 7> kSegments{{{0, 1}, {1, 1}, {2, 1}, {3, 2}, {5, 1}, {6, 1}, {7, 1}}};

// Lays an invisible button over each piece of the name, then paints the whole name once from the
// same origin. Buttons and text line up only while both use start_x, top and the font pushed here.
// The rectangles go into `drawn` even for the pieces that have neither tooltip nor action.
void logo(const ToolbarState& state, rq::RequestQueue& queue, std::vector<ImRect>& drawn) {
  const style::ResolvedStyle s = state.style.resolve(ComponentClass::ToolbarLogo);
  const ImVec2 area_min = ImGui::GetCursorScreenPos();
  const auto& nav = state.nav;
  const widgets::FontScope font(s.font_weight, s.font_size);
  const float name_width = ImGui::CalcTextSize(kProductName.data(), kProductName.data() + kProductName.size()).x;
  const float text_height = ImGui::GetFontSize();
  const float start_x = area_min.x + std::max(0.0f, (kLogoWidth - name_width) / 2);
  const float top = area_min.y + (kRowHeight - text_height) / 2;
  float x = start_x;
  for (std::size_t i = 0; i < kSegments.size(); ++i) {
    const auto [from, length] = kSegments[i];
    const std::string_view letters = kProductName.substr(from, length);
    const float width = ImGui::CalcTextSize(letters.data(), letters.data() + letters.size()).x;
    ImGui::SetCursorScreenPos(ImVec2(x, top));
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::InvisibleButton("logo-letter", widgets::at_least_one_pixel(ImVec2(width, text_height)));
    ImGui::PopID();
    const widgets::Response r = widgets::last_item_response();
    drawn.emplace_back(r.min, r.max);
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Arrow);
    std::string tip;
    std::optional<rq::LogoAction> action;
    // Counting from 0, piece 0 toggles the left pane, 1 locates the focus, 2 and 4 both switch the
    // layout and 6 toggles the right pane; 3 (the double l) and 5 do nothing.
    switch (i) {
      case 0:
        tip = i18n::translate(nav.sidebar_visible ? "收起左侧窗口" : "展开左侧窗口");
        action = rq::LogoAction::ToggleLeftPane;
        break;
      case 1:
        tip = i18n::translate("定位焦点");
        // The tooltip shows even with nothing to locate; only the action depends on it.
        if (nav.has_focus_or_selection) action = rq::LogoAction::LocateFocus;
        break;
      case 2:
      case 4:
        tip = i18n::translate(nav.layout_is_grid ? "切换为列表布局" : "切换为平铺布局");
        action = rq::LogoAction::ToggleListLayout;
        break;
      case 6:
        tip = i18n::translate(nav.details_visible ? "收起右侧窗口" : "展开右侧窗口");
        action = rq::LogoAction::ToggleRightPane;
        break;
      default:
        break;
    }
    if (!tip.empty()) widgets::tooltip(r, tip);
    if (clicked && action) push_toolbar(queue, rq::RunLogoAction{*action});
    x += width;
  }
  const auto& stops_colours = state.colours.logo_stops;
  const std::array<gradient::GradientStop, 4> stops{{{0.0f, stops_colours[0]},
                                                     {0.48f, stops_colours[1]},
                                                     {0.76f, stops_colours[2]},
                                                     {1.0f, stops_colours[3]}}};
  const auto layered = state.style.registry ? state.style.registry->lock()->layered_page_class_override(
                                                  style::Page::Main, ComponentClass::ToolbarLogo)
                                            : style::StyleOverride{};
  // Solid text needs an override that sets the gradient flag to false. An unset flag leaves
  // `solid` false, so unset and false must not be merged.
  const bool solid = layered.fill_gradient_enabled.has_value() && !*layered.fill_gradient_enabled;
  gradient::paint_toolbar_logo_text(*ImGui::GetWindowDrawList(), ImGui::GetFont(), ImGui::GetFontSize(), kProductName,
                                    s.fill_gradient, ImVec2(start_x, top), solid, s.text_color, stops);
  state.style.record(hit_of(area_min, ImVec2(area_min.x + kLogoWidth, area_min.y + kRowHeight)), ComponentClass::ToolbarLogo);
  ImGui::SetCursorScreenPos(ImVec2(area_min.x + kLogoWidth, area_min.y));
}

// Tells whether a button is drawn as chosen. Editor and TranslateMetadata share workflow_open and
// are told apart by workflow_translation, so at most one of the two is lit.
bool nav_selected(const tb::NavState& nav, tb::NavKind kind) {
  switch (kind) {
    case tb::NavKind::Plugins: return nav.plugin_picker_open;
    case tb::NavKind::Editor: return nav.workflow_open && !nav.workflow_translation;
    case tb::NavKind::TranslateMetadata: return nav.workflow_open && nav.workflow_translation;
    case tb::NavKind::AiVoice: return nav.ai_voice_open;
    case tb::NavKind::Database: return nav.open_menu == tb::ToolbarMenu::Database;
    case tb::NavKind::Settings: return nav.settings_open;
    case tb::NavKind::History: return nav.history_scope_active;
    case tb::NavKind::Mine: return nav.open_menu == tb::ToolbarMenu::User;
  }
  return false;
}

// A button whose window is not part of this build: drawn disabled, its tooltip the reason
// (also with the toolbar's tooltips off: the reason is no hint but the only word on it).
void unavailable_tooltip(const ToolbarState& state, const widgets::Response& r, const std::string& label,
                         std::string_view reason) {
  if (state.disabled) return;
  const std::string why = i18n::translate(reason);
  widgets::disabled_reason_tooltip(r, state.nav.tooltips_enabled && !label.empty() ? label + "\n" + why : why);
}

// Draws the buttons listed by tb::nav_buttons() inside one styled frame and collects screen points
// at three of them in the same pass. The anchors are queued whether or not anything was clicked,
// and after the frame, because the callback fills them by reference while the frame runs.
void navigation(const ToolbarState& state, rq::RequestQueue& queue, std::vector<ImRect>& drawn) {
  const style::ResolvedStyle bar = state.style.resolve(ComponentClass::ToolbarActionBar);
  const style::ResolvedStyle button = state.style.resolve(ComponentClass::ToolbarActionButton);
  const auto kinds = tb::nav_buttons(state.nav.ai_voice_supported);
  rq::NoteNavAnchors anchors;
  const widgets::Response frame = widgets::styled_frame(bar, widgets::InnerMargin{12, 12, 0, 0}, [&] {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(22, 0));
    const float top = ImGui::GetCursorPosY() + (kRowHeight - 26) / 2;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const tb::NavKind kind = kinds[i];
      if (i > 0) ImGui::SameLine();
      // SameLine() goes back to the previous line's y, so the y is set again for every button.
      ImGui::SetCursorPosY(top);
      const std::string_view unavailable = tb::nav_unavailable_reason(kind, state.nav);
      // The cast relies on NavKind and Icon giving the same number to the same button; a new value
      // in one enum needs its match in the other. An unavailable button is never drawn as chosen.
      const widgets::Response r = icon_button_styled(static_cast<icons::Icon>(kind), button,
                                                     unavailable.empty() && nav_selected(state.nav, kind),
                                                     state.disabled || !unavailable.empty());
      const std::string label = i18n::translate(tb::nav_label(kind));
      if (!unavailable.empty()) {
        unavailable_tooltip(state, r, label, unavailable);
      } else if (state.nav.tooltips_enabled && !label.empty()) {
        widgets::tooltip(r, label);
      }
      state.style.record(hit_of(r.min, r.max), ComponentClass::ToolbarActionButton);
      // The painted surface, 2 larger than the square on every side, takes the pointer.
      drawn.emplace_back(r.min.x - 2, r.min.y - 2, r.max.x + 2, r.max.y + 2);
      const ImRect rect(r.min, r.max);
      // Plugins and Mine anchor at the lower right corner, Database at the lower left corner and 6
      // further down. The click request below uses the same points, so both places have to change
      // together.
      if (kind == tb::NavKind::Plugins) anchors.plugin_x = rect.Max.x, anchors.plugin_y = rect.Max.y;
      if (kind == tb::NavKind::Mine) anchors.user_x = rect.Max.x, anchors.user_y = rect.Max.y;
      if (kind == tb::NavKind::Database) anchors.database_x = rect.Min.x, anchors.database_y = rect.Max.y + 6;
      if (kind == tb::NavKind::Settings) {
        ImDrawList& draw = *ImGui::GetWindowDrawList();
        // The counted badge takes precedence: with 3 unread notifications and 2 pending changes
        // the badge shows and the dot does not.
        if (state.nav.unread_notifications > 0) {
          paint_toolbar_count_badge(draw, rect, state.nav.unread_notifications, state.colours.badge_outline);
        } else if (state.nav.pending_watch_changes > 0) {
          const ImVec2 centre(rect.Max.x - 4, rect.Min.y + 4);
          draw.AddCircleFilled(centre, 5, IM_COL32(0xD9, 0x3F, 0x4F, 0xFF));
          draw.AddCircle(centre, 5, widgets::to_imgui(state.colours.badge_outline), 0, 1.5f);
        }
      }
      if (!r.clicked) continue;
      const bool below = kind == tb::NavKind::Database;
      push_toolbar(queue, rq::PressNavButton{kind, below ? rect.Min.x : rect.Max.x, below ? rect.Max.y + 6 : rect.Max.y});
    }
    ImGui::PopStyleVar();
  });
  state.style.record(hit_of(frame.min, frame.max), ComponentClass::ToolbarActionBar);
  push_toolbar(queue, anchors);
}

// The notice line: on the chip row's band, after the chips, to the strip's right edge; a
// success in green, a failure in red, anything else muted; cut to fit, whole on hover.
void notice_line(const ToolbarState& state, float left, float right, const ImRect& box) {
  if (!state.notice || state.notice->empty()) return;
  const float x = left;
  const float width = right - x;
  // With the right edge at 500 and the chips ending at 455, the line starts at 467 and has 33
  // left, less than 40, so nothing is drawn.
  if (width < kNoticeMinWidth) return;
  const style::ResolvedStyle s = state.style.resolve(ComponentClass::ToolbarSearchPlaceholderText);
  const theme::Color32 colour = message_line::tone_colour(message_line::tone_of(*state.notice), s.text_color);
  ImGui::SetCursorScreenPos(ImVec2(x, box.Max.y + 6));
  widgets::styled_label_boxed(s, {*state.notice, colour, std::min(s.font_size, 13.0f), s.font_weight},
                              ImVec2(width, kNoticeHeight), true);
}

}  // namespace

// Fills the content region of the current ImGui window and trims that window's extent at the end.
// The order of the parts matters: the navigation buttons start where the box ends, and the notice
// starts where the chips end.
void draw_toolbar(const ToolbarState& state, rq::RequestQueue& queue, widgets::WindowControls* window) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect content(origin, ImVec2(origin.x + avail.x, origin.y + avail.y));
  // Everything drawn over the drag strip: a press there is the control's.
  std::vector<ImRect> controls;
  // Centres the 50-high row and rounds the offset to 1/32 of a point: a height of 71.3 gives
  // 10.65, rounded to 10.65625. A region lower than the row gives 0, so the row never starts above
  // the origin.
  const float drop = std::round(std::max(0.0f, (content.GetHeight() - kRowHeight) / 2) * 32) / 32;
  const ImVec2 row(origin.x, origin.y + drop);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::SetCursorScreenPos(row);
  logo(state, queue, controls);
  // The search box, centred in the row.
  ImGui::SetCursorScreenPos(ImVec2(row.x + kLogoWidth + kGap, row.y));
  const float box_width = tb::search_box_width(content.GetWidth(), tb::nav_buttons(state.nav.ai_voice_supported).size());
  const ImRect box = draw_search_box(state, queue, row.y + kRowHeight / 2, box_width);
  controls.push_back(box);
  ImGui::SetCursorScreenPos(ImVec2(box.Max.x + kGap, row.y));
  navigation(state, queue, controls);
  ImGui::PopStyleVar();
  const float chips_end = draw_chip_row(state, queue, content.Min.x, box, controls);
  notice_line(state, state.chips.empty() ? content.Min.x : chips_end + kNoticeGap, content.Max.x, box);
  draw_search_popups(state, queue, box);
  // Last, so that ImGui gives the pointer to every control before the strip.
  if (window != nullptr) {
    // Reaches 8 below the middle of the content: in a region 100 high the strip covers the top 58.
    const ImRect strip(content.Min, ImVec2(content.Max.x, (content.Min.y + content.Max.y) / 2 + 8));
    widgets::window_drag_strip(strip, kWindowButtonsInset, controls, *window);
  }
  // The chip row may reach into the panel's lower margin; the panel never scrolls for it.
  ImGuiWindow* panel = ImGui::GetCurrentWindow();
  // ImGui derives the window's content size, and with it the scroll range, from CursorMaxPos.
  panel->DC.CursorMaxPos.x = std::min(panel->DC.CursorMaxPos.x, content.Max.x);
  panel->DC.CursorMaxPos.y = std::min(panel->DC.CursorMaxPos.y, content.Max.y);
}

}  // namespace quillmar::views::toolbar
