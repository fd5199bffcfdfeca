// The search box, its chip row and the hosting of its two popups.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "gui/i18n/i18n.h"
#include "gui/views/toolbar/toolbar_parts.h"
#include "gui/widgets/glass_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::views::toolbar {

namespace {

namespace rq = requests;
namespace tb = quillmar::toolbar;
using style::ComponentClass;

constexpr float kChipHeight = 22;
constexpr float kChipGap = 6;
constexpr float kChipTextSize = 11;
constexpr ImU32 kMarkHover = IM_COL32(0xFF, 0xD0, 0xC8, 0xFF);
// Each name serves both as the popup's window ID and as the key of its glass backdrop, so drawing
// and clearing must use the same one.
constexpr const char* kHistoryMenuId = "search-history-menu";
constexpr const char* kFilterPanelId = "advanced-filter-panel";
constexpr float kPopupRadius = 8;

// Translates the toolbar state's glass settings into the widget's style; fields not named here
// keep the widget's defaults.
widgets::GlassStyle glass_of(const tb::PopupGlass& g) {
  widgets::GlassStyle s;
  s.fill = g.fill;
  s.border = g.border;
  s.border_width = g.border_width;
  s.highlight = g.highlight;
  s.shadow = g.shadow;
  return s;
}

// A popup opened elsewhere takes a fresh picture of the window behind it.
std::uint64_t glass_signature(ImVec2 at) {
  // The exact bits of both coordinates are used, so even a fraction of a pixel gives another
  // signature.
  std::uint32_t bx = 0, by = 0;
  std::memcpy(&bx, &at.x, sizeof bx);
  std::memcpy(&by, &at.y, sizeof by);
  // x fills the upper 32 bits and y the lower. Multiplying by an odd number modulo 2^64 is
  // reversible, so two different bit patterns cannot end up with the same signature.
  return (static_cast<std::uint64_t>(bx) << 32 | by) * 0x9E3779B97F4A7C15ull;
}

// The field's callback: reports the selection in characters, takes a cursor range or a
// paste it was given.
struct FieldBridge {
  // Must be set before the field is drawn: the callback reads through it without a check. The
  // bridge lives on the stack of search_field and is used only during that one call.
  const ToolbarState* state = nullptr;
  // Stays empty in a frame where the callback did not run.
  std::optional<tb::CharRange> selection{};
  // These two flags report back that a request in the state was carried out; search_field forwards
  // them in NoteSearchField.
  bool cursor_taken = false;
  bool paste_taken = false;
};

// With CallbackAlways, ImGui calls this each frame while the field is being edited. It is the
// place where the selection can be read and set and the live text changed.
int field_callback(ImGuiInputTextCallbackData* data) {
  auto* bridge = static_cast<FieldBridge*>(data->UserData);
  if (data->EventFlag != ImGuiInputTextFlags_CallbackAlways || bridge == nullptr) return 0;
  const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  if (bridge->state->cursor_request) {
    const auto& range = *bridge->state->cursor_request;
    // The state counts characters but ImGui counts UTF-8 bytes: in "中a" the character at index 1
    // starts at byte 3. The cursor goes to the end of the range.
    data->SelectionStart = static_cast<int>(tb::byte_offset_of_char(text, range.start));
    data->SelectionEnd = data->CursorPos = static_cast<int>(tb::byte_offset_of_char(text, range.end));
    bridge->cursor_taken = true;
  }
  // Handled after the cursor request, so when both arrive together the paste replaces the range
  // just selected.
  if (bridge->state->paste_requested) {
    if (const char* clip = ImGui::GetClipboardText(); clip != nullptr && *clip != '\0') {
      // A selection made backwards has its start after its end. Both ends are also saved up front
      // because DeleteChars and InsertChars reset the selection.
      const int a = std::min(data->SelectionStart, data->SelectionEnd);
      const int b = std::max(data->SelectionStart, data->SelectionEnd);
      if (a != b) data->DeleteChars(a, b - a);
      data->InsertChars(a, clip);
      data->SelectionStart = data->SelectionEnd = data->CursorPos;
    }
    // Set even when the clipboard is empty, so the request still counts as dealt with.
    bridge->paste_taken = true;
  }
  // A new view, because the paste may have changed the text and its length since the first one was
  // made.
  const std::string_view now(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  const auto chars = [&](int byte) { return tb::char_count(now.substr(0, static_cast<std::size_t>(byte))); };
  bridge->selection = tb::CharRange{chars(data->SelectionStart), chars(data->SelectionEnd)};
  return 0;
}

// Draws the borderless text field and turns what happened to it into requests. The order of pushes
// matters: an edit goes out ahead of a submit from the same frame.
void search_field(const ToolbarState& state, rq::RequestQueue& queue, float width, float height) {
  const style::ResolvedStyle text_style = state.style.resolve(ComponentClass::ToolbarSearchText);
  const style::ResolvedStyle hint_style = state.style.resolve(ComponentClass::ToolbarSearchPlaceholderText);
  if (state.focus_requested) {
    // Applies to the next item submitted, so it has to come before the input field.
    ImGui::SetKeyboardFocusHere();
    push_toolbar(queue, rq::SearchFocusTaken{});
  }
  // A copy for ImGui to edit. The state keeps the old text until the EditSearchInput request is
  // handled.
  std::string buffer = state.search_input;
  FieldBridge bridge{&state};
  const ImVec2 at = ImGui::GetCursorScreenPos();
  bool changed = false;
  {
    const widgets::FontScope font(text_style.font_weight, text_style.font_size);
    // Padding makes the field fill the whole box height: for a height of 35 and a font of 13 it is
    // 11 above and below.
    const float padding_y = std::max(0.0f, (height - ImGui::GetFontSize()) / 2);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, padding_y));
    // Transparent, because draw_search_box has already painted the box behind it.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(text_style.text_color));
    // ImGui draws the hint in the disabled-text colour, so the placeholder's style goes in there.
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, widgets::to_imgui(hint_style.text_color));
    ImGui::SetNextItemWidth(width);
    const std::string hint = state.search_hint.empty() ? i18n::translate("搜索") : state.search_hint;
    ImGui::PushID(tb::kSearchEditId.data(), tb::kSearchEditId.data() + tb::kSearchEditId.size());
    changed = ImGui::InputTextWithHint("##field", hint.c_str(), &buffer, ImGuiInputTextFlags_CallbackAlways,
                                       field_callback, &bridge);
    ImGui::PopID();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar();
  }
  // These queries refer to the last item, so they must come before anything else is submitted.
  const bool active = ImGui::IsItemActive();
  const bool deactivated = ImGui::IsItemDeactivated();
  const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
  if (state.search_input.empty()) {
    state.style.record(hit_of(at, ImVec2(at.x + width, at.y + height)), ComponentClass::ToolbarSearchPlaceholderText);
  }
  state.style.record(hit_of(at, ImVec2(at.x + width, at.y + height)), ComponentClass::ToolbarSearchText);
  if (changed) push_toolbar(queue, rq::EditSearchInput{buffer});
  if (active) push_toolbar(queue, rq::NoteSearchField{bridge.selection, bridge.cursor_taken, bridge.paste_taken});
  // Enter deactivates the field, so by now it may no longer be active; accepting a field
  // deactivated in this frame keeps the submit from being lost.
  if (enter && (active || deactivated)) push_toolbar(queue, rq::SubmitSearch{});
  if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    push_toolbar(queue, rq::OpenSearchMenu{mouse.x, mouse.y});
  }
}

// A chip at `min`; whether its mark was clicked. `body_id` gives the whole chip an item.
struct ChipOutcome {
  // Set for a locked chip too; the caller decides whether the click counts.
  bool mark_clicked = false;
  bool body_right_clicked = false;
};
// budget is the widest the text may get before it is cut. right_edge is written on each call, and
// the caller places the next chip from it.
ChipOutcome draw_chip(const tb::Chip& chip, ImVec2 min, float budget, const char* mark_id, const char* body_id,
                      std::string_view tooltip, float& right_edge) {
  ChipOutcome outcome;
  const widgets::FontScope font(style::FontWeight::Regular, kChipTextSize);
  const std::string text = widgets::truncate_to_width(ImGui::GetFont(), ImGui::GetFontSize(), chip.text, budget);
  const float text_width = ImGui::CalcTextSize(text.c_str()).x;
  // The 38 covers 10 before the text and 28 for the mark. A text 60 wide gives a chip of 98, with
  // the text from 10 to 70 and the mark's 18-wide button from 75 to 93.
  const ImVec2 max(min.x + text_width + 38, min.y + kChipHeight);
  right_edge = max.x;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(min, max, straight(chip.colour), 7);
  draw.AddText(ImGui::GetFont(), ImGui::GetFontSize(),
               ImVec2(min.x + 10, min.y + (kChipHeight - ImGui::GetFontSize()) / 2), IM_COL32_WHITE, text.c_str());
  const ImVec2 mark_centre(max.x - 14, (min.y + max.y) / 2);
  if (body_id != nullptr) {
    ImGui::SetCursorScreenPos(min);
    // Reacts to the right button only, leaving left clicks to the mark.
    ImGui::InvisibleButton(body_id, widgets::at_least_one_pixel(ImVec2(max.x - min.x, kChipHeight)), ImGuiButtonFlags_MouseButtonRight);
    // The mark's button is submitted later on top of this one; without allowing overlap the body
    // would keep the hover and the mark would not get its clicks.
    ImGui::SetItemAllowOverlap();
    outcome.body_right_clicked = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    if (ImGui::IsItemHovered()) widgets::tooltip(widgets::last_item_response(), tooltip);
  }
  ImGui::SetCursorScreenPos(ImVec2(mark_centre.x - 9, mark_centre.y - 9));
  outcome.mark_clicked = ImGui::InvisibleButton(mark_id, ImVec2(18, 18));
  const bool mark_hovered = ImGui::IsItemHovered();
  if (mark_hovered) widgets::tooltip(widgets::last_item_response(), tooltip);
  const ImU32 mark_colour = mark_hovered ? kMarkHover : IM_COL32_WHITE;
  if (chip.locked) {
    // A padlock: a 9 × 6 body under a half ring.
    const ImVec2 body_centre(mark_centre.x, mark_centre.y + 2);
    draw.AddRectFilled(ImVec2(body_centre.x - 4.5f, body_centre.y - 3), ImVec2(body_centre.x + 4.5f, body_centre.y + 3),
                       IM_COL32_WHITE, 2);
    // With y growing downwards, the angles from π to 2π trace the upper half of the circle.
    draw.PathArcTo(ImVec2(body_centre.x, body_centre.y - 3), 2.6f, IM_PI, 2 * IM_PI, 13);
    draw.PathStroke(IM_COL32_WHITE, 0, 1.4f);
  } else {
    paint_cross(draw, mark_centre, 3.5f, mark_colour);
  }
  return outcome;
}

}  // namespace

// Paints the box on the window itself, then lays out the buttons and the field in a child window
// over it. Button clicks leave as requests, so their effect shows once the state has changed.
ImRect draw_search_box(const ToolbarState& state, rq::RequestQueue& queue, float centre_y, float width) {
  const style::ResolvedStyle box_style = state.style.resolve(ComponentClass::ToolbarSearchInput);
  const style::ResolvedStyle history_style = state.style.resolve(ComponentClass::ToolbarSearchHistoryButton);
  const style::ResolvedStyle icon_style = state.style.resolve(ComponentClass::ToolbarSearchIcon);
  const float a = std::clamp(history_style.font_size, 8.0f, 40.0f);
  const float b = std::clamp(icon_style.font_size, 8.0f, 40.0f);
  // The larger icon decides the height: sizes 30 and 24 give 38, while 20 and 24 would give 32 and
  // are raised to 35.
  const float height = std::clamp(std::max(a, b) + 8, 35.0f, 50.0f);
  const ImVec2 min(ImGui::GetCursorScreenPos().x, centre_y - height / 2);
  const ImRect box(min, ImVec2(min.x + width, min.y + height));
  // The outer window's list, fetched before the child begins. The child's own list is rendered
  // over it.
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  widgets::paint_shadow(draw, box.Min, box.Max, widgets::normal_shadow(box_style), box_style.corner_radius);
  widgets::paint_style_fill(draw, box.Min, box.Max, box_style);
  if (box_style.stroke_width > 0) {
    draw.AddRect(box.Min, box.Max, widgets::to_imgui(box_style.stroke_color), widgets::rounded_radius(box_style.corner_radius),
                 0, box_style.stroke_width);
  }
  state.style.record(hit_of(box.Min, box.Max), ComponentClass::ToolbarSearchInput);

  // Starting 6 in and being 18 narrower than the box leaves 12 free at the right end.
  ImGui::SetCursorScreenPos(ImVec2(box.Min.x + 6, box.Min.y));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  ImGui::BeginChild("toolbar-search-content", ImVec2(width - 18, height), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // History button.
  const float history_side = std::clamp(a + 12, 26.0f, height);
  ImGui::SetCursorPosY((height - history_side) / 2);
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("search-history-button", widgets::at_least_one_pixel(ImVec2(history_side, history_side)));
    const widgets::Response r = widgets::last_item_response();
    // The surface goes into the outer window's list and the arrow below into the child's, which
    // puts the arrow on top. The returned tint colours the arrow to suit the surface.
    const theme::Color32 tint = widgets::paint_response_surface(draw, r.min, r.max, history_style, r, state.history_open);
    const float half = std::clamp(history_style.font_size * 0.3f, 3.0f, 8.0f);
    paint_arrow(*ImGui::GetWindowDrawList(), ImVec2(at.x + history_side / 2, at.y + history_side / 2), half,
                state.history_open, widgets::to_imgui(tint));
    widgets::tooltip(r, i18n::translate("展开搜索历史"));
    state.style.record(hit_of(r.min, r.max), ComponentClass::ToolbarSearchHistoryButton);
    if (clicked) push_toolbar(queue, rq::ToggleSearchHistory{});
  }
  // Advanced filter button.
  const float icon_side = std::clamp(b + 10, 26.0f, height);
  ImGui::SameLine();
  ImGui::SetCursorPosY((height - icon_side) / 2);
  {
    // Lit by filters in force or by the open panel; edits that are still only in the draft do not
    // count.
    const bool selected = !state.filter.applied.is_empty() || state.filter.panel_open;
    const widgets::Response r =
        widgets::styled_stateful_icon_button_selected(icon_style, icons::Icon::Filter, selected, ImVec2(icon_side, icon_side));
    widgets::tooltip(r, i18n::translate("高级筛选"));
    state.style.record(hit_of(r.min, r.max), ComponentClass::ToolbarSearchIcon);
    if (r.clicked) push_toolbar(queue, rq::ToggleAdvancedFilterPanel{});
  }
  // Translation toggle.
  ImGui::SameLine(0, 16);
  ImGui::SetCursorPosY((height - icon_side) / 2);
  {
    const widgets::Response r = widgets::styled_stateful_icon_button_selected(
        icon_style, icons::Icon::Translate, state.translate_search, ImVec2(icon_side, icon_side));
    widgets::tooltip(r, i18n::translate(state.translate_search ? "翻译搜索已开启" : "翻译搜索已关闭"));
    state.style.record(hit_of(r.min, r.max), ComponentClass::ToolbarSearchIcon);
    if (r.clicked) push_toolbar(queue, rq::ToggleSearchTranslation{});
  }
  ImGui::SameLine(0, 16);
  // The buttons were centred vertically; the field goes back to the top since it takes the full
  // height and centres its text by padding.
  ImGui::SetCursorPosY(0);
  // Takes what the buttons leave, but at least 40, so a narrow box cannot produce a zero or
  // negative width.
  search_field(state, queue, std::max(40.0f, ImGui::GetContentRegionAvail().x), height);
  ImGui::EndChild();
  ImGui::PopStyleVar();
  // A secondary release anywhere in the box opens the field's menu too.
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  // The field answers the press, this answers the release. A frame holding both is left out here.
  if (ImGui::IsMouseReleased(ImGuiMouseButton_Right) && box.Contains(mouse) &&
      !ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    push_toolbar(queue, rq::OpenSearchMenu{mouse.x, mouse.y});
  }
  return box;
}

// Lays the chips out left to right and pushes what was clicked. A chip of 80 at left = 100 ends at
// 180, the next starts at 186, and the gap after the last one is not part of the returned end.
float draw_chip_row(const ToolbarState& state, rq::RequestQueue& queue, float left, const ImRect& box,
                    std::vector<ImRect>& drawn) {
  float x = left;
  float end = left;
  const float top = box.Max.y + 6;
  std::optional<advanced_filter::AdvancedFilterField> removed;
  // Several filter chips can be present and share one ID string, so they are numbered. The search
  // and scope chips use fixed IDs, which works for one of each.
  int filter_index = 0;
  for (const tb::Chip& chip : state.chips) {
    float right = x;
    switch (chip.kind) {
      case tb::ChipKind::Search: {
        const auto outcome = draw_chip(chip, ImVec2(x, top), tb::kSearchChipBudget, "search-chip-x", nullptr, "", right);
        if (outcome.mark_clicked) push_toolbar(queue, rq::ClearSearchChip{});
        break;
      }
      case tb::ChipKind::Scope: {
        const std::string tip = i18n::translate(chip.locked ? "已锁定；右击打开菜单" : "左击移除；右击打开菜单");
        const auto outcome = draw_chip(chip, ImVec2(x, top), tb::kScopeChipBudget, "scope-icon", "scope-chip", tip, right);
        if (outcome.body_right_clicked) push_toolbar(queue, rq::ToggleScopeLock{});
        // draw_chip reports the click on a padlock as well, so this condition is what keeps a
        // locked scope in place.
        if (outcome.mark_clicked && !chip.locked) push_toolbar(queue, rq::ClearScopeChip{});
        break;
      }
      case tb::ChipKind::Filter: {
        ImGui::PushID(filter_index++);
        const auto outcome = draw_chip(chip, ImVec2(x, top), tb::kFilterChipBudget, "advanced-filter-chip", nullptr,
                                       i18n::translate("移除此筛选"), right);
        ImGui::PopID();
        // Remembered and pushed after the loop; there is one slot, so a frame removes one filter
        // at most.
        if (outcome.mark_clicked) removed = chip.field;
        break;
      }
    }
    drawn.emplace_back(x, top, right, top + kChipHeight);
    end = right;
    x = right + kChipGap;
  }
  if (removed) push_toolbar(queue, rq::RemoveAdvancedFilterChip{*removed});
  return end;
}

// Called with the box's rectangle, which anchors both popups and counts as inside when looking for
// clicks that close them. The two are handled independently: with both open, one Escape closes
// both.
void draw_search_popups(const ToolbarState& state, rq::RequestQueue& queue, const ImRect& box) {
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  const ImGuiIO& io = ImGui::GetIO();
  const ImVec2 mouse = io.MousePos;
  // True only in the frame a button goes down, not while it is held.
  const bool clicked = ImGui::IsAnyMouseDown() &&
                       (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right) ||
                        ImGui::IsMouseClicked(ImGuiMouseButton_Middle));
  // The popups do not take the focus when they appear, so typing can go on in the search field.
  // ImGui's own background is off because the glass is painted instead.
  constexpr ImGuiWindowFlags kPopup = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                      ImGuiWindowFlags_NoBackground;
  // The card is frosted glass over a blurred picture of the window, taken once per place
  // the popup opens at. Until the picture comes (a few frames at most) nothing is drawn,
  // so the picture never holds the card itself; a click outside the box still closes it.
  // The rectangle drawn, none while waiting.
  auto popup = [&](const char* id, ImVec2 at, float padding, auto&& body) -> std::optional<ImRect> {
    bool wants_frame = false;
    // The signature depends on the position, so a popup that moves, for instance with the box,
    // asks for a new picture.
    if (!widgets::prepare_glass_backdrop(id, glass_signature(at), {0, 0, io.DisplaySize.x, io.DisplaySize.y},
                                         wants_frame)) {
      return std::nullopt;
    }
    ImGui::SetNextWindowPos(at);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kPopupRadius);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin(id, nullptr, kPopup);
    // Begin has already read these three values; popping them now keeps them away from child
    // windows and tooltips created by the body.
    ImGui::PopStyleVar(3);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Repeated each frame, so the popup does not fall behind another window that came to the
    // front.
    widgets::bring_to_display_front(window);
    const ImRect rect = window->Rect();
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    // The card's shadow reaches past the window's own rectangle.
    draw.PushClipRect(ImVec2(0, 0), io.DisplaySize, false);
    // Painted before the body into the same draw list, so the contents land on top of the glass.
    // The wider clip is then removed and the contents are held to the window again.
    widgets::paint_glass_surface(draw, rect.Min, rect.Max, glass_of(state.glass), id, kPopupRadius);
    draw.PopClipRect();
    body();
    ImGui::End();
    return rect;
  };
  // The box counts as inside because its history button acts on release: closing on the press
  // would let the release toggle the menu open again. While no popup is drawn, only the box is
  // excluded.
  auto closes = [&](const std::optional<ImRect>& rect) {
    return clicked && !box.Contains(mouse) && !(rect && rect->Contains(mouse));
  };
  if (state.history_open) {
    // Escape skips drawing the popup at once, in the same frame as the request to close it.
    if (escape) {
      push_toolbar(queue, rq::CloseSearchHistory{});
    } else {
      const auto rect = popup(kHistoryMenuId, ImVec2(box.Min.x, box.Max.y + 8), 6,
                              [&] { draw_search_history_menu(state, queue); });
      if (closes(rect)) push_toolbar(queue, rq::CloseSearchHistory{});
    }
  } else {
    // Dropped while the menu is closed, so that the next opening has to ask for a new picture even
    // at the same place.
    widgets::clear_glass_backdrop(kHistoryMenuId);
  }
  if (state.filter.panel_open) {
    if (escape) {
      push_toolbar(queue, rq::CloseAdvancedFilterPanel{});
    } else {
      const ImGuiViewport* viewport = ImGui::GetMainViewport();
      // Starts from the box's left edge but is also given both edges of the viewport's work area,
      // as the panel's position depends on the room there.
      const float x = tb::advanced_panel_x(box.Min.x, viewport->WorkPos.x, viewport->WorkPos.x + viewport->WorkSize.x);
      // With a padding of 12 on each side, the content width of 446 makes a card of 470.
      const auto rect = popup(kFilterPanelId, ImVec2(x, box.Max.y + 8), 12,
                              [&] { draw_advanced_filter_panel(state, queue); });
      if (closes(rect)) push_toolbar(queue, rq::CloseAdvancedFilterPanel{});
    }
  } else {
    widgets::clear_glass_backdrop(kFilterPanelId);
  }
}

}  // namespace quillmar::views::toolbar
