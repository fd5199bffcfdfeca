// Styled surfaces: the numbers a style turns into (radii, shadows, widget visuals, state
// looks, dimmed fills) and, in headless frames, the shapes a surface draws and where.
#include "gui/widgets/styled_surface.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::widgets {
namespace {

using testing::FrameHarness;

constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kGreen{0, 255, 0, 255};
constexpr Color32 kBlue{0, 0, 255, 255};
constexpr Color32 kGrey{90, 90, 90, 255};

TEST(Radius, RoundedForFlatShapesTruncatedForMeshesAndVisuals) {
  struct Case {
    float radius;
    int rounded, truncated;
  };
  // A half rounds up for flat shapes (3.5 gives 4) and is cut off for meshes (3). Both results are
  // held to 0..255, so 300 gives 255 and -2 gives 0. Converting NaN to an integer is undefined in
  // C++, so it has to be caught before the cast; 0 is expected.
  const Case cases[] = {{3.7f, 4, 3}, {3.5f, 4, 3}, {3.4f, 3, 3}, {300, 255, 255}, {-2, 0, 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(rounded_radius(c.radius), c.rounded) << c.radius;
    EXPECT_EQ(truncated_radius(c.radius), c.truncated) << c.radius;
  }
}

TEST(Shadow, OffsetAndBlurAreRoundedAndClamped) {
  struct Case {
    float blur;
    style::Vec2 offset;
    DropShadow expected;
  };
  // The offset is held to the range of a signed byte and the blur to that of an unsigned one:
  // 200.4 becomes 127, -300 becomes -128, 999 becomes 255. Halves go away from zero, so -1.5 gives
  // -2 and 12.5 gives 13.
  const Case cases[] = {
      {12.5f, {200.4f, -300}, {kGrey, 127, -128, 13, 0}},
      {0.4f, {-1.5f, 1.5f}, {kGrey, -2, 2, 0, 0}},
      {999, {0, 0}, {kGrey, 0, 0, 255, 0}},
      {-3, {0, 0}, {kGrey, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(style_shadow(kGrey, c.blur, c.offset), c.expected);
}

TEST(Shadow, ShapeIsMovedGrownAndRounded) {
  // Each edge is moved by the offset and pushed out by the last number, 4: min.x is 0 + 2 - 4 = -2
  // and max.y is 10 + 3 + 4 = 17. The blur of 5 does not enter the bounds. The radius grows too,
  // 2.5 + 4 = 6.5, which comes out as 7.
  const auto shape = shadow_shape({0, 0}, {10, 10}, DropShadow{kGrey, 2, 3, 5, 4}, 2.5f);
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->min.x, -2);
  EXPECT_EQ(shape->min.y, -1);
  EXPECT_EQ(shape->max.x, 16);
  EXPECT_EQ(shape->max.y, 17);
  EXPECT_EQ(shape->radius, 7);
  // A transparent colour gives no shape at all, whatever the other numbers, so a caller has to
  // test the optional before using it.
  EXPECT_EQ(shadow_shape({0, 0}, {10, 10}, DropShadow{{0, 0, 0, 0}, 9, 9, 40, 4}, 2).has_value(), false);
  EXPECT_EQ(shadow_shape({0, 0}, {1, 1}, DropShadow{kGrey, 0, 0, 0, 10}, 250)->radius, 255);
}

TEST(Visuals, ExpansionStrokeFontAndRadius) {
  struct Case {
    const char* what;
    float scale, hover_scale, stroke, radius, font_size;
    float e0, e1, stroke_out;
    int radius_out;
    float font_out;
  };
  // Expansion does not grow in step with the factor: 1.1 gives 1.6 points, but 1.5 gives 4 and 0.5
  // gives -3. The hovered value takes in the base scale too, as "grown" has a hover scale of 1 and
  // still expects 4. A negative stroke becomes 0, and a font size of 0 is raised to 1.
  const Case cases[] = {
      {"neutral", 1, 1, 1, 4, 14, 0, 0, 1, 4, 14},
      {"grown", 1.5f, 1, 1, 4, 14, 4, 4, 1, 4, 14},
      {"shrunk", 0.5f, 1, 1, 4, 14, -3, -3, 1, 4, 14},
      {"hover grows", 1, 1.1f, 1, 4, 14, 0, 1.6f, 1, 4, 14},
      {"negative stroke", 1, 1, -2, 3.7f, 0, 0, 0, 0, 3, 1},
      {"huge radius", 1, 1, 0, 300, 12, 0, 0, 0, 255, 12},
  };
  for (const Case& c : cases) {
    style::ResolvedStyle s;
    s.scale = c.scale;
    s.hover_scale = c.hover_scale;
    s.stroke_width = c.stroke;
    s.hover_stroke_width = c.stroke;
    s.corner_radius = c.radius;
    s.font_size = c.font_size;
    const StyleVisuals v = visuals_of(s);
    EXPECT_FLOAT_EQ(*v.inactive.expansion, c.e0) << c.what;
    EXPECT_FLOAT_EQ(*v.open.expansion, c.e0) << c.what;
    EXPECT_NEAR(*v.hovered.expansion, c.e1, 1e-5f) << c.what;
    EXPECT_NEAR(*v.active.expansion, c.e1, 1e-5f) << c.what;
    EXPECT_FALSE(v.noninteractive.expansion.has_value()) << c.what;
    for (const WidgetVisuals* w : {&v.noninteractive, &v.inactive, &v.hovered, &v.active, &v.open}) {
      EXPECT_EQ(w->bg_stroke_width, c.stroke_out) << c.what;
      EXPECT_EQ(w->fg_stroke_width, c.stroke_out) << c.what;
      EXPECT_EQ(w->radius, c.radius_out) << c.what;
    }
    EXPECT_EQ(v.font_size, c.font_out) << c.what;
  }
}

TEST(Visuals, PressedLooksHoveredAndTextTakesEachStatesColour) {
  style::ResolvedStyle s;
  s.text_color = kRed;
  s.hover_text = kGreen;
  s.pressed_fill = kBlue;
  const StyleVisuals v = visuals_of(s);
  EXPECT_EQ(v.inactive.fg_stroke, kRed);
  EXPECT_EQ(v.hovered.fg_stroke, kGreen);
  // The pressed state is expected to take the hovered fill even though pressed_fill is set above,
  // so that field has no effect here.
  EXPECT_EQ(v.active.fill, s.hover_fill);
  EXPECT_EQ(v.noninteractive.fg_stroke, s.disabled_text);
  EXPECT_EQ(v.open.fill, s.focus_fill);
}

TEST(MultiplyFill, DimsFillAndGradientEnds) {
  style::ResolvedStyle s;
  s.fill = {200, 100, 50, 255};
  s.fill_gradient = style::Gradient{{200, 100, 50, 255}, {0, 0, 0, 255}, 30};
  // The factor applies to alpha as well as to the colour channels, and 255 × 0.5 = 127.5 rounds up
  // to 128. The gradient's angle and the text colour stay as they were.
  const style::ResolvedStyle half = multiply_style_fill(s, 0.5f);
  EXPECT_EQ(half.fill, (Color32{100, 50, 25, 128}));
  EXPECT_EQ(half.fill_gradient->from, (Color32{100, 50, 25, 128}));
  EXPECT_EQ(half.fill_gradient->angle, 30);
  EXPECT_EQ(multiply_style_fill(s, 0).fill, theme::TRANSPARENT);
  EXPECT_EQ(half.text_color, s.text_color);
}

TEST(SurfaceLook, StatePrecedence) {
  style::ResolvedStyle s;
  s.selected_scale = 1.2f;
  s.hover_scale = 1.1f;
  s.hover_shadow_enabled = true;
  s.hover_shadow_color = kGreen;
  s.shadow_color = kGrey;
  s.selected_shadow_color = kBlue;
  struct Case {
    const char* what;
    bool enabled, hovered, focused, selected, selected_shadow;
    SurfaceState state;
    float factor;
    Color32 shadow;
  };
  // The state decides the size factor, but the shadow has a rule of its own: a selected surface
  // without its own shadow still takes the hover shadow while hovered (green), and a disabled one
  // falls back to the normal shadow (grey) even when selected and hovered.
  const Case cases[] = {
      {"disabled beats selected and hovered", false, true, true, true, true, SurfaceState::Disabled, 1, kGrey},
      {"selected beats hovered", true, true, false, true, false, SurfaceState::Selected, 1.2f, kGreen},
      {"selected with its own shadow", true, true, false, true, true, SurfaceState::Selected, 1.2f, kBlue},
      {"hovered", true, true, true, false, false, SurfaceState::Hovered, 1.1f, kGreen},
      {"focused", true, false, true, false, false, SurfaceState::Focused, 1, kGrey},
      {"rest", true, false, false, false, false, SurfaceState::Rest, 1, kGrey},
  };
  for (const Case& c : cases) {
    s.selected_shadow_enabled = c.selected_shadow;
    const SurfaceLook look = surface_look(s, Response{{}, {}, c.enabled, c.hovered, c.focused, false}, c.selected);
    EXPECT_EQ(look.state, c.state) << c.what;
    EXPECT_FLOAT_EQ(look.size_factor, c.factor) << c.what;
    EXPECT_EQ(look.shadow.color, c.shadow) << c.what;
  }
}

TEST(ProgressPercent, RoundedSaturatedAndNaN) {
  // 0.125 × 100 = 12.5 rounds to 13 and -0.5 rounds to -1, away from zero. NaN shows as 0, and a
  // value beyond the int range stops at its largest number, 2147483647.
  EXPECT_EQ(progress_percent(0.125f), "13%");
  EXPECT_EQ(progress_percent(0.004f), "0%");
  EXPECT_EQ(progress_percent(-0.005f), "-1%");
  EXPECT_EQ(progress_percent(std::numeric_limits<float>::quiet_NaN()), "0%");
  EXPECT_EQ(progress_percent(1e12f), "2147483647%");
}

// --- headless frames ---

using quillmar::testing::NoRequests;

ImU32 im(Color32 c) { return to_imgui(c); }

class SurfaceFrameTest : public ::testing::Test {
 protected:
  FrameHarness harness;
  template <typename View>
  testing::Frame<NoRequests> draw(View view) {
    return harness.draw<NoRequests>([&](const int&, NoRequests&) { view(); }, 0);
  }
};

TEST_F(SurfaceFrameTest, StyleFrameDrawsShadowFillAndStroke) {
  style::ResolvedStyle s;
  s.fill = kRed;
  s.shadow_color = kGrey;
  s.shadow_offset = {4, 6};
  s.stroke_width = 2;
  s.stroke_color = kBlue;
  const auto frame = draw([&] { paint_style_frame(*ImGui::GetWindowDrawList(), {100, 100}, {200, 150}, s); });
  ASSERT_EQ(frame.rects.size(), 2u);  // outlines are not listed
  EXPECT_EQ(frame.rects[0].colour, im(kGrey));
  // 100 + 4 and 100 + 6: the shadow is the frame's rectangle moved by the offset. So it reaches
  // (204, 156), and the point (202, 153) probed below lies outside the fill but inside the shadow.
  EXPECT_EQ(frame.rects[0].rect.min.x, 104);
  EXPECT_EQ(frame.rects[0].rect.min.y, 106);
  EXPECT_EQ(frame.rects[1].colour, im(kRed));
  EXPECT_EQ(frame.fill_at({150, 125}), im(kRed));
  EXPECT_EQ(frame.fill_at({202, 153}), im(kGrey));
}

TEST_F(SurfaceFrameTest, TransparentPartsDrawNothing) {
  style::ResolvedStyle s;  // transparent fill and shadow, no stroke
  const auto frame = draw([&] { paint_style_frame(*ImGui::GetWindowDrawList(), {0, 0}, {50, 50}, s); });
  EXPECT_TRUE(frame.rects.empty());
}

TEST_F(SurfaceFrameTest, GradientWinsOverTheFlatFill) {
  style::ResolvedStyle s;
  s.fill = kRed;
  s.fill_gradient = style::Gradient{kGreen, kGreen, 0};
  const auto frame = draw([&] { paint_style_fill(*ImGui::GetWindowDrawList(), {0, 0}, {50, 50}, s); });
  // The gradient mesh is a shaded shape, not a flat rectangle; the flat fill is not drawn.
  for (const auto& r : frame.rects) EXPECT_NE(r.colour, im(kRed));
}

TEST_F(SurfaceFrameTest, ResponseSurfaceScalesAboutItsCentreAndReturnsTheTextColour) {
  style::ResolvedStyle s;
  s.hover_fill = kGreen;
  s.hover_text = kBlue;
  s.hover_scale = 1.5f;
  Color32 text{};
  const auto frame = draw([&] {
    text = paint_response_surface(*ImGui::GetWindowDrawList(), {100, 100}, {140, 120}, s,
                                  Response{{100, 100}, {140, 120}, true, true, false, false}, false);
  });
  EXPECT_EQ(text, kBlue);
  ASSERT_EQ(frame.rects.size(), 1u);
  EXPECT_EQ(frame.rects[0].colour, im(kGreen));
  // The 40 by 20 rectangle grows by 1.5 to 60 by 30 about its centre (120, 110), so it spans 90 to
  // 150 across and 95 to 125 down.
  EXPECT_EQ(frame.rects[0].rect.min.x, 90);
  EXPECT_EQ(frame.rects[0].rect.max.y, 125);
}

TEST_F(SurfaceFrameTest, StyledFrameLaysShadowAndFillUnderItsContent) {
  style::ResolvedStyle s;
  s.fill = kRed;
  s.shadow_color = kGrey;
  s.shadow_offset = {3, 3};
  Response r;
  const auto frame = draw([&] {
    r = styled_frame(s, InnerMargin{10, 10, 10, 10}, [] {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 30, at.y + 20), IM_COL32(0, 0, 255, 255));
      // Painting on the draw list takes no room in the layout; the dummy item is what gives the
      // content its 30 by 20 size. With margins of 10 on each side the frame comes to 50 by 40.
      ImGui::Dummy(ImVec2(30, 20));
    });
  });
  ASSERT_EQ(frame.rects.size(), 3u);
  EXPECT_EQ(frame.rects[0].colour, im(kGrey));  // reserved first, so drawn first
  EXPECT_EQ(frame.rects[1].colour, im(kRed));
  EXPECT_EQ(frame.rects[2].colour, im(kBlue));  // the content, on top
  EXPECT_FLOAT_EQ(r.max.x - r.min.x, 50);
  EXPECT_FLOAT_EQ(r.max.y - r.min.y, 40);
  EXPECT_EQ(frame.rects[1].rect.min.x, r.min.x);
  EXPECT_EQ(frame.rects[1].rect.max.y, r.max.y);
}

TEST_F(SurfaceFrameTest, StyledScopeShowsTheHoverShadowOnlyWhileHovered) {
  style::ResolvedStyle s;
  s.fill = kRed;
  // Same colour as the fill at rest, so hovering changes the shadow and not the colour of the
  // button's own rectangle.
  s.hover_fill = kRed;
  s.shadow_color = kGrey;
  s.shadow_offset = {0, 4};
  s.hover_shadow_color = kGreen;
  s.hover_shadow_offset = {0, 8};
  s.hover_shadow_enabled = true;
  auto view = [&] {
    styled_scope(s, [] {
      ImGui::Button("Styled", ImVec2(80, 24));
      // Reads the item submitted last, so it has to follow the button directly; a further item
      // between them would be reported in its place.
      return last_item_response();
    });
  };
  const auto rest = draw(view);
  ASSERT_GE(rest.rects.size(), 2u);
  EXPECT_EQ(rest.rects[0].colour, im(kGrey));
  EXPECT_EQ(rest.rects[1].colour, im(kRed));  // the button's own fill, over the shadow
  const auto* button = rest.item("Styled");
  ASSERT_NE(button, nullptr);

  const auto hovered =
      harness.draw<NoRequests>([&](const int&, NoRequests&) { view(); }, 0, testing::Script().move_to(button->rect.centre()));
  ASSERT_GE(hovered.rects.size(), 2u);
  EXPECT_EQ(hovered.rects[0].colour, im(kGreen));
  EXPECT_EQ(hovered.rects[0].rect.min.y, button->rect.min.y + 8);
}

}  // namespace
}  // namespace quillmar::widgets
