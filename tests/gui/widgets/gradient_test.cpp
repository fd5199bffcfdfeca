// Gradient colours and their vertices: the position along the gradient at each angle, the
// colour at a position, and the shading of ImGui's own tessellation.
#include "gui/widgets/gradient.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <memory>
#include <vector>

#include "gui/widgets/toolkit_colour.h"

namespace quillmar::gradient {
namespace {

// Gradients are checked in three steps: GradientAxis turns a point into a position t from 0 to 1,
// color_at turns t into a colour taken from the stops, and the drawing functions recolour the
// vertices ImGui has put into a draw list. The first two need no ImGui state; the drawing tests
// share a fixture that sets up a font atlas and a draw list by hand. Vertex colours are read back
// through straight_of, so that they compare with straight colours such as these two. Red and blue
// differ in two channels, which shows the direction of a gradient as well as its presence.
constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kBlue{0, 0, 255, 255};

TEST(GradientAxis, PositionAlongTheDirectionAtEachAngle) {
  struct Case {
    const char* what;
    ImVec2 min, max;
    float angle;
    ImVec2 point;
    float t;
  };
  // Angles are in degrees and y grows downward, so 90 runs from top to bottom. At 45 on the 40 by
  // 40 square the top-right and bottom-left corners lie equally far along the diagonal, so both
  // give 0.5. The zero-size rectangle has no length to divide by: its own point must give 0 and a
  // point past it 1, and a NaN would fail EXPECT_NEAR.
  const Case cases[] = {
      {"0: left edge", {0, 0}, {100, 20}, 0, {0, 10}, 0},
      {"0: right edge", {0, 0}, {100, 20}, 0, {100, 10}, 1},
      {"0: a quarter of the width", {0, 0}, {100, 20}, 0, {25, 0}, 0.25f},
      {"90: top edge", {0, 0}, {100, 20}, 90, {50, 0}, 0},
      {"90: bottom edge", {0, 0}, {100, 20}, 90, {50, 20}, 1},
      {"180: right edge is the start", {0, 0}, {100, 20}, 180, {100, 5}, 0},
      {"180: left edge is the end", {0, 0}, {100, 20}, 180, {0, 5}, 1},
      {"45: top-left corner", {0, 0}, {40, 40}, 45, {0, 0}, 0},
      {"45: bottom-right corner", {0, 0}, {40, 40}, 45, {40, 40}, 1},
      {"45: top-right corner", {0, 0}, {40, 40}, 45, {40, 0}, 0.5f},
      {"45: bottom-left corner", {0, 0}, {40, 40}, 45, {0, 40}, 0.5f},
      {"zero-size rectangle: on it", {10, 10}, {10, 10}, 0, {10, 10}, 0},
      {"zero-size rectangle: fringe beyond it", {10, 10}, {10, 10}, 0, {10.5f, 10}, 1},
      {"outside the rectangle is clamped", {0, 0}, {100, 20}, 0, {-30, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(GradientAxis(c.min, c.max, c.angle).t_at(c.point), c.t, 1e-4f) << c.what;
  }
}

TEST(GradientColour, StopsInterpolatedAndRoundedHalfAwayFromZero) {
  const std::array<GradientStop, 2> red_blue{{{0, kRed}, {1, kBlue}}};
  const std::array<GradientStop, 1> single{{{0.5f, {10, 20, 30, 255}}}};
  // Only alpha changes here. At 0.5 it is 127.5, rounded to 128; at 0.999 it is about 0.26,
  // rounded to 0, and the expected result is then TRANSPARENT with no colour left in it.
  const std::array<GradientStop, 2> fading{{{0, {200, 100, 0, 255}}, {1, {200, 100, 0, 0}}}};
  const std::array<GradientStop, 2> inner{{{0.25f, kRed}, {0.75f, kBlue}}};
  struct Case {
    const char* what;
    // A span owns nothing: the stop arrays above have to outlive the cases.
    std::span<const GradientStop> stops;
    float t;
    Color32 expected;
  };
  const Case cases[] = {
      {"127.5 rounds up", red_blue, 0.5f, {128, 0, 128, 255}},
      {"start", red_blue, 0, kRed},
      {"end", red_blue, 1, kBlue},
      {"a single stop before it", single, 0, {10, 20, 30, 255}},
      {"a single stop after it", single, 1, {10, 20, 30, 255}},
      {"before the first stop", inner, 0.1f, kRed},
      {"beyond the last stop", inner, 0.9f, kBlue},
      {"between inner stops", inner, 0.5f, {128, 0, 128, 255}},
      {"translucent: premultiplied once", fading, 0.5f, theme::premultiply({200, 100, 0, 128})},
      {"alpha rounding to 0 is transparent", fading, 0.999f, theme::TRANSPARENT},
  };
  for (const Case& c : cases) EXPECT_EQ(color_at(c.stops, c.t), c.expected) << c.what;
}

TEST(GradientColour, CoverageScalesTheColour) {
  EXPECT_EQ(covered({128, 0, 128, 255}, 0), theme::TRANSPARENT);
  EXPECT_EQ(covered({128, 0, 128, 255}, 255), (Color32{128, 0, 128, 255}));
  // Coverage acts on the alpha, 255 * 128 / 255 = 128, and the colour channels follow it as they
  // do in premultiply.
  EXPECT_EQ(covered({200, 100, 0, 255}, 128), theme::premultiply({200, 100, 0, 128}));
}

// A draw list of its own, outside any frame.
class DrawListTest : public ::testing::Test {
 protected:
  // The order matters: the atlas is built before its white pixel is read, and the shared data is
  // filled before the list uses it. _ResetForNewFrame clears the list's buffers, stacks and flags,
  // so the flags, clip rectangle and texture are set after it.
  void SetUp() override {
    atlas.AddFontDefault();
    atlas.Build();
    shared.Font = atlas.Fonts[0];
    shared.FontSize = 13;
    shared.TexUvWhitePixel = atlas.TexUvWhitePixel;
    shared.SetCircleTessellationMaxError(0.3f);
    shared.ClipRectFullscreen = ImVec4(-8192, -8192, 8192, 8192);
    draw = std::make_unique<ImDrawList>(&shared);
    draw->_ResetForNewFrame();
    draw->Flags = ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines;
    draw->PushClipRectFullScreen();
    draw->PushTextureID(atlas.TexID);
  }
  ImFontAtlas atlas;
  ImDrawListSharedData shared;
  // Declared last so that it is destroyed first: the list keeps a pointer to the shared data.
  std::unique_ptr<ImDrawList> draw;
};

TEST_F(DrawListTest, RectangleVerticesTakeTheColourOfTheirPosition) {
  gradient_rect_with_corners(*draw, {0, 0}, {100, 20}, 0, kRed, kBlue, 0);
  ASSERT_FALSE(draw->VtxBuffer.empty());
  bool saw_left = false, saw_right = false;
  for (const ImDrawVert& v : draw->VtxBuffer) {
    const Color32 c = widgets::straight_of(v.col);
    // Anti-aliasing may put vertices just outside the shape; they must be fully transparent, so
    // they are left out of the colour checks.
    const bool fringe = v.pos.x < 0 || v.pos.x > 100 || v.pos.y < 0 || v.pos.y > 20;
    if (fringe) {
      EXPECT_EQ(c.a, 0) << "fringe vertex at " << v.pos.x << "," << v.pos.y;
      continue;
    }
    EXPECT_EQ(c.a, 255);
    if (v.pos.x <= 0.5f) {
      EXPECT_EQ(c, kRed);
      saw_left = true;
    }
    if (v.pos.x >= 99.5f) {
      EXPECT_EQ(c, kBlue);
      saw_right = true;
    }
  }
  // Without these flags the loop would also pass if no vertex lay near one of the edges.
  EXPECT_TRUE(saw_left && saw_right);
}

TEST_F(DrawListTest, TranslucentGradientKeepsItsAlpha) {
  // Both ends have the same colour, so only the handling of alpha can change it. Premultiplied,
  // the red is 128 at alpha 128 and reads back as 255; multiplied a second time it would be 64 and
  // read back as about 128.
  const Color32 half_red = theme::premultiply({255, 0, 0, 128});
  gradient_rect_with_corners(*draw, {0, 0}, {40, 40}, 6, half_red, half_red, 90);
  for (const ImDrawVert& v : draw->VtxBuffer) {
    const Color32 c = widgets::straight_of(v.col);
    if (c.a != 0) {
      EXPECT_EQ(c, (Color32{255, 0, 0, 128}));
    }
  }
}

TEST_F(DrawListTest, GradientTextShadesEveryGlyphQuad) {
  gradient_text_at(*draw, atlas.Fonts[0], 13, "Quillmar", kRed, {10, 10}, 0, kBlue);
  // Eight letters with a quad of four vertices each.
  ASSERT_GE(draw->VtxBuffer.Size, 4 * 8);
  float leftmost = 1e9f, rightmost = -1e9f;
  Color32 left{}, right{};
  for (const ImDrawVert& v : draw->VtxBuffer) {
    if (v.pos.x < leftmost) {
      leftmost = v.pos.x;
      left = widgets::straight_of(v.col);
    }
    if (v.pos.x > rightmost) {
      rightmost = v.pos.x;
      right = widgets::straight_of(v.col);
    }
  }
  // The first glyph starts a little inside the text's box, the last ends a little before it.
  EXPECT_GT(left.r, 240);
  EXPECT_LT(left.b, 15);
  EXPECT_GT(right.b, 200);
  EXPECT_LT(right.r, 60);
}

TEST_F(DrawListTest, LogoWithoutGradientOrSolidUsesTheStopsTopToBottom) {
  const std::array<GradientStop, 2> stops{{{0, kRed}, {1, kBlue}}};
  // A style angle of 0 would run left to right; the logo's stops always run downward.
  paint_toolbar_logo_text(*draw, atlas.Fonts[0], 13, "Q", std::nullopt, {0, 0}, false, kRed, stops);
  float top = 1e9f, bottom = -1e9f;
  Color32 top_colour{}, bottom_colour{};
  for (const ImDrawVert& v : draw->VtxBuffer) {
    if (v.pos.y < top) {
      top = v.pos.y;
      top_colour = widgets::straight_of(v.col);
    }
    if (v.pos.y > bottom) {
      bottom = v.pos.y;
      bottom_colour = widgets::straight_of(v.col);
    }
  }
  // Only an order is asked for, because the glyph need not reach the ends of its box. One solid
  // colour, such as the kRed passed in, would give equal channels and fail.
  EXPECT_GT(top_colour.r, bottom_colour.r);
  EXPECT_LT(top_colour.b, bottom_colour.b);
}

TEST_F(DrawListTest, NoStopsLeaveTheTessellatedColours) {
  // With an empty span of stops the vertices stay white, and the kRed argument leaves no trace in
  // them.
  paint_toolbar_logo_text(*draw, atlas.Fonts[0], 13, "Q", std::nullopt, {0, 0}, false, kRed, {});
  for (const ImDrawVert& v : draw->VtxBuffer) EXPECT_EQ(v.col, IM_COL32_WHITE);
}

}  // namespace
}  // namespace quillmar::gradient
