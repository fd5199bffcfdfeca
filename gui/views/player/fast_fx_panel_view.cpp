/*
 * Draws the fast-effects panel as a stack of cards, with a header, an optional curve and a grid of
 * knobs for each slot. draw_fast_fx_panel works out where the cards stand, moves a dragged card
 * with the pointer, draws the cards and then queues what changed. Drawing code does not alter the
 * slots: it writes one pending action and the two drag states into an FxCardsFrame, which becomes
 * requests at the end. Layout has to come before drawing, because the background, the glide and
 * the drop target all need the tops and heights of the whole stack.
 */
#include "gui/views/player/fast_fx_panel_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/views/player/fast_fx_curves.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/repaint_wish.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/text_fitting.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/item_size.h"

namespace quillmar::views::player {
namespace {

namespace rq = requests;
namespace act = app::fast_fx_action;
using theme::Color32;
using widgets::to_imgui;

// A knob change no larger than this counts as no change, so holding a knob still queues no action.
constexpr float kFloatEpsilon = 1.1920929e-7f;
constexpr Color32 kErrorColour{255, 128, 128, 255};
// Grey for the drag handle and the knob pointer of a slot that is not active.
constexpr Color32 kInactiveIcon{160, 160, 160, 255};
// The word on the dark face of a switched-off slot's switch, in every theme.
constexpr Color32 kSwitchText{0xD7, 0xE3, 0xE2, 255};
// About 60 frames a second, asked for while a card is dragged or still gliding.
constexpr std::chrono::milliseconds kDragRepaint{16};
// The cards' glide while another card is dragged: an exponential settle.
constexpr float kSettleRate = 18.0f;
// Longest frame time, in seconds, that the glide takes into account after a stall.
constexpr float kSettleMaxStep = 0.1f;
// Within half a pixel of its place a card is put exactly there and stops asking for frames.
constexpr float kSettleDone = 0.5f;

constexpr Color32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // Straight colour values made premultiplied, as the toolkit colours are held.
  return {static_cast<std::uint8_t>((r * a + 127) / 255), static_cast<std::uint8_t>((g * a + 127) / 255),
          static_cast<std::uint8_t>((b * a + 127) / 255), a};
}

// The font found may have another size than the one asked for, so the real size comes back in
// out_size. Without a font the current ImGui font is used at the asked size. Measuring and drawing
// both go through here, which keeps centred text centred.
ImFont* font_at(float size, float& out_size) {
  const auto scaled = widgets::font_for(style::FontWeight::Regular, size);
  out_size = scaled.font != nullptr ? scaled.size : size;
  return scaled.font != nullptr ? scaled.font : ImGui::GetFont();
}

// The end pointer is passed explicitly because a string_view need not end in a null byte.
void text_at(ImDrawList& draw, ImVec2 pos, float size, Color32 colour, std::string_view text) {
  float font_size = size;
  ImFont* font = font_at(size, font_size);
  draw.AddText(font, font_size, pos, to_imgui(colour), text.data(), text.data() + text.size());
}

// Measures without wrapping: the width limit is FLT_MAX and the wrap width 0.
ImVec2 text_size(float size, std::string_view text) {
  float font_size = size;
  ImFont* font = font_at(size, font_size);
  return font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// --- knobs ---

struct KnobParam {
  std::uint32_t id = 0;
  // Borrowed text, like unit: a KnobParam must not outlive the strings that its descriptor row
  // refers to.
  std::string_view name;
  // Empty when the descriptor's unit is an empty string.
  std::optional<std::string_view> unit;
  float min = 0;
  float max = 0;
  bool log_scale = false;
  // Not limited to min..max here; fast_fx_draw_knobs clamps it before a reset.
  float default_value = 0;
};

KnobParam knob_param(app::NativeFxKind kind, const native_fx::FxParamDescriptor& row) {
  KnobParam p;
  p.id = row.id;
  p.name = row.name;
  if (!row.unit.empty()) p.unit = row.unit;
  p.min = row.min;
  p.max = row.max;
  p.log_scale = app::knob_is_log(kind, row.id);
  p.default_value = app::knob_default(kind, row.id, row.min);
  return p;
}

// Compares the raw parameter name, not its translation, so the extra help appears in every
// language. The last line follows what the knob accepts: fine dragging is offered on an active
// slot, click to start on an inactive one, and double-click to reset on both.
std::string knob_hover_text(const KnobParam& p, float value, bool active) {
  std::string text = i18n::tf("{} · {}", {i18n::translate(app::fast_fx_param_label(p.name)),
                                          app::fast_fx_value_text(p.unit, value)});
  if (p.name == "Modulation") {
    text += "\n" + i18n::translate("让混响尾音产生轻微变化，减少金属感并增加空间流动感。");
  } else if (p.name == "Damping") {
    text += "\n" + i18n::translate("控制混响尾音中高频消失的速度。数值越高，声音越暗、更温暖。");
  }
  text += "\n" + (active ? i18n::tf("{} · {}", {i18n::translate("Shift 拖动微调"), i18n::translate("双击重置")})
                         : i18n::tf("{} · {}", {i18n::translate("点击启动"), i18n::translate("双击重置")}));
  return text;
}

// A knob's name within its cell, at the list header's size: wrapped (between words, or
// anywhere in a word too long for the cell, as Japanese names are) into as many lines as the
// cell holds, the last cut short with "…" when even they do not hold it; the knob's tooltip
// holds the whole name.
std::vector<std::string> knob_label_lines(const std::string& label, float points, std::size_t most_lines) {
  // Names side by side keep a few points between them.
  constexpr float kRoom = app::kKnobCellWidth - 6.0f;
  float font_size = points;
  const ImFont* font = font_at(points, font_size);
  // CalcWordWrapPositionA takes a scale relative to the font's own size, not a size in points.
  const float scale = font_size / font->FontSize;
  std::vector<std::string> lines;
  const char* at = label.data();
  const char* const end = label.data() + label.size();
  // Leaves the last line for the truncation below. With most_lines 2 at most one line is wrapped
  // off here; with 1 the loop does not run and the whole name is cut to fit.
  while (at < end && lines.size() + 1 < most_lines) {
    if (font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, at, end).x <= kRoom) break;
    const char* cut = font->CalcWordWrapPositionA(scale, at, end, kRoom);
    // No progress means not even one character was taken; without this break the loop would add
    // empty lines until it reached its limit.
    if (cut <= at) break;
    std::string line(at, cut);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(std::move(line));
    // The spaces at the break are dropped on both sides, from the end of the finished line above
    // and the start of the next one here, so that they do not shift the centred text.
    at = cut;
    while (at < end && *at == ' ') ++at;
  }
  // Whatever is left goes on the last line. An empty label gives no lines at all.
  if (at < end) lines.push_back(widgets::truncate_to_width(font, font_size, std::string_view(at, end - at), kRoom));
  return lines;
}

// t is the knob's position and must lie in 0..1, since it also decides how many points of the
// track are drawn. The value is used only for its text.
void paint_knob(ImDrawList& draw, ImVec2 cell_min, float t, float value, const KnobParam& p, Color32 accent,
                bool active, const app::FastFxPalette& palette) {
  const ImVec2 centre(cell_min.x + app::kKnobCellWidth * 0.5f, cell_min.y + 15.0f);
  draw.AddCircleFilled(centre, 12.0f, active ? IM_COL32(0x1B, 0x2A, 0x31, 255) : IM_COL32(22, 29, 34, 170), 32);
  draw.AddCircle(centre, 12.0f, IM_COL32(135, 160, 166, 136), 32, 1.0f);
  std::array<ImVec2, 29> track{};
  for (std::size_t i = 0; i < track.size(); ++i) {
    // The 29 points make 28 segments from 0.78π to 2.22π. As y grows downwards, the arc runs
    // clockwise from lower left over the top to lower right; t = 0.5 gives 0.78π + 0.72π = 1.5π,
    // straight up.
    const float angle = 0.78f * std::numbers::pi_v<float> + 1.44f * std::numbers::pi_v<float> * i / 28.0f;
    track[i] = ImVec2(centre.x + 15.0f * std::cos(angle), centre.y + 15.0f * std::sin(angle));
  }
  draw.AddPolyline(track.data(), static_cast<int>(track.size()), IM_COL32(107, 126, 132, 136), 0, 2.0f);
  // The coloured arc is rounded to whole segments, so t = 0.5 gives m = 14 and draws 15 points. At
  // m = 0 there is no segment to draw.
  const int m = static_cast<int>(std::round(t * 28.0f));
  if (m > 0) draw.AddPolyline(track.data(), m + 1, to_imgui(accent), 0, 2.0f);
  // The pointer uses t unrounded and so moves smoothly between the arc's steps.
  const float theta = 0.78f * std::numbers::pi_v<float> + 1.44f * std::numbers::pi_v<float> * t;
  draw.AddLine(centre, ImVec2(centre.x + 8.0f * std::cos(theta), centre.y + 8.0f * std::sin(theta)),
               active ? to_imgui(accent) : to_imgui(kInactiveIcon), 2.0f);
  draw.AddCircleFilled(centre, 2.5f, IM_COL32(0xD7, 0xE3, 0xE2, 255), 12);
  const float points = palette.least_text_size;
  const std::string value_text = app::fast_fx_value_text(p.unit, value);
  const ImVec2 value_size = text_size(points, value_text);
  const float line_height = text_size(points, "A").y;
  constexpr float kLabelTop = 31.0f;
  const float label_room = app::kKnobCellHeight - value_size.y - kLabelTop;
  const auto lines = static_cast<std::size_t>(std::max(1.0f, std::floor(label_room / std::max(line_height, 1.0f))));
  float y = cell_min.y + kLabelTop;
  for (const std::string& line : knob_label_lines(i18n::translate(app::fast_fx_param_label(p.name)), points, lines)) {
    const ImVec2 line_size = text_size(points, line);
    text_at(draw, ImVec2(centre.x - line_size.x * 0.5f, y), points, active ? palette.text_primary : palette.text_muted,
            line);
    y += line_height;
  }
  text_at(draw, ImVec2(centre.x - value_size.x * 0.5f, cell_min.y + app::kKnobCellHeight - value_size.y), points,
          active ? accent : palette.text_muted, value_text);
}

// --- cards ---

struct PanelColours {
  Color32 panel_fill, card_fill, card_border;
};

PanelColours panel_colours(const app::FastFxPalette& p) {
  if (p.is_light) {
    return {app::scaled_opaque(p.details_bg, 0.98f), app::scaled_opaque(p.details_bg, 0.96f),
            app::scaled_opaque(p.field_border, 1.0f)};
  }
  return {app::scaled_opaque(p.details_bg, 0.82f), app::scaled_opaque(p.details_bg, 0.91f),
          app::scaled_opaque(p.field_border, 0.88f, 30.6f)};
}

// A 42 × 18 switch: "关闭" on an active slot (filled with the card colour), "启动" on an inactive one;
// both in their switch sense, not the window's "close" and "start".
ImVec2 header_toggle_size(bool active, float points) {
  // The width grows with the translated word: a word 36.2 wide gives 37 + 10 = 47, while a short
  // one stays at 42. card_header uses the same size to align the switch to the right.
  const ImVec2 text = text_size(points, i18n::translate(active ? "关闭|switch" : "启动|switch"));
  return {std::max(42.0f, std::ceil(text.x) + 10.0f), 18.0f};
}

// The invisible button takes the input and the switch is painted over its rectangle. Returns true
// on a click; the caller decides what the click changes.
bool header_toggle(bool active, Color32 accent, const app::FastFxPalette& palette) {
  const ImVec2 size = header_toggle_size(active, palette.least_text_size);
  const bool clicked = ImGui::InvisibleButton("fast-fx-toggle", widgets::at_least_one_pixel(size));
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const bool hovered = ImGui::IsItemHovered();
  if (active) {
    // Scaling lowers alpha along with the colour, so a hovered switch lets a little of the card
    // show through.
    draw.AddRectFilled(min, max, to_imgui(hovered ? scaled_colour(accent, 0.9f) : accent), 3.0f);
  } else {
    draw.AddRectFilled(min, max, hovered ? IM_COL32(0x26, 0x34, 0x3A, 255) : IM_COL32(0x1C, 0x28, 0x2E, 255), 3.0f);
    draw.AddRect(min, max, IM_COL32(0x46, 0x58, 0x60, 255), 3.0f, 0, 1.0f);
  }
  const std::string label = i18n::translate(active ? "关闭|switch" : "启动|switch");
  const float points = palette.least_text_size;
  const ImVec2 text = text_size(points, label);
  text_at(draw, ImVec2((min.x + max.x - text.x) * 0.5f, (min.y + max.y - text.y) * 0.5f), points,
          active ? Color32{255, 255, 255, 255} : kSwitchText, label);
  return clicked;
}

struct DragEvents {
  // True only in the frame in which the handle is pressed; stopped likewise only in the frame in
  // which it is let go.
  bool started = false;
  bool stopped = false;
};

// The card header; reports the handle's drag start and stop.
DragEvents card_header(const app::FastFxSlotDto& slot, Color32 accent, bool active, float width,
                       const app::FastFxPalette& palette, std::optional<app::FastFxPanelAction>& pending) {
  DragEvents events;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float row = 18.0f;
  draw.AddRectFilled(ImVec2(top.x, top.y + 1), ImVec2(top.x + 3, top.y + 17), to_imgui(accent), 2.0f);

  const app::FastFxKindInfo& info = app::kind_info(slot.kind);
  const std::string name = i18n::translate(info.card_name);
  const float name_points = std::max(11.0f, palette.least_text_size);
  const ImVec2 name_size = text_size(name_points, name);
  ImGui::SetCursorScreenPos(ImVec2(top.x + 7, top.y));
  // ImGui asserts on an invisible button of zero size, which an empty name would give.
  ImGui::InvisibleButton("fast-fx-name", widgets::at_least_one_pixel(ImVec2(name_size.x, row)));
  text_at(draw, ImVec2(top.x + 7, top.y + (row - name_size.y) * 0.5f), name_points,
          active ? accent : palette.text_primary, name);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", i18n::tf("{}\n{}", {name, i18n::translate(info.description)}).c_str());

  ImGui::SetCursorScreenPos(ImVec2(top.x + 7 + name_size.x + 4, top.y));
  ImGui::InvisibleButton("fast-fx-drag", ImVec2(18, 18));
  const ImVec2 handle_min = ImGui::GetItemRectMin();
  icons::paint_icon_centred(draw, icons::Icon::TransferVertical, ImVec2(handle_min.x + 9, handle_min.y + 9), 14,
                              active ? accent : kInactiveIcon);
  // Activation comes with the press, before the pointer has moved. Whether the card really went
  // anywhere is tracked separately, in the drag's moved flag.
  if (ImGui::IsItemActivated()) events.started = true;
  if (ImGui::IsItemDeactivated()) events.stopped = true;
  // The active test keeps the resize cursor when the pointer runs ahead of the handle during a
  // drag.
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);

  ImGui::SetCursorScreenPos(ImVec2(top.x + width - header_toggle_size(active, palette.least_text_size).x, top.y));
  if (header_toggle(active, accent, palette)) pending = act::SetActive{slot.id, !active};
  // The next row starts 21 below the header's top, whatever items the header placed last.
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + row + 3));
  return events;
}

constexpr std::uint32_t kLowCutEnabled = 9;
constexpr std::uint32_t kHighCutEnabled = 10;

struct EqCut {
  // The parameter id, also pushed as the ImGui id so that the two switches stay apart.
  std::uint32_t id;
  std::string_view label, hover;
};
constexpr std::array<EqCut, 2> kEqCuts{{{kLowCutEnabled, "低切", "打开或关闭低切滤波器"},
                                        {kHighCutEnabled, "高切", "打开或关闭高切滤波器"}}};

// The switch is stored as a float parameter: 0.5 and above reads as on.
bool cut_on(const app::FastFxSlotDto& slot, std::uint32_t id) { return app::slot_parameter(slot, id, 1.0f) >= 0.5f; }

// The cut switches side by side, or one under the other where the card is too narrow for both.
bool eq_cuts_stacked(const app::FastFxSlotDto& slot, float content_width, float points) {
  // The left inset plus the gap between the two. With both switches 54 wide the row needs 12 + 108
  // = 120, so a narrower content width stacks them. Widths are measured with the current on or off
  // word, so a click can change the result.
  float width = 8.0f + 4.0f;
  for (const EqCut& c : kEqCuts) width += fast_fx_eq_cut_size(c.label, cut_on(slot, c.id), points).x;
  return width > content_width;
}

void eq_cut_row(const app::FastFxSlotDto& slot, Color32 accent, bool active, float content_width, float points,
                std::optional<app::FastFxPanelAction>& pending) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const bool stacked = eq_cuts_stacked(slot, content_width, points);
  float y = start.y;
  float x = start.x + 8;
  for (const EqCut& c : kEqCuts) {
    const bool on = cut_on(slot, c.id);
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::PushID(static_cast<int>(c.id));
    const bool clicked = fast_fx_eq_cut_toggle(c.label, on, accent, points);
    ImGui::PopID();
    // This and GetItemRectMax below refer to the last item placed, so nothing that places an item
    // may come between the toggle and them.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", i18n::translate(c.hover).c_str());
    if (stacked) {
      y += 18 + 3;
    } else {
      x = ImGui::GetItemRectMax().x + 4.0f;
    }
    if (!clicked) continue;
    const float value = on ? 0.0f : 1.0f;
    // Only one action can be pending, so on an inactive slot starting it and setting the parameter
    // travel together in a single action.
    if (active) {
      pending = act::SetParameter{slot.id, c.id, value};
    } else {
      pending = act::ActivateAndSetParameter{slot.id, c.id, value};
    }
  }
  // Takes 21 for one row or 42 for two. stack_fx_cards passes the same row count to card_height,
  // so the two must agree or the card's contents no longer match its frame.
  ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + (stacked ? 2 : 1) * (18 + 3)));
}

// The card's drawn top: the dragged card at the pointer, the others gliding to their place
// while a drag runs, else at their place.
float drawn_top(ImGuiID key, float layout_top, bool dragging_other, bool& settling) {
  // Keeps each card's last drawn top between frames, under a key made from the slot id.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // Without a drag the card jumps straight to its place, and storing that place gives the next
  // drag's glide its starting point.
  if (!dragging_other) {
    storage->SetFloat(key, layout_top);
    return layout_top;
  }
  const float before = storage->GetFloat(key, layout_top);
  const float dt = std::min(ImGui::GetIO().DeltaTime, kSettleMaxStep);
  // Covers a share of the remaining distance that depends on the frame time, so the speed hardly
  // varies with the frame rate. From 100 towards 200 in 1/60 s the share is 0.3 and the card lands
  // at 130. The min stops a long frame from overshooting.
  float now = before + (layout_top - before) * std::min(1.0f, kSettleRate * dt);
  if (std::fabs(layout_top - now) <= kSettleDone) {
    now = layout_top;
  } else {
    settling = true;
  }
  storage->SetFloat(key, now);
  return now;
}

}  // namespace

// Places the knobs in a grid, reads their input and paints them in the same pass. A double-click
// resets on any slot, a drag works only on an active one, and a plain click on an inactive slot
// starts it. The result goes to pending; the slot itself is not changed.
void fast_fx_draw_knobs(const app::FastFxSlotDto& slot, Color32 accent, bool active, const app::FastFxPalette& palette,
                        std::size_t columns, std::optional<app::FastFxPanelAction>& pending) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  std::size_t cell = 0;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  for (const auto& parameter : slot.parameters) {
    if (!app::parameter_has_knob(slot.kind, parameter.id)) continue;
    const auto* row = native_fx::find_param(slot.kind, parameter.id);
    const KnobParam p = knob_param(slot.kind, *row);
    const std::size_t column = cell % std::max<std::size_t>(columns, 1);
    const std::size_t line = cell / std::max<std::size_t>(columns, 1);
    ++cell;
    const ImVec2 cell_min(origin.x + column * (app::kKnobCellWidth + 2.0f),
                          origin.y + line * (app::kKnobCellHeight + 2.0f));
    ImGui::SetCursorScreenPos(cell_min);
    ImGui::PushID(static_cast<int>(parameter.id));
    const bool clicked = ImGui::InvisibleButton("fast-fx-knob", ImVec2(app::kKnobCellWidth, app::kKnobCellHeight));
    ImGui::PopID();
    float value = parameter.value;
    float t = app::knob_position(value, p.min, p.max, p.log_scale);
    bool changed = false;
    // Tested before dragging, because the second press also makes the knob active and would
    // otherwise be handled as a drag.
    const bool double_clicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    if (double_clicked) {
      const float d = std::clamp(p.default_value, p.min, p.max);
      if (std::fabs(value - d) > kFloatEpsilon) {
        value = d;
        t = app::knob_position(value, p.min, p.max, p.log_scale);
        changed = true;
      }
    } else if (active && ImGui::IsItemActive()) {
      const ImGuiIO& io = ImGui::GetIO();
      // Adds this frame's pointer movement to the position of the slot's current value instead of
      // measuring from the press, so pressing or releasing Shift midway changes the speed without
      // a jump.
      const float next_t = app::dragged_position(t, io.MouseDelta.y, app::knob_drag_speed(p.name, io.KeyShift));
      const float next_value = app::knob_value(next_t, p.min, p.max, p.log_scale);
      if (std::fabs(value - next_value) > kFloatEpsilon) {
        value = next_value;
        // Updated with the value so that the knob and its tooltip already show the new setting in
        // this frame.
        t = next_t;
        changed = true;
      }
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", knob_hover_text(p, value, active).c_str());
    paint_knob(draw, cell_min, t, value, p, accent, active, palette);
    // A changed value wins over a plain click, since its action for an inactive slot starts the
    // slot as well.
    if (changed) {
      if (active) {
        pending = act::SetParameter{slot.id, parameter.id, value};
      } else {
        pending = act::ActivateAndSetParameter{slot.id, parameter.id, value};
      }
    } else if (clicked && !active) {
      pending = act::SetActive{slot.id, true};
    }
  }
  // Rounds up to whole rows: 7 knobs in 3 columns take (7 + 2) / 3 = 3 rows. A slot without knobs
  // still counts as one row.
  const std::size_t rows = (std::max<std::size_t>(cell, 1) + columns - 1) / std::max<std::size_t>(columns, 1);
  ImGui::SetCursorScreenPos(origin);
  // The knobs were placed at absolute positions, so one item from the grid's origin makes the
  // layout take in its full height.
  ImGui::Dummy(ImVec2(1, rows * app::kKnobCellHeight + (rows - 1) * 2.0f));
}

namespace {

// Where the cards stand this frame: preview order with the dragged card moved to its target.
struct FxCardStack {
  // Index into rack.slots, not a position on screen; empty when no card is dragged.
  std::optional<std::size_t> dragged;
  // Slot indices from top to bottom as displayed.
  std::vector<std::size_t> order;
  // Both are indexed by slot, not by display position: the card drawn third has its top at
  // tops[order[2]].
  std::vector<float> tops, heights;
  float list_bottom = 0.0f;
};

// What the cards' loop leaves behind.
struct FxCardsFrame {
  // Both drags begin as copies of the stored state and are edited while drawing; comparing them
  // with the originals afterwards shows whether a request is needed.
  std::optional<app::FastFxDragState> card_drag;
  std::optional<app::FastFxCurveDrag> curve_drag;
  // Room for one action: a later write in the same frame replaces an earlier one.
  std::optional<app::FastFxPanelAction> pending;
  bool settling = false;
  bool drag_stopped = false;
};

// Finds the dragged card by its id, because its index can change between frames, then places the
// cards downwards with gaps of 2. May clear card_drag, so call it before anything else that relies
// on the drag.
FxCardStack stack_fx_cards(const app::FastFxStateDto& rack, const app::CardLayout& layout, ImVec2 list_min,
                           float least_text_size, std::optional<app::FastFxDragState>& card_drag) {
  FxCardStack stack;
  const std::size_t n = rack.slots.size();
  if (card_drag) {
    for (std::size_t i = 0; i < n; ++i) {
      if (rack.slots[i].id == card_drag->slot_id) stack.dragged = i;
    }
  }
  // A card that left the rack while dragged has no handle to end its drag: it ends here.
  if (card_drag && !stack.dragged) card_drag.reset();
  stack.order = app::display_order(n, stack.dragged, card_drag ? card_drag->target_index : 0);
  stack.tops.assign(n, 0.0f);
  stack.heights.assign(n, 0.0f);
  float y = list_min.y;
  for (const std::size_t index : stack.order) {
    const auto& slot = rack.slots[index];
    stack.tops[index] = y;
    // Must use the same width and text size as the eq_cut_row call in draw_fx_card, or the height
    // would be reckoned for the wrong number of rows.
    const bool stacked = slot.kind == app::NativeFxKind::Eq &&
                         eq_cuts_stacked(slot, layout.content_width - 2.0f, least_text_size);
    stack.heights[index] = app::card_height(slot.kind, app::knob_count(slot), layout.columns, stacked ? 2 : 1);
    y += stack.heights[index] + 2.0f;
  }
  // Takes off the gap after the last card: two cards of height 100 from y = 0 have tops 0 and 102,
  // y ends at 204 and the bottom is 202.
  stack.list_bottom = n == 0 ? list_min.y : y - 2.0f;
  return stack;
}

// The dragged card follows the pointer; its centre picks the slot it would drop into.
void follow_card_drag(const FxCardStack& stack, ImVec2 mouse, std::optional<app::FastFxDragState>& card_drag) {
  if (!card_drag || !stack.dragged) return;
  card_drag->current_y = mouse.y - card_drag->grab_offset_y;
  // The middle of the card decides, not the pointer, so where the handle sits on the card does not
  // matter.
  const float centre = card_drag->current_y + stack.heights[*stack.dragged] * 0.5f;
  std::vector<float> centres;
  for (const std::size_t index : stack.order) {
    // The dragged card is left out, so the target is found among the other cards in display order.
    if (index != *stack.dragged) centres.push_back(stack.tops[index] + stack.heights[index] * 0.5f);
  }
  card_drag->target_index = app::drag_target_index(centres, centre);
  // Stays set once the target has differed from the card's own index, even if the card comes back.
  // A press that never reached another place thus sends no move.
  if (card_drag->target_index != *stack.dragged) card_drag->moved = true;
  widgets::request_repaint_after(kDragRepaint);
}

// The realtime error comes first, then the panel's own. Empty texts are skipped because each entry
// takes a line of height in the panel.
std::vector<std::string> fx_error_lines(const app::FastFxUiState& state) {
  std::vector<std::string> errors;
  if (state.realtime_status && state.realtime_status->last_error && !state.realtime_status->last_error->empty()) {
    errors.push_back(*state.realtime_status->last_error);
  }
  if (!state.error_text.empty()) errors.push_back(state.error_text);
  return errors;
}

struct FxCardPlace {
  std::size_t index = 0;
  ImVec2 list_min{};
  ImGuiID list_id = 0;
  // False when ImGui has no valid pointer position; mouse must not be used for a grab then.
  bool pointer_known = false;
  ImVec2 mouse{};
};

// Draws one card at its current top and gathers its input in f. A drag that starts here takes
// effect in the stack only next frame, and one that stops is only noted, to be settled after all
// cards are drawn.
void draw_fx_card(const FastFxPanelView& view, const app::FastFxStateDto& rack, const app::CardLayout& layout,
                  const PanelColours& colours, const FxCardStack& stack, const FxCardPlace& at, FxCardsFrame& f) {
  const app::FastFxUiState& state = view.state;
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const std::size_t index = at.index;
  const auto& slot = rack.slots[index];
  const bool active = app::slot_is_active(rack, slot);
  const Color32 accent = app::card_colour(slot.kind, view.palette);
  const bool is_dragged = stack.dragged && *stack.dragged == index;
  // Built from the slot id and not the index, so the stored top stays with its card when the order
  // changes.
  const ImGuiID key = ImHashStr("fast-fx-card-y", 0, ImHashStr(slot.id.c_str(), 0, at.list_id));
  float top = stack.tops[index];
  if (is_dragged && f.card_drag) {
    top = f.card_drag->current_y;
    ImGui::GetStateStorage()->SetFloat(key, top);
  } else {
    top = drawn_top(key, stack.tops[index], stack.dragged.has_value(), f.settling);
  }
  const ImVec2 card_min(at.list_min.x, top);
  const ImVec2 card_max(at.list_min.x + layout.list_width, top + stack.heights[index]);
  draw.AddRectFilled(card_min, card_max, to_imgui(colours.card_fill), 5.0f);
  draw.AddRect(card_min, card_max, to_imgui(colours.card_border), 5.0f, 0, 1.0f);

  // The widgets have the same names in every card, so the slot id keeps them apart. It also keeps
  // the pressed handle the same item while the cards change order.
  ImGui::PushID(slot.id.c_str());
  ImGui::SetCursorScreenPos(ImVec2(card_min.x + 8, card_min.y + 6));
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 3));
  const DragEvents events = card_header(slot, accent, active, layout.content_width - 2.0f, view.palette, f.pending);
  if (events.started && at.pointer_known && !f.card_drag) {
    // Remembers where the card was gripped. Pressing at y = 130 on a card at 100 stores 30, so a
    // pointer at 180 later puts the top at 150 and the card does not jump to the pointer.
    f.card_drag = app::FastFxDragState{slot.id, index, at.mouse.y - top, top, false};
  }
  if (events.stopped && f.card_drag && f.card_drag->slot_id == slot.id) f.drag_stopped = true;
  if (slot.kind == app::NativeFxKind::Eq) {
    eq_cut_row(slot, accent, active, layout.content_width - 2.0f, view.palette.least_text_size, f.pending);
  }
  if (app::kind_info(slot.kind).has_curve) {
    const ImVec2 curve_at = ImGui::GetCursorScreenPos();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("fast-fx-curve", widgets::at_least_one_pixel(ImVec2(layout.content_width - 2.0f, app::kCurveHeight)), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // The plot gets the drag as the frame began and, apart from it, the one it may change for the
    // next frame.
    fast_fx_draw_visualizer(CurveFrame{slot, rack.sample_rate, accent, active, ImGui::GetTime(), state.curve_drag,
                                       f.curve_drag, f.pending, view.palette.least_text_size});
    ImGui::EndChild();
    ImGui::PopStyleVar();
    // The cursor is set outright, so the knobs start 3 below the curve whatever spacing the child
    // window left.
    ImGui::SetCursorScreenPos(ImVec2(curve_at.x, curve_at.y + app::kCurveHeight + 3.0f));
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
  fast_fx_draw_knobs(slot, accent, active, view.palette, layout.columns, f.pending);
  // Ends both item spacings, the one pushed after BeginGroup and the one for the knobs.
  ImGui::PopStyleVar(2);
  ImGui::EndGroup();
  ImGui::PopID();
}

}  // namespace

// Until the rack state is there only a loading line is shown and nothing is queued.
void draw_fast_fx_panel(const FastFxPanelView& view, rq::RequestQueue& queue) {
  const app::FastFxUiState& state = view.state;
  if (!state.rack_state) {
    const std::string text = i18n::tf("正在加载{}…", {i18n::translate("内置效果器")});
    ImGui::TextUnformatted(text.c_str());
    return;
  }
  const float panel_width = std::max(ImGui::GetContentRegionAvail().x, app::kCardMinPanelWidth);
  const app::FastFxStateDto rack = *state.rack_state;
  const PanelColours colours = panel_colours(view.palette);
  const app::CardLayout layout = app::card_layout(panel_width);

  FxCardsFrame f;
  f.card_drag = state.card_drag;
  f.curve_drag = state.curve_drag;
  const ImVec2 panel_min = ImGui::GetCursorScreenPos();
  const ImVec2 list_min(panel_min.x + 6, panel_min.y + 6);
  const FxCardStack stack = stack_fx_cards(rack, layout, list_min, view.palette.least_text_size, f.card_drag);

  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const bool pointer_known = ImGui::IsMousePosValid(&mouse);
  // Runs after the stack is laid out, so a new target reorders the cards in the next frame. With
  // no valid pointer the dragged card stays where it was.
  if (pointer_known) follow_card_drag(stack, mouse, f.card_drag);

  // Error lines under the list.
  const std::vector<std::string> errors = fx_error_lines(state);
  const float line = ImGui::GetTextLineHeightWithSpacing();
  // Needed before any card is drawn, as the background has to go underneath. Two error lines of 17
  // add 4 + 34, and the margin 6 more, so the panel ends 44 below the list.
  const float panel_bottom = stack.list_bottom + (errors.empty() ? 0.0f : 4.0f + line * errors.size()) + 6.0f;

  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(panel_min, ImVec2(panel_min.x + panel_width, panel_bottom), to_imgui(colours.panel_fill));

  const ImGuiID list_id = ImGui::GetID("fast-fx-cards");
  // The dragged card goes last so that it is drawn over the others.
  std::vector<std::size_t> draw_order = stack.order;
  if (stack.dragged) {
    draw_order.erase(std::find(draw_order.begin(), draw_order.end(), *stack.dragged));
    draw_order.push_back(*stack.dragged);
  }
  for (const std::size_t index : draw_order) {
    draw_fx_card(view, rack, layout, colours, stack, FxCardPlace{index, list_min, list_id, pointer_known, mouse}, f);
  }
  if (f.settling) widgets::request_repaint_after(kDragRepaint);

  if (f.drag_stopped && f.card_drag) {
    // The drop replaces any other action of this frame. A press that moved nothing just ends the
    // drag.
    if (f.card_drag->moved) f.pending = act::MoveSlot{f.card_drag->slot_id, f.card_drag->target_index};
    f.card_drag.reset();
  }

  float error_y = stack.list_bottom + 4.0f;
  for (const auto& error : errors) {
    text_at(draw, ImVec2(list_min.x, error_y), ImGui::GetFontSize(), kErrorColour, error);
    error_y += line;
  }
  ImGui::SetCursorScreenPos(panel_min);
  // Reserves the whole panel in the surrounding layout, since its contents were placed at absolute
  // positions.
  ImGui::Dummy(ImVec2(panel_width, panel_bottom - panel_min.y));

  // Queued only when a drag began, changed or ended, so an idle panel sends nothing.
  if (f.card_drag != state.card_drag || f.curve_drag != state.curve_drag) {
    queue.push(rq::PlayerRequest{rq::SetFastFxDrags{f.card_drag, f.curve_drag}});
  }
  // At most one action a frame, queued after the drag states.
  if (f.pending) queue.push(rq::PlayerRequest{rq::ApplyFastFxAction{std::move(*f.pending)}});
}

}  // namespace quillmar::views::player
