// The readable choices: a label keeps its colour where it reads and falls back to a dark or
// light one where it does not; a mark moves toward black or white only as far as it must;
// a placeholder on a light surface is a grey box, not a black one.
#include "gui/style/legibility.h"

#include <gtest/gtest.h>

#include "gui/style/style_resolve.h"

namespace quillmar::style::legible {
namespace {

constexpr Color32 hex(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb), 255};
}
constexpr Color32 kWhite = hex(0xffffff);

TEST(Legibility, ATranslucentColourIsMeasuredAsItShowsOverItsSurface) {
  // Black at alpha 128 over white shows as mid grey: far less than black's 21:1.
  const Color32 half_black{0, 0, 0, 128};
  EXPECT_EQ(over(half_black, kWhite), hex(0x7f7f7f));
  EXPECT_NEAR(contrast_over(half_black, kWhite), registry::contrast_ratio(hex(0x7f7f7f), kWhite), 1e-4);
  EXPECT_NEAR(contrast_over(Color32{0, 0, 0, 0}, kWhite), 1.0f, 1e-4);
}

TEST(Legibility, ALabelKeepsItsColourWhereItReadsAndTakesAReadableOneWhereItDoesNot) {
  struct Case {
    Color32 preferred, fill, expected;
  } cases[] = {
      {kWhite, hex(0x147d74), kWhite},            // white on dark teal reads (5.2:1)
      {kWhite, hex(0xd6a800), hex(0x17191c)},     // white on yellow does not: the dark on-colour
      {kWhite, hex(0x00d2a9), hex(0x17191c)},     // nor on mint
      {hex(0xf1f2f2), hex(0xdbc9a6), hex(0x17191c)},  // near-white on pale beige
      {hex(0x202c32), hex(0xb9ddd7), hex(0x202c32)},  // a dark text on a pale selection stays
  };
  for (const Case& c : cases) {
    const Color32 got = text_on(c.preferred, c.fill);
    EXPECT_EQ(got, c.expected) << int(c.fill.r) << "," << int(c.fill.g) << "," << int(c.fill.b);
    EXPECT_GE(contrast_over(got, c.fill), kBodyText);
  }
  // A mid grey where neither on-colour reaches 4.5 gets black or white, which always do.
  const Color32 grey = hex(0x767676);
  EXPECT_GE(contrast_over(text_on(grey, grey), grey), kBodyText);
}

TEST(Legibility, AMarkMovesOnlyAsFarAsItMustAndToTheFarSideOfItsSurface) {
  const Color32 beige = hex(0xdbc9a6);
  // A pale waveform over a pale selection: darkened to 3:1, not to black.
  const Color32 pale = hex(0xe6e1d7);
  const Color32 moved = mark_on(pale, beige);
  EXPECT_GE(contrast_over(moved, beige), kLargeText);
  EXPECT_LT(contrast_over(moved, beige), kLargeText + 0.25f);
  EXPECT_LT(moved.r, beige.r);
  // White over the same beige starts on the light side and still ends on the dark side.
  const Color32 from_white = mark_on(kWhite, beige);
  EXPECT_GE(contrast_over(from_white, beige), kLargeText);
  EXPECT_LT(from_white.g, beige.g);
  // A mark that already stands out is left as it is, translucent or not.
  const Color32 teal{20, 125, 116, 255};
  EXPECT_EQ(mark_on(teal, kWhite), teal);
  const Color32 half_black{0, 0, 0, 200};
  EXPECT_EQ(mark_on(half_black, kWhite), half_black);
  // Over a dark surface a dark mark is lightened.
  const Color32 ink = hex(0x18232d);
  EXPECT_GT(mark_on(hex(0x222e38), ink).r, hex(0x222e38).r);
}

TEST(Legibility, ABoxGetsAnEdgeOnlyWhenItsFillVanishesIntoItsRow) {
  const Color32 row = hex(0xe5e9e9);
  EXPECT_FALSE(box_edge(hex(0xce5242), row));  // a red mark stands out on its own
  const auto edge = box_edge(hex(0xcbd2d5), row);  // the empty box, nearly the row's colour
  ASSERT_TRUE(edge);
  EXPECT_GE(contrast_over(*edge, row), kLargeText);
}

TEST(Legibility, APlaceholderIsAGreyBoxOnALightSurfaceAndTheGivenOneOnADarkSurface) {
  const Color32 dark_placeholder = hex(0x2a3338);
  EXPECT_EQ(placeholder_on(hex(0x18232d), dark_placeholder), dark_placeholder);
  const Color32 light_row = hex(0xe5e9e9);
  const Color32 p = placeholder_on(light_row, dark_placeholder);
  EXPECT_GE(contrast_over(p, light_row), kLargeText);
  EXPECT_LT(contrast_over(p, light_row), 4.0f);  // far from the near-black square (12:1)
}

TEST(Legibility, TheActiveTabLabelIsWhiteWhereWhiteReads) {
  EXPECT_EQ(active_tab_label(hex(0x7b23aa)), kWhite);
  EXPECT_NE(active_tab_label(hex(0xd6a800)), kWhite);
  EXPECT_GE(contrast_over(active_tab_label(hex(0xd6a800)), hex(0xd6a800)), kBodyText);
}

TEST(Legibility, ASelectedRowsTextAndWaveformReadOnTheSelectionAsItShowsOverTheList) {
  // A translucent blue selection over a near-white list; dark text and a pale waveform.
  const Color32 list = hex(0xf4f6f8);
  const Color32 selection = theme::premultiply({42, 77, 139, 79});
  const SelectedRowLook look = selected_row_look(selection, hex(0x17191c), hex(0xdfe4ea), hex(0xc41e3a), list);
  EXPECT_EQ(look.fill, over(selection, list));
  EXPECT_EQ(look.text, hex(0x17191c));
  EXPECT_GE(contrast_over(look.waveform, look.fill), kLargeText);
  EXPECT_GE(contrast_over(look.played, look.fill), kLargeText);
}

}  // namespace
}  // namespace quillmar::style::legible
