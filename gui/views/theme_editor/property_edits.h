#pragma once
// What each inspector row edits: the override fields behind every editable property (many
// properties share a field under another name), the colour a row shows and the colour the
// picker then edits, the sliders' ranges, and the derived edits (the soft shadow from one
// percentage, gradients seeded from the current colours, the font size stored net of the
// registry's text-size offset).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gui/models/color_edit.h"
#include "gui/style/style_class.h"
#include "gui/style/style_def.h"
#include "gui/style/theme.h"
#include "gui/views/theme_editor/editor_tables.h"

namespace quillmar::views::theme_editor {

using color_manager::ColorProperty;
using style::ResolvedStyle;
using style::StyleOverride;
using theme::Color32;

// Fields of a style override, one bit each.
enum OverrideField : std::uint32_t {
  kFieldFill = 1u << 0,
  kFieldFillGradient = 1u << 1,
  kFieldFillGradientEnabled = 1u << 2,
  kFieldTextColor = 1u << 3,
  kFieldStrokeColor = 1u << 4,
  kFieldStrokeWidth = 1u << 5,
  kFieldFontSize = 1u << 6,
  kFieldFontWeight = 1u << 7,
  kFieldTagColor = 1u << 8,
  kFieldSelectedFill = 1u << 9,
  kFieldPlayedText = 1u << 10,
  kFieldRowHeight = 1u << 11,
  kFieldOpacity = 1u << 12,
  kFieldShadowColor = 1u << 13,
  kFieldShadowBlur = 1u << 14,
  kFieldShadowOffset = 1u << 15,
};
using FieldMask = std::uint32_t;

// The fields a property's row stands for: one of them set shows its reset button, and the
// reset removes them all. Radius, Hover and HoverBorder have no row and no field.
FieldMask prop_fields(EditableProp prop, style::ComponentClass component);
bool prop_has_override(const StyleOverride& o, EditableProp prop, style::ComponentClass component);
void clear_prop(StyleOverride& o, EditableProp prop, style::ComponentClass component);
// The stored keys of the fields, in the override's key order.
std::vector<std::string_view> field_keys(FieldMask mask);

enum class RowKind : std::uint8_t { None, Colour, Slider, Weight };
struct PropRow {
  RowKind kind = RowKind::None;
  std::string_view identity;
  std::optional<ColorProperty> colour;  // what the swatch asks the picker to edit
  float min = 0;                        // sliders
  float max = 0;
};
// Border is a colour row followed by its width slider (`border_width_row`).
PropRow prop_row(EditableProp prop, style::ComponentClass component);
PropRow border_width_row();
// The row's label (a localisation key).
std::string_view prop_label(EditableProp prop, style::ComponentClass component, style::InteractionState state,
                            const PropList& list);

// The colour a colour row shows, from the resolved style (Fill: the fill class's own).
Color32 shown_colour(EditableProp prop, style::ComponentClass component, const ResolvedStyle& r);
// The value a slider starts from.
float shown_value(EditableProp prop, const ResolvedStyle& r);
// Writes a slider's value into the override; `font_size_offset` is the registry's.
void apply_slider(StyleOverride& o, EditableProp prop, style::ComponentClass component, float value,
                  float font_size_offset, const theme::Theme& theme);

// The classes whose resolved font size carries no text-size offset.
bool font_size_without_offset(style::ComponentClass component);
// max(shown − offset, 1), the offset counting 0 for the classes above.
float stored_font_size(style::ComponentClass component, float shown, float font_size_offset);

// The class whose fill the Fill row shows and edits in the state.
style::ComponentClass fill_class(style::ComponentClass component, style::InteractionState state);

// 0 without a visible shadow, else min(100, 100 × max(blur / 16, alpha / 72)).
float soft_shadow_percent(const ResolvedStyle& r);
// Sets shadowColor, shadowBlur and shadowOffset for the percentage on the theme's surface.
void apply_soft_shadow(StyleOverride& o, const theme::Theme& theme, float percent);

// A toolkit colour in stored (unmultiplied) form, and back.
Color32 unmultiplied(Color32 toolkit);
Color32 gradient_color(Color32 stored);
// The gradient a fill gets when the user turns gradients on: from the fill to the accent.
style::Gradient seed_fill_gradient(const ResolvedStyle& r, const theme::Theme& theme);
// The logo's gradient from its custom colour to 60 % of it.
style::Gradient seed_logo_gradient(Color32 custom);

// The value text beside a slider: one decimal for small ranges, else the shortest form.
std::string slider_value_text(float value, float min, float max);

}  // namespace quillmar::views::theme_editor
