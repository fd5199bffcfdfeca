/*
 * Draws the popover for choosing a plugin: a header with search and scan, columns for grouping
 * mode, groups and plugins, and a footer. One call of show handles one frame: it places the
 * popover, filters and groups the list, then puts a click catcher on the screen and the panel
 * above it. PickerInput is only read, and what the user did goes back in PickerReport, so search
 * text, group and scroll place last only if the caller feeds them into the next frame. A Frame
 * carries both, with the derived list, through the drawing helpers. On Escape, or while the glass
 * backdrop is not prepared, show returns before the panel is drawn.
 */
#include "gui/views/plugin/plugin_picker_view.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdint>

#include "gui/i18n/i18n.h"
#include "gui/models/plugin_descriptions.h"
#include "gui/widgets/context_menu_card.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::views::plugin {
namespace {

namespace pp = quillmar::plugin_picker;
using widgets::Response;

// The window has no background of its own because draw_popover paints the glass surface under the
// content.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                         ImGuiWindowFlags_NoScrollWithMouse;

// What one frame of the panel works with: the filtered, grouped list and the places.
struct Frame {
  // Both are references to what show holds, so a Frame must not outlive that call.
  const PickerInput& in;
  PickerReport& report;
  pp::PickerGeometry geometry{};
  ImRect popover{};
  std::vector<pp::PluginGroup> groups{};
  // Plugins left after the search, summed over the groups; the mode column shows this number.
  std::size_t filtered_count = 0;
  // The resolved key for this frame, which can differ from the one the caller stored.
  std::string selected_key{};
};

// Takes away the resting fill and outline, so that the rows read as a plain list; the rest of the
// row style, text colours included, is kept.
style::ResolvedStyle entry_style(const style::ResolvedStyle& row_style) {
  style::ResolvedStyle s = row_style;
  s.fill = theme::TRANSPARENT;
  s.stroke_width = 0;
  s.corner_radius = 5;
  return s;
}

ImFont* current_font() { return ImGui::GetFont(); }

void separator_line(ImDrawList& draw, float x0, float x1, float y, ImU32 colour) {
  draw.AddLine(ImVec2(x0, y), ImVec2(x1, y), colour, 1.0f);
}

// Packs left, top, width and height into 16 bits each, from the lowest up: left 10 and top 20 give
// 20 * 65536 + 10 = 1310730 in the lower half. Fractions are dropped, so a shift within one whole
// unit leaves the signature as it was.
std::uint64_t backdrop_signature(const ImRect& r) {
  // The detour through a signed integer matters for a popover left of or above the origin:
  // converting a negative float straight to unsigned is undefined.
  const auto bits = [](float v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) & 0xffffu; };
  return bits(r.Min.x) | bits(r.Min.y) << 16 | bits(r.GetWidth()) << 32 | bits(r.GetHeight()) << 48;
}

void draw_header(Frame& f) {
  const float y = f.popover.Min.y;
  const float button_w = f.geometry.scan_button_width;
  // Two outer margins of 8 and the gap of 8 before the button: a width of 600 with a button of 80
  // leaves 496 for the field.
  const float field_w = std::max(f.geometry.width - button_w - 16.0f - 8.0f, 0.0f);
  ImGui::SetCursorScreenPos(ImVec2(f.popover.Min.x + 8.0f, y + (pp::kPickerHeaderHeight - 26.0f) * 0.5f));
  // A copy, because the field edits its string in place and the input is const. The edit reaches
  // the caller through the report, and only on a frame where the text changed.
  std::string text = f.in.area->search_text;
  ImGui::PushStyleColor(ImGuiCol_FrameBg, f.in.glass_field);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, f.in.glass_field);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, f.in.glass_field);
  ImGui::PushStyleColor(ImGuiCol_Border, f.in.glass.border);
  ImGui::PushStyleColor(ImGuiCol_Text, f.in.panel_text);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
  // The padding brings the field to the button's height of 26: a font of 14 gets 6 above and 6
  // below.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6.0f, (26.0f - ImGui::GetFontSize()) * 0.5f));
  ImGui::SetNextItemWidth(field_w);
  // The field takes the keyboard as the picker opens: typing searches at once.
  if (f.in.opened_this_frame) ImGui::SetKeyboardFocusHere();
  const std::string hint = i18n::translate("搜索 VST");
  if (ImGui::InputTextWithHint("##vst-search", hint.c_str(), &text)) f.report.search_text = text;
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  ImGui::SameLine(0, 8.0f);
  const style::ResolvedStyle& s = f.in.scan_button_style;
  ImGui::PushStyleColor(ImGuiCol_Button, widgets::to_imgui(s.fill));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, widgets::to_imgui(s.hover_fill));
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(s.text_color));
  ImGui::PushStyleColor(ImGuiCol_Border, widgets::to_imgui(s.stroke_color));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, s.corner_radius);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, s.stroke_width);
  // Without the helper nothing can be scanned: the button waits, and says why.
  ImGui::BeginDisabled(f.in.scan_running || f.in.helper_missing.has_value());
  const std::string label = i18n::translate(f.in.scan_running ? "扫描中…" : "扫描") + "##vst-scan";
  if (ImGui::Button(label.c_str(), ImVec2(button_w, 26.0f))) f.report.start_scan = true;
  ImGui::EndDisabled();
  // A disabled item reports no hover unless asked this way, and the button is disabled exactly
  // when this text is needed. The query has to follow the button directly.
  if (f.in.helper_missing && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
    ImGui::TextUnformatted(f.in.helper_missing->c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
}

// Draws the two grouping modes and, below a line, the number of plugins found.
void draw_mode_column(Frame& f, const ImRect& area) {
  const bool by_vendor = f.in.area->group_by_vendor;
  ImGui::SetCursorScreenPos(area.Min);
  ImGui::BeginGroup();
  // menu_entry takes its width from the pushed item width, so this makes the rows fill the column.
  ImGui::PushItemWidth(area.GetWidth());
  ImGui::PushID("vst-modes");
  const auto row = [&](const char* source, bool vendor) {
    // Only the height is carried over from the row before; the left edge is set anew for each row.
    ImGui::SetCursorScreenPos(ImVec2(area.Min.x, ImGui::GetCursorScreenPos().y));
    const Response r = menu_entry(i18n::translate(source), "›", by_vendor == vendor, f.in.row_style, f.in.panel_text);
    // Clicking the current mode changes nothing. A real switch also resets the group, overwriting
    // what show put in the report, since the old key belongs to the other grouping.
    if (r.clicked && by_vendor != vendor) {
      f.report.group_by_vendor = vendor;
      f.report.selected_group = std::string();
    }
  };
  // Both rows use the same "##entry" button inside menu_entry; the pushed number keeps their IDs
  // apart.
  ImGui::PushID(0);
  row("类别", false);
  ImGui::PopID();
  ImGui::PushID(1);
  row("厂牌", true);
  ImGui::PopID();
  const float y = ImGui::GetCursorScreenPos().y + 6.0f;
  separator_line(*ImGui::GetWindowDrawList(), area.Min.x, area.Max.x, y, f.in.glass.separator);
  ImGui::SetCursorScreenPos(ImVec2(area.Min.x, y + 7.0f));
  const std::string count = i18n::tf("{} 个插件", {std::to_string(f.filtered_count)});
  ImGui::PushStyleColor(ImGuiCol_Text, f.in.panel_muted);
  ImGui::TextUnformatted(widgets::truncate_to_width(current_font(), ImGui::GetFontSize(), count, area.GetWidth()).c_str());
  ImGui::PopStyleColor();
  ImGui::PopID();
  ImGui::PopItemWidth();
  ImGui::EndGroup();
}

void draw_group_column(Frame& f, const ImRect& area) {
  ImGui::SetCursorScreenPos(area.Min);
  if (ImGui::BeginChild("vst-groups", widgets::at_least_one_pixel(area.GetSize()), false, ImGuiWindowFlags_NoBackground)) {
    for (std::size_t i = 0; i < f.groups.size(); ++i) {
      const pp::PluginGroup& g = f.groups[i];
      ImGui::PushID(static_cast<int>(i));
      const std::string right = std::to_string(g.plugins.size()) + "  ›";
      const bool selected = g.key == f.selected_key;
      // A click on the group already selected is not reported.
      if (menu_entry(g.label, right, selected, f.in.row_style, f.in.panel_muted).clicked && !selected) {
        f.report.selected_group = g.key;
      }
      ImGui::PopID();
    }
  }
  // The toolkit wants EndChild whatever BeginChild returned, so it stands outside the condition.
  ImGui::EndChild();
}

// Points into f.groups, so it holds only while that vector is unchanged. Null when no group has
// the key, for instance when the search leaves none.
const pp::PluginGroup* selected_group(const Frame& f) {
  for (const pp::PluginGroup& g : f.groups) {
    if (g.key == f.selected_key) return &g;
  }
  return nullptr;
}

// The plugin list's child window ignores the wheel itself, so the movement is collected here and
// goes into the offset by way of plugin_list_offset.
pp::WheelDelta wheel_over(const ImRect& area) {
  const ImGuiIO& io = ImGui::GetIO();
  if (!area.Contains(io.MousePos)) return {};
  return pp::WheelDelta{0, io.MouseWheel, 0};
}

// Submits just the rows in view, so a long group costs no more than a short one. Offset and
// visible height must be those of the child window around it.
void draw_plugin_rows(Frame& f, const pp::PluginGroup& group, float offset, float visible) {
  const auto& list = f.in.area->plugin_list;
  const auto& stored = f.in.area->stored_descriptions;
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const pp::RowRange range = pp::visible_rows(group.plugins.size(), offset, visible);
  for (std::size_t i = range.first; i < range.last; ++i) {
    // A group holds indices into the full plugin list, not positions within the group or the
    // search result.
    const std::size_t index = group.plugins[i];
    // Placed by its number in the group, not after the row before it, because the rows above the
    // view are not submitted.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + static_cast<float>(i) * pp::kPickerRowHeight));
    // The index in the full list serves as the ID, so a row keeps its identity when a search moves
    // it.
    ImGui::PushID(static_cast<int>(index));
    ImGui::PushItemWidth(width);
    // The stored descriptions may be fewer than the plugins; a plugin beyond their end simply has
    // none.
    const std::optional<std::string> description = index < stored.size() ? stored[index] : std::nullopt;
    if (plugin_entry(list[index], f.in.row_style, description).clicked) {
      f.report.choice = PickerChoice{list[index].id, list[index].name};
    }
    ImGui::PopItemWidth();
    ImGui::PopID();
  }
  // The column's full height, so that its scroll bar knows the content.
  ImGui::SetCursorScreenPos(top);
  ImGui::Dummy(widgets::at_least_one_pixel(ImVec2(width, static_cast<float>(group.plugins.size()) * pp::kPickerRowHeight)));
}

void draw_helper_missing(Frame& f, const std::string& text) {
  const float width = std::max(ImGui::GetContentRegionAvail().x - 8.0f, 1.0f);
  ImFont* font = current_font();
  const float size = ImGui::GetFontSize();
  const ImVec2 at(ImGui::GetCursorScreenPos().x + 4.0f, ImGui::GetCursorScreenPos().y + 4.0f);
  // Measured with the same wrap width that AddText uses below. AddText itself does not move the
  // layout, so the Dummy reserves the height.
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, width, text.data(), text.data() + text.size());
  ImGui::GetWindowDrawList()->AddText(font, size, at, f.in.panel_text, text.data(), text.data() + text.size(), width);
  ImGui::Dummy(widgets::at_least_one_pixel(ImVec2(width, extent.y + 8.0f)));
}

// The caller keeps the scroll offset together with the key of the group it belongs to. This works
// out the new offset, draws the list with it and reports both.
void draw_plugin_column(Frame& f, const ImRect& area) {
  const pp::PluginGroup* group = selected_group(f);
  const std::size_t rows = group ? group->plugins.size() : 0;
  const float visible = area.GetHeight();
  // Tells plugin_list_offset whether the stored offset was made for this group or for another one.
  const bool same = group && f.in.area->list_scroll_key == group->key;
  float offset = pp::plugin_list_offset(f.in.area->list_scroll_offset, same, rows, visible, wheel_over(area));
  // Without a group the old key is passed back unchanged.
  f.report.scroll_key = group ? group->key : f.in.area->list_scroll_key;
  ImGui::SetCursorScreenPos(area.Min);
  // Applies to the next window begun, so it must come before BeginChild.
  ImGui::SetNextWindowScroll(ImVec2(0, offset));
  if (ImGui::BeginChild("vst-plugins", widgets::at_least_one_pixel(area.GetSize()), false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse)) {
    if (group) draw_plugin_rows(f, *group, offset, visible);
    if (rows == 0 && f.in.helper_missing) draw_helper_missing(f, *f.in.helper_missing);
    // Read back because dragging the scroll bar moves the list without going through the offset
    // above. If the child is not drawn, the computed offset stands.
    offset = std::clamp(ImGui::GetScrollY(), 0.0f, pp::plugin_list_max_offset(rows, visible));
  }
  ImGui::EndChild();
  f.report.scroll_offset = offset;
}

ImRect content_of(float x0, float x1, float y0, float y1) {
  // The inset is 5 but at most half of either side, so the rectangle cannot turn inside out: a
  // column 6 wide gets an inset of 3 and ends up with no width.
  const float inset = std::min({5.0f, (x1 - x0) * 0.5f, (y1 - y0) * 0.5f});
  return ImRect(x0 + inset, y0 + inset, x1 - inset, y1 - inset);
}

void draw_body(Frame& f) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float x0 = f.popover.Min.x;
  const float y0 = f.popover.Min.y + pp::kPickerHeaderHeight + 1.0f;
  const float y1 = y0 + f.geometry.body_height;
  const float mode_x = x0 + f.geometry.mode_width;
  const float group_x = mode_x + f.geometry.group_width;
  // The fill goes down before the column's entries, which would otherwise be covered.
  draw.AddRectFilled(ImVec2(x0, y0), ImVec2(mode_x, y1), f.in.glass_field);
  draw_mode_column(f, content_of(x0, mode_x, y0, y1));
  draw_group_column(f, content_of(mode_x, group_x, y0, y1));
  // The last column takes what the other two leave, up to the popover's right edge.
  draw_plugin_column(f, content_of(group_x, f.popover.Max.x, y0, y1));
  draw.AddLine(ImVec2(mode_x, y0), ImVec2(mode_x, y1), f.in.glass.separator, 1.0f);
  draw.AddLine(ImVec2(group_x, y0), ImVec2(group_x, y1), f.in.glass.separator, 1.0f);
}

void draw_panel(Frame& f) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw_header(f);
  // One unit is set aside for the line between header and body; the half puts the line in its
  // middle.
  const float header_line = f.popover.Min.y + pp::kPickerHeaderHeight + 0.5f;
  separator_line(draw, f.popover.Min.x, f.popover.Max.x, header_line, f.in.glass.separator);
  draw_body(f);
  // Repeats the sum by which draw_body finds its lower edge; the two must change together or the
  // footer drifts from the columns.
  const float footer_top = f.popover.Min.y + pp::kPickerHeaderHeight + 1.0f + f.geometry.body_height;
  separator_line(draw, f.popover.Min.x, f.popover.Max.x, footer_top + 0.5f, f.in.glass.separator);
  const float text_size = ImGui::GetFontSize();
  const float text_y = footer_top + 1.0f + (pp::kPickerFooterHeight - text_size) * 0.5f;
  const std::string footer = widgets::truncate_to_width(current_font(), text_size, f.in.footer,
                                                        std::max(f.geometry.width - 16.0f, 1.0f));
  draw.AddText(ImVec2(f.popover.Min.x + 8.0f, text_y), f.in.panel_muted, footer.c_str());
}

ImRect popover_rect(const PickerInput& in, const pp::PickerGeometry& g) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const widgets::CardRect screen{viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkSize.x, viewport->WorkSize.y};
  // With no anchor given, the popover hangs from a default point near the top right of the work
  // area.
  const float ax = in.area->picker_anchor ? in.area->picker_anchor->x : screen.x + screen.w - pp::kPickerDefaultRightInset;
  const float ay = in.area->picker_anchor ? in.area->picker_anchor->y : screen.y + pp::kPickerDefaultTop;
  const widgets::CardRect r = widgets::toolbar_popover_rect(screen, ax, ay, g.width, g.height);
  return ImRect(r.x, r.y, r.x + r.w, r.y + r.h);
}

// The full-screen click catcher under the panel; true when it was clicked.
bool draw_backdrop() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  bool clicked = false;
  if (widgets::begin_popup_overlay("plugin-panel")) {
    ImGui::SetCursorScreenPos(viewport->WorkPos);
    ImGui::InvisibleButton("plugin-backdrop", widgets::at_least_one_pixel(viewport->WorkSize));
    // True on the press, not on the release.
    clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  }
  widgets::end_popup_overlay();
  return clicked;
}

void draw_popover(Frame& f) {
  ImGui::SetNextWindowPos(f.popover.Min);
  ImGui::SetNextWindowSize(f.popover.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // No vertical spacing, so that entries submitted one after another touch. Widgets placed side by
  // side keep a gap of 8.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  if (ImGui::Begin("vst-picker", nullptr, kPanelFlags)) {
    // The click catcher covers the whole work area, so the panel has to be lifted above it to
    // receive the pointer.
    widgets::bring_current_window_to_display_front();
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const ImGuiIO& io = ImGui::GetIO();
    // Widens the clipping to the whole display, so whatever the glass paints past the window's
    // edge is not cut off. It is undone before the content is drawn.
    draw.PushClipRect(ImVec2(0, 0), io.DisplaySize, false);
    widgets::paint_glass_surface(draw, f.popover.Min, f.popover.Max, f.in.glass, kBackdropName, 8.0f);
    draw.PopClipRect();
    draw_panel(f);
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
}

}  // namespace

Response menu_entry(std::string_view label, std::string_view right_text, bool selected,
                    const style::ResolvedStyle& row_style, ImU32 right_colour) {
  const style::ResolvedStyle s = entry_style(row_style);
  // The caller sets the width through PushItemWidth and must push an ID of its own around each
  // call, as the button's name is the same for every entry.
  const float width = std::max(ImGui::CalcItemWidth(), 1.0f);
  ImGui::InvisibleButton("##entry", widgets::at_least_one_pixel(ImVec2(width, pp::kPickerRowHeight)));
  Response r = widgets::last_item_response();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Painting the surface also yields the text colour for the row's state, so it comes before both
  // texts.
  const ImU32 label_colour = widgets::to_imgui(widgets::paint_response_surface(draw, r.min, r.max, s, r, selected));
  const float size = ImGui::GetFontSize();
  const float right_w = ImGui::CalcTextSize(right_text.data(), right_text.data() + right_text.size()).x;
  const float cy = (r.min.y + r.max.y) * 0.5f;
  draw.AddText(ImVec2(r.max.x - 6.0f - right_w, cy - size * 0.5f), selected ? label_colour : right_colour,
               right_text.data(), right_text.data() + right_text.size());
  // Leaves 6 at each edge and 4 between the texts: a row of 200 with 30 of right text gives the
  // label 154. The minimum of 1 covers rows too narrow for both.
  const std::string cut = widgets::truncate_to_width(current_font(), size, label, std::max(width - right_w - 16.0f, 1.0f));
  draw.AddText(ImVec2(r.min.x + 6.0f, cy - size * 0.5f), label_colour, cut.c_str());
  return r;
}

Response plugin_entry(const VstPluginDto& plugin, const style::ResolvedStyle& row_style,
                      const std::optional<std::string>& stored_description) {
  const style::ResolvedStyle s = entry_style(row_style);
  const float width = std::max(ImGui::CalcItemWidth(), 1.0f);
  ImGui::InvisibleButton("##plugin", widgets::at_least_one_pixel(ImVec2(width, pp::kPickerRowHeight)));
  Response r = widgets::last_item_response();
  // Worked out for every visible row, hovered or not: the curated lookup is the same work.
  const std::string tooltip = pp::plugin_tooltip(plugin, stored_description);
  // The text goes through "%s" because SetTooltip expects a format string, and a percent sign in a
  // description would be read as one.
  if (r.hovered) ImGui::SetTooltip("%s", tooltip.c_str());
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImU32 colour = widgets::to_imgui(widgets::paint_response_surface(draw, r.min, r.max, s, r, false));
  const float size = ImGui::GetFontSize();
  const std::string cut = widgets::truncate_to_width(current_font(), size, plugin.name, std::max(width - 12.0f, 1.0f));
  draw.AddText(ImVec2(r.min.x + 6.0f, (r.min.y + r.max.y - size) * 0.5f), colour, cut.c_str());
  return r;
}

PickerReport show(const PickerInput& in) {
  PickerReport report;
  Frame f{in, report};
  f.geometry = pp::picker_geometry(ImGui::GetMainViewport()->WorkSize.x);
  f.popover = popover_rect(in, f.geometry);
  // Checked before anything is drawn, with key repeat off, so holding the key down counts once.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    report.escaped = true;
    return report;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const glass::Rect screen{viewport->WorkPos.x, viewport->WorkPos.y, viewport->WorkSize.x, viewport->WorkSize.y};
  // Until the backdrop is prepared only the click catcher is drawn, so a click can still close the
  // picker. The call receives wants_frame to fill in.
  if (!widgets::prepare_glass_backdrop(kBackdropName, backdrop_signature(f.popover), screen, report.wants_frame)) {
    report.clicked_outside = draw_backdrop() && !in.opened_this_frame;
    return report;
  }
  const std::vector<std::size_t> filtered = pp::filter_plugins(in.area->list_keys, in.area->search_text);
  f.filtered_count = filtered.size();
  f.groups = pp::group_plugins(in.area->list_keys, filtered, in.area->group_by_vendor);
  // The stored key may name a group that the search or the other mode has removed. The replacement
  // is reported before drawing, so a click on a group later in this frame overwrites it.
  f.selected_key = pp::resolve_selected_group(f.groups, in.area->selected_group);
  if (f.selected_key != in.area->selected_group) report.selected_group = f.selected_key;
  const bool backdrop_clicked = draw_backdrop();
  draw_popover(f);
  const bool on_panel = f.popover.Contains(ImGui::GetIO().MousePos);
  // The click that opened the picker may still be seen in this frame and must not close it again;
  // a press on the panel itself does not count as outside either.
  report.clicked_outside = backdrop_clicked && !on_panel && !in.opened_this_frame;
  report.shown = true;
  return report;
}

}  // namespace quillmar::views::plugin
