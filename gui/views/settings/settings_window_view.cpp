/*
 * Draws the settings window and the frame inside it. draw_settings_window builds one kit per call,
 * opens the window and hands over to draw_settings_frame, which lays out header, navigation, page
 * and footer as child panels through frame_panel. The navigation runs before the page, because the
 * tab it returns decides which page is drawn. The view is read and not changed: clicks go into the
 * request queue, while the tab for the current frame travels as a return value. The dialogs come
 * after the window has ended.
 */
#include "gui/views/settings/settings_window_view.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/control_parts.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::settings {

namespace {

namespace sr = settings_window::settings_request;

constexpr Color32 kBadgeFill{0xD9, 0x3F, 0x4F, 255};
constexpr float kBadgeTextSize = 10.5f;

// A panel of the frame: its style's fill (or gradient) under the content, the rectangle
// recorded for the theme editor.
void frame_panel(const SettingsKit& kit, const char* id, ImVec2 size, ImVec2 padding, ComponentClass component,
                 ImGuiWindowFlags flags, const std::function<void()>& content) {
  const ResolvedStyle s = kit.style(component);
  // The child's own background is transparent because the fill is painted by hand below, which
  // also allows a gradient.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  // A child without a border ignores WindowPadding unless AlwaysUseWindowPadding is set; without
  // the flag `padding` would have no effect.
  ImGui::BeginChild(id, size, false, flags | ImGuiWindowFlags_AlwaysUseWindowPadding);
  // BeginChild has taken these values by now. They are popped before `content` runs so that
  // children opened inside it don't inherit them.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  // Position and size are read while the child is current; after EndChild the same calls would
  // answer for the parent.
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 max{min.x + ImGui::GetWindowSize().x, min.y + ImGui::GetWindowSize().y};
  ResolvedStyle square = s;
  square.corner_radius = 0;  // the panels meet edge to edge inside the window
  // The child clips half its padding away; the fill covers the whole panel.
  ImGui::PushClipRect(min, max, false);
  widgets::paint_style_fill(*ImGui::GetWindowDrawList(), min, max, square);
  ImGui::PopClipRect();
  // The content shares the draw list with the fill, so it has to come second to lie on top.
  content();
  ImGui::EndChild();
  kit.record(Response{min, max}, component);
}

void draw_header(const SettingsKit& kit, SettingsRequests& requests) {
  const ResolvedStyle title = kit.style(ComponentClass::SettingsTitle);
  const float size = std::max(title.font_size + 12, 1.0f);
  // Read before the title is drawn, since the label moves the cursor down and the close button is
  // placed from the header's top.
  const float top = ImGui::GetCursorPosY();
  const widgets::Response r = widgets::styled_label(
      title, widgets::LabelText{i18n::translate("设置"), title.text_color, size, title.font_weight});
  kit.record(r, ComponentClass::SettingsTitle);
  // The window's close control at the header's right.
  const float width = ImGui::GetWindowContentRegionMax().x;
  // Both values are local to the child window, as SetCursorPos expects. In a panel 1180 wide with
  // 18 of padding the content ends at 1162, so the 30-wide button spans 1132 to 1162.
  ImGui::SetCursorPos(ImVec2(width - 30, top + 12));
  if (sized_button(kit, "settings-close", "×", false, ImVec2(30, 30)).clicked) requests.push(sr::Close{});
}

void draw_footer(const SettingsKit& kit, SettingsRequests& requests) {
  if (button(kit, "settings-reset", i18n::translate("恢复默认"), false).clicked) requests.push(sr::ResetSettings{});
}

void nav_label(const SettingsKit& kit, ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s,
               std::string_view text, const NavItemPaint& paint) {
  // The scale goes into the font request, so a scaled item gets its label at the larger size. If
  // no font comes back, the current ImGui font is used at its own size and the scale has no
  // effect.
  const fonts::ScaledFont font = widgets::font_for(s.font_weight, s.font_size * paint.scale);
  ImFont* face = font.font ? font.font : ImGui::GetFont();
  const float size = font.font ? font.size : ImGui::GetFontSize();
  const ImVec2 text_size = face->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
  // Centred by the measured height: in an item 36 high, text 16 high starts 10 below the top.
  const ImVec2 at{min.x + 16, (min.y + max.y) * 0.5f - text_size.y * 0.5f};
  draw.AddText(face, size, at, widgets::to_imgui(paint.label), text.data(), text.data() + text.size());
  (void)kit;
}

// Zero means no badge: draw_navigation skips the painting for it, so tabs without a counter need
// no case of their own.
std::uint64_t badge_count(const SettingsView& view, SettingsTab tab) {
  if (tab == SettingsTab::Feedback) return view.unread_notification_count;
  if (tab == SettingsTab::Database) return view.folder_watch_pending_count;
  return 0;
}

}  // namespace

// Paints the background alone; the caller draws the label with the returned colour and scale. An
// unselected item goes through the shared surface painter, while a selected one is painted here
// from the style's selected values and doesn't react to hovering.
NavItemPaint paint_settings_nav_item(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s,
                                     const Response& response, bool selected) {
  if (!selected) {
    const Color32 label = widgets::paint_response_surface(draw, min, max, s, response, false);
    return {label, response.hovered && response.enabled ? s.hover_scale : 1.0f};
  }
  // The copies are scaled, not the item's rectangle, so a selected item may reach past its slot
  // while its click area and the layout stay put.
  ImVec2 a = min;
  ImVec2 b = max;
  widgets::scale_about_centre(a, b, s.selected_scale);
  const widgets::DropShadow shadow = s.selected_shadow_enabled ? widgets::selected_shadow(s) : widgets::normal_shadow(s);
  // The shadow goes first so that the fill and the stroke cover its inner part.
  widgets::paint_shadow(draw, a, b, shadow, s.corner_radius);
  const float radius = static_cast<float>(widgets::rounded_radius(s.corner_radius));
  if (s.selected_fill.a != 0) draw.AddRectFilled(a, b, widgets::to_imgui(s.selected_fill), radius);
  if (s.selected_stroke_width > 0) {
    draw.AddRect(a, b, widgets::to_imgui(s.selected_stroke), radius, 0, s.selected_stroke_width);
  }
  return {s.selected_text, s.selected_scale};
}

// The badge grows in width with its text but keeps a height of 18, and the rounding of 9 makes its
// ends half circles. For an item from y 100 to 136 with its right edge at 180, the centre is (162,
// 118) and the badge spans y 109 to 127.
void paint_pending_count_badge(ImDrawList& draw, ImVec2 item_min, ImVec2 item_max, std::uint64_t count) {
  const std::string text = settings_window::badge_text(count);
  const float half = settings_window::badge_half_width(text);
  const ImVec2 centre{item_max.x - 18, (item_min.y + item_max.y) * 0.5f};
  const ImVec2 min{centre.x - half, centre.y - 9};
  const ImVec2 max{centre.x + half, centre.y + 9};
  draw.AddRectFilled(min, max, widgets::to_imgui(kBadgeFill), 9);
  ImFont* font = ImGui::GetFont();
  const ImVec2 size = font->CalcTextSizeA(kBadgeTextSize, FLT_MAX, 0, text.c_str());
  draw.AddText(font, kBadgeTextSize, ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f), IM_COL32_WHITE,
               text.c_str());
}

// Works in three passes: reserve all items, find the click, then paint. Painting in the first pass
// would highlight the old tab in the frame of the click whenever it stands above the clicked one.
SettingsTab draw_navigation(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const auto& entries = settings_window::nav_entries();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 5));
  // Indexed by entry number in all three loops, so a thirteenth navigation entry needs a larger
  // array.
  std::array<Response, 12> responses{};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    responses[i] = widgets::allocate_exact(ImVec2(width, kSettingsNavItemHeight),
                                           "settings-nav-" + std::to_string(i), widgets::Sense::Click);
  }
  ImGui::PopStyleVar();
  SettingsTab shown = view.window->tab;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!responses[i].clicked) continue;
    shown = entries[i].tab;
    requests.push(sr::SelectTab{shown});
    // The first clicked item wins, so at most one SelectTab is queued per call.
    break;
  }
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ResolvedStyle s = kit.style(ComponentClass::SettingsNavItem);
    const Response& r = responses[i];
    const NavItemPaint paint = paint_settings_nav_item(draw, r.min, r.max, s, r, entries[i].tab == shown);
    nav_label(kit, draw, r.min, r.max, s, i18n::translate(entries[i].label), paint);
    if (const std::uint64_t count = badge_count(view, entries[i].tab); count != 0) {
      paint_pending_count_badge(draw, r.min, r.max, count);
    }
    paint_settings_hover_overlay(kit, r, ComponentClass::SettingsNavItem, s.corner_radius);
    kit.record(r, ComponentClass::SettingsNavItem);
  }
  return shown;
}

// `tab` is the navigation's result, which can be ahead of view.window->tab in the frame of a
// click. The switch has no default, so compilers that check enum switches can point out a tab
// without a page.
void draw_content(const SettingsKit& kit, const SettingsView& view, SettingsTab tab, SettingsRequests& requests) {
  switch (tab) {
    case SettingsTab::General: draw_general_page(kit, view, requests); return;
    case SettingsTab::Audio: draw_audio_page(kit, view, requests); return;
    case SettingsTab::Shortcuts: draw_shortcuts_page(kit, view, requests); return;
    case SettingsTab::Theme: draw_theme_page(kit, view, requests); return;
    case SettingsTab::About: draw_about_page(kit, view, requests); return;
    case SettingsTab::Licenses: draw_licences_page(kit, view, requests); return;
    case SettingsTab::Database: draw_database_page(kit, view, requests); return;
    case SettingsTab::Vst: draw_vst_page(kit, view, requests); return;
    case SettingsTab::AiVoice: draw_ai_voice_page(kit, view, requests); return;
    case SettingsTab::AiTranslation: draw_ai_translation_page(kit, view, requests); return;
    case SettingsTab::SimilaritySearch: draw_similarity_page(kit, view, requests); return;
    case SettingsTab::Feedback: draw_feedback_page(kit, view, requests); return;
  }
}

void draw_settings_frame(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests) {
  const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  frame_panel(kit, "settings-header", ImVec2(0, kSettingsHeaderHeight), ImVec2(18, 8), ComponentClass::SettingsHeaderBg,
              fixed, [&] { draw_header(kit, requests); });
  // With 574 left below the header, the navigation and the page get 518 and the footer keeps 56.
  // The floor of 1 matters because BeginChild reads a height of zero or less as "fill the rest".
  const float middle = std::max(ImGui::GetContentRegionAvail().y - kSettingsFooterHeight, 1.0f);
  SettingsTab shown = view.window->tab;
  // frame_panel calls the lambda before it returns, so `shown` holds this frame's choice when the
  // page's id is built from it.
  frame_panel(kit, "settings-nav", ImVec2(kSettingsNavWidth, middle), ImVec2(10, 10), ComponentClass::SettingsNavBg,
              fixed, [&] { shown = draw_navigation(kit, view, requests); });
  ImGui::SameLine(0, 0);
  // A scroll of each page's own: a page opens where the user left it (at first its top), not
  // where the page before it was scrolled to.
  const std::string content_id = "settings-content-" + std::to_string(static_cast<int>(shown));
  // The one panel without the `fixed` flags, so long pages scroll while the other three stay in
  // place. A width of 0 takes what the navigation leaves.
  frame_panel(kit, content_id.c_str(), ImVec2(0, middle), ImVec2(24, 20), ComponentClass::SettingsContentBg,
              ImGuiWindowFlags_None, [&] { draw_content(kit, view, shown, requests); });
  frame_panel(kit, "settings-footer", ImVec2(0, kSettingsFooterHeight), ImVec2(18, 10),
              ComponentClass::SettingsHeaderBg, fixed, [&] { draw_footer(kit, requests); });
}

void draw_settings_window(const SettingsView& view, SettingsRequests& requests) {
  const SettingsKit kit = build_kit(*view.theme, view.style, view.settings->font_size);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // FirstUseEver sets the size and position when the window first appears and leaves later moves
  // and resizes alone. With NoSavedSettings below, these aren't written to ImGui's settings file.
  ImGui::SetNextWindowSize(ImVec2(kSettingsWindowWidth, kSettingsWindowHeight), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x * 0.5f,
                                 viewport->WorkPos.y + viewport->WorkSize.y * 0.5f),
                          ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(kSettingsWindowMinWidth, kSettingsWindowMinHeight), ImVec2(FLT_MAX, FLT_MAX));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, widgets::to_imgui(kit.style(ComponentClass::SettingsContentBg).fill));
  ImGui::PushStyleColor(ImGuiCol_Border, widgets::to_imgui(kit.palette[8]));
  // ImGui takes the window's identity from "###" onwards, so a change of language alters the title
  // without making a new window.
  const std::string title = i18n::translate("设置 - Quillmar") + kSettingsWindowId;
  const bool shown = ImGui::Begin(title.c_str(), nullptr,
                                  ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
  if (shown) draw_settings_frame(kit, view, requests);
  // End is due whatever Begin returned; a collapsed or clipped window skips the frame alone.
  ImGui::End();
  // Called after End and outside the `shown` test, so the dialogs are not part of the settings
  // window's content and don't depend on it being visible.
  draw_add_bus_dialog(kit, view, requests);
  draw_theme_dialogs(kit, view, requests);
  draw_folder_watch_dialog(kit, view, requests);
}

}  // namespace quillmar::views::settings
