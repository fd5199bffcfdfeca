// What the inspector's rows edit: the override fields of every property, the derived
// edits and the value texts.
#include "gui/views/theme_editor/property_edits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace quillmar::views::theme_editor::property_edits_test {
namespace {

using C = style::ComponentClass;
using P = EditableProp;
using S = style::InteractionState;
using CP = ColorProperty;

// What one property is expected to give: its row and the override fields it owns. The range is
// compared for slider rows only, so the other entries leave it at 0.
struct PropCase {
  P prop;
  RowKind kind;
  std::string_view identity;
  // Empty for rows that edit no colour, such as sliders and the weight row.
  std::optional<CP> colour;
  std::vector<std::string_view> fields;  // what shows the reset button, and what it removes
  float min = 0, max = 0;
};

// Every property on an ordinary class (ListRowText), in their order.
const std::vector<PropCase> kPropCases = {
    {P::Fill, RowKind::Colour, "te-bg", CP::Fill, {"fill", "fillGradient", "fillGradientEnabled"}},
    {P::Text, RowKind::Colour, "te-text", CP::TextColor, {"textColor"}},
    {P::IconColor, RowKind::Colour, "te-text", CP::TextColor, {"textColor"}},
    {P::FontSize, RowKind::Slider, "te-font", std::nullopt, {"fontSize"}, 8, 40},
    {P::FontWeight, RowKind::Weight, "te-weight-box", std::nullopt, {"fontWeight"}},
    {P::Radius, RowKind::None, "", std::nullopt, {}},
    {P::Border, RowKind::Colour, "te-border-color", CP::StrokeColor, {"strokeColor", "strokeWidth"}},
    {P::TagColor, RowKind::Colour, "te-tag", CP::TagColor, {"tagColor"}},
    {P::Selected, RowKind::Colour, "te-sel", CP::SelectedFill, {"selectedFill"}},
    {P::Hover, RowKind::None, "", std::nullopt, {}},
    {P::PlayedText, RowKind::Colour, "te-played-text", CP::PlayedText, {"playedText"}},
    {P::Line, RowKind::Colour, "te-line", CP::StrokeColor, {"strokeColor"}},
    {P::RowHeight, RowKind::Slider, "te-rowh", std::nullopt, {"rowHeight"}, 20, 48},
    {P::HoverBorder, RowKind::None, "", std::nullopt, {}},
    {P::Waveform, RowKind::Colour, "te-wave", CP::TextColor, {"textColor"}},
    {P::PlayheadColor, RowKind::Colour, "te-phc", CP::StrokeColor, {"strokeColor"}},
    {P::PlayheadWidth, RowKind::Slider, "te-phw", std::nullopt, {"strokeWidth"}, 0.5f, 4},
    {P::Indicator, RowKind::Colour, "te-ind", CP::StrokeColor, {"strokeColor"}},
    {P::Secondary, RowKind::Colour, "te-muted", CP::StrokeColor, {"strokeColor"}},
    {P::MeterUnlit, RowKind::Colour, "te-meter", CP::TagColor, {"tagColor"}},
    {P::Opacity, RowKind::Slider, "te-opacity", std::nullopt, {"opacity"}, 0, 100},
    {P::EdgeHighlight, RowKind::Colour, "te-edge-highlight", CP::StrokeColor, {"strokeColor", "strokeWidth"}},
    {P::SoftShadow, RowKind::Slider, "te-soft-shadow", std::nullopt, {"shadowColor", "shadowBlur", "shadowOffset"}, 0,
     100},
};

// An override with every field the inspector touches set.
style::StyleOverride everything() {
  // Starting point for the clearing checks. A field named in kPropCases has to be set here, or the
  // count of removed fields would come out too small.
  style::StyleOverride o;
  o.fill = o.text_color = o.stroke_color = o.tag_color = o.selected_fill = o.played_text = o.shadow_color =
      theme::Color32{1, 2, 3, 255};
  // A default gradient is enough: the optional holds a value, and that is what counts as set.
  o.fill_gradient = style::Gradient{};
  o.fill_gradient_enabled = true;
  o.stroke_width = o.font_size = o.row_height = o.opacity = o.shadow_blur = 1;
  o.font_weight = style::FontWeight::Bold;
  o.shadow_offset = style::Vec2{1, 1};
  o.corner_radius = 3;  // never cleared by a row
  return o;
}

TEST(PropertyEdits, EveryPropertyMapsToItsRowAndFields) {
  // A property added to the enum without an entry in the table fails here. Together with the index
  // check below, this proves that each property is covered exactly once.
  ASSERT_EQ(kPropCases.size(), kEditablePropCount);
  for (std::size_t i = 0; i < kPropCases.size(); ++i) {
    const PropCase& c = kPropCases[i];
    SCOPED_TRACE(static_cast<int>(c.prop));
    EXPECT_EQ(static_cast<std::size_t>(c.prop), i);
    const PropRow row = prop_row(c.prop, C::ListRowText);
    EXPECT_EQ(row.kind, c.kind);
    EXPECT_EQ(row.identity, c.identity);
    EXPECT_EQ(row.colour, c.colour);
    if (c.kind == RowKind::Slider) {
      EXPECT_EQ(row.min, c.min);
      EXPECT_EQ(row.max, c.max);
    }
    // Vectors are compared, so the order of the keys matters as well as their presence.
    EXPECT_EQ(field_keys(prop_fields(c.prop, C::ListRowText)), c.fields);
    // The reset button shows exactly when one of the fields is set, and clears them all.
    style::StyleOverride o = everything();
    // Properties without fields, such as Radius, must report no override even though the corner
    // radius is set in this value.
    EXPECT_EQ(prop_has_override(o, c.prop, C::ListRowText), !c.fields.empty());
    clear_prop(o, c.prop, C::ListRowText);
    EXPECT_FALSE(prop_has_override(o, c.prop, C::ListRowText));
    EXPECT_EQ(o.corner_radius, 3.0f);
    // Counting proves that nothing else was cleared. For Fill, the full override must lose exactly
    // 3 fields: the fill, the gradient and the gradient switch.
    EXPECT_EQ(everything().set_count() - o.set_count(), c.fields.size());
  }
}

TEST(PropertyEdits, ClassDependentFieldsAndLabels) {
  // The logo's text colour also owns its gradient; a context menu's secondary colour is the tag colour.
  EXPECT_THAT(field_keys(prop_fields(P::Text, C::ToolbarLogo)),
              ::testing::ElementsAre("fillGradient", "fillGradientEnabled", "textColor"));
  EXPECT_THAT(field_keys(prop_fields(P::Secondary, C::UcsContextMenu)), ::testing::ElementsAre("tagColor"));
  // The row's colour property has to agree with the field it clears. The same property therefore
  // maps to the tag colour in a context menu and to the stroke colour in tree texts.
  EXPECT_EQ(prop_row(P::Secondary, C::UcsContextMenu).colour, CP::TagColor);
  EXPECT_EQ(prop_row(P::Secondary, C::TreeBodyText).colour, CP::StrokeColor);
  // The border's width has a slider row of its own, apart from the colour row that prop_row gives
  // for Border.
  EXPECT_EQ(border_width_row().identity, "te-border");
  EXPECT_EQ(border_width_row().max, 6.0f);

  struct LabelCase {
    P prop;
    C component;
    S state;
    // The properties shown together in the member. A label can depend on its neighbours: a font
    // size beside an icon colour is called 大小, beside a text colour 字号.
    PropList list;
    std::string_view label;
  };
  // The expected labels are Chinese because no English interface is set up here. The same property
  // may be named by class, by state or by list: the fill of PlayerButton is 填充颜色 at rest and 按钮颜色
  // on hover.
  const LabelCase cases[] = {
      {P::Fill, C::ListRowText, S::Default, {}, "背景色"},
      {P::Fill, C::SidebarNavTab, S::Default, {}, "导航栏背景色"},
      {P::Fill, C::PlayerButton, S::Default, {}, "填充颜色"},
      {P::Fill, C::PlayerButton, S::Hover, {}, "按钮颜色"},
      {P::Fill, C::PlayerChannelBtn, S::Default, {}, "按钮颜色"},
      {P::Text, C::SidebarNavText, S::Default, {}, "导航栏文字颜色"},
      {P::FontSize, C::ToolbarActionButton, S::Default, {P::IconColor, P::FontSize}, "大小"},
      {P::FontSize, C::ListRowText, S::Default, {P::Text, P::FontSize}, "字号"},
      {P::Selected, C::PlayerWaveformBox, S::Default, {}, "选区色"},
      {P::Selected, C::ImportEyebrow, S::Default, {}, "渐变终点"},
      {P::Line, C::PlayerSlider, S::Default, {}, "轨道色"},
      {P::Waveform, C::PlayerSlider, S::Default, {P::Line, P::Waveform}, "填充/圆圈色"},
      {P::Waveform, C::ListWaveform, S::Default, {P::Waveform}, "波形色"},
  };
  for (const LabelCase& c : cases) EXPECT_EQ(prop_label(c.prop, c.component, c.state, c.list), c.label);

  // At rest, the fill edited for a text class belongs to the surface behind it. In the selected
  // state the row text keeps its own fill, as the last check shows.
  EXPECT_EQ(fill_class(C::ListRowText, S::Default), C::ListBackground);
  EXPECT_EQ(fill_class(C::ListHeaderText, S::Default), C::ListHeaderBg);
  EXPECT_EQ(fill_class(C::SidebarNavTab, S::Default), C::SidebarNavBar);
  EXPECT_EQ(fill_class(C::ListRowText, S::Selected), C::ListRowText);
}

TEST(PropertyEdits, FontSizeIsStoredNetOfTheOffset) {
  // The size shown includes the interface's offset, so 16 with an offset of 2 is stored as 14. The
  // two icon classes below ignore the offset and store 16.
  EXPECT_EQ(stored_font_size(C::ListRowText, 16, 2), 14.0f);
  EXPECT_EQ(stored_font_size(C::ToolbarSearchIcon, 16, 2), 16.0f);
  EXPECT_EQ(stored_font_size(C::PlayerTransportIcon, 16, 2), 16.0f);
  // 2 less 2 would store a size of 0; the result is held at 1.
  EXPECT_EQ(stored_font_size(C::ListRowText, 2, 2), 1.0f);
  style::StyleOverride o;
  const theme::Theme theme = theme::Theme::load_preset("morning-mist");
  apply_slider(o, P::FontSize, C::ListRowText, 16, 2, theme);
  EXPECT_EQ(o.font_size, 14.0f);
  apply_slider(o, P::Opacity, C::ListRowText, 35, 0, theme);
  // Opacity is edited in percent and stored as a fraction: 35 becomes 0.35, and shown_value turns
  // it back into 35. The float comparison allows for rounding, as 0.35 has no exact binary form.
  EXPECT_FLOAT_EQ(*o.opacity, 0.35f);
  style::ResolvedStyle r;
  r.opacity = *o.opacity;
  EXPECT_FLOAT_EQ(shown_value(P::Opacity, r), 35.0f);
}

TEST(PropertyEdits, SoftShadowFromOnePercentage) {
  theme::Theme theme = theme::Theme::load_preset("morning-mist");
  theme.accent = theme::Color32{0x73, 0x96, 0xFF, 0xFF};
  struct Case {
    theme::Color32 surface;
    float percent;
    theme::Color32 colour;
    float blur;
    style::Vec2 offset;
  };
  // Dark surfaces get a glow in the accent with no offset, light ones a black shadow moved down by
  // 1. For the surface on the limit, 0.2126 × 145 + 0.7152 × 150 + 0.0722 × 65 = 142.8, and 142.8
  // / 255 = 0.56; with red at 144 it falls just below and counts as dark. Zero percent is a case
  // of its own: blurs of 10 at 50 and 16 at 100 would lead to 4 at 0, but 0 is expected.
  const Case cases[] = {
      {{20, 24, 30, 255}, 0, {0, 0, 0, 0}, 0, {0, 0}},
      {{20, 24, 30, 255}, 100, {0x73, 0x96, 0xFF, 52}, 16, {0, 0}},
      {{20, 24, 30, 255}, 50, {0x73, 0x96, 0xFF, 32}, 10, {0, 0}},
      {{145, 150, 65, 255}, 100, {0, 0, 0, 60}, 16, {0, 1}},  // luminance exactly 0.56: light
      {{144, 150, 65, 255}, 100, {0x73, 0x96, 0xFF, 52}, 16, {0, 0}},
      {{250, 250, 250, 255}, 150, {0, 0, 0, 60}, 16, {0, 1}},  // limited to 100
  };
  for (const Case& c : cases) {
    theme.surface_root = c.surface;
    // A new override for each case, so that no value left from the previous one can satisfy the
    // checks.
    style::StyleOverride o;
    apply_soft_shadow(o, theme, c.percent);
    // The fields are optional, so at 0 percent too they must hold values: a transparent colour, no
    // blur and no offset are stored, not left unset.
    EXPECT_EQ(o.shadow_color, c.colour) << c.percent;
    EXPECT_EQ(o.shadow_blur, c.blur) << c.percent;
    EXPECT_EQ(o.shadow_offset, c.offset) << c.percent;
  }
  style::ResolvedStyle r;
  EXPECT_EQ(soft_shadow_percent(r), 0.0f);  // transparent
  r.shadow_color = {0, 0, 0, 36};
  r.shadow_blur = 4;
  // The colour stays fixed from here on and only the blur changes: 4 reads as 50 percent, 0 as no
  // shadow despite the visible colour, and 32 as the full 100.
  EXPECT_FLOAT_EQ(soft_shadow_percent(r), 50.0f);
  r.shadow_blur = 0;
  EXPECT_EQ(soft_shadow_percent(r), 0.0f);
  r.shadow_blur = 32;
  EXPECT_EQ(soft_shadow_percent(r), 100.0f);
}

TEST(PropertyEdits, GradientSeeds) {
  theme::Theme theme = theme::Theme::load_preset("morning-mist");
  theme.accent = theme::Color32{0x73, 0x96, 0xFF, 0xFF};
  style::ResolvedStyle r;
  r.fill = theme::Color32{0x20, 0x40, 0x60, 0xFF};
  const style::Gradient fill = seed_fill_gradient(r, theme);
  EXPECT_EQ(fill.from, (theme::Color32{32, 64, 96, 255}));
  EXPECT_EQ(fill.to, (theme::Color32{115, 150, 255, 255}));
  EXPECT_EQ(fill.angle, 90.0f);
  const style::Gradient logo = seed_logo_gradient(theme::Color32{0xD1, 0xB1, 0x71, 0xFF});
  EXPECT_EQ(logo.from, (theme::Color32{0xD1, 0xB1, 0x71, 0xFF}));
  // Each channel is 0.6 of the start, rounded: 209 gives 125.4 and so 125, 177 gives 106.2 and so
  // 106, 113 gives 67.8 and so 68. Alpha stays at 255.
  EXPECT_EQ(logo.to, (theme::Color32{125, 106, 68, 255}));
  EXPECT_EQ(logo.angle, 90.0f);
  // A translucent fill is stored unmultiplied and shown premultiplied again.
  r.fill = theme::Color32{50, 25, 0, 128};
  EXPECT_EQ(seed_fill_gradient(r, theme).from, theme::unmultiply(r.fill));
  // With an alpha of 0, premultiplying leaves nothing of the colour channels, so 9, 9, 9 becomes
  // 0, 0, 0.
  EXPECT_EQ(gradient_color(theme::Color32{9, 9, 9, 0}), (theme::Color32{0, 0, 0, 0}));
}

TEST(PropertyEdits, SliderValueTexts) {
  EXPECT_EQ(slider_value_text(2, 0, 6), "2.0");
  // 1.25 lies exactly between two one-digit texts; the lower, even digit is expected.
  EXPECT_EQ(slider_value_text(1.25f, 0.5f, 4), "1.2");
  // Over the wider ranges a whole number is shown without decimals, while 37.5 keeps its one. Over
  // the narrow ranges above, even a whole 2 is written as 2.0.
  EXPECT_EQ(slider_value_text(14, 8, 40), "14");
  EXPECT_EQ(slider_value_text(37.5f, 0, 360), "37.5");
}

}  // namespace
}  // namespace quillmar::views::theme_editor::property_edits_test
