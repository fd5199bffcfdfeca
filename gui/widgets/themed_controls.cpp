// Labels, the selectable button, the checkbox, the slider, tooltips and the empty-state
// badge. The icon buttons and the record button are in themed_icon_buttons.cpp.
#include "gui/widgets/themed_controls.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "gui/widgets/control_parts.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::widgets {
namespace {

constexpr float kRailHeight = 4;

// The whole of a cut text, beside the pointer. A text wider than the window (a notice that
// names a long path) wraps within the window's width, so that all of it stays on the screen.
void show_whole_text(std::string_view text) {
  ImGui::BeginTooltip();
  const ImGuiStyle& style = ImGui::GetStyle();
  // Takes the padding off both sides: a 1280 wide display with paddings of 8 and 3 leaves 1258.
  const float room = ImGui::GetIO().DisplaySize.x - 2 * (style.WindowPadding.x + style.DisplaySafeAreaPadding.x);
  // The wrap position is local to the window, hence the cursor offset. The floor of 100 keeps a
  // tiny display from giving a zero or negative position, which ImGui reads as other wrap modes.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(room, 100.0f));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// One line in a box: cut to the box's width, centred vertically, centred or at the left.
Response one_line_label(const LabelText& label, ImVec2 box, bool centred, bool tooltip_when_cut) {
  // The box is allocated before the font is looked up, so a missing font leaves the layout
  // unchanged and just omits the text.
  Response r = allocate_exact(box, 0, Sense::Hover);
  const fonts::ScaledFont f = font_for(label.weight, std::max(label.size, 1.0f));
  if (f.font == nullptr) return r;
  const std::string shown = truncate_to_width(f.font, f.size, label.text, box.x);
  // Measures the cut text, not the original, so that centring uses the width actually drawn.
  const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, shown.data(), shown.data() + shown.size());
  const float x = centred ? (r.min.x + r.max.x - size.x) * 0.5f : r.min.x;
  const float y = (r.min.y + r.max.y - size.y) * 0.5f;
  ImGui::GetWindowDrawList()->AddText(f.font, f.size, ImVec2(x, y), to_imgui(label.colour), shown.data(),
                                      shown.data() + shown.size());
  if (tooltip_when_cut && shown != label.text && r.hovered) show_whole_text(label.text);
  return r;
}

// The selected (or checked) look: the selected colours at rest and under the pointer.
ResolvedStyle held_selected(const ResolvedStyle& s, Color32 stroke) {
  ResolvedStyle out = s;
  out.fill = out.hover_fill = s.selected_fill;
  out.text_color = out.hover_text = s.selected_text;
  out.stroke_color = stroke;
  // Does not follow the `stroke` argument: a checked box rests with `selected_text` as its stroke
  // but has `selected_stroke` under the pointer.
  out.hover_stroke = s.selected_stroke;
  out.stroke_width = out.hover_stroke_width = s.selected_stroke_width;
  out.fill_gradient.reset();
  out.scale = s.selected_scale;
  // The selected scale has become the rest scale, so hovering must add no growth of its own.
  out.hover_scale = 1;
  out.hover_shadow_enabled = false;
  // Without a selected shadow the colour, blur and offset of the rest look stay in place.
  if (s.selected_shadow_enabled) {
    out.shadow_color = s.selected_shadow_color;
    out.shadow_blur = s.selected_shadow_blur;
    out.shadow_offset = s.selected_shadow_offset;
  }
  return out;
}

// The rail, its filled part and the handle over the slider's rectangle.
void paint_slider(const ResolvedStyle& s, const Response& r, float t, bool held) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const float height = r.max.y - r.min.y;
  // themed_slider repeats this formula to size ImGui's grab; change both together, or the handle
  // drifts away from the pointer.
  const float radius = std::max(height / 2.5f, 3.0f);
  const float mid = (r.min.y + r.max.y) * 0.5f;
  const float left = r.min.x + radius;
  // Never left of `left`, so a slider narrower than the handle pins it in place instead of running
  // backwards.
  const float right = std::max(r.max.x - radius, left);
  // The handle's centre stays one radius inside each end. For a 200 × 20 rectangle starting at 0
  // the radius is 8, the travel runs from 8 to 192, and t = 0.5 gives 100.
  const float x = left + std::clamp(t, 0.0f, 1.0f) * (right - left);
  const ImVec2 rail_min{r.min.x, mid - kRailHeight * 0.5f};
  const ImVec2 rail_max{r.max.x, mid + kRailHeight * 0.5f};
  const Color32 rail = r.enabled ? s.stroke_color : s.disabled_fill;
  draw.AddRectFilled(rail_min, rail_max, to_imgui(rail), kRailHeight * 0.5f);
  // Ends at the handle's centre; the handle is painted afterwards and covers the rounded end.
  if (r.enabled) draw.AddRectFilled(rail_min, ImVec2(x, rail_max.y), to_imgui(s.text_color), kRailHeight * 0.5f);
  // `held` keeps the handle lit while a drag takes the pointer outside the slider.
  const bool lit = r.enabled && (r.hovered || held);
  const Color32 handle = !r.enabled ? s.disabled_fill : lit ? s.text_color : s.stroke_color;
  draw.AddCircleFilled(ImVec2(x, mid), radius, to_imgui(handle));
  const float stroke = std::max(s.stroke_width, 0.0f);
  if (stroke > 0) {
    const Color32 outline = !r.enabled ? s.disabled_text : lit ? s.hover_text : s.text_color;
    // ImGui centres a stroke on its radius, so half the width is taken off to keep the outer edge
    // on the handle's rim: radius 8 with stroke 2 draws at 7. Zero segments lets ImGui choose the
    // count.
    draw.AddCircle(ImVec2(x, mid), radius - stroke * 0.5f, to_imgui(outline), 0, stroke);
  }
}

}  // namespace

Response styled_label(const ResolvedStyle& s, const LabelText& label) {
  return styled_scope(s, [&] {
    FontScope font(label.weight, std::max(label.size, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(label.colour));
    // ImGui takes a window-local x here, so the width is added to the cursor; 0 means the end of
    // the content region.
    ImGui::PushTextWrapPos(label.wrap_width > 0 ? ImGui::GetCursorPosX() + label.wrap_width : 0.0f);
    ImGui::TextUnformatted(label.text.data(), label.text.data() + label.text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // Read before another item is submitted; the pops above submit none.
    return last_item_response();
  });
}

Response styled_label_sized(const ResolvedStyle& s, const LabelText& label, ImVec2 box) {
  return styled_scope(s, [&] { return one_line_label(label, box, true, true); });
}

Response styled_label_boxed(const ResolvedStyle& s, const LabelText& label, ImVec2 box, bool tooltip_when_cut) {
  return styled_scope(s, [&] { return one_line_label(label, box, false, tooltip_when_cut); });
}

Response themed_label(const StyleCtx& ctx, ComponentClass component, std::string_view text) {
  const ResolvedStyle s = ctx.resolve(component);
  const Response r = styled_label(s, LabelText{text, s.text_color, s.font_size, s.font_weight});
  // Recorded after painting, because the rectangle is known only from the response.
  record(ctx, r, component);
  return r;
}

ResolvedStyle selected_look(const ResolvedStyle& s) { return held_selected(s, s.selected_stroke); }

Response themed_selectable(const StyleCtx& ctx, ComponentClass component, bool selected, std::string_view text) {
  const ResolvedStyle rest = ctx.resolve(component);
  const ResolvedStyle s = selected ? selected_look(rest) : rest;
  const Response r = styled_scope(s, [&] {
    // ImGui needs a null-terminated label, which a string_view does not promise.
    const std::string label(text);
    const bool pressed = ImGui::Button(label.c_str());
    Response out = last_item_response();
    // The button's own result decides, so that a press ImGui accepts from the keyboard counts too.
    out.clicked = pressed;
    return out;
  });
  record(ctx, r, component);
  return r;
}

ResolvedStyle checked_look(const ResolvedStyle& s) { return held_selected(s, s.selected_text); }

Response styled_checkbox(const ResolvedStyle& s, bool& checked, std::string_view text) {
  // Checkbox flips `checked` during the call. The copy keeps one look for the whole frame; the new
  // state's colours appear on the next one.
  const bool was_checked = checked;
  const ResolvedStyle look = was_checked ? checked_look(s) : s;
  return styled_scope(look, [&] {
    // One colour serves hovering and pressing, so holding the mouse down shows no third shade.
    const ImU32 hovered = to_imgui(was_checked ? s.selected_fill : s.hover_fill);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, hovered);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, hovered);
    // Taken from `s`, not `look`, and pushed inside the scope so that it wins over a text colour
    // pushed earlier.
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(s.text_color));
    const std::string label(text);
    const bool pressed = ImGui::Checkbox(label.c_str(), &checked);
    ImGui::PopStyleColor(3);
    Response out = last_item_response();
    out.clicked = pressed;
    return out;
  });
}

Response themed_slider(const StyleCtx& ctx, ComponentClass component, float& value, float low, float high,
                       float width) {
  const ResolvedStyle s = ctx.resolve(component);
  const Response r = styled_scope(s, [&] {
    // SliderScalar reads its value and limits through pointers of the stated type, so all three
    // are copied to doubles; `value` is written back after the call.
    const double lo = low;
    const double hi = high;
    double v = value;
    const float height = ImGui::GetFrameHeight();
    const float radius = std::max(height / 2.5f, 3.0f);
    // ImGui's own slider senses and drags; it paints nothing, the rail is ours. Its grab is
    // sized so that the value under the pointer is where the handle is drawn.
    for (ImGuiCol c : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_SliderGrab,
                       ImGuiCol_SliderGrabActive, ImGuiCol_Border}) {
      ImGui::PushStyleColor(c, IM_COL32(0, 0, 0, 0));
    }
    // ImGui insets the grab by 2 on each side, so its centre travels from 2 + (2 * radius - 4) / 2
    // = radius, the same start as in paint_slider. For height 20 the radius is 8 and the grab 12,
    // and 2 + 6 is 8.
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, std::max(2 * radius - 4, 1.0f));
    // ImGui reads a negative width as a distance from the right edge and 0 as the default width;
    // the floor of 1 avoids both meanings.
    ImGui::SetNextItemWidth(std::max(width, 1.0f));
    const std::string id = "##" + std::string(style::name_of(component));
    const bool changed = ImGui::SliderScalar(id.c_str(), ImGuiDataType_Double, &v, &lo, &hi, "",
                                             ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
    ImGui::PopStyleVar();
    // Must equal the number of colours in the loop above.
    ImGui::PopStyleColor(6);
    const bool held = ImGui::IsItemActive();
    Response out = last_item_response();
    // For a slider `clicked` means that the value changed in this frame, not that the mouse was
    // pressed.
    out.clicked = changed;
    // Pulls in a value that was out of range even when nobody drags. std::clamp requires ordered
    // bounds, so a reversed range (low above high) is sorted first.
    value = static_cast<float>(std::clamp(v, std::min(lo, hi), std::max(lo, hi)));
    const double span = hi - lo;
    // An empty range puts the handle at the left instead of dividing by zero. A reversed range
    // works too: from 10 to 0, the value 2.5 gives -7.5 / -10 = 0.75.
    const float t = span != 0 ? static_cast<float>((value - lo) / span) : 0.0f;
    paint_slider(s, out, t, held);
    return out;
  });
  record(ctx, r, component);
  return r;
}

namespace {

void wrapping_tooltip(std::string_view text) {
  ImGui::BeginTooltip();
  {
    // The inner block ends the font scope before EndTooltip, while the tooltip is still the
    // current window.
    FontScope font(FontWeight::Regular, kTooltipTextSize);
    ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + kTooltipWidth);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
  }
  ImGui::EndTooltip();
}

}  // namespace

Response tooltip(const Response& response, std::string_view text) {
  if (response.enabled && response.hovered) wrapping_tooltip(text);
  // Handed back unchanged, so a call can wrap a control's response in place.
  return response;
}

Response disabled_reason_tooltip(const Response& response, std::string_view reason) {
  // An empty reason opens no tooltip, so callers can pass one unconditionally.
  if (response.hovered && !reason.empty()) wrapping_tooltip(reason);
  return response;
}

ImVec2 empty_state_badge_size(const ResolvedStyle& s, std::string_view text) {
  const fonts::ScaledFont f = font_for(s.font_weight, std::max(s.font_size, 1.0f));
  // Without a font just the padding remains, so the badge still has an area to allocate and frame.
  if (f.font == nullptr) return {20, 8};
  const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, text.data(), text.data() + text.size());
  // As the badge centres its text, this leaves 10 at each side and 4 above and below: a 60 × 14
  // text gives 80 × 22.
  return {size.x + 20, size.y + 8};
}

Response themed_empty_state_badge(const StyleCtx& ctx, ComponentClass component, std::string_view text) {
  const ResolvedStyle s = ctx.resolve(component);
  const Response r = allocate_exact(empty_state_badge_size(s, text), 0, Sense::Hover);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // Painted before the text, since a draw list shows later shapes on top.
  paint_style_frame(draw, r.min, r.max, s);
  // Must be the same font choice as in empty_state_badge_size, or the text would not match the
  // frame measured for it.
  const fonts::ScaledFont f = font_for(s.font_weight, std::max(s.font_size, 1.0f));
  if (f.font != nullptr) {
    const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, text.data(), text.data() + text.size());
    draw.AddText(f.font, f.size, ImVec2((r.min.x + r.max.x - size.x) * 0.5f, (r.min.y + r.max.y - size.y) * 0.5f),
                 to_imgui(s.text_color), text.data(), text.data() + text.size());
  }
  record(ctx, r, component);
  return r;
}

}  // namespace quillmar::widgets
