/*
 * Draws the preview panel in one of two modes, translation or metadata editing, which share the
 * frame and differ in buttons, status and rows. Widths are measured first, the header layout is
 * chosen from them, and drawing then steps by the same width functions. Heights run downwards: the
 * header returns its height, and the progress band and the card follow below it. The state is
 * read, not changed; clicks and divider drags are pushed as requests, which are held back while
 * the view is inspecting.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/views/workflow/workflow_view.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::workflow {

namespace {

namespace wfp_actions = workflow_actions;
namespace wfp_rq = quillmar::workflow::request;
using quillmar::workflow::WorkflowRequests;
using quillmar::workflow::WorkflowState;

// The two modes keep their busy state in different places: two flags for translation, the status
// kind for editing. The other mode's fields are ignored, so a translation still running does not
// count here while the panel shows the editing mode.
bool busy(const WorkflowState& s) {
  if (s.translation_mode) return s.translation_running || s.translation_writing;
  return s.status_kind == WorkflowStatusKind::Busy;
}

enum class Look { Primary, Accent, Plain };

// `id` serves both as the ImGui id and as the key push_click() compares, so the spelling has to
// match there.
struct Button {
  const char* id;
  std::string label;
  float min_width;
  bool enabled;
  Look look;
};

// The order is right to left: draw_buttons() puts the first entry at the right edge. The list is
// built once for measuring and again for drawing, so both calls must see the same state or the
// layout will not fit the buttons.
std::vector<Button> header_buttons(const WorkflowState& s) {
  const bool b = busy(s);
  std::vector<Button> out;
  if (s.translation_mode) {
    out.push_back({"wf-write", i18n::translate(s.translation_writing ? "写入中…" : "写入元数据"), 96,
                   !b && !s.translate_rows.empty(), Look::Primary});
    const char* start = s.translation_running ? "翻译中…" : (s.translation_writing ? "处理中" : "开始翻译");
    // Start stays enabled during a run, when its label tells the phase instead; push_click() drops
    // the click while busy. Clear is likewise enabled here and dropped there.
    out.push_back({"wf-start", i18n::translate(start), 84, true, Look::Accent});
    if (s.translation_running) {
      out.push_back({"wf-pause", i18n::translate(s.translate_paused ? "继续" : "暂停"), 72, true, Look::Plain});
    }
    out.push_back({"wf-clear", i18n::translate("清空"), 60, true, Look::Plain});
    return out;
  }
  // In editing mode writing and previewing need a chosen action, and clearing needs at least one
  // row or result.
  const bool chosen = s.action.has_value();
  out.push_back({"wf-write", i18n::translate("写入元数据"), 96, !b && chosen, Look::Primary});
  out.push_back({"wf-preview", i18n::translate("生成预览"), 84, !b && chosen, Look::Accent});
  out.push_back({"wf-clear", i18n::translate("清空"), 60, !b && (!s.rows.empty() || !s.results.empty()), Look::Plain});
  return out;
}

float button_width(const Button& b) {
  return std::max(b.min_width, text_width(b.label, style::FontWeight::Regular, 11) + 28);
}

// The accent look: the label in the accent, the accent at 8 % under it, outlined with the
// accent at 40 %; the plain look: the muted label on nothing. The rest is the primary style.
style::ResolvedStyle button_style(const WorkflowView& view, Look look) {
  style::ResolvedStyle s = view.styles.primary_btn;
  if (look == Look::Primary) return s;
  s.fill_gradient.reset();
  s.shadow_color = s.hover_shadow_color = Color32{0, 0, 0, 0};
  s.corner_radius = 8;
  if (look == Look::Accent) {
    s.text_color = s.hover_text = s.pressed_text = s.focus_text = view.palette.accent;
    s.fill = at_percent(view.palette.accent, 8);
    s.hover_fill = s.focus_fill = at_percent(view.palette.accent, 14);
    s.pressed_fill = at_percent(view.palette.accent, 20);
    s.stroke_color = s.hover_stroke = s.pressed_stroke = at_percent(view.palette.accent, 40);
    s.stroke_width = s.hover_stroke_width = 1;
    return s;
  }
  s.text_color = s.hover_text = s.pressed_text = s.focus_text = view.palette.muted_text;
  s.fill = Color32{0, 0, 0, 0};
  s.hover_fill = s.focus_fill = at_percent(view.palette.muted_text, 10);
  s.pressed_fill = at_percent(view.palette.muted_text, 16);
  s.stroke_width = s.hover_stroke_width = 0;
  return s;
}

// One header button under its id; drawn disabled (and not clickable) unless enabled.
widgets::Response action_button_enabled(const WorkflowView& view, const Button& b) {
  const style::ResolvedStyle s = button_style(view, b.look);
  ImGui::PushID(b.id);
  if (!b.enabled) ImGui::BeginDisabled();
  widgets::Response r = widgets::styled_scope(s, [&] {
    const bool pressed = ImGui::Button(b.label.c_str(), {button_width(b), 32});
    widgets::Response out = widgets::last_item_response();
    out.clicked = pressed;
    return out;
  });
  if (!b.enabled) ImGui::EndDisabled();
  ImGui::PopID();
  // Cleared for a disabled button as well, so callers can act on `clicked` without looking at
  // `enabled` again.
  if (!b.enabled) r.clicked = false;
  return r;
}

// Maps a button id to its request. Preview and the editing branch of write have no busy test here
// and rely on header_buttons() disabling them. Start and clear are tested here because in
// translation mode they stay enabled while busy.
void push_click(const WorkflowView& view, WorkflowRequests& requests, std::string_view id) {
  const WorkflowState& s = *view.state;
  if (view.inspecting) return;
  if (id == "wf-preview") requests.push(wfp_rq::GeneratePreview{});
  if (id == "wf-write") {
    if (!s.translation_mode) requests.push(wfp_rq::WriteMetadata{});
    if (s.translation_mode && !busy(s)) requests.push(wfp_rq::WriteTranslation{});
  }
  if (id == "wf-start" && !busy(s)) requests.push(wfp_rq::StartTranslation{false});
  if (id == "wf-pause") requests.push(wfp_rq::ToggleTranslatePause{});
  if (id == "wf-clear" && !(s.translation_mode && busy(s))) requests.push(wfp_rq::ClearTable{});
}

float buttons_width(const std::vector<Button>& buttons) {
  float w = 0;
  for (const Button& b : buttons) w += button_width(b);
  // There is one gap fewer than buttons, and the empty case is split off because size() - 1 would
  // wrap around. Widths 96, 84 and 60 give 240 + 14 = 254.
  return w + 7 * static_cast<float>(buttons.empty() ? 0 : buttons.size() - 1);
}

// Zero in editing mode, where draw_options() is not called. Otherwise it adds up the same widths
// and the same gap of 7 that draw_options() steps through.
float options_width(const WorkflowState& s) {
  if (!s.translation_mode) return 0;
  return write_mode_radio_width() + 7 + history_width(s.histories.size());
}

// The buttons right to left from `right`, 7 points apart; returns the left edge reached.
float draw_buttons(const WorkflowView& view, WorkflowRequests& requests, float right, float y) {
  float x = right;
  for (const Button& b : header_buttons(*view.state)) {
    x -= button_width(b);
    ImGui::SetCursorScreenPos({x, y});
    const widgets::Response r = action_button_enabled(view, b);
    if (std::string_view(b.id) == "wf-write") te_hit(view, r.min, r.max, ComponentClass::WorkflowPrimaryBtn);
    if (r.clicked) push_click(view, requests, b.id);
    x -= 7;
  }
  // Adding 7 undoes the gap taken after the last button. With `right` at 1000 and widths 96, 84
  // and 60 the buttons start at 904, 813 and 746, and 746 is returned.
  return x + 7;
}

// The write modes, then the history drop-down further left, right to left from `right`.
void draw_options(const WorkflowView& view, WorkflowRequests& requests, float right, float y) {
  float x = right - write_mode_radio_width();
  ImGui::SetCursorScreenPos({x, y});
  if (const auto mode = write_mode_radio(view, view.state->write_mode)) requests.push(wfp_rq::SetWriteMode{*mode});
  x -= 7 + history_width(view.state->histories.size());
  ImGui::SetCursorScreenPos({x, y + 2});
  if (auto id = history_dropdown(view)) requests.push(wfp_rq::LoadHistory{std::move(*id)});
}

// The header's measurement, the drawn status and its tooltip all take their text from here, so
// they agree. In translation mode a missing status reads as ready.
std::string status_text(const WorkflowState& s) {
  if (!s.translation_mode) return s.status;
  return s.translation_status ? *s.translation_status : i18n::translate("翻译已就绪");
}

WorkflowStatusKind status_kind(const WorkflowState& s) {
  if (!s.translation_mode) return s.status_kind;
  return translation_status_kind(s.translation_status, busy(s));
}

// The badge with the list icon and the title; the title's right edge.
float draw_title(const WorkflowView& view, float x0, float y0) {
  // The title shares its centre line, y0 + 31, with the status text and with the buttons of a
  // one-row header: the badge spans 16 to 46, those buttons 15 to 47.
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled({x0 + 14, y0 + 16}, {x0 + 44, y0 + 46}, to_u32(at_percent(view.palette.accent, 10)), 9);
  draw->AddRect({x0 + 14, y0 + 16}, {x0 + 44, y0 + 46}, to_u32(at_percent(view.palette.accent, 34)), 9);
  icons::paint_icon_centred(*draw, icons::Icon::ListTask, {x0 + 29, y0 + 31}, 15, view.palette.accent);
  const std::string title = i18n::translate("预览结果");
  const fonts::ScaledFont f = widgets::font_for(style::FontWeight::Bold, 15);
  if (f.font == nullptr) return x0 + 54;
  const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, title.c_str());
  draw->AddText(f.font, f.size, {x0 + 54, y0 + 31 - size.y / 2}, to_u32(view.palette.primary_text), title.c_str());
  return x0 + 54 + size.x;
}

// The status text at size 11 in its kind's colour, cut at the area's right edge, whole in
// the tooltip.
void draw_status(const WorkflowView& view, float left, float right, float y0) {
  if (!(right > left)) return;
  const WorkflowState& s = *view.state;
  const std::string status = status_text(s);
  const fonts::ScaledFont f = widgets::font_for(style::FontWeight::Regular, 11);
  if (f.font == nullptr) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float height = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, status.c_str()).y;
  draw->PushClipRect({left, y0 + 14}, {right, y0 + 48}, true);
  draw->AddText(f.font, f.size, {left, y0 + 31 - height / 2}, to_u32(status_colour(view.palette, status_kind(s))),
                status.c_str());
  draw->PopClipRect();
  // The text went straight to the draw list and is no item that could be hovered, so an invisible
  // button over the same 34-high band (14 to 48) carries the tooltip.
  ImGui::SetCursorScreenPos({left, y0 + 14});
  ImGui::InvisibleButton("workflow-preview-status", widgets::at_least_one_pixel(ImVec2(right - left, 34)));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status.c_str());
}

// Measures the parts, asks panel_header_layout() for an arrangement, paints the background at the
// resulting height and then places the parts on it. The background has to come first, since later
// draw calls cover earlier ones. The returned height is where the progress band starts.
float draw_panel_header(const WorkflowView& view, WorkflowRequests& requests, float x0, float y0, float x1) {
  const WorkflowState& s = *view.state;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float title_width = text_width(i18n::translate("预览结果"), style::FontWeight::Bold, 15);
  const float status_width = text_width(status_text(s), style::FontWeight::Regular, 11);
  const std::vector<Button> buttons = header_buttons(s);
  const float options = options_width(s);
  const PanelHeaderLayout layout = panel_header_layout(x1 - x0, title_width, status_width, buttons_width(buttons), options);
  const float height = layout.height;
  draw->AddRectFilled({x0, y0}, {x1, y0 + height}, to_u32(view.palette.toolbar_tint), 8, ImDrawFlags_RoundCornersTop);
  draw->AddLine({x0, y0 + height - 0.5f}, {x1, y0 + height - 0.5f}, to_u32(view.palette.faint_border));
  const float title_end = draw_title(view, x0, y0);
  const bool one_row = layout.arrangement == PanelHeaderArrangement::OneRow;
  // In one row the status may run to 4 past the layout's left part; otherwise the buttons sit
  // lower and it may run to 14 before the right edge.
  draw_status(view, title_end + 12, one_row ? x0 + layout.left_part + 4 : x1 - 14, y0);
  // Buttons go 1 below the row start: in the second row the 32-high buttons cover 66 to 98, and
  // stacked options begin at 104.
  const float row_y = one_row ? y0 + 14 : y0 + 65;
  const float reached = draw_buttons(view, requests, x1 - 12, row_y + 1);
  if (s.translation_mode) {
    const bool stacked = layout.arrangement == PanelHeaderArrangement::Stacked;
    if (stacked) draw_options(view, requests, x1 - 12, y0 + 103 + 1);
    if (!stacked) draw_options(view, requests, reached - 7, row_y + 1);
  }
  return height;
}

void draw_progress(const WorkflowView& view, float x0, float x1, float top) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Progress outside 0 to 1 is clamped, so the bar cannot leave its track and the label stays
  // within 0% and 100%.
  const float p = std::clamp(view.state->progress, 0.0f, 1.0f);
  const float left = x0 + 14;
  const float right = x1 - 58;
  draw->AddRectFilled({left, top + 7}, {right, top + 11}, to_u32(at_percent(view.palette.faint_border, 56)), 2);
  if (p > 0) draw->AddRectFilled({left, top + 7}, {left + (right - left) * p, top + 11}, to_u32(view.palette.accent), 2);
  // lround() rounds halves away from zero: 0.375 becomes 37.5 and shows as 38%.
  const std::string percent = std::to_string(static_cast<int>(std::lround(p * 100))) + "%";
  const fonts::ScaledFont f = widgets::font_for(style::FontWeight::Regular, 12);
  if (f.font == nullptr) return;
  const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, percent.c_str());
  draw->AddText(f.font, f.size, {x1 - 14 - size.x, top + 9 - size.y / 2}, to_u32(view.palette.muted_text), percent.c_str());
}

Color32 tone_colour(const WorkflowView& view, CellTone tone) {
  switch (tone) {
    case CellTone::Accent: return view.palette.accent;
    case CellTone::Muted: return view.palette.muted_text;
    case CellTone::Error: return kErrorColour;
    case CellTone::Row: break;
  }
  return view.styles.preview_row.text_color;
}

// One cell's text on a single line, elided with "…" when it does not fit.
void draw_cell(const WorkflowView& view, const Cell& cell, float x, float y, float width) {
  const style::ResolvedStyle& row = view.styles.preview_row;
  const fonts::ScaledFont f = widgets::font_for(row.font_weight, std::max(row.font_size, 1.0f));
  if (f.font == nullptr) return;
  const auto measure = [&](const std::string& s) { return f.font->CalcTextSizeA(f.size, FLT_MAX, 0, s.c_str()); };
  // Leaves 12 of padding on either side, and at least 1 so that a very narrow column still has a
  // positive limit.
  const float room = std::max(1.0f, width - 24);
  std::string text = i18n::translate(cell.text);
  const bool elided = measure(text).x > room;
  if (elided) {
    while (!text.empty() && measure(text + "…").x > room) {
      // Bytes come off the end until the text no longer ends in a UTF-8 continuation byte
      // (10xxxxxx); a lead byte left bare then goes as well. A final 中, bytes E4 B8 AD, loses AD
      // and B8 in the inner loop and E4 in the check after it.
      do text.pop_back();
      while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80);
      if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    }
    text += "…";
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect({x, y}, {x + width, y + kRowHeight}, true);
  draw->AddText(f.font, f.size, {x + 12, y + (kRowHeight - measure(text).y) / 2}, to_u32(tone_colour(view, cell.tone)),
                text.c_str());
  draw->PopClipRect();
  if (elided && ImGui::IsMouseHoveringRect({x, y}, {x + width, y + kRowHeight})) ImGui::SetTooltip("%s", cell.text.c_str());
}

// `i` must be below row_count(), and the list chosen here must be the one counted there:
// translation rows in translation mode, else results if there are any, else the waiting rows.
// `tooltip` is left untouched in translation mode.
CellPair row_cells(const WorkflowView& view, std::size_t i, std::string* tooltip) {
  const WorkflowState& s = *view.state;
  if (s.translation_mode) {
    return translation_cells(s.translate_rows[i], s.field, s.write_mode, view.translation_write_fields);
  }
  const auto [source, target] = editor_keys(s);
  if (!s.results.empty()) {
    *tooltip = s.results[i].path;
    if (s.results[i].error && s.results[i].status == wfp_actions::ActionStatus::Skipped) *tooltip += "\n" + i18n::translate(*s.results[i].error);
    return result_cells(s.results[i], source, target);
  }
  *tooltip = s.rows[i].path;
  return waiting_cells(s.rows[i], source);
}

// Results replace the waiting rows as soon as one exists: 10 rows and 4 results count as 4.
std::size_t row_count(const WorkflowState& s) {
  if (s.translation_mode) return s.translate_rows.size();
  return s.results.empty() ? s.rows.size() : s.results.size();
}

// Paints just the rows that visible_rows() finds for the current scroll range; `last` is
// exclusive. A row's y follows from its index alone, so leaving out the rows above does not shift
// it.
void draw_rows(const WorkflowView& view, float left_width, float width) {
  const float pitch = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
  const std::size_t count = row_count(*view.state);
  const float scroll = ImGui::GetScrollY();
  const RowWindow rows = visible_rows(scroll, scroll + ImGui::GetWindowHeight(), pitch, count);
  const ImVec2 content = ImGui::GetCursorScreenPos();
  // One dummy of the full table height gives the child its scroll range, since the rows are
  // painted without layout. The spacing after the last row is taken off: 3 rows take 3 pitches
  // less one spacing.
  ImGui::Dummy({width - 2, std::max(0.0f, count * pitch - ImGui::GetStyle().ItemSpacing.y)});
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (std::size_t i = rows.first; i < rows.last; ++i) {
    const float y = content.y + static_cast<float>(i) * pitch;
    ImGui::PushID(static_cast<int>(i));  // stable per row while scrolling
    std::string tooltip;
    const CellPair cells = row_cells(view, i, &tooltip);
    draw_cell(view, cells.left, content.x, y, left_width);
    draw_cell(view, cells.right, content.x + left_width, y, width - 2 - left_width);
    draw->AddLine({content.x + 6, y + kRowHeight - 0.5f}, {content.x + width - 8, y + kRowHeight - 0.5f},
                  to_u32(view.palette.faint_border));
    // Set after the cells, so on a row with a path this tooltip replaces the full cell text that
    // draw_cell() may have set.
    if (!tooltip.empty() && ImGui::IsMouseHoveringRect({content.x, y}, {content.x + width, y + kRowHeight}) &&
        ImGui::IsWindowHovered()) {
      ImGui::SetTooltip("%s", tooltip.c_str());
    }
    ImGui::PopID();
  }
}

// The drag strip over [top, bottom) of the current window (the rows' scroll area lies over
// the card, so the strip is placed in it as well as over the column header band).
void draw_divider_strip(const WorkflowView& view, WorkflowRequests& requests, float card_left, float card_width,
                        float top, float bottom, float left_width) {
  const float x = card_left + left_width;
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos({x - 4, top});
  // The strip is 8 wide and centred on the divider. Its id can repeat because the two strips lie
  // in different windows, and ImGui seeds item ids with the window.
  ImGui::InvisibleButton("workflow-preview-divider", widgets::at_least_one_pixel(ImVec2(8, bottom - top)));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", i18n::translate("拖动调整两列宽度").c_str());
  // The item stays active while the mouse button is held, so a drag goes on outside the strip.
  // With the card at 100, a width of 400 and the mouse at 260 the split is 160 / 400 = 0.4 before
  // clamping.
  if (ImGui::IsItemActive() && ImGui::IsMousePosValid() && !view.inspecting) {
    requests.push(wfp_rq::SetPreviewSplit{clamp_split((ImGui::GetIO().MousePos.x - card_left) / card_width)});
  }
  ImGui::SetCursorScreenPos(cursor);
}

void draw_column_titles(const WorkflowView& view, float left_x, float right_x, float top) {
  const fonts::ScaledFont f = widgets::font_for(style::FontWeight::Regular, 11);
  if (f.font == nullptr) return;
  const auto [left_title, right_title] = column_titles(*view.state);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float y = top + 18 - f.font->CalcTextSizeA(f.size, FLT_MAX, 0, "A").y / 2;
  draw->AddText(f.font, f.size, {left_x + 12, y}, to_u32(view.palette.secondary_text), i18n::translate(left_title).c_str());
  draw->AddText(f.font, f.size, {right_x + 12, y}, to_u32(view.palette.secondary_text), i18n::translate(right_title).c_str());
}

// The empty table's hint in the body text style, 8 points below the card's centre.
void draw_hint(const WorkflowView& view, ImVec2 centre, const std::string& hint) {
  const style::ResolvedStyle& s = view.styles.body_text;
  const fonts::ScaledFont f = widgets::font_for(s.font_weight, std::max(s.font_size, 1.0f));
  if (f.font == nullptr) return;
  const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, hint.c_str());
  ImGui::GetWindowDrawList()->AddText(f.font, f.size, {centre.x - size.x / 2, centre.y + 8 - size.y / 2},
                                      widgets::to_imgui(s.text_color), hint.c_str());
}

void draw_card(const WorkflowView& view, WorkflowRequests& requests, float x0, float top, float x1, float y1) {
  const WorkflowState& s = *view.state;
  const float left = x0 + 11, right = x1 - 11, bottom = y1 - 11;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled({left, top}, {right, bottom}, to_u32(at_percent(view.palette.accent, 3)), 10);
  draw->AddRect({left, top}, {right, bottom}, to_u32(at_percent(view.palette.faint_border, 74)), 10);
  draw->AddRectFilled({left, top}, {right, top + 36}, to_u32(at_percent(view.palette.toolbar_tint, 60)), 10,
                      ImDrawFlags_RoundCornersTop);
  draw->AddLine({left, top + 36.5f}, {right, top + 36.5f}, to_u32(at_percent(view.palette.faint_border, 60)));
  const float width = right - left;
  // The split is clamped when read too, not just when a drag sets it, so the columns do not depend
  // on the stored value being in range.
  const float left_width = clamp_split(s.preview_split) * width;
  draw_column_titles(view, left, left + left_width, top);
  te_hit(view, {left, top + 37}, {right, bottom}, ComponentClass::WorkflowPreviewRow);
  const ImVec2 centre{(left + right) / 2, (top + bottom) / 2};
  te_hit(view, {centre.x - 150, centre.y - 15}, {centre.x + 150, centre.y + 15}, ComponentClass::WorkflowBodyText);
  const bool has_rows = row_count(s) > 0;
  if (!has_rows) {
    draw_hint(view, centre, i18n::translate("选择处理范围后点「刷新」加载记录。"));
  } else {
    ImGui::SetCursorScreenPos({left + 1, top + 37});
    // The two modes use different child ids, so ImGui keeps a scroll position for each. The child
    // starts below the title band and its line and stops 1 short of the card's edges.
    ImGui::BeginChild(s.translation_mode ? "tr-preview-rows" : "wf-preview-rows", widgets::at_least_one_pixel(ImVec2(width - 2, bottom - top - 38)), false);
    draw_rows(view, left_width, width);
    const float child_top = ImGui::GetWindowPos().y;
    draw_divider_strip(view, requests, left, width, child_top, child_top + ImGui::GetWindowHeight(), left_width);
    ImGui::EndChild();
  }
  const float x = left + left_width;
  draw->AddLine({x, top}, {x, bottom}, to_u32(at_percent(view.palette.faint_border, 40)));
  // The child window takes the pointer over the rows, so with rows this strip covers just the
  // title band; without them it runs down the whole card.
  draw_divider_strip(view, requests, left, width, top, has_rows ? top + 37 : bottom, left_width);
}

}  // namespace

// The panel surface is painted first, as the rest goes over it. With y0 at 0 and a header of 100,
// the progress band covers 100 to 119 and the card starts at 119.
void draw_preview_panel(const WorkflowView& view, WorkflowRequests& requests, float x0, float y0, float x1, float y1) {
  panel(*ImGui::GetWindowDrawList(), {x0, y0}, {x1, y1}, view.styles.preview_panel);
  te_hit(view, {x0, y0}, {x1, y1}, ComponentClass::WorkflowPreviewPanel);
  const float header = draw_panel_header(view, requests, x0, y0, x1);
  draw_progress(view, x0, x1, y0 + header);
  draw_card(view, requests, x0, y0 + header + 19, x1, y1);
}

}  // namespace quillmar::views::workflow
