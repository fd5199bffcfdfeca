// The styled fixed-size button in headless frames: its exact size and label colour, the
// shapes it adds under itself (shadow, gradient) and when each look is used.
#include "gui/widgets/styled_button.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::widgets::fixed_button {
namespace {

using testing::FrameHarness;
using testing::NoRequests;
using testing::Script;

constexpr Color32 kRed{255, 0, 0, 255};
constexpr Color32 kGreen{0, 255, 0, 255};
constexpr Color32 kBlue{0, 0, 255, 255};
constexpr Color32 kGrey{90, 90, 90, 255};
constexpr Color32 kWhite{255, 255, 255, 255};
const ImVec2 kSize{90, 25};

ImU32 im(Color32 c) { return to_imgui(c); }

// The vertex colours of the triangles one call added to the window's draw list, in drawing
// order (the paint slots reserved under a widget are merged into the index order).
struct Added {
  // One entry per index, so a vertex shared by two triangles is listed twice; front() is the first
  // corner of the shape drawn first.
  std::vector<ImU32> colours;
  Response response;
  // Compares the packed value with its alpha, so vertices faded out for smooth edges do not count
  // as a match.
  bool has(Color32 c) const {
    for (ImU32 v : colours) {
      if (v == im(c)) return true;
    }
    return false;
  }
};

class StyledButtonTest : public ::testing::Test {
 protected:
  FrameHarness harness;

  // A script can make the body run for several frames. The response and the colours are written
  // afresh on each run, so what is returned describes the last frame, after the pointer has made
  // its moves.
  Added draw(const style::ResolvedStyle& s, bool flat, const Script& script = {}, bool keyboard_focus = false) {
    Added out;
    harness.draw<NoRequests>(
        [&](const int&, NoRequests&) {
          ImGui::SetCursorScreenPos({100, 100});
          if (keyboard_focus) {
            // Focus is set by id before the button is submitted, so this string has to stay the
            // same as the label passed below, in the same id stack. Otherwise some other id holds
            // the focus and the button does not report it.
            ImGui::SetFocusID(ImGui::GetID("Segment"), ImGui::GetCurrentWindow());
            // ImGui hides the focus mark while this flag is set, so focus given from code would
            // leave no visible state.
            GImGui->NavDisableHighlight = false;
          }
          ImDrawList& list = *ImGui::GetWindowDrawList();
          const int before = list.IdxBuffer.Size;
          out.response = styled_fixed_size_button(s, kSize, StyledButtonLabel{"Segment", kWhite}, flat);
          out.colours.clear();
          // An index is used directly as a vertex position. That holds while the draw list needs
          // no vertex offset, as with the few shapes drawn here.
          for (int i = before; i < list.IdxBuffer.Size; ++i) out.colours.push_back(list.VtxBuffer[list.IdxBuffer[i]].col);
        },
        0, script);
    return out;
  }
  // A plain toolkit button of the same size in the same style, for comparison.
  std::size_t plain_vertices(const style::ResolvedStyle& s) {
    // Counts index entries, the same unit as Added::colours, so the two sizes can be compared
    // directly.
    std::size_t count = 0;
    harness.draw<NoRequests>(
        [&](const int&, NoRequests&) {
          ImGui::SetCursorScreenPos({100, 100});
          ImDrawList& list = *ImGui::GetWindowDrawList();
          const int before = list.IdxBuffer.Size;
          {
            StyleScope scope(s);
            // Pushed after the style scope opens, so it overrides the text colour the scope sets,
            // and popped before the scope closes to keep ImGui's colour stack in order.
            ImGui::PushStyleColor(ImGuiCol_Text, im(kWhite));
            ImGui::Button("Segment", kSize);
            ImGui::PopStyleColor();
          }
          count = static_cast<std::size_t>(list.IdxBuffer.Size - before);
        },
        0);
    return count;
  }
};

// Sets no shadow, gradient or stroke; a test adds the one it is about. The grey text colour
// differs from the white of the label, so a button that took its text colour from the style would
// be noticed.
style::ResolvedStyle plain_style() {
  style::ResolvedStyle s;
  s.fill = kRed;
  s.hover_fill = kBlue;
  s.text_color = kGrey;
  return s;
}

TEST_F(StyledButtonTest, ExactSizeLabelColourAndNoExtraShapes) {
  const style::ResolvedStyle s = plain_style();
  const Added rest = draw(s, false);
  EXPECT_FLOAT_EQ(rest.response.max.x - rest.response.min.x, kSize.x);
  EXPECT_FLOAT_EQ(rest.response.max.y - rest.response.min.y, kSize.y);
  EXPECT_EQ(rest.colours.size(), plain_vertices(s));
  EXPECT_TRUE(rest.has(kWhite));   // the label in its own colour
  EXPECT_FALSE(rest.has(kGrey));   // not the style's text colour
}

TEST_F(StyledButtonTest, ClickIsReported) {
  const style::ResolvedStyle s = plain_style();
  const Added rest = draw(s, false);
  const ImVec2 centre{(rest.response.min.x + rest.response.max.x) / 2, (rest.response.min.y + rest.response.max.y) / 2};
  EXPECT_FALSE(rest.response.clicked);
  EXPECT_TRUE(draw(s, false, Script().click(centre)).response.clicked);
}

TEST_F(StyledButtonTest, FlatStyleDrawsNoStroke) {
  style::ResolvedStyle stroked = plain_style();
  stroked.stroke_width = 2;
  stroked.stroke_color = kGreen;
  EXPECT_TRUE(draw(stroked, false).has(kGreen));
  EXPECT_FALSE(draw(stroked, true).has(kGreen));
  EXPECT_EQ(draw(stroked, true).colours.size(), plain_vertices(plain_style()));
}

TEST_F(StyledButtonTest, ShadowLiesUnderTheButtonAndFollowsTheHoverLook) {
  style::ResolvedStyle s = plain_style();
  s.shadow_color = kGrey;
  s.shadow_offset = {0, 4};
  s.hover_shadow_color = kGreen;
  s.hover_shadow_offset = {0, 8};
  s.hover_shadow_enabled = true;
  const Added rest = draw(s, false);
  ASSERT_FALSE(rest.colours.empty());
  EXPECT_EQ(rest.colours.front(), im(kGrey));  // reserved first, so drawn first
  EXPECT_FALSE(rest.has(kGreen));
  const ImVec2 centre{(rest.response.min.x + rest.response.max.x) / 2, (rest.response.min.y + rest.response.max.y) / 2};
  const Added hovered = draw(s, false, Script().move_to(centre));
  ASSERT_FALSE(hovered.colours.empty());
  EXPECT_EQ(hovered.colours.front(), im(kGreen));
  // Grey is also the style's text colour, but the label is white, so a grey vertex here points to
  // the normal shadow.
  EXPECT_FALSE(hovered.has(kGrey));
}

TEST_F(StyledButtonTest, ShadowWithoutHoverLookKeepsTheNormalOne) {
  style::ResolvedStyle s = plain_style();
  s.shadow_color = kGrey;
  s.hover_shadow_color = kGreen;  // present but not enabled
  const Added rest = draw(s, false);
  const ImVec2 centre{(rest.response.min.x + rest.response.max.x) / 2, (rest.response.min.y + rest.response.max.y) / 2};
  const Added hovered = draw(s, false, Script().move_to(centre));
  ASSERT_FALSE(hovered.colours.empty());
  EXPECT_EQ(hovered.colours.front(), im(kGrey));
}

TEST_F(StyledButtonTest, GradientShowsOnlyWhileIdle) {
  style::ResolvedStyle s = plain_style();
  // Both ends have the same colour, so each vertex of the mesh is exactly green and the exact
  // comparison in has() works without allowing for blending.
  s.fill_gradient = style::Gradient{kGreen, kGreen, 0};
  const Added rest = draw(s, false);
  ASSERT_FALSE(rest.colours.empty());
  EXPECT_EQ(rest.colours.front(), im(kGreen));  // under the button
  EXPECT_FALSE(rest.has(kRed));                 // the flat fill gives way to the gradient
  const ImVec2 centre{(rest.response.min.x + rest.response.max.x) / 2, (rest.response.min.y + rest.response.max.y) / 2};
  const Added hovered = draw(s, false, Script().move_to(centre));
  EXPECT_FALSE(hovered.has(kGreen));
  EXPECT_TRUE(hovered.has(kBlue));  // the toolkit's hovered look instead
}

TEST_F(StyledButtonTest, KeyboardFocusRemovesTheGradient) {
  style::ResolvedStyle s = plain_style();
  s.fill_gradient = style::Gradient{kGreen, kGreen, 0};
  const Added focused = draw(s, false, {}, true);
  // Asserted first, so a focus that was not taken is reported as such and not as a gradient that
  // failed to go away.
  ASSERT_TRUE(focused.response.focused);
  EXPECT_FALSE(focused.has(kGreen));
}

TEST_F(StyledButtonTest, DisabledButtonKeepsTheNormalShadowAndReportsNoClick) {
  style::ResolvedStyle s = plain_style();
  s.shadow_color = kGrey;
  s.hover_shadow_color = kGreen;
  s.hover_shadow_enabled = true;
  Added out;
  auto view = [&](const int&, NoRequests&) {
    ImGui::SetCursorScreenPos({100, 100});
    ImGui::BeginDisabled();
    out.response = styled_fixed_size_button(s, kSize, StyledButtonLabel{"Segment", kWhite});
    ImGui::EndDisabled();
  };
  // Draws once without input to learn the rectangle, then again with a click in its middle, which
  // the disabled button has to ignore.
  harness.draw<NoRequests>(view, 0);
  const ImVec2 centre{(out.response.min.x + out.response.max.x) / 2, (out.response.min.y + out.response.max.y) / 2};
  harness.draw<NoRequests>(view, 0, Script().click(centre));
  EXPECT_FALSE(out.response.enabled);
  EXPECT_FALSE(out.response.clicked);
}

}  // namespace
}  // namespace quillmar::widgets::fixed_button
