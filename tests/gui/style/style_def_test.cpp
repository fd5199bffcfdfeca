// Style values: override JSON forms, merge, equality, apply with its limits, and effects.
#include "gui/style/style_def.h"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillmar::style {
namespace {

using nlohmann::json;

TEST(StyleDefTest, JsonRoundTripAndForms) {
  const StyleOverride empty;
  const auto written = to_ordered_json(empty);
  // Unset fields are written as null instead of being left out, so even an empty override has
  // every key.
  ASSERT_EQ(written.size(), kStyleOverrideKeyCount);
  for (const auto& [key, value] : written.items()) EXPECT_TRUE(value.is_null()) << key;
  // The first and last keys pin the written order, which the ordered JSON type keeps as inserted.
  EXPECT_EQ(written.begin().key(), "fill");
  EXPECT_EQ(std::prev(written.end()).key(), "shadowOffset");
  EXPECT_EQ(style_override_from_json(json::parse(written.dump())).value(), empty);

  StyleOverride full;
  full.fill = Color32{1, 2, 3, 4};
  full.fill_gradient = Gradient{{10, 20, 30, 255}, {40, 50, 60, 128}, 90.5f};
  full.fill_gradient_enabled = true;
  full.stroke_width = 0.1f;
  full.padding = Vec2{3, 4};
  full.font_weight = FontWeight::Semibold;
  full.interaction_enabled = false;
  full.shadow_offset = Vec2{-1, 2};
  const auto text = to_ordered_json(full).dump();
  // The float must be written in its own shortest form. Widened to double first, 0.1f would come
  // out as 0.10000000149011612.
  EXPECT_NE(text.find("\"strokeWidth\":0.1,"), std::string::npos) << text;
  EXPECT_EQ(style_override_from_json(json::parse(text)).value(), full);
  EXPECT_EQ(style_override_from_json(to_json_value(full)).value(), full);

  // Positional form, one-entry object names, unknown keys.
  const auto positional = style_override_from_json(json::parse(R"([[1,2,3,4], null, false])")).value();
  // In the positional form entries go to fields in key order: the first is fill, the null leaves
  // fill_gradient unset and the third is fill_gradient_enabled. Fields past the end of the array
  // stay unset.
  EXPECT_EQ(positional.fill, (Color32{1, 2, 3, 4}));
  EXPECT_EQ(positional.fill_gradient_enabled, false);
  EXPECT_EQ(style_override_from_json(json::parse(R"({"fontWeight": {"bold": null}, "extra": {"a": [1]}})"))
                .value()
                .font_weight,
            FontWeight::Bold);

  // Reading does not coerce: a color needs four whole numbers up to 255, a vector two numbers, a
  // flag a real boolean, and a gradient more than its two colors.
  for (const char* bad : {R"({"fill": [1,2,3]})", R"({"fill": [1,2,3,256]})", R"({"fill": [1,2,3,1.5]})",
                          R"({"fontWeight": "Bold"})", R"({"padding": [1]})", R"({"strokeWidth": "1"})",
                          R"({"fillGradient": {"from": [0,0,0,0], "to": [0,0,0,0]}})",
                          R"({"interactionEnabled": 1})"}) {
    EXPECT_FALSE(style_override_from_json(json::parse(bad))) << bad;
  }
  EXPECT_FALSE(style_override_from_json(json(std::vector<int>(27, 0))));
}

TEST(StyleDefTest, MergeAndEquality) {
  StyleOverride base;
  base.fill = Color32{1, 1, 1, 255};
  base.text_color = Color32{2, 2, 2, 255};
  StyleOverride layer;
  layer.fill = Color32{9, 9, 9, 255};
  StyleOverride merged = base;
  // A set field of the layer replaces the one below, while an unset field leaves it alone. An
  // empty layer therefore changes nothing.
  merged.merge(layer);
  EXPECT_EQ(merged.fill, layer.fill);
  EXPECT_EQ(merged.text_color, base.text_color);
  merged = base;
  merged.merge(StyleOverride{});
  EXPECT_EQ(merged, base);

  // Fields compare as floats do, so 0 equals -0 and an override holding NaN differs even from
  // itself. A field set to zero is also distinct from an unset one.
  StyleOverride zero, negative_zero, nan;
  zero.stroke_width = 0.0f;
  negative_zero.stroke_width = -0.0f;
  nan.opacity = NAN;
  EXPECT_EQ(zero, negative_zero);
  EXPECT_NE(nan, nan);
  EXPECT_NE(zero, StyleOverride{});
}

TEST(StyleDefTest, ApplyWritesConvertsAndLimits) {
  ResolvedStyle style;
  style.apply(StyleOverride{});
  EXPECT_EQ(style, ResolvedStyle{});

  StyleOverride o;
  o.fill = Color32{255, 0, 0, 0};
  o.text_color = Color32{10, 20, 30, 255};
  o.hover_fill = Color32{112, 135, 145, 71};
  o.opacity = 1.7f;
  o.scale = 0.1f;
  o.shadow_blur = 100;
  o.highlight = -1;
  o.interaction_enabled = false;
  style.apply(o);
  // Override colors carry straight alpha, while resolved ones are multiplied by it, so a fully
  // transparent red loses its red.
  EXPECT_EQ(style.fill, (Color32{0, 0, 0, 0}));
  EXPECT_EQ(style.text_color, (Color32{10, 20, 30, 255}));
  // Each channel is multiplied by alpha / 255 and rounded to nearest: 135 * 71 / 255 is 37.6,
  // which gives 38, and 112 gives 31.2, so 31.
  EXPECT_EQ(style.hover_fill, (Color32{31, 38, 40, 71}));
  // Out of range numbers are pulled to the nearest limit and not rejected: 1.7 becomes 1, a scale
  // of 0.1 becomes 0.5, a blur of 100 becomes 64 and a highlight of -1 becomes 0.
  EXPECT_EQ(style.opacity, 1.0f);
  EXPECT_EQ(style.scale, 0.5f);
  EXPECT_EQ(style.shadow_blur, 64.0f);
  EXPECT_EQ(style.highlight, 0.0f);

  const Gradient gradient{{1, 2, 3, 255}, {4, 5, 6, 255}, 45};
  StyleOverride both;
  both.fill_gradient = gradient;
  // A false flag wins over a gradient given in the same override, so no gradient is left after
  // apply.
  both.fill_gradient_enabled = false;
  style.apply(both);
  EXPECT_FALSE(style.fill_gradient);
  StyleOverride set;
  set.fill_gradient = gradient;
  style.apply(set);
  StyleOverride enabled_only;
  // A true flag alone brings no gradient, so it must leave the one already applied in place.
  enabled_only.fill_gradient_enabled = true;
  style.apply(enabled_only);
  EXPECT_EQ(style.fill_gradient, gradient);
}

TEST(StyleDefTest, ApplyEffectsFoldsScaleAndOpacity) {
  ResolvedStyle style;
  style.scale = 2;  // set directly: still limited to 1.5 when folded
  style.shadow_blur = 5;
  style.shadow_offset = {2, 3};
  style.apply_effects();
  // With the scale held at 1.5 a font size of 14 becomes 21, where a factor of 2 would give 28.
  // Padding grows by the same factor, but shadow blur and offset do not.
  EXPECT_EQ(style.font_size, 21.0f);
  EXPECT_EQ(style.padding, (Vec2{12, 6}));
  EXPECT_EQ(style.shadow_blur, 5.0f);
  EXPECT_EQ(style.shadow_offset, (Vec2{2, 3}));

  ResolvedStyle faded;
  faded.text_color = {200, 200, 200, 255};
  faded.opacity = 0.5f;
  faded.fill_gradient = Gradient{{10, 20, 30, 255}, {1, 2, 3, 3}, 0};
  faded.apply_effects();
  // Text color is already multiplied by alpha, so fading scales all four channels: 200 becomes
  // 100, and 255 becomes 127.5, rounded to 128.
  EXPECT_EQ(faded.text_color, (Color32{100, 100, 100, 128}));
  // Gradient stops keep straight alpha, so only their alpha fades and the other channels stay as
  // they were.
  EXPECT_EQ(faded.fill_gradient->from, (Color32{10, 20, 30, 128}));
  EXPECT_EQ(faded.fill_gradient->to, (Color32{1, 2, 3, 2}));  // 1.5 rounds away from zero
  // Opacity stays on the style after folding, so a second call fades again, from 100 to 50 and
  // from 128 to 64. One resolved style should go through apply_effects once.
  faded.apply_effects();
  EXPECT_EQ(faded.text_color, (Color32{50, 50, 50, 64}));
}

TEST(StyleDefTest, FontWeightFamilies) {
  EXPECT_EQ(family(FontWeight::Light), "misans-light");
  EXPECT_EQ(family(FontWeight::Semibold), "misans-semibold");
  EXPECT_EQ(font_weight_from_json(json("bold")).value(), FontWeight::Bold);
  EXPECT_FALSE(font_weight_from_json(json("BOLD")));
}

}  // namespace
}  // namespace quillmar::style
