// The controls of the headers: the labelled drop-downs of the window's header, and the
// write-mode selector and the history drop-down the preview panel places.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/workflow/workflow_view.h"
#include "gui/widgets/dropdown.h"
#include "gui/widgets/styled_button.h"
#include "gui/widgets/themed_controls.h"

namespace quillmar::views::workflow {

namespace {

struct WriteMode {
  const char* label;
  const char* tooltip;
};
// The position in this table is the write-mode number that write_mode_radio() compares with and
// returns, so the entries cannot be reordered and new ones belong at the end.
constexpr std::array<WriteMode, 4> kWriteModes{{
    {"写入_tr列", "保留原字段，仅将译文写入对应的 XX_tr 列"},
    {"覆盖filename", "用译文覆盖 filename，原文件名写入 filename_tr 作为备份"},
    {"译名前置", "把译名放到文件名前，原文件名写入 filename_tr 作为备份"},
    {"译名后置", "把译名放到文件名后，原文件名写入 filename_tr 作为备份"},
}};

constexpr float kSegmentGap = 2;
constexpr float kSegmentHeight = 25;
constexpr float kSelectorHeight = 32;

// Text width plus 18, but at least 68: a label 40 wide gives 68, one 60 wide gives 78.
float segment_width(std::string_view label) {
  return std::max(68.0f, text_width(label, style::FontWeight::Regular, 11) + 18);
}

// The chosen segment wears the primary button's look; the others a quiet outline of the
// accent over the same style. Both at the size the segments are measured at.
ResolvedStyle segment_style(const WorkflowView& view, bool selected) {
  ResolvedStyle s = view.styles.primary_btn;
  s.font_size = 11;
  if (selected) return s;
  const Color32 accent = view.palette.accent;
  s.fill_gradient.reset();
  s.shadow_color = s.hover_shadow_color = Color32{0, 0, 0, 0};
  s.fill = at_percent(accent, 6);
  s.hover_fill = s.focus_fill = at_percent(accent, 14);
  s.pressed_fill = at_percent(accent, 22);
  s.text_color = s.hover_text = s.pressed_text = s.focus_text = accent;
  s.stroke_color = s.hover_stroke = s.pressed_stroke = at_percent(accent, 40);
  s.stroke_width = s.hover_stroke_width = 1;
  return s;
}

// The widest label in the drop-down's font, plus room for the padding and the arrow.
float dropdown_width(const ResolvedStyle& s, std::span<const std::string> labels) {
  float widest = 0;
  for (const std::string& l : labels) widest = std::max(widest, text_width(l, s.font_weight, std::max(s.font_size, 1.0f)));
  return widest + 44;
}

// The drop-down's caption at size 12, centred on the drop-down's height; its width.
float caption_text(const WorkflowView& view, const std::string& caption, ImVec2 at) {
  const fonts::ScaledFont f = widgets::font_for(style::FontWeight::Regular, 12);
  // Without a font nothing is drawn and the caption takes no width.
  if (f.font == nullptr) return 0;
  const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, caption.c_str());
  ImGui::GetWindowDrawList()->AddText(f.font, f.size, {at.x, at.y + (widgets::kDropdownHeight - size.y) / 2},
                                      to_u32(view.palette.secondary_text), caption.c_str());
  return size.x;
}

}  // namespace

void te_hit(const WorkflowView& view, ImVec2 min, ImVec2 max, ComponentClass component) {
  view.style_ctx.record({min.x, min.y, max.x, max.y}, component);
}

// The end of the text is passed explicitly, so the view need not be null-terminated. A missing
// font gives 0, and callers with a minimum width then fall back to it.
float text_width(std::string_view text, style::FontWeight weight, float size) {
  const fonts::ScaledFont f = widgets::font_for(weight, size);
  if (f.font == nullptr) return 0;
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// Must agree with the positions in write_mode_radio(): 3 of margin at each end, the segments, and
// a gap before each one but the first. Four segments of 68 give 6 + 272 + 6 = 284.
float write_mode_radio_width() {
  float width = 6;
  for (std::size_t i = 0; i < kWriteModes.size(); ++i) {
    width += segment_width(i18n::translate(kWriteModes[i].label)) + (i > 0 ? kSegmentGap : 0);
  }
  return width;
}

// Draws the segments left to right and returns the index clicked in this frame, including that of
// the segment already chosen. A write_mode outside the table leaves no segment chosen.
std::optional<std::uint32_t> write_mode_radio(const WorkflowView& view, std::uint32_t write_mode) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float x = origin.x + 3;
  std::optional<std::uint32_t> picked;
  ImGui::PushID("tr-write-mode");
  for (std::size_t i = 0; i < kWriteModes.size(); ++i) {
    const std::string label = i18n::translate(kWriteModes[i].label);
    const float w = segment_width(label);
    const bool selected = write_mode == i;
    ResolvedStyle s = segment_style(view, selected);
    ImGui::SetCursorScreenPos({x, origin.y + (kSelectorHeight - kSegmentHeight) / 2});
    ImGui::PushID(static_cast<int>(i));
    const widgets::Response r = widgets::styled_fixed_size_button(
        s, {w, kSegmentHeight}, widgets::StyledButtonLabel{label, s.text_color, style::FontWeight::Regular});
    ImGui::PopID();
    te_hit(view, r.min, r.max, ComponentClass::WorkflowPrimaryBtn);
    if (r.hovered) widgets::tooltip(r, i18n::translate(kWriteModes[i].tooltip));
    // While inspecting, the buttons still draw and show their tooltips, but a click picks nothing.
    if (r.clicked && !view.inspecting) picked = static_cast<std::uint32_t>(i);
    x += w + kSegmentGap;
  }
  ImGui::PopID();
  // The segments were placed by hand; going back to the origin and adding one dummy item makes the
  // selector count as a single box of its full size in ImGui's layout.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy({write_mode_radio_width(), kSelectorHeight});
  return picked;
}

// Chooses its label by the same test as history_dropdown(), so the width the panel reserves is the
// width drawn.
float history_width(std::size_t history_count) {
  const std::string label = i18n::translate(history_count == 0 ? "无历史记录" : "历史记录");
  return std::max(130.0f, text_width(label, style::FontWeight::Regular, 11) + 34);
}

std::optional<std::string> history_dropdown(const WorkflowView& view) {
  const auto& histories = view.state->histories;
  std::vector<std::string> labels;
  // At most kHistoryMenuLimit entries are offered, in their stored order from the first on, so an
  // index into the labels is also an index into the histories.
  for (std::size_t i = 0; i < std::min(histories.size(), kHistoryMenuLimit); ++i) labels.push_back(histories[i].label);
  widgets::DropdownArgs args;
  const std::string label = i18n::translate(histories.empty() ? "无历史记录" : "历史记录");
  args.label = label;
  args.width = history_width(histories.size());
  args.options = labels;
  args.style = view.styles.field_input;
  const widgets::DropdownResult r = widgets::database_dropdown_impl(std::string_view("tr-history"), args);
  te_hit(view, r.response.min, r.response.max, ComponentClass::WorkflowFieldInput);
  // The bound is the shortened label list, not the full history; with no labels any pick is
  // refused.
  if (!r.picked || view.inspecting || *r.picked >= labels.size()) return std::nullopt;
  return histories[*r.picked].id;
}

std::optional<std::string> header_dropdown(const WorkflowView& view, const char* id, std::string_view title,
                                           std::span<const HeaderOption> options, std::string_view current) {
  const ResolvedStyle& s = view.styles.field_input;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const std::string caption = i18n::translate(title);
  const float caption_width = caption_text(view, caption, start);
  std::vector<std::string> labels;
  std::optional<std::size_t> selected;
  // The prompt stays when no option has the current key. If several have it, the last one is shown
  // and selected.
  std::string shown = i18n::translate("请选择");
  for (std::size_t i = 0; i < options.size(); ++i) {
    labels.push_back(i18n::translate(options[i].label));
    if (options[i].key == current) {
      selected = i;
      shown = labels.back();
    }
  }
  widgets::DropdownArgs args;
  args.label = shown;
  args.width = dropdown_width(s, labels);
  args.options = labels;
  args.selected = selected;
  args.style = s;
  // Drawing the caption did not move the cursor, so the drop-down is moved past it by hand, with 8
  // between them.
  ImGui::SetCursorScreenPos({start.x + caption_width + 8, start.y});
  const widgets::DropdownResult r = widgets::database_dropdown_impl(std::string_view(id), args);
  te_hit(view, r.response.min, r.response.max, ComponentClass::WorkflowFieldInput);
  if (!r.picked || view.inspecting || *r.picked >= options.size()) return std::nullopt;
  // The result is the option's key, not its translated label, copied into a string of its own.
  return std::string(options[*r.picked].key);
}

// Repeats the measurements of header_dropdown() without drawing: a caption of 40 and a widest
// label of 60 give 40 + 8 + (60 + 44) = 152. A change to the caption size or the gap must be made
// in both.
float header_dropdown_width(const WorkflowView& view, std::string_view title, std::span<const HeaderOption> options) {
  std::vector<std::string> labels;
  for (const HeaderOption& o : options) labels.push_back(i18n::translate(o.label));
  return text_width(i18n::translate(title), style::FontWeight::Regular, 12) + 8 + dropdown_width(view.styles.field_input, labels);
}

}  // namespace quillmar::views::workflow
