// The small controls the preview panel places in its header: the write-mode selector.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/views/workflow/workflow_view.h"
#include "gui/widgets/styled_button.h"
#include "gui/widgets/themed_controls.h"

namespace quillmar::views::workflow {

namespace {

struct WriteMode {
  const char* label;
  const char* tooltip;
};
constexpr std::array<WriteMode, 4> kWriteModes{{
    {"写入_tr列", "保留原字段，仅将译文写入对应的 XX_tr 列"},
    {"覆盖filename", "用译文覆盖 filename，原文件名写入 filename_tr 作为备份"},
    {"译名前置", "把译名放到文件名前，原文件名写入 filename_tr 作为备份"},
    {"译名后置", "把译名放到文件名后，原文件名写入 filename_tr 作为备份"},
}};

constexpr float kSegmentGap = 2;
constexpr float kSegmentHeight = 25;
constexpr float kSelectorHeight = 32;

float segment_width(std::string_view label) {
  return std::max(68.0f, text_width(label, style::FontWeight::Regular, 11) + 18);
}

// A segment's look from the palette: a quiet field at rest, the accent when chosen.
style::ResolvedStyle segment_style(const WfPalette& p, bool selected) {
  style::ResolvedStyle s;
  s.font_size = 11;
  s.corner_radius = 6;
  s.stroke_width = s.hover_stroke_width = 1;
  s.padding = {6, 2};
  if (selected) {
    s.fill = s.hover_fill = s.pressed_fill = s.focus_fill = p.accent;
    s.text_color = s.hover_text = s.pressed_text = s.focus_text = Color32{255, 255, 255, 255};
    s.stroke_color = s.hover_stroke = s.pressed_stroke = p.accent;
    return s;
  }
  s.fill = p.field_bg;
  s.hover_fill = at_percent(p.accent, 10);
  s.pressed_fill = at_percent(p.accent, 18);
  s.focus_fill = s.hover_fill;
  s.text_color = p.secondary_text;
  s.hover_text = s.pressed_text = s.focus_text = p.primary_text;
  s.stroke_color = s.pressed_stroke = p.border;
  s.hover_stroke = p.accent;
  return s;
}

}  // namespace

float text_width(std::string_view text, style::FontWeight weight, float size) {
  const fonts::ScaledFont f = widgets::font_for(weight, size);
  if (f.font == nullptr) return 0;
  return f.font->CalcTextSizeA(f.size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

float write_mode_radio_width() {
  float width = 6;
  for (std::size_t i = 0; i < kWriteModes.size(); ++i) {
    width += segment_width(i18n::translate(kWriteModes[i].label)) + (i > 0 ? kSegmentGap : 0);
  }
  return width;
}

std::optional<std::uint32_t> write_mode_radio(const WorkflowView& view, std::uint32_t write_mode) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float x = origin.x + 3;
  std::optional<std::uint32_t> picked;
  ImGui::PushID("tr-write-mode");
  for (std::size_t i = 0; i < kWriteModes.size(); ++i) {
    const std::string label = i18n::translate(kWriteModes[i].label);
    const float w = segment_width(label);
    const bool selected = write_mode == i;
    const style::ResolvedStyle s = segment_style(view.palette, selected);
    ImGui::SetCursorScreenPos({x, origin.y + (kSelectorHeight - kSegmentHeight) / 2});
    ImGui::PushID(static_cast<int>(i));
    const widgets::Response r = widgets::styled_fixed_size_button(
        s, {w, kSegmentHeight}, widgets::StyledButtonLabel{label, s.text_color, style::FontWeight::Regular});
    ImGui::PopID();
    if (r.hovered) widgets::tooltip(r, i18n::translate(kWriteModes[i].tooltip));
    if (r.clicked && !view.inspecting) picked = static_cast<std::uint32_t>(i);
    x += w + kSegmentGap;
  }
  ImGui::PopID();
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy({write_mode_radio_width(), kSelectorHeight});
  return picked;
}

}  // namespace quillmar::views::workflow
