#include "gui/views/workflow/workflow_view.h"

#include <imgui.h>

#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/i18n/i18n.h"

namespace quillmar::views::workflow {

namespace {

namespace wfv_actions = workflow_actions;
namespace wfv_rq = quillmar::workflow::request;
using quillmar::workflow::WorkflowRequests;
using quillmar::workflow::WorkflowState;

struct Option {
  std::string_view key;
  std::string_view label;
};

constexpr std::array<Option, 2> kScopes{{{"selected", "已选素材"}, {"directory", "当前目录"}}};
constexpr std::array<Option, 4> kTranslationFields{
    {{"filename", "Filename"}, {"description", "Description"}, {"keywords", "Keywords"}, {"fx_name", "FX NAME"}}};
constexpr std::array<Option, 2> kLanguages{{{"en", "English"}, {"zh", "中文"}}};

ImVec4 to_v4(Color32 c) { return ImGui::ColorConvertU32ToFloat4(to_u32(c)); }

// A labelled drop-down of the header; the picked key, if any.
std::optional<std::string> header_dropdown(const char* id, std::string_view title, std::span<const Option> options,
                                           std::string_view current, bool inspecting) {
  ImGui::TextUnformatted(i18n::translate(title).c_str());
  ImGui::SameLine();
  std::string shown = i18n::translate("请选择");
  for (const Option& o : options) {
    if (o.key == current) shown = i18n::translate(o.label);
  }
  std::optional<std::string> picked;
  ImGui::PushID(id);
  ImGui::SetNextItemWidth(140);
  if (ImGui::BeginCombo("##dropdown", shown.c_str())) {
    for (const Option& o : options) {
      const std::string label = i18n::translate(o.label);
      if (ImGui::Selectable(label.c_str(), o.key == current) && !inspecting) picked = std::string(o.key);
    }
    ImGui::EndCombo();
  }
  ImGui::PopID();
  ImGui::SameLine(0, 16);
  return picked;
}

std::string_view option_label_of(std::span<const Option> options, std::string_view key) {
  for (const Option& o : options) {
    if (o.key == key) return o.label;
  }
  return key;
}

std::vector<Option> editor_field_options() {
  std::vector<Option> out;
  for (const wfv_actions::FieldSpec& f : wfv_actions::workflow_fields()) out.push_back({f.key, f.label});
  return out;
}

void draw_scope_and_field(const WorkflowView& view, WorkflowRequests& requests) {
  const WorkflowState& s = *view.state;
  const char* scope_id = s.translation_mode ? "tr-scope" : "wf-scope";
  if (auto picked = header_dropdown(scope_id, "处理范围", kScopes, s.scope, view.inspecting)) {
    requests.push(wfv_rq::SelectScope{*picked, i18n::translate(option_label_of(kScopes, *picked))});
  }
  if (s.translation_mode) {
    if (auto picked = header_dropdown("tr-field", "翻译字段", kTranslationFields, s.field, view.inspecting)) {
      requests.push(wfv_rq::SelectField{*picked});
    }
    if (auto picked = header_dropdown("tr-dst", "目标语言", kLanguages, s.target_lang, view.inspecting)) {
      requests.push(wfv_rq::SelectTargetLanguage{*picked});
    }
    if (auto picked = header_dropdown("tr-src", "源语言", kLanguages, s.source_lang, view.inspecting)) {
      requests.push(wfv_rq::SelectSourceLanguage{*picked});
    }
    return;
  }
  const std::vector<Option> fields = editor_field_options();
  if (auto picked = header_dropdown("wf-field", "元数据字段", fields, s.field, view.inspecting)) {
    requests.push(wfv_rq::SelectField{*picked});
  }
}

std::string scope_chip_text(const WorkflowView& view) {
  if (view.state->scope != quillmar::workflow::kScopeDirectory) {
    return i18n::tf("处理范围：已选 {} 件", {std::to_string(view.selected_count)});
  }
  return view.directory_scope_label ? *view.directory_scope_label : i18n::translate("目录：未选择");
}

void draw_header(const WorkflowView& view, WorkflowRequests& requests, float width, bool standalone) {
  const WorkflowState& s = *view.state;
  const float height = header_height(s.translation_mode, width, standalone);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  draw->AddRectFilled(top, {top.x + width, top.y + height}, to_u32(view.palette.toolbar_tint));
  draw->AddLine({top.x, top.y + height - 0.5f}, {top.x + width, top.y + height - 0.5f}, to_u32(view.palette.border));
  ImGui::SetCursorScreenPos({top.x + 16, top.y + 14});
  ImGui::PushStyleColor(ImGuiCol_Text, to_v4(view.palette.primary_text));
  ImGui::TextUnformatted(i18n::translate(s.translation_mode ? "翻译元数据" : "元数据编辑").c_str());
  ImGui::PopStyleColor();
  const std::string refresh = i18n::translate("刷新");
  const float refresh_width = std::max(72.0f, ImGui::CalcTextSize(refresh.c_str()).x + 40);
  ImGui::SetCursorScreenPos({top.x + width - refresh_width - 16, top.y + 10});
  ImGui::PushID("wf-refresh");
  if (ImGui::Button(refresh.c_str(), {refresh_width, 30}) && !view.inspecting) requests.push(wfv_rq::Refresh{});
  ImGui::PopID();
  ImGui::SetCursorScreenPos({top.x + 16, top.y + (narrow_header(s.translation_mode, width) ? 48 : 44)});
  if (s.translation_mode) {
    ImGui::TextUnformatted(i18n::tf("已选 {} 件", {std::to_string(view.selected_count)}).c_str());
  } else {
    ImGui::PushID("wf-editor-scope-summary");
    const std::string chip = scope_chip_text(view);
    ImGui::TextColored(to_v4(view.palette.accent), "%s", chip.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", chip.c_str());
    ImGui::PopID();
  }
  ImGui::SameLine(0, 16);
  if (narrow_header(s.translation_mode, width)) ImGui::NewLine();
  if (narrow_header(s.translation_mode, width)) ImGui::SetCursorScreenPos({top.x + 16, ImGui::GetCursorScreenPos().y});
  draw_scope_and_field(view, requests);
  ImGui::SetCursorScreenPos({top.x, top.y + height});
}

// The action list: five rows of a numbered badge and the label; a click picks the action.
void draw_action_list(const WorkflowView& view, WorkflowRequests& requests) {
  const WorkflowState& s = *view.state;
  const auto actions = wfv_actions::workflow_actions();
  for (std::size_t i = 0; i < actions.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    const bool chosen = s.action == i;
    const std::string badge = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
    const bool badge_click = ImGui::Selectable(badge.c_str(), chosen, 0, {34, 34});
    ImGui::SameLine(0, 8);
    const std::string label = i18n::translate(actions[i].label) + "  ›";
    const bool box_click = ImGui::Selectable(label.c_str(), chosen, 0, {0, 34});
    if ((badge_click || box_click) && !chosen && !view.inspecting) requests.push(wfv_rq::PickAction{i});
    ImGui::PopID();
  }
}

bool draw_text_param(const wfv_actions::ParamSpec& p, wfv_actions::ParamMap& params, bool number) {
  ImGui::TextUnformatted(i18n::translate(p.label).c_str());
  std::string value = params.contains(p.id) ? params.find(p.id)->second : std::string();
  std::array<char, 512> buffer{};
  value.copy(buffer.data(), buffer.size() - 1);
  ImGui::SetNextItemWidth(-1);
  if (!ImGui::InputText("##value", buffer.data(), buffer.size())) return false;
  std::string edited(buffer.data());
  if (number) std::erase_if(edited, [](char c) { return !(c == '-' || (c >= '0' && c <= '9')); });
  params.insert_or_assign(std::string(p.id), std::move(edited));
  return true;
}

bool draw_choice_param(const wfv_actions::ParamSpec& p, wfv_actions::ParamMap& params) {
  ImGui::TextUnformatted(i18n::translate(p.label).c_str());
  const auto it = params.find(p.id);
  const std::string current = it == params.end() ? std::string(p.default_value) : it->second;
  bool changed = false;
  ImGui::SetNextItemWidth(-1);
  if (ImGui::BeginCombo("##choice", i18n::translate(wfv_actions::option_label(p.options, current)).c_str())) {
    for (const wfv_actions::ParamOption& o : p.options) {
      if (ImGui::Selectable(i18n::translate(o.label).c_str(), o.value == current) && o.value != current) {
        params.insert_or_assign(std::string(p.id), std::string(o.value));
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  return changed;
}

bool draw_field_param(const wfv_actions::ParamSpec& p, wfv_actions::ParamMap& params) {
  ImGui::TextUnformatted(i18n::translate(p.label).c_str());
  const auto it = params.find(p.id);
  const std::string current = it == params.end() ? std::string() : it->second;
  bool changed = false;
  ImGui::SetNextItemWidth(-1);
  if (ImGui::BeginCombo("##field", i18n::translate(wfv_actions::field_label(current)).c_str())) {
    for (const wfv_actions::FieldSpec& f : wfv_actions::workflow_fields()) {
      if (ImGui::Selectable(i18n::translate(f.label).c_str(), f.key == current) && f.key != current) {
        params.insert_or_assign(std::string(p.id), std::string(f.key));
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  return changed;
}

// One control per visible parameter; true when the map changed.
bool draw_param_editor(const WorkflowView& view, const wfv_actions::ActionSpec& action, wfv_actions::ParamMap& params) {
  bool changed = false;
  bool has_field = false;
  for (const wfv_actions::ParamSpec& p : action.params) {
    if (p.kind == wfv_actions::ParamKind::Field && p.id == "field") {
      has_field = true;
      continue;
    }
    if (!wfv_actions::param_visible(action.id, p.id, params)) continue;
    ImGui::PushID(p.id.data(), p.id.data() + p.id.size());
    switch (p.kind) {
      case wfv_actions::ParamKind::Text: changed |= draw_text_param(p, params, false); break;
      case wfv_actions::ParamKind::Number: changed |= draw_text_param(p, params, true); break;
      case wfv_actions::ParamKind::Toggle: {
        const auto it = params.find(p.id);
        bool on = it != params.end() && it->second == "true";
        if (ImGui::Checkbox(i18n::translate(p.label).c_str(), &on)) {
          params.insert_or_assign(std::string(p.id), on ? "true" : "false");
          changed = true;
        }
        break;
      }
      case wfv_actions::ParamKind::Choice: changed |= draw_choice_param(p, params); break;
      case wfv_actions::ParamKind::Field: changed |= draw_field_param(p, params); break;
    }
    ImGui::PopID();
    ImGui::Dummy({0, 8});
  }
  if (has_field) {
    ImGui::Dummy({0, 2});
    ImGui::TextColored(to_v4(view.palette.muted_text), "%s", i18n::translate("字段由顶部「元数据字段」统一控制。").c_str());
  }
  return changed && !view.inspecting;
}

void draw_parameter_card(const WorkflowView& view, WorkflowRequests& requests) {
  const WorkflowState& s = *view.state;
  ImGui::TextUnformatted(i18n::translate("参数配置").c_str());
  ImGui::SameLine();
  ImGui::TextColored(to_v4(view.palette.muted_text), "%s", i18n::translate(s.action ? "已选择" : "未选择").c_str());
  ImGui::TextColored(to_v4(view.palette.muted_text), "%s", i18n::translate("参数设置").c_str());
  if (!s.action) {
    ImGui::TextWrapped("%s", i18n::translate("选择动作后显示详细信息。").c_str());
    return;
  }
  if (*s.action >= wfv_actions::kActionCount) {
    ImGui::TextWrapped("%s", i18n::translate("动作不存在，请重新选择").c_str());
    if (!view.inspecting) requests.push(wfv_rq::DropAction{});
    return;
  }
  const wfv_actions::ActionSpec& action = wfv_actions::workflow_actions()[*s.action];
  ImGui::TextUnformatted(i18n::translate(action.label).c_str());
  ImGui::TextWrapped("%s", i18n::translate(action.description).c_str());
  // Parameters of another action are shown as this action's defaults until the shell
  // rebuilds them.
  wfv_actions::ParamMap params = s.params_action == s.action ? s.params : wfv_actions::default_params(*s.action);
  const std::string scroll_id = "wf-params" + std::to_string(*s.action);
  ImGui::BeginChild(scroll_id.c_str(), {0, 0}, false);
  if (draw_param_editor(view, action, params)) requests.push(wfv_rq::EditParams{std::move(params)});
  ImGui::EndChild();
}

void draw_editor_column(const WorkflowView& view, WorkflowRequests& requests, float height) {
  ImGui::BeginChild("wf-left-column", {300, height}, false);
  ImGui::TextUnformatted(i18n::translate("处理流程").c_str());
  ImGui::TextColored(to_v4(view.palette.muted_text), "%s", i18n::translate("处理动作").c_str());
  ImGui::BeginChild("wf-action-library", {0, 5 * 41.0f + 8}, true);
  draw_action_list(view, requests);
  ImGui::EndChild();
  ImGui::BeginChild("wf-detail-card", {0, 0}, true);
  draw_parameter_card(view, requests);
  ImGui::EndChild();
  ImGui::EndChild();
}

}  // namespace

bool narrow_header(bool translation_mode, float width) { return width < (translation_mode ? 1220.0f : 850.0f); }

float header_height(bool translation_mode, float width, bool standalone) {
  if (!narrow_header(translation_mode, width)) return 88;
  return standalone ? 148 : 128;
}

std::string_view window_title(bool translation_mode) {
  return translation_mode ? "AI 元数据翻译 - Quillmar" : "批量元数据编辑器 - Quillmar";
}

void draw_surface(const WorkflowView& view, WorkflowRequests& requests, bool standalone) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImGui::GetWindowDrawList()->AddRectFilled(origin, {origin.x + avail.x, origin.y + avail.y},
                                            to_u32(view.palette.field_bg));
  draw_header(view, requests, avail.x, standalone);
  const ImVec2 body = ImGui::GetCursorScreenPos();
  const float body_height = origin.y + avail.y - body.y;
  float left = body.x;
  if (!view.state->translation_mode) {
    ImGui::SetCursorScreenPos({body.x + 8, body.y + 8});
    draw_editor_column(view, requests, body_height - 16);
    left = body.x + 316;
  }
  draw_preview_panel(view, requests, left, body.y, origin.x + avail.x, origin.y + avail.y);
}

void draw_workflow_window(const WorkflowView& view, WorkflowRequests& requests) {
  const bool translation = view.state->translation_mode;
  const std::string title = i18n::translate(window_title(translation)) +
                            (translation ? "###quillmar-translation-window" : "###quillmar-editor-window");
  ImGui::SetNextWindowSize({kWindowWidth, kWindowHeight}, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints({kWindowMinWidth, kWindowMinHeight}, {FLT_MAX, FLT_MAX});
  bool open = true;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  const bool shown = ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
  if (shown) draw_surface(view, requests, true);
  ImGui::End();
  if (!open) requests.push(wfv_rq::Close{});
}

}  // namespace quillmar::views::workflow
