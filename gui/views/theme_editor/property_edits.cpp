/*
 * Maps each inspector property to the override fields behind it, and to the row, label, colour and
 * slider value that present it. The reset path runs through `prop_fields`, whose mask selects
 * entries of the `kFields` table to test, clear or name. The slider path runs the other way:
 * `shown_value` turns a resolved style into the number on screen, and `apply_slider` turns a moved
 * number back into stored fields. Nothing here keeps state; edits go into the `StyleOverride`
 * passed in. Several properties share one field, so the switches have to agree on which field a
 * property means.
 */
#include "gui/views/theme_editor/property_edits.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace quillmar::views::theme_editor {
namespace {

using C = style::ComponentClass;
using P = EditableProp;

bool holds(const PropList& list, EditableProp prop) { return std::find(list.begin(), list.end(), prop) != list.end(); }

// The clamp comes before the cast because converting an out-of-range float to a byte is undefined.
// For example 38.5 becomes 39 and 300 becomes 255.
std::uint8_t round_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));  // halves away from zero
}

// Each field with its stored key and how to test and clear it.
struct FieldDef {
  FieldMask bit;
  std::string_view key;
  // Plain function pointers are enough because the lambdas below capture nothing.
  bool (*is_set)(const StyleOverride&);
  void (*reset)(StyleOverride&);
};
// The override's members are optionals of different types, so one pointer-to-member type could not
// cover them; the macro writes a pair of lambdas for each member instead.
#define QUILLMAR_FIELD(bit, key, member) \
  FieldDef { bit, key, [](const StyleOverride& o) { return o.member.has_value(); }, [](StyleOverride& o) { o.member.reset(); } }
// `field_keys` reports keys in this order, which is not the bit order: `selectedFill` and
// `playedText` come before `fontWeight` although their bits are higher. A new field needs an entry
// here and a larger array size, or its bit in a mask has no effect.
const std::array<FieldDef, 16> kFields{{
    QUILLMAR_FIELD(kFieldFill, "fill", fill),
    QUILLMAR_FIELD(kFieldFillGradient, "fillGradient", fill_gradient),
    QUILLMAR_FIELD(kFieldFillGradientEnabled, "fillGradientEnabled", fill_gradient_enabled),
    QUILLMAR_FIELD(kFieldTextColor, "textColor", text_color),
    QUILLMAR_FIELD(kFieldStrokeColor, "strokeColor", stroke_color),
    QUILLMAR_FIELD(kFieldStrokeWidth, "strokeWidth", stroke_width),
    QUILLMAR_FIELD(kFieldFontSize, "fontSize", font_size),
    QUILLMAR_FIELD(kFieldSelectedFill, "selectedFill", selected_fill),
    QUILLMAR_FIELD(kFieldPlayedText, "playedText", played_text),
    QUILLMAR_FIELD(kFieldFontWeight, "fontWeight", font_weight),
    QUILLMAR_FIELD(kFieldTagColor, "tagColor", tag_color),
    QUILLMAR_FIELD(kFieldRowHeight, "rowHeight", row_height),
    QUILLMAR_FIELD(kFieldOpacity, "opacity", opacity),
    QUILLMAR_FIELD(kFieldShadowColor, "shadowColor", shadow_color),
    QUILLMAR_FIELD(kFieldShadowBlur, "shadowBlur", shadow_blur),
    QUILLMAR_FIELD(kFieldShadowOffset, "shadowOffset", shadow_offset),
}};
#undef QUILLMAR_FIELD

}  // namespace

FieldMask prop_fields(EditableProp prop, C component) {
  switch (prop) {
    case P::Fill:
      return kFieldFill | kFieldFillGradient | kFieldFillGradientEnabled;
    case P::Text:
    case P::IconColor:
    case P::Waveform:
      // The logo can be painted with a gradient in place of its text colour, so its row also
      // covers the gradient fields. Resetting the logo's text colour therefore clears three
      // fields, and for any other class just one.
      return kFieldTextColor |
             (component == C::ToolbarLogo ? kFieldFillGradient | kFieldFillGradientEnabled : FieldMask{0});
    case P::FontSize:
      return kFieldFontSize;
    case P::FontWeight:
      return kFieldFontWeight;
    case P::Border:
    case P::EdgeHighlight:
      // Border is shown as two rows, colour and width, but has one mask, so either field being set
      // counts as an override and a reset drops both.
      return kFieldStrokeColor | kFieldStrokeWidth;
    case P::TagColor:
    case P::MeterUnlit:
      return kFieldTagColor;
    case P::Selected:
      return kFieldSelectedFill;
    case P::PlayedText:
      return kFieldPlayedText;
    case P::Line:
    case P::PlayheadColor:
    case P::Indicator:
      return kFieldStrokeColor;
    case P::RowHeight:
      return kFieldRowHeight;
    case P::PlayheadWidth:
      return kFieldStrokeWidth;
    case P::Secondary:
      // The same test on the class appears in `prop_row` and `shown_colour`. All three must change
      // together, or the row would show one field while its reset cleared another.
      return is_context_menu_class(component) ? kFieldTagColor : kFieldStrokeColor;
    case P::Opacity:
      return kFieldOpacity;
    case P::SoftShadow:
      return kFieldShadowColor | kFieldShadowBlur | kFieldShadowOffset;
    case P::Radius:
    case P::Hover:
    case P::HoverBorder:
      return 0;
  }
  // Reached only by a value outside the enumerators; an empty mask makes the test false and the
  // clear a no-op.
  return 0;
}

// A field set through one property counts for each property sharing it: a `stroke_color` set as
// Line also makes Border and Indicator report an override.
bool prop_has_override(const StyleOverride& o, EditableProp prop, C component) {
  const FieldMask mask = prop_fields(prop, component);
  return std::any_of(kFields.begin(), kFields.end(), [&](const FieldDef& f) { return (mask & f.bit) && f.is_set(o); });
}

// Resetting empties the optionals, which differs from storing a zero or transparent value: those
// still count as set in `prop_has_override`.
void clear_prop(StyleOverride& o, EditableProp prop, C component) {
  const FieldMask mask = prop_fields(prop, component);
  for (const FieldDef& f : kFields) {
    if (mask & f.bit) f.reset(o);
  }
}

// The views point at string literals in the table, so they stay valid after the call.
std::vector<std::string_view> field_keys(FieldMask mask) {
  std::vector<std::string_view> keys;
  for (const FieldDef& f : kFields) {
    if (mask & f.bit) keys.push_back(f.key);
  }
  return keys;
}

PropRow prop_row(EditableProp prop, C component) {
  auto colour = [](std::string_view id, ColorProperty p) { return PropRow{RowKind::Colour, id, p, 0, 0}; };
  // A slider carries no `ColorProperty`, since its value is written by `apply_slider` and not by
  // the picker.
  auto slider = [](std::string_view id, float lo, float hi) { return PropRow{RowKind::Slider, id, std::nullopt, lo, hi}; };
  switch (prop) {
    case P::Fill:
      return colour("te-bg", ColorProperty::Fill);
    case P::Text:
      return colour("te-text", ColorProperty::TextColor);
    case P::IconColor:
      return colour("te-text", ColorProperty::TextColor);
    case P::FontSize:
      return slider("te-font", 8, 40);
    case P::FontWeight:
      return PropRow{RowKind::Weight, "te-weight-box", std::nullopt, 0, 0};
    case P::Border:
      return colour("te-border-color", ColorProperty::StrokeColor);
    case P::TagColor:
      return colour("te-tag", ColorProperty::TagColor);
    case P::Selected:
      return colour("te-sel", ColorProperty::SelectedFill);
    case P::PlayedText:
      return colour("te-played-text", ColorProperty::PlayedText);
    case P::Line:
      return colour("te-line", ColorProperty::StrokeColor);
    case P::RowHeight:
      return slider("te-rowh", 20, 48);
    case P::Waveform:
      return colour("te-wave", ColorProperty::TextColor);
    case P::PlayheadColor:
      return colour("te-phc", ColorProperty::StrokeColor);
    case P::PlayheadWidth:
      return slider("te-phw", 0.5f, 4);
    case P::Indicator:
      return colour("te-ind", ColorProperty::StrokeColor);
    case P::Secondary:
      return colour("te-muted", is_context_menu_class(component) ? ColorProperty::TagColor : ColorProperty::StrokeColor);
    case P::MeterUnlit:
      return colour("te-meter", ColorProperty::TagColor);
    case P::Opacity:
      return slider("te-opacity", 0, 100);
    case P::EdgeHighlight:
      return colour("te-edge-highlight", ColorProperty::StrokeColor);
    case P::SoftShadow:
      // One slider stands for three stored fields; the percentage itself is not stored but worked
      // out again by `soft_shadow_percent`.
      return slider("te-soft-shadow", 0, 100);
    case P::Radius:
    case P::Hover:
    case P::HoverBorder:
      return {};
  }
  return {};
}

// Has its own function because `prop_row` already answers Border with the colour row.
// `shown_value` and `apply_slider` take Border to mean this width.
PropRow border_width_row() { return PropRow{RowKind::Slider, "te-border", std::nullopt, 0, 6}; }

// Besides the class and state, the label depends on which properties are listed together: FontSize
// reads "大小" when the list also has IconColor, and "字号" otherwise. Properties without a row get an
// empty label.
std::string_view prop_label(EditableProp prop, C component, style::InteractionState state, const PropList& list) {
  switch (prop) {
    case P::Fill:
      if (component == C::SidebarNavTab) return "导航栏背景色";
      if (component == C::PlayerButton) return state == style::InteractionState::Default ? "填充颜色" : "按钮颜色";
      if (component == C::PlayerChannelBtn) return "按钮颜色";
      return "背景色";
    case P::Text:
      return component == C::SidebarNavText ? "导航栏文字颜色" : "文字色";
    case P::IconColor:
      return "图标色";
    case P::FontSize:
      return holds(list, P::IconColor) ? "大小" : "字号";
    case P::FontWeight:
      return "粗细";
    case P::Border:
      return "边框颜色";
    case P::TagColor:
      return "Tag 默认色";
    case P::Selected:
      if (component == C::PlayerWaveformBox) return "选区色";
      if (component == C::ImportEyebrow) return "渐变终点";
      return "选中高亮";
    case P::PlayedText:
      return "播放后文字颜色";
    case P::Line:
      return component == C::PlayerSlider ? "轨道色" : "线条色";
    case P::RowHeight:
      return "行高";
    case P::Waveform:
      return holds(list, P::Line) ? "填充/圆圈色" : "波形色";
    case P::PlayheadColor:
      return "播放头色";
    case P::PlayheadWidth:
      return "播放头粗细";
    case P::Indicator:
      return "指示条色";
    case P::Secondary:
      return "次要色";
    case P::MeterUnlit:
      return "未点亮柱底";
    case P::Opacity:
      return "透明度 %";
    case P::EdgeHighlight:
      return "边缘高亮";
    case P::SoftShadow:
      return "柔和阴影";
    case P::Radius:
    case P::Hover:
    case P::HoverBorder:
      return {};
  }
  return {};
}

Color32 shown_colour(EditableProp prop, C component, const ResolvedStyle& r) {
  switch (prop) {
    case P::Fill:
      return r.fill;
    case P::Text:
    case P::IconColor:
    case P::Waveform:
      return r.text_color;
    case P::TagColor:
    case P::MeterUnlit:
      return r.tag_color;
    case P::Selected:
      return r.selected_fill;
    case P::PlayedText:
      return r.played_text;
    case P::Secondary:
      return is_context_menu_class(component) ? r.tag_color : r.stroke_color;
    // Slider properties would land here too, so call this only for properties whose row is a
    // colour.
    default:
      return r.stroke_color;  // P::Border, P::Line, P::PlayheadColor, P::Indicator, P::EdgeHighlight
  }
}

float shown_value(EditableProp prop, const ResolvedStyle& r) {
  switch (prop) {
    case P::FontSize:
      return r.font_size;
    case P::Border:
    case P::PlayheadWidth:
      return r.stroke_width;
    case P::RowHeight:
      return r.row_height;
    case P::Opacity:
      // Opacity is stored as a fraction and shown as a percentage: 0.35 appears as 35, and
      // `apply_slider` divides by 100 again.
      return r.opacity * 100.0f;
    case P::SoftShadow:
      return soft_shadow_percent(r);
    default:
      return 0;
  }
}

void apply_slider(StyleOverride& o, EditableProp prop, C component, float value, float font_size_offset,
                  const theme::Theme& theme) {
  switch (prop) {
    case P::FontSize:
      o.font_size = stored_font_size(component, value, font_size_offset);
      break;
    case P::Border:
    case P::PlayheadWidth:
      o.stroke_width = value;
      break;
    case P::RowHeight:
      o.row_height = value;
      break;
    case P::Opacity:
      o.opacity = std::clamp(value / 100.0f, 0.0f, 1.0f);
      break;
    case P::SoftShadow:
      apply_soft_shadow(o, theme, value);
      break;
    // Any other property leaves the override untouched.
    default:
      break;
  }
}

bool font_size_without_offset(C component) {
  return component == C::ToolbarSearchHistoryButton || component == C::ToolbarSearchIcon ||
         component == C::ToolbarActionButton || component == C::PlayerButton || component == C::PlayerTransportIcon;
}

float stored_font_size(C component, float shown, float font_size_offset) {
  // With an offset of 2, a shown 14 is stored as 12, but for `PlayerButton` it stays 14. Without
  // this exception the classes resolved without an offset would come out 2 too small.
  const float offset = font_size_without_offset(component) ? 0.0f : font_size_offset;
  return std::max(shown - offset, 1.0f);
}

// In the default state these text and tab classes redirect to the class that holds their
// background, so the edit lands on that class's override. In any other state the class's own fill
// is used.
C fill_class(C component, style::InteractionState state) {
  if (state != style::InteractionState::Default) return component;
  switch (component) {
    case C::ListRowText:
      return C::ListBackground;
    case C::ListHeaderText:
      return C::ListHeaderBg;
    case C::SidebarNavTab:
      return C::SidebarNavBar;
    default:
      return component;
  }
}

float soft_shadow_percent(const ResolvedStyle& r) {
  // Written as a negated comparison so that a NaN blur counts as no shadow, like zero or a
  // negative one.
  if (r.shadow_color.a == 0 || !(r.shadow_blur > 0)) return 0;
  // The larger ratio wins: blur 10 with alpha 39 gives max(0.625, 0.54), so 62.5.
  return std::min(100.0f, 100.0f * std::max(r.shadow_blur / 16.0f, static_cast<float>(r.shadow_color.a) / 72.0f));
}

void apply_soft_shadow(StyleOverride& o, const theme::Theme& theme, float percent) {
  const float a = std::clamp(percent / 100.0f, 0.0f, 1.0f);
  // Zero stores an explicit invisible shadow, which still counts as an override; `clear_prop` is
  // what removes the fields.
  if (!(a > 0)) {
    o.shadow_color = Color32{0, 0, 0, 0};
    o.shadow_blur = 0;
    o.shadow_offset = style::Vec2{0, 0};
    return;
  }
  // The surface is unmultiplied first, because premultiplied channels would make a translucent
  // light surface measure as dark.
  const Color32 surface = unmultiplied(theme.surface_root);
  const double luminance = (0.2126 * surface.r + 0.7152 * surface.g + 0.0722 * surface.b) / 255.0;
  // The weights add up to 1, so luminance runs from 0 to 1. A grey of 143 gives about 0.561 and
  // takes the black shadow below; 142 gives about 0.557 and takes the accent glow.
  if (luminance >= 0.56) {
    // Alpha starts from a base of 18, so small percentages remain visible: 1 % gives 18, 50 %
    // gives 39 and 100 % gives 60.
    o.shadow_color = Color32{0, 0, 0, round_byte(42.0f * a + 18.0f)};
    o.shadow_offset = style::Vec2{0, 1};
  } else {
    o.shadow_color = Color32{theme.accent.r, theme.accent.g, theme.accent.b, round_byte(40.0f * a + 12.0f)};
    o.shadow_offset = style::Vec2{0, 0};
  }
  // Shared by both branches: blur grows from just above 4 to 16, the value `soft_shadow_percent`
  // counts as 100 %.
  o.shadow_blur = 12.0f * a + 4.0f;
}

Color32 unmultiplied(Color32 toolkit) { return theme::unmultiply(toolkit); }

Color32 gradient_color(Color32 stored) { return theme::premultiply(stored); }

style::Gradient seed_fill_gradient(const ResolvedStyle& r, const theme::Theme& theme) {
  return style::Gradient{unmultiplied(r.fill), unmultiplied(theme.accent), 90.0f};
}

style::Gradient seed_logo_gradient(Color32 custom) {
  // An opaque (200, 100, 50) gives an end colour of (120, 60, 30); the end colour's alpha is fixed
  // at 255.
  const Color32 to{round_byte(custom.r * 0.6f), round_byte(custom.g * 0.6f), round_byte(custom.b * 0.6f), 255};
  return style::Gradient{unmultiplied(custom), to, 90.0f};
}

std::string slider_value_text(float value, float min, float max) {
  // The test is on the width of the range, not the value: the border's 0 to 6 shows 2 as "2.0",
  // while the font's 8 to 40 takes the other form.
  if (max - min <= 10.0f) return fmt::format("{:.1f}", value);
  return fmt::format("{}", value);
}

}  // namespace quillmar::views::theme_editor
