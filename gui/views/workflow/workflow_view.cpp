/*
 * Draws the editor and translation windows from a read-only WorkflowView and reports what the user
 * did by pushing requests; the workflow state itself is never changed here. draw_workflow_window
 * opens the window and calls draw_surface, which paints the background, the header, the editor's
 * left column when in editor mode, and then the preview panel. Layout is mostly absolute:
 * functions read the cursor's screen position, paint through the draw list, and set the cursor for
 * whatever follows, so their call order matters. Painted parts are also passed to te_hit with
 * their rectangle and component class. While view.inspecting is set, refresh, action, parameter
 * and Escape input is drawn as usual but sends no request.
 */
#include "gui/views/workflow/workflow_view.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/widgets/control_parts.h"
#include "gui/widgets/dropdown.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::views::workflow {

namespace {

namespace wfv_actions = workflow_actions;
namespace wfv_rq = quillmar::workflow::request;
using quillmar::workflow::WorkflowRequests;
using quillmar::workflow::WorkflowState;
using style::FontWeight;

// The first text is the key kept in the state and sent in requests; the second is the label shown.
// Changing a key changes what the state is compared with, while a label can change freely as long
// as its translation entry follows.
constexpr std::array<HeaderOption, 2> kScopes{{{"selected", "选中文件"}, {"directory", "选中目录"}}};
constexpr std::array<HeaderOption, 4> kTranslationFields{
    {{"filename", "Filename"}, {"description", "Description"}, {"fx_name", "FXName"}, {"keywords", "Keywords"}}};
constexpr std::array<HeaderOption, 2> kLanguages{{{"en", "English"}, {"zh", "中文"}}};

constexpr float kHeaderInset = 16;
constexpr float kControlGap = 16;
constexpr float kLeftColumnWidth = 300;
// The list header's size, the least a word of the window is drawn at.
constexpr float kLeastTextSize = 11;
constexpr float kActionRowHeight = 42;
constexpr float kActionRowGap = 7;

ImVec2 plus(ImVec2 a, ImVec2 b) { return {a.x + b.x, a.y + b.y}; }

// One line of text in a style's font and text colour; its rectangle.
std::pair<ImVec2, ImVec2> styled_text(const ResolvedStyle& s, std::string_view text, ImVec2 at,
                                      std::optional<Color32> colour = std::nullopt) {
  // The size is held to at least 1 point, so a style with a zero or negative font size still gives
  // a usable font request.
  const fonts::ScaledFont f = widgets::font_for(s.font_weight, std::max(s.font_size, 1.0f));
  // Without a font nothing is drawn and the rectangle is empty, so callers that place things after
  // the text simply start at the same point.
  if (f.font == nullptr) return {at, at};
  // Both ends of the text are passed because a string_view need not end in a zero byte.
  const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, text.data(), text.data() + text.size());
  ImGui::GetWindowDrawList()->AddText(f.font, f.size, at, widgets::to_imgui(colour.value_or(s.text_color)), text.data(),
                                      text.data() + text.size());
  return {at, plus(at, size)};
}

// The same, at a size and weight of its own.
std::pair<ImVec2, ImVec2> sized_text(const ResolvedStyle& s, std::string_view text, ImVec2 at, float size,
                                     FontWeight weight, std::optional<Color32> colour = std::nullopt) {
  // Works on a copy, so the shared style of the frame keeps its own size and weight.
  ResolvedStyle sized = s;
  sized.font_size = size;
  sized.font_weight = weight;
  return styled_text(sized, text, at, colour);
}

// A key that matches no option is returned as its own label. The result is a view, so it must not
// outlive the options or the key it came from.
std::string_view option_label_of(std::span<const HeaderOption> options, std::string_view key) {
  for (const HeaderOption& o : options) {
    if (o.key == key) return o.label;
  }
  return key;
}

std::vector<HeaderOption> editor_field_options() {
  std::vector<HeaderOption> out;
  for (const wfv_actions::FieldSpec& f : wfv_actions::workflow_fields()) out.push_back({f.key, f.label});
  return out;
}

// A drop-down of the header at the cursor; the cursor moves right past it.
std::optional<std::string> header_control(const WorkflowView& view, const char* id, std::string_view title,
                                          std::span<const HeaderOption> options, std::string_view current) {
  // The start is saved first because the drop-down moves the cursor itself. The next control is
  // then placed from this point by the measured width, which must use the same title and options
  // as the drop-down to avoid overlap or gaps.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = header_dropdown_width(view, title, options);
  auto picked = header_dropdown(view, id, title, options, current);
  ImGui::SetCursorScreenPos({at.x + width + kControlGap, at.y});
  return picked;
}

void draw_scope_control(const WorkflowView& view, WorkflowRequests& requests) {
  const WorkflowState& s = *view.state;
  // Each window has ids of its own, so the two can be open together without their controls being
  // mistaken for each other.
  const char* scope_id = s.translation_mode ? "tr-scope" : "wf-scope";
  if (auto picked = header_control(view, scope_id, "处理范围", kScopes, s.scope)) {
    // Carries the translated label next to the key, so the receiver can name the scope without
    // looking the label up again.
    requests.push(wfv_rq::SelectScope{*picked, i18n::translate(option_label_of(kScopes, *picked))});
  }
}

void draw_field_control(const WorkflowView& view, WorkflowRequests& requests) {
  const WorkflowState& s = *view.state;
  if (s.translation_mode) {
    if (auto picked = header_control(view, "tr-field", "翻译字段", kTranslationFields, s.field)) {
      requests.push(wfv_rq::SelectField{*picked});
    }
    return;
  }
  // The editor offers the whole workflow field list, rebuilt on each draw, whereas the translation
  // window is limited to its four fixed fields.
  const std::vector<HeaderOption> fields = editor_field_options();
  if (auto picked = header_control(view, "wf-field", "元数据字段", fields, s.field)) {
    requests.push(wfv_rq::SelectField{*picked});
  }
}

void draw_language_controls(const WorkflowView& view, WorkflowRequests& requests) {
  const WorkflowState& s = *view.state;
  // The names as words of the window's language: the settings' language list keeps its own
  // names untranslated, so these have entries of their own.
  const std::array<std::string, kLanguages.size()> names{i18n::translate_word(kLanguages[0].label),
                                                         i18n::translate_word(kLanguages[1].label)};
  const std::array<HeaderOption, kLanguages.size()> languages{
      {{kLanguages[0].key, names[0]}, {kLanguages[1].key, names[1]}}};
  // Both drop-downs share one option list; the target language stands to the left of the source
  // language.
  if (auto picked = header_control(view, "tr-dst", "目标语言", languages, s.target_lang)) {
    requests.push(wfv_rq::SelectTargetLanguage{*picked});
  }
  if (auto picked = header_control(view, "tr-src", "源语言", languages, s.source_lang)) {
    requests.push(wfv_rq::SelectSourceLanguage{*picked});
  }
}

std::string scope_chip_text(const WorkflowView& view) {
  // Any scope other than the directory one is described by the number of selected files. For the
  // directory scope the label is shown as given, and its absence means no directory has been
  // chosen.
  if (view.state->scope != quillmar::workflow::kScopeDirectory) {
    return i18n::tf("处理范围：已选 {} 件", {std::to_string(view.selected_count)});
  }
  return view.directory_scope_label ? *view.directory_scope_label : i18n::translate("目录：未选择");
}

// The editor's scope chip (at most 320 points, cut; the whole text on hover) or the
// translation window's count, at the cursor; the cursor moves right past it.
void draw_scope_summary(const WorkflowView& view) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (view.state->translation_mode) {
    const std::string count = i18n::tf("已选 {} 件", {std::to_string(view.selected_count)});
    // The count has no box around it, so it is set 6 points down to sit nearer the middle of the
    // drop-downs beside it.
    const auto [min, max] = sized_text(view.styles.body_text, count, {at.x, at.y + 6}, 12, FontWeight::Regular,
                                       view.palette.primary_text);
    te_hit(view, min, max, ComponentClass::WorkflowBodyText);
    ImGui::SetCursorScreenPos({max.x + kControlGap, at.y});
    return;
  }
  const ResolvedStyle& s = view.styles.scope_chip;
  const std::string chip = scope_chip_text(view);
  // Measured with the same weight and minimum size that styled_text draws with, so a short text
  // fits its chip exactly.
  const float text = text_width(chip, s.font_weight, std::max(s.font_size, 1.0f));
  // With a padding of 10, a text of 400 points asks for 420 and gets 320; the clip below then
  // leaves 300 points of it visible.
  const ImVec2 size{std::min(text + 2 * s.padding.x, 320.0f), widgets::kDropdownHeight};
  const ImVec2 max = plus(at, size);
  panel(*draw, at, max, s);
  // Clips inside the padding, not at the chip's edge, so a cut text keeps its margin. The last
  // argument intersects this with the clip already in force, so the text cannot escape the window
  // either.
  draw->PushClipRect({at.x + s.padding.x, at.y}, {max.x - s.padding.x, max.y}, true);
  styled_text(s, chip, {at.x + s.padding.x, at.y + (size.y - std::max(s.font_size, 1.0f)) / 2 - 1});
  draw->PopClipRect();
  ImGui::PushID("wf-editor-scope-summary");
  // The chip was only painted so far; this claims its area as an item so that hovering can be
  // detected.
  const widgets::Response r = widgets::allocate_exact(size, "chip", widgets::Sense::Hover);
  ImGui::PopID();
  // The text goes through "%s" because a directory label may contain percent signs, which would
  // otherwise be read as format directives.
  if (r.hovered) ImGui::SetTooltip("%s", chip.c_str());
  te_hit(view, at, max, ComponentClass::WorkflowScopeChip);
  ImGui::SetCursorScreenPos({max.x + kControlGap, at.y});
}

// The refresh button at the right of the title row: icon and label, its colours following
// the pointer.
void draw_refresh(const WorkflowView& view, WorkflowRequests& requests, ImVec2 top_right) {
  const std::string refresh = i18n::translate("刷新");
  const float label_width = ImGui::CalcTextSize(refresh.c_str()).x;
  // The label gets 40 points for icon, gap and margins, with a floor of 72. A label of 24 points
  // asks for 64 and gets 72.
  const float width = std::max(72.0f, label_width + 40);
  const ImVec2 at{top_right.x - width, top_right.y};
  ImGui::SetCursorScreenPos(at);
  // The label is painted beside the icon, over a button without a text of its own.
  const bool clicked = ImGui::Button("##wf-refresh", {width, 30});
  // Refers to the last item submitted, so it has to directly follow the button.
  const bool hovered = ImGui::IsItemHovered();
  const Color32 tint = hovered ? view.palette.accent : view.palette.secondary_text;
  // Centres icon (14), gap (6) and label as one group. For a label of 24 in a width of 72 the
  // group is 44 wide and starts 14 points in; the label then follows at left + 20.
  const float left = at.x + (width - (14 + 6 + label_width)) / 2;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  icons::paint_icon_centred(*draw, icons::Icon::RefreshSquare, {left + 7, at.y + 15}, 14, tint);
  draw->AddText({left + 20, at.y + 15 - ImGui::GetFontSize() / 2}, to_u32(view.palette.primary_text), refresh.c_str());
  if (clicked && !view.inspecting) requests.push(wfv_rq::Refresh{});
}

// The header's controls: one row in the wide layout; folded into two in the narrow one.
void draw_header_controls(const WorkflowView& view, WorkflowRequests& requests, ImVec2 first_row, bool narrow) {
  const bool translation = view.state->translation_mode;
  const ImVec2 second_row{first_row.x, first_row.y + widgets::kDropdownHeight + 8};
  ImGui::SetCursorScreenPos(first_row);
  draw_scope_summary(view);
  // The narrow editor header keeps the scope chip alone on the first row and moves both drop-downs
  // below it. The translation header instead keeps count, scope and field together and moves only
  // the languages down.
  if (narrow && !translation) ImGui::SetCursorScreenPos(second_row);
  draw_scope_control(view, requests);
  draw_field_control(view, requests);
  if (!translation) return;
  if (narrow) ImGui::SetCursorScreenPos(second_row);
  draw_language_controls(view, requests);
}

void draw_header(const WorkflowView& view, WorkflowRequests& requests, float width, bool standalone) {
  const WorkflowState& s = *view.state;
  const bool narrow = narrow_header(s.translation_mode, width);
  // Computed from the same width and mode as narrow above, so the band is tall enough exactly when
  // the controls fold into a second row.
  const float height = header_height(s.translation_mode, width, standalone);
  // The standalone window's narrow header keeps its extra room above the title.
  const float lead = narrow && standalone ? 20 : 0;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 bottom{top.x + width, top.y + height};
  panel(*draw, top, bottom, view.styles.header_bg);
  // Half a point up from the edge, so the one-point line lies fully inside the header and is not
  // covered by the body drawn below.
  draw->AddLine({top.x, bottom.y - 0.5f}, {bottom.x, bottom.y - 0.5f}, to_u32(view.palette.border));
  te_hit(view, top, bottom, ComponentClass::WorkflowHeaderBg);
  const std::string title = i18n::translate(s.translation_mode ? "翻译元数据" : "元数据编辑");
  const ResolvedStyle& brand = view.styles.brand_title;
  // Held between 1 and 30 points: the controls start 40 points below the title's top, and a larger
  // title from the theme would run into them.
  const float title_size = std::min(std::max(brand.font_size, 1.0f), 30.0f);
  const auto [title_min, title_max] =
      sized_text(brand, title, {top.x + kHeaderInset, top.y + lead + 10}, title_size, brand.font_weight);
  te_hit(view, title_min, title_max, ComponentClass::WorkflowBrandTitle);
  draw_refresh(view, requests, {bottom.x - kHeaderInset, top.y + lead + 10});
  draw_header_controls(view, requests, {top.x + kHeaderInset, top.y + lead + 50}, narrow);
  // draw_surface reads this position as the top of the body, so it must be set last, after the
  // controls have moved the cursor.
  ImGui::SetCursorScreenPos({top.x, bottom.y});
}

// One entry of the action list: the numbered badge and the label box, both painted from
// the card's style; true when either was clicked.
bool draw_action_entry(const WorkflowView& view, std::size_t i, float width) {
  const ResolvedStyle& s = view.styles.action_card;
  const bool chosen = view.state->action == i;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The names "badge" and "box" repeat in each entry; the index keeps their ids apart.
  ImGui::PushID(static_cast<int>(i));
  // Centres the 34-point badge in the 42-point row, 4 points down.
  ImGui::SetCursorScreenPos({at.x, at.y + (kActionRowHeight - 34) / 2});
  const widgets::Response badge = widgets::allocate_exact({34, 34}, "badge", widgets::Sense::Click);
  // Returns the text colour that suits the state just painted, which is why the surface comes
  // before the number.
  const Color32 badge_text = widgets::paint_response_surface(*draw, badge.min, badge.max, s, badge, chosen);
  // Numbers are shown from 1 and padded to two digits: index 0 reads "01", index 9 reads "10".
  const std::string number = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
  const float number_width = text_width(number, FontWeight::Bold, kLeastTextSize);
  sized_text(s, number, {badge.min.x + (34 - number_width) / 2, badge.min.y + (34 - kLeastTextSize) / 2},
             kLeastTextSize, FontWeight::Bold, badge_text);
  ImGui::SetCursorScreenPos({at.x + 34 + 8, at.y});
  // The 42 points taken off are the badge and its 8-point gap, so a list of 276 leaves 234. The
  // floor of 1 keeps the item valid in a very narrow list.
  const widgets::Response box =
      widgets::allocate_exact({std::max(1.0f, width - 42), kActionRowHeight}, "box", widgets::Sense::Click);
  const Color32 box_text = widgets::paint_response_surface(*draw, box.min, box.max, s, box, chosen);
  const std::string label = i18n::translate(wfv_actions::workflow_actions()[i].label) + "  ›";
  sized_text(s, label, {box.min.x + 10, box.min.y + (kActionRowHeight - 14) / 2 - 1}, 14, s.font_weight, box_text);
  ImGui::PopID();
  te_hit(view, badge.min, box.max, ComponentClass::WorkflowActionCard);
  ImGui::SetCursorScreenPos({at.x, at.y + kActionRowHeight + kActionRowGap});
  // Clicking the chosen entry again reports nothing, so its parameters are not disturbed by a
  // repeated PickAction.
  return (badge.clicked || box.clicked) && !chosen;
}

void draw_action_list(const WorkflowView& view, WorkflowRequests& requests) {
  // Read once before the loop, so all entries get the same width however they move the cursor.
  const float width = ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < wfv_actions::kActionCount; ++i) {
    // The draw call stands first in the condition on purpose: with the operands swapped, the
    // entries would vanish while inspecting.
    if (draw_action_entry(view, i, width) && !view.inspecting) requests.push(wfv_rq::PickAction{i});
  }
  // Setting the cursor alone does not extend an ImGui window's content; this item does, which lets
  // the child scroll down to the last entry.
  ImGui::Dummy({width, 1});
}

void param_caption(const WorkflowView& view, std::string_view label) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const auto [min, max] = sized_text(view.styles.body_text, i18n::translate(label), at, 11, FontWeight::Regular,
                                     view.palette.secondary_text);
  // The caption was painted through the draw list and took no layout space, so its size is
  // reserved here, plus 2 points before the control.
  ImGui::Dummy({max.x - min.x, max.y - min.y + 2});
}

bool draw_text_param(const WorkflowView& view, const wfv_actions::ParamSpec& p, wfv_actions::ParamMap& params, bool number) {
  param_caption(view, p.label);
  std::string value = params.contains(p.id) ? params.find(p.id)->second : std::string();
  // The zero fill supplies the terminator: at most 511 bytes are copied, which leaves the last one
  // zero.
  std::array<char, 512> buffer{};
  value.copy(buffer.data(), buffer.size() - 1);
  bool edited_now = false;
  {
    widgets::StyleScope scope(view.styles.field_input);
    ImGui::SetNextItemWidth(-1);
    edited_now = ImGui::InputText("##value", buffer.data(), buffer.size());
    te_hit(view, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ComponentClass::WorkflowFieldInput);
  }
  // The map is written only on an edit, so merely showing a missing parameter as empty does not
  // add it.
  if (!edited_now) return false;
  std::string edited(buffer.data());
  // Filters after the edit, keeping digits and minus signs: "12a" is stored as "12". The value
  // stays a string and may be empty.
  if (number) std::erase_if(edited, [](char c) { return !(c == '-' || (c >= '0' && c <= '9')); });
  params.insert_or_assign(std::string(p.id), std::move(edited));
  return true;
}

// A styled drop-down as wide as the column over `labels`; the index picked.
std::optional<std::size_t> param_dropdown(const WorkflowView& view, std::string_view id, const std::string& shown,
                                          std::span<const std::string> labels, std::optional<std::size_t> selected) {
  // The returned index refers to labels, so callers must build that list in the same order as the
  // options they look the pick up in.
  widgets::DropdownArgs args;
  args.label = shown;
  args.width = ImGui::GetContentRegionAvail().x;
  args.options = labels;
  args.selected = selected;
  args.style = view.styles.field_input;
  const widgets::DropdownResult r = widgets::database_dropdown_impl(id, args);
  te_hit(view, r.response.min, r.response.max, ComponentClass::WorkflowFieldInput);
  return r.picked;
}

bool draw_choice_param(const WorkflowView& view, const wfv_actions::ParamSpec& p, wfv_actions::ParamMap& params) {
  param_caption(view, p.label);
  const auto it = params.find(p.id);
  // A missing choice shows the parameter's default without storing it.
  const std::string current = it == params.end() ? std::string(p.default_value) : it->second;
  std::vector<std::string> labels;
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < p.options.size(); ++i) {
    labels.push_back(i18n::translate(p.options[i].label));
    if (p.options[i].value == current) selected = i;
  }
  const auto picked =
      param_dropdown(view, p.id, i18n::translate(wfv_actions::option_label(p.options, current)), labels, selected);
  // Picking the current value again counts as no change, so it sends no request. The range check
  // comes before the indexing it protects.
  if (!picked || *picked >= p.options.size() || p.options[*picked].value == current) return false;
  params.insert_or_assign(std::string(p.id), std::string(p.options[*picked].value));
  return true;
}

bool draw_field_param(const WorkflowView& view, const wfv_actions::ParamSpec& p, wfv_actions::ParamMap& params) {
  param_caption(view, p.label);
  const auto it = params.find(p.id);
  // Unlike a choice, a missing field parameter counts as empty and not as its default, so no entry
  // is marked as selected unless a field has an empty key.
  const std::string current = it == params.end() ? std::string() : it->second;
  const auto fields = wfv_actions::workflow_fields();
  std::vector<std::string> labels;
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    labels.push_back(i18n::translate(fields[i].label));
    if (fields[i].key == current) selected = i;
  }
  const auto picked = param_dropdown(view, p.id, i18n::translate(wfv_actions::field_label(current)), labels, selected);
  if (!picked || *picked >= fields.size() || fields[*picked].key == current) return false;
  params.insert_or_assign(std::string(p.id), std::string(fields[*picked].key));
  return true;
}

bool draw_toggle_param(const WorkflowView& view, const wfv_actions::ParamSpec& p, wfv_actions::ParamMap& params) {
  const auto it = params.find(p.id);
  // Only the exact text "true" is on; a missing value or any other text shows as off.
  bool on = it != params.end() && it->second == "true";
  widgets::StyleScope scope(view.styles.field_input);
  // Pushed inside the style scope and popped before the scope ends, so that ImGui's colour stack
  // unwinds in order.
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(view.palette.primary_text));
  const bool toggled = ImGui::Checkbox(i18n::translate(p.label).c_str(), &on);
  ImGui::PopStyleColor();
  te_hit(view, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ComponentClass::WorkflowFieldInput);
  if (!toggled) return false;
  params.insert_or_assign(std::string(p.id), on ? "true" : "false");
  return true;
}

// One control per visible parameter; true when the map changed.
bool draw_param_editor(const WorkflowView& view, const wfv_actions::ActionSpec& action, wfv_actions::ParamMap& params) {
  bool changed = false;
  bool has_field = false;
  for (const wfv_actions::ParamSpec& p : action.params) {
    // Only the parameter named "field" is left to the header's drop-down; other Field parameters,
    // such as a source or target field, still get a control here.
    if (p.kind == wfv_actions::ParamKind::Field && p.id == "field") {
      has_field = true;
      continue;
    }
    // Asks with the map being edited, so a choice changed earlier in this loop already shows or
    // hides the parameters after it in the same frame.
    if (!wfv_actions::param_visible(action.id, p.id, params)) continue;
    // All text parameters use the id "##value", so the parameter's id is what tells them apart.
    ImGui::PushID(p.id.data(), p.id.data() + p.id.size());
    switch (p.kind) {
      // The call is evaluated whatever changed already holds, so an edit in one control never
      // stops the later ones from being drawn.
      case wfv_actions::ParamKind::Text: changed |= draw_text_param(view, p, params, false); break;
      case wfv_actions::ParamKind::Number: changed |= draw_text_param(view, p, params, true); break;
      case wfv_actions::ParamKind::Toggle: changed |= draw_toggle_param(view, p, params); break;
      case wfv_actions::ParamKind::Choice: changed |= draw_choice_param(view, p, params); break;
      case wfv_actions::ParamKind::Field: changed |= draw_field_param(view, p, params); break;
    }
    ImGui::PopID();
    ImGui::Dummy({0, 8});
  }
  if (has_field) {
    ImGui::Dummy({0, 2});
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const auto [min, max] = sized_text(view.styles.body_text, i18n::translate("字段由顶部「元数据字段」统一控制。"), at,
                                       11, FontWeight::Regular, view.palette.muted_text);
    ImGui::Dummy({max.x - min.x, max.y - min.y});
  }
  // The caller sends the map only on true, so edits made while inspecting are dropped along with
  // its working copy.
  return changed && !view.inspecting;
}

// A card's title (bold, in the primary text colour) and its subtitle in the eyebrow style.
void card_titles(const WorkflowView& view, ImVec2 at, std::string_view title, float size, std::string_view subtitle) {
  sized_text(view.styles.body_text, i18n::translate(title), at, size, FontWeight::Bold, view.palette.primary_text);
  // Six points below the title, whose height is taken as its font size. Neither text reserves
  // layout space; the callers place their content by fixed offsets.
  const auto [min, max] = styled_text(view.styles.eyebrow, i18n::translate(subtitle), {at.x, at.y + size + 6});
  te_hit(view, min, max, ComponentClass::WorkflowEyebrow);
}

void draw_body_text(const WorkflowView& view, std::string_view text) {
  const ResolvedStyle& s = view.styles.body_text;
  const widgets::FontScope font(s.font_weight, std::max(s.font_size, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(s.text_color));
  // The text is passed as an argument, not as the format, so a percent sign in a translation is
  // printed as it stands.
  ImGui::TextWrapped("%s", i18n::translate(text).c_str());
  ImGui::PopStyleColor();
  te_hit(view, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ComponentClass::WorkflowBodyText);
}

// The parameter card's content below its titles.
void draw_parameter_content(const WorkflowView& view, WorkflowRequests& requests) {
  const WorkflowState& s = *view.state;
  if (!s.action) {
    draw_body_text(view, "选择动作后显示详细信息。");
    return;
  }
  // Guards the indexing below. DropAction is pushed on each frame until the state no longer holds
  // the bad index, so handling it repeatedly must be harmless.
  if (*s.action >= wfv_actions::kActionCount) {
    draw_body_text(view, "动作不存在，请重新选择");
    if (!view.inspecting) requests.push(wfv_rq::DropAction{});
    return;
  }
  const wfv_actions::ActionSpec& action = wfv_actions::workflow_actions()[*s.action];
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const auto [min, max] = sized_text(view.styles.body_text, i18n::translate(action.label), at, 15, FontWeight::Bold,
                                     view.palette.primary_text);
  ImGui::Dummy({max.x - min.x, max.y - min.y + 2});
  {
    // The braces limit the small font to the description; the parameter controls below go back to
    // the window's font.
    const widgets::FontScope font(FontWeight::Regular, 11);
    ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(view.palette.secondary_text));
    ImGui::TextWrapped("%s", i18n::translate(action.description).c_str());
    ImGui::PopStyleColor();
  }
  ImGui::Dummy({0, 6});
  // Parameters of another action are shown as this action's defaults until the shell
  // rebuilds them.
  wfv_actions::ParamMap params = s.params_action == s.action ? s.params : wfv_actions::default_params(*s.action);
  // ImGui keeps scroll positions by child id, so an id per action stops one action's offset from
  // carrying over to the next.
  const std::string scroll_id = "wf-params" + std::to_string(*s.action);
  ImGui::BeginChild(scroll_id.c_str(), {0, 0}, false);
  // Sends the complete map, not just the edited entry. If the state's parameters belong to another
  // action, the first edit therefore delivers this action's defaults with that edit applied.
  if (draw_param_editor(view, action, params)) requests.push(wfv_rq::EditParams{std::move(params)});
  ImGui::EndChild();
}

void draw_parameter_card(const WorkflowView& view, WorkflowRequests& requests, ImVec2 min, ImVec2 max) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  panel(*draw, min, max, view.styles.detail_panel);
  te_hit(view, min, max, ComponentClass::WorkflowDetailPanel);
  card_titles(view, {min.x + 14, min.y + 14}, "参数配置", 15, "参数设置");
  const std::string badge = i18n::translate(view.state->action ? "已选择" : "未选择");
  // Eight points on each side of the text, matching the offset the badge text is drawn at.
  const float badge_width = text_width(badge, FontWeight::Regular, 11) + 16;
  const ImVec2 badge_min{max.x - 14 - badge_width, min.y + 14};
  // Alpha is faded with the channels because the palette is premultiplied; to_u32 then recovers
  // the accent's hue at a low opacity.
  draw->AddRectFilled(badge_min, {max.x - 14, badge_min.y + 20}, to_u32(at_percent(view.palette.accent, 10)), 10);
  sized_text(view.styles.body_text, badge, {badge_min.x + 8, badge_min.y + 4}, 11, FontWeight::Regular,
             view.state->action ? view.palette.accent : view.palette.muted_text);
  ImGui::SetCursorScreenPos({min.x + 14, min.y + 56});
  // The content starts 56 points down, under the titles, and ends 10 above the card's edge, hence
  // 66. ImGui reads a zero or negative child size as a distance from the remaining space, so a
  // very small window needs the one-pixel floor.
  ImGui::BeginChild("wf-detail-card", widgets::at_least_one_pixel(ImVec2(max.x - min.x - 28, max.y - min.y - 66)), false);
  draw_parameter_content(view, requests);
  ImGui::EndChild();
}

void draw_editor_column(const WorkflowView& view, WorkflowRequests& requests, ImVec2 min, ImVec2 max) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Each row counts 42 points plus its 7-point gap, the same 49 by which draw_action_entry
  // advances the cursor.
  const float list_height = wfv_actions::kActionCount * (kActionRowHeight + kActionRowGap);
  // The card is as tall as its titles, list and bottom margin need but stops at the column's end,
  // where the list scrolls instead. The parameter card gets what remains below it.
  const ImVec2 card_max{max.x, std::min(max.y, min.y + 56 + list_height + 12)};
  panel(*draw, min, card_max, view.styles.action_card);
  te_hit(view, min, card_max, ComponentClass::WorkflowActionCard);
  card_titles(view, {min.x + 14, min.y + 12}, "处理流程", 14, "处理动作");
  ImGui::SetCursorScreenPos({min.x + 12, min.y + 56});
  ImGui::BeginChild("wf-action-library", widgets::at_least_one_pixel(ImVec2(card_max.x - min.x - 24, card_max.y - min.y - 62)), false);
  draw_action_list(view, requests);
  ImGui::EndChild();
  draw_parameter_card(view, requests, {min.x, card_max.y + 10}, max);
}

}  // namespace

// The translation header folds sooner because it holds two more drop-downs. A width exactly at the
// limit still counts as wide.
bool narrow_header(bool translation_mode, float width) { return width < (translation_mode ? 1220.0f : 850.0f); }

float header_height(bool translation_mode, float width, bool standalone) {
  if (!narrow_header(translation_mode, width)) return 88;
  // The standalone window's extra 20 points equal the lead that draw_header puts above the title;
  // change the two together.
  return standalone ? 148 : 128;
}

std::string_view window_title(bool translation_mode) {
  return translation_mode ? "AI 元数据翻译 - Quillmar" : "批量元数据编辑器 - Quillmar";
}

void draw_surface(const WorkflowView& view, WorkflowRequests& requests, bool standalone) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 end = plus(origin, avail);
  // Painted first, since the draw list stacks in call order and the header and panels have to lie
  // on top.
  panel(*ImGui::GetWindowDrawList(), origin, end, view.styles.window_bg);
  te_hit(view, origin, end, ComponentClass::WorkflowWindowBg);
  draw_header(view, requests, avail.x, standalone);
  const ImVec2 body = ImGui::GetCursorScreenPos();
  float left = body.x;
  if (!view.state->translation_mode) {
    draw_editor_column(view, requests, {body.x + 8, body.y + 8}, {body.x + 8 + kLeftColumnWidth, end.y - 8});
    // The column ends at body.x + 308 and the preview starts at left + 8, which is body.x + 324,
    // leaving 16 points between them. In the translation window the preview takes the full width
    // with an 8-point margin.
    left = body.x + kLeftColumnWidth + 16;
  }
  draw_preview_panel(view, requests, left + 8, body.y + 8, end.x - 8, end.y - 8);
}

void draw_workflow_window(const WorkflowView& view, WorkflowRequests& requests) {
  const bool translation = view.state->translation_mode;
  const std::string title = i18n::translate(window_title(translation)) +
                            (translation ? kTranslationWindowId : kEditorWindowId);
  ImGui::SetNextWindowSize({kWindowWidth, kWindowHeight}, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints({kWindowMinWidth, kWindowMinHeight}, {FLT_MAX, FLT_MAX});
  // ImGui clears this when the title bar's close button is pressed; it is read after End.
  bool open = true;
  // Begin takes the padding when it is called, so the style is popped right after it and does not
  // reach the child windows.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  const bool shown = ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
  // Escape is asked about, not obeyed: the editor may hold edits not yet written.
  if (shown && !view.inspecting && widgets::escape_closes_current_window()) requests.push(wfv_rq::CloseOnEscape{});
  if (shown) draw_surface(view, requests, true);
  // ImGui requires End for each Begin, even when Begin returned false and nothing was drawn.
  ImGui::End();
  // Closing is only requested, so the owner decides whether the window goes away. Unlike Escape,
  // the close button also works while inspecting.
  if (!open) requests.push(wfv_rq::Close{});
}

}  // namespace quillmar::views::workflow
