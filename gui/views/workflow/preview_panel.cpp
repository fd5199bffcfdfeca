#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/workflow/workflow_view.h"

namespace quillmar::views::workflow {

namespace {

namespace wfp_actions = workflow_actions;
namespace wfp_rq = quillmar::workflow::request;
using quillmar::workflow::WorkflowRequests;
using quillmar::workflow::WorkflowState;

bool busy(const WorkflowState& s) {
  if (s.translation_mode) return s.translation_running || s.translation_writing;
  return s.status_kind == WorkflowStatusKind::Busy;
}

struct Button {
  const char* id;
  std::string label;
  float min_width;
  bool enabled;
  bool accent;
};

std::vector<Button> header_buttons(const WorkflowState& s) {
  const bool b = busy(s);
  std::vector<Button> out;
  if (s.translation_mode) {
    out.push_back({"wf-write", i18n::translate(s.translation_writing ? "写入中…" : "写入元数据"), 96,
                   !b && !s.translate_rows.empty(), false});
    const char* start = s.translation_running ? "翻译中…" : (s.translation_writing ? "处理中" : "开始翻译");
    out.push_back({"wf-start", i18n::translate(start), 84, true, true});
    if (s.translation_running) {
      out.push_back({"wf-pause", i18n::translate(s.translate_paused ? "继续" : "暂停"), 72, true, false});
    }
    out.push_back({"wf-clear", i18n::translate("清空"), 60, true, false});
    return out;
  }
  const bool chosen = s.action.has_value();
  out.push_back({"wf-write", i18n::translate("写入元数据"), 96, !b && chosen, false});
  out.push_back({"wf-preview", i18n::translate("生成预览"), 84, !b && chosen, true});
  out.push_back({"wf-clear", i18n::translate("清空"), 60, !b && (!s.rows.empty() || !s.results.empty()), false});
  return out;
}

float button_width(const Button& b) { return std::max(b.min_width, ImGui::CalcTextSize(b.label.c_str()).x + 28); }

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

// Right to left from `right`, 7 points apart.
void draw_buttons(const WorkflowView& view, WorkflowRequests& requests, float right, float y) {
  float x = right;
  for (const Button& b : header_buttons(*view.state)) {
    const float w = button_width(b);
    x -= w;
    ImGui::SetCursorScreenPos({x, y});
    ImGui::PushID(b.id);
    if (!b.enabled) ImGui::BeginDisabled();
    if (b.accent) ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_u32(view.palette.accent)));
    const bool clicked = ImGui::Button(b.label.c_str(), {w, 32});
    if (b.accent) ImGui::PopStyleColor();
    if (!b.enabled) ImGui::EndDisabled();
    ImGui::PopID();
    if (clicked) push_click(view, requests, b.id);
    x -= 7;
  }
  if (!view.state->translation_mode) return;
  // The write modes, then the history menu, further left.
  x -= write_mode_radio_width();
  ImGui::SetCursorScreenPos({x, y});
  if (const auto mode = write_mode_radio(view, view.state->write_mode)) requests.push(wfp_rq::SetWriteMode{*mode});
  const auto& histories = view.state->histories;
  const std::string label = i18n::translate(histories.empty() ? "无历史记录" : "历史记录");
  const float w = std::max(130.0f, ImGui::CalcTextSize(label.c_str()).x + 34);
  x -= 7 + w;
  ImGui::SetCursorScreenPos({x, y + 2});
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##tr-history", label.c_str())) {
    for (std::size_t i = 0; i < std::min(histories.size(), kHistoryMenuLimit); ++i) {
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(histories[i].label.c_str()) && !view.inspecting) requests.push(wfp_rq::LoadHistory{histories[i].id});
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

std::string status_text(const WorkflowState& s) {
  if (!s.translation_mode) return s.status;
  return s.translation_status ? *s.translation_status : i18n::translate("翻译已就绪");
}

WorkflowStatusKind status_kind(const WorkflowState& s) {
  if (!s.translation_mode) return s.status_kind;
  return translation_status_kind(s.translation_status, busy(s));
}

float draw_panel_header(const WorkflowView& view, WorkflowRequests& requests, float x0, float y0, float x1) {
  const WorkflowState& s = *view.state;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float height = 62;
  draw->AddRectFilled({x0, y0}, {x1, y0 + height}, to_u32(view.palette.toolbar_tint), 8, ImDrawFlags_RoundCornersTop);
  draw->AddLine({x0, y0 + height - 0.5f}, {x1, y0 + height - 0.5f}, to_u32(view.palette.faint_border));
  draw->AddRectFilled({x0 + 14, y0 + 16}, {x0 + 44, y0 + 46}, to_u32(at_percent(view.palette.accent, 10)), 9);
  const std::string title = i18n::translate("预览结果");
  draw->AddText({x0 + 54, y0 + 31 - ImGui::GetFontSize() / 2}, to_u32(view.palette.primary_text), title.c_str());
  const float status_left = x0 + 54 + ImGui::CalcTextSize(title.c_str()).x + 12;
  const std::string status = status_text(s);
  const float status_right = std::min(status_left + std::min(ImGui::CalcTextSize(status.c_str()).x, 260.0f) + 4, x1 - 14);
  if (status_right > status_left) {
    draw->PushClipRect({status_left, y0 + 14}, {status_right, y0 + 48}, true);
    draw->AddText({status_left, y0 + 31 - ImGui::GetFontSize() / 2}, to_u32(status_colour(view.palette, status_kind(s))),
                  status.c_str());
    draw->PopClipRect();
    ImGui::SetCursorScreenPos({status_left, y0 + 14});
    ImGui::InvisibleButton("workflow-preview-status", {status_right - status_left, 34});
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", status.c_str());
  }
  draw_buttons(view, requests, x1 - 12, y0 + 15);
  return height;
}

void draw_progress(const WorkflowView& view, float x0, float x1, float top) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float p = std::clamp(view.state->progress, 0.0f, 1.0f);
  const float left = x0 + 14;
  const float right = x1 - 58;
  draw->AddRectFilled({left, top + 7}, {right, top + 11}, to_u32(at_percent(view.palette.faint_border, 56)), 2);
  if (p > 0) draw->AddRectFilled({left, top + 7}, {left + (right - left) * p, top + 11}, to_u32(view.palette.accent), 2);
  const std::string percent = std::to_string(static_cast<int>(std::lround(p * 100))) + "%";
  const ImVec2 size = ImGui::CalcTextSize(percent.c_str());
  draw->AddText({x1 - 14 - size.x, top + 9 - size.y / 2}, to_u32(view.palette.muted_text), percent.c_str());
}

Color32 tone_colour(const WorkflowView& view, CellTone tone) {
  switch (tone) {
    case CellTone::Accent: return view.palette.accent;
    case CellTone::Muted: return view.palette.muted_text;
    case CellTone::Error: return kErrorColour;
    case CellTone::Row: break;
  }
  return view.palette.primary_text;
}

// One cell's text on a single line, elided with "…" when it does not fit.
void draw_cell(const WorkflowView& view, const Cell& cell, float x, float y, float width) {
  const float room = std::max(1.0f, width - 24);
  std::string text = i18n::translate(cell.text);
  const bool elided = ImGui::CalcTextSize(text.c_str()).x > room;
  if (elided) {
    while (!text.empty() && ImGui::CalcTextSize((text + "…").c_str()).x > room) {
      do text.pop_back();
      while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80);
      if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    }
    text += "…";
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PushClipRect({x, y}, {x + width, y + kRowHeight}, true);
  draw->AddText({x + 12, y + (kRowHeight - ImGui::GetFontSize()) / 2}, to_u32(tone_colour(view, cell.tone)), text.c_str());
  draw->PopClipRect();
  if (elided && ImGui::IsMouseHoveringRect({x, y}, {x + width, y + kRowHeight})) ImGui::SetTooltip("%s", cell.text.c_str());
}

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

std::size_t row_count(const WorkflowState& s) {
  if (s.translation_mode) return s.translate_rows.size();
  return s.results.empty() ? s.rows.size() : s.results.size();
}

void draw_rows(const WorkflowView& view, float left_width, float width) {
  const float pitch = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
  const std::size_t count = row_count(*view.state);
  const float scroll = ImGui::GetScrollY();
  const RowWindow rows = visible_rows(scroll, scroll + ImGui::GetWindowHeight(), pitch, count);
  const ImVec2 content = ImGui::GetCursorScreenPos();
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
  ImGui::InvisibleButton("workflow-preview-divider", {8, std::max(1.0f, bottom - top)});
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", i18n::translate("拖动调整两列宽度").c_str());
  if (ImGui::IsItemActive() && ImGui::IsMousePosValid() && !view.inspecting) {
    requests.push(wfp_rq::SetPreviewSplit{clamp_split((ImGui::GetIO().MousePos.x - card_left) / card_width)});
  }
  ImGui::SetCursorScreenPos(cursor);
}

void draw_card(const WorkflowView& view, WorkflowRequests& requests, float x0, float top, float x1, float y1) {
  const WorkflowState& s = *view.state;
  const float left = x0 + 11, right = x1 - 11, bottom = y1 - 11;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled({left, top}, {right, bottom}, to_u32(at_percent(view.palette.accent, 3)), 10);
  draw->AddRect({left, top}, {right, bottom}, to_u32(at_percent(view.palette.faint_border, 74)), 10);
  draw->AddRectFilled({left, top}, {right, top + 36}, to_u32(at_percent(view.palette.toolbar_tint, 60)), 10,
                      ImDrawFlags_RoundCornersTop);
  const float width = right - left;
  const float left_width = clamp_split(s.preview_split) * width;
  const auto [left_title, right_title] = column_titles(s);
  const float title_y = top + 18 - ImGui::GetFontSize() / 2;
  draw->AddText({left + 12, title_y}, to_u32(view.palette.secondary_text), i18n::translate(left_title).c_str());
  draw->AddText({left + left_width + 12, title_y}, to_u32(view.palette.secondary_text), i18n::translate(right_title).c_str());
  const bool has_rows = row_count(s) > 0;
  if (!has_rows) {
    const std::string hint = i18n::translate("选择处理范围后点「刷新」加载记录。");
    const ImVec2 size = ImGui::CalcTextSize(hint.c_str());
    draw->AddText({left + (width - size.x) / 2, (top + bottom) / 2 + 8 - size.y / 2}, to_u32(view.palette.muted_text), hint.c_str());
  } else {
    ImGui::SetCursorScreenPos({left + 1, top + 37});
    ImGui::BeginChild(s.translation_mode ? "tr-preview-rows" : "wf-preview-rows", {width - 2, bottom - top - 38}, false);
    draw_rows(view, left_width, width);
    const float child_top = ImGui::GetWindowPos().y;
    draw_divider_strip(view, requests, left, width, child_top, child_top + ImGui::GetWindowHeight(), left_width);
    ImGui::EndChild();
  }
  const float x = left + left_width;
  draw->AddLine({x, top}, {x, bottom}, to_u32(at_percent(view.palette.faint_border, 40)));
  draw_divider_strip(view, requests, left, width, top, has_rows ? top + 37 : bottom, left_width);
}

}  // namespace

void draw_preview_panel(const WorkflowView& view, WorkflowRequests& requests, float x0, float y0, float x1, float y1) {
  ImGui::GetWindowDrawList()->AddRect({x0, y0}, {x1, y1}, to_u32(view.palette.faint_border), 8);
  const float header = draw_panel_header(view, requests, x0, y0, x1);
  draw_progress(view, x0, x1, y0 + header);
  draw_card(view, requests, x0, y0 + header + 19, x1, y1);
}

}  // namespace quillmar::views::workflow
