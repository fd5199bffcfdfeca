#pragma once
// The themed controls every view draws with in place of ImGui's plain ones: labels, a
// selectable button, a checkbox, a slider, icon buttons, the player's action and record
// buttons, tooltips and the empty-state badge. Each wears a resolved style through the
// styled surfaces. The class-addressed ones resolve their component class through the
// view's `StyleCtx` and report where they were painted (`StyleCtx::record`), so the theme
// editor can pick them; those given a finished style record nothing.
//
// Identities follow ImGui's rule: a control's id comes from the id stack and its text (or,
// for icon controls, its class and icon); a view that draws two alike pushes an id.
#include <imgui.h>

#include <chrono>
#include <string_view>

#include "gui/style/style_class.h"
#include "gui/style/style_ctx.h"
#include "gui/style/style_def.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"

namespace quillmar::widgets {

using icons::Icon;
using style::ComponentClass;
using style::FontWeight;
using style::StyleCtx;

// --- labels ---

// What a label shows: the text in a colour (toolkit), size and weight of the caller's.
struct LabelText {
  std::string_view text;
  Color32 colour;
  float size = 14;
  FontWeight weight = FontWeight::Regular;
  // Wraps this far right of where it starts; 0 wraps at the available width.
  float wrap_width = 0;
};
// Wraps at the available width (or at `wrap_width`).
Response styled_label(const ResolvedStyle& s, const LabelText& label);
// Exactly box.x × box.y, the text centred on one line, cut with "…"; a cut text shows
// itself whole on hover.
Response styled_label_sized(const ResolvedStyle& s, const LabelText& label, ImVec2 box);
// A box.x × box.y region, the text on one line at its left, cut with "…"; the whole text on
// hover only when `tooltip_when_cut`.
Response styled_label_boxed(const ResolvedStyle& s, const LabelText& label, ImVec2 box, bool tooltip_when_cut);
// The class's text colour, size and weight, wrapping.
Response themed_label(const StyleCtx& ctx, ComponentClass component, std::string_view text);

// --- buttons, checkbox, slider ---

// The selected look held at rest and under the pointer, never the gradient.
ResolvedStyle selected_look(const ResolvedStyle& s);
// A button with the text; the selection shows only through the style.
Response themed_selectable(const StyleCtx& ctx, ComponentClass component, bool selected, std::string_view text);

// The checked look: as the selected one, except that the box's frame takes `selected_text`.
ResolvedStyle checked_look(const ResolvedStyle& s);
// Toggles `checked` when clicked; the label keeps the unchecked text colour.
Response styled_checkbox(const ResolvedStyle& s, bool& checked, std::string_view text);

// A horizontal slider `width` wide over [low, high] without a value text: a 4-point rail
// in `stroke_color`, filled up to the handle in `text_color`; the value stays in the range.
// It shows no value, so Ctrl+click opens no field to type one in.
Response themed_slider(const StyleCtx& ctx, ComponentClass component, float& value, float low, float high,
                       float width);

// --- icon buttons ---

// The hover look made the rest look: the control looks the same under the pointer.
ResolvedStyle without_hover_look(const ResolvedStyle& s);
// How much a surface grows: 1 disabled, else `selected_scale` when selected, else
// `hover_scale` when hovered, else 1.
float icon_surface_factor(const ResolvedStyle& s, const Response& response, bool selected);
// The icon's side: the smallest of the size and the font size, times the factor, at least 1.
float icon_side(ImVec2 size, float font_size, float factor);

// Exactly `size`, clickable; the state's surface and the icon tinted with its text colour.
Response styled_stateful_icon_button_selected(const ResolvedStyle& s, Icon icon, bool selected, ImVec2 size);
// An icon that only senses the pointer and never reacts to it.
Response themed_icon_no_hover(const StyleCtx& ctx, ComponentClass component, Icon icon, ImVec2 size);
// A clickable icon without a hover look.
Response themed_stateful_icon_button_no_hover(const StyleCtx& ctx, ComponentClass component, Icon icon,
                                              ImVec2 size);

// No fill, gradient or strokes; the selected (active) icon in the accent.
ResolvedStyle player_action_look(const ResolvedStyle& s, Color32 accent);
Response themed_player_action_icon_button(const StyleCtx& ctx, ComponentClass component, Icon icon, bool active,
                                          ImVec2 size);

// --- the record button ---

inline constexpr float kRecButtonSide = 25;
inline constexpr std::chrono::milliseconds kRecPulseRepaint{16};

ResolvedStyle rec_button_look(const ResolvedStyle& s);
// The recording pulse at input time t (seconds) for a dot of radius o: a halo and a core,
// both red, swinging once every 1.15 s.
struct RecPulse {
  float halo_radius = 0;
  Color32 halo;  // toolkit colour
  float core_radius = 0;
  Color32 core;
};
RecPulse rec_pulse(double t, float o);
// 25 × 25: the `Rec` icon at rest; while recording a pulsing red dot, with another frame
// asked for every 16 ms.
Response themed_rec_button(const StyleCtx& ctx, ComponentClass component, bool recording);

// --- tooltip and empty-state badge ---

inline constexpr float kTooltipWidth = 360;
inline constexpr float kTooltipTextSize = 11;
// A wrapping tooltip at text size 10 while the control is enabled and hovered.
Response tooltip(const Response& response, std::string_view text);
// The same tooltip on a control drawn disabled, saying why it cannot be used: shown while
// the control is hovered, enabled or not.
Response disabled_reason_tooltip(const Response& response, std::string_view reason);

// The text's one-line size in the style's font, plus 20 × 8.
ImVec2 empty_state_badge_size(const ResolvedStyle& s, std::string_view text);
// A badge with the text centred on the style's frame (shadow, fill, stroke).
Response themed_empty_state_badge(const StyleCtx& ctx, ComponentClass component, std::string_view text);

}  // namespace quillmar::widgets
