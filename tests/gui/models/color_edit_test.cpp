// The colour edit's conversions between the window's premultiplied colours and the
// picker's straight components, and the super-tag colour text.
#include "gui/models/color_edit.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::color_manager::color_edit_test {
namespace {

TEST(ColorEdit, ToThePickerUnmultiplies) {
  struct Case {
    Color32 toolkit;
    Color32 straight;  // the picker's components × 255
  };
  const Case cases[] = {
      {{0x20, 0x40, 0x60, 0xFF}, {0x20, 0x40, 0x60, 0xFF}},
      {{64, 32, 0, 128}, {128, 64, 0, 128}},  // half transparent: the colour as it is stored
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PanelColour p = to_panel(c.toolkit);
    EXPECT_DOUBLE_EQ(p.r * 255, c.straight.r);
    EXPECT_DOUBLE_EQ(p.g * 255, c.straight.g);
    EXPECT_DOUBLE_EQ(p.b * 255, c.straight.b);
    EXPECT_DOUBLE_EQ(p.a * 255, c.straight.a);
  }
}

TEST(ColorEdit, FromThePickerRoundsLimitsAndPremultiplies) {
  struct Case {
    PanelColour panel;
    Color32 toolkit;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{1, 0.5, 0, 1}, {255, 128, 0, 255}},             // 127.5 rounds away from zero
      {{2, -1, nan, 1}, {255, 0, 0, 255}},              // limited to 0..1, NaN as 0
      {{0.4, 0.4, 0.4, 0}, {0, 0, 0, 0}},               // no alpha: transparent black
      {{1, 1, 1, 128 / 255.0}, theme::premultiply({255, 255, 255, 128})},
  };
  for (const Case& c : cases) EXPECT_EQ(from_panel(c.panel), c.toolkit);
  // A round trip keeps an opaque colour exactly.
  const Color32 opaque_colour{12, 200, 99, 255};
  EXPECT_EQ(from_panel(to_panel(opaque_colour)), opaque_colour);
}

TEST(ColorEdit, SuperTagColoursAreOpaqueLowerCaseText) {
  EXPECT_EQ(opaque(Color32{0, 0, 0, 0}), (Color32{0, 0, 0, 255}));
  EXPECT_EQ(opaque(Color32{64, 32, 0, 128}), (Color32{128, 64, 0, 255}));
  EXPECT_EQ(supertag_text(Color32{0xAB, 0x0C, 0xFF, 255}), "#ab0cff");
}

}  // namespace
}  // namespace quillmar::color_manager::color_edit_test
