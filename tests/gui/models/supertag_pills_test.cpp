// The side panel's pill rules: lightening towards white, the active pill's fill and
// outline on light and dark colours, and the wrapped layout.
#include <gtest/gtest.h>

#include <vector>

#include "gui/models/supertag_rows.h"

namespace quillmar::supertag {
namespace {

using sidebar_tree::Rgba8;

TEST(SuperTagPills, MixAndVisuals) {
  // Each channel moves towards 255 by the fraction t: 0 gives 127.5, rounded to 128, and 100 gives
  // 177.5, rounded to 178.
  EXPECT_EQ(mix_color({0, 100, 255, 255}, 0.5f), (Rgba8{128, 178, 255, 255})) << "halves away from zero";
  EXPECT_EQ(mix_color({10, 20, 30, 255}, 2.0f), (Rgba8{255, 255, 255, 255})) << "t clamped";
  // With alpha 0 the result is all zeros, not a transparent mix with white.
  EXPECT_EQ(mix_color({10, 20, 30, 0}, 0.5f), (Rgba8{0, 0, 0, 0}));

  const auto idle = tag_pill_visuals({0, 164, 151, 255}, false);
  EXPECT_EQ(idle.fill, (Rgba8{0, 164, 151, 255}));
  EXPECT_EQ(idle.stroke_width, 0.0f);
  const auto dark = tag_pill_visuals({0, 164, 151, 255}, true);  // luminance ≈ 0.43
  EXPECT_EQ(dark.stroke_width, 2.0f);
  EXPECT_EQ(dark.fill, mix_color({0, 164, 151, 255}, 0.08f));
  EXPECT_EQ(dark.stroke, mix_color({0, 164, 151, 255}, 0.52f));
  const auto light = tag_pill_visuals({250, 220, 100, 255}, true);  // luminance ≈ 0.83
  // On a light colour a whiter outline would not stand out, so it is darkened: each channel is
  // 0.68 of the input, 250 giving 170 and 220 giving 149.6, rounded to 150.
  EXPECT_EQ(light.stroke, (Rgba8{170, 150, 68, 255}));
}

TEST(SuperTagPills, WrappedLayout) {
  const auto rects = layout_wrapped_pills({40, 40, 40, 500}, 10, 5, 100);
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_EQ(rects[0], (PillRect{10, 5, 50, 25}));
  EXPECT_EQ(rects[1], (PillRect{54, 5, 94, 25}));
  // The third pill would start at 98 and end at 138, past the right edge at 10 + 100.
  EXPECT_EQ(rects[2], (PillRect{10, 32, 50, 52})) << "a new row 27 px below";
  EXPECT_EQ(rects[3], (PillRect{10, 59, 110, 79})) << "too wide: a row of its own, clamped to the width";
  // A pill is at least one point wide, even when the available width is zero.
  EXPECT_EQ(layout_wrapped_pills({0}, 0, 0, 0)[0], (PillRect{0, 0, 1, 20}));
}

}  // namespace
}  // namespace quillmar::supertag
