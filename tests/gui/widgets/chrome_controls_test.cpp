// The theme editor's own controls: the fixed button styles per kind and the dropdown look,
// on their values and in headless frames.
#include "gui/widgets/chrome_controls.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>

#include "tests/gui/widgets/control_test_support.h"

namespace quillmar::theme_editor::chrome_controls_test {
namespace {

using testing::FrameHarness;
using testing::Script;
using testing::widget_kit::draw;
using testing::widget_kit::imgui;

// The expected colours are written out here and not taken from the header, so a changed constant
// shows up as a failure.
constexpr Color32 kText{0xF1, 0xF3, 0xF6, 0xFF};
constexpr Color32 kIdle{0x26, 0x2B, 0x33, 0xFF};
constexpr Color32 kHover{0x2E, 0x34, 0x3D, 0xFF};

ImVec2 centre(const Response& r) { return {(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}; }

TEST(ChromeButtonStyle, KindsGiveTheirColours) {
  // One row per kind. The on and primary kinds expect identical colours, and the disabled kind
  // differs in fill, text and stroke.
  struct Case {
    std::uint8_t kind;
    Color32 fill, text, stroke;
  };
  const Case cases[] = {
      {kChromeNormal, kIdle, kText, {0x4C, 0x54, 0x5F, 0xFF}},
      {kChromeOn, {0x21, 0x32, 0x4C, 0x4D}, kText, {0x6E, 0xA8, 0xFE, 0xFF}},
      {kChromePrimary, {0x21, 0x32, 0x4C, 0x4D}, kText, {0x6E, 0xA8, 0xFE, 0xFF}},
      {kChromeDisabled, {0x17, 0x1A, 0x1F, 0x99}, {0x55, 0x59, 0x5F, 0x80}, {0x26, 0x2A, 0x30, 0x80}},
  };
  for (const Case& c : cases) {
    const ResolvedStyle s = chrome_button_style(c.kind);
    EXPECT_EQ(s.fill, c.fill) << int{c.kind};
    EXPECT_EQ(s.text_color, c.text) << int{c.kind};
    EXPECT_EQ(s.stroke_color, c.stroke) << int{c.kind};
    // Hovering keeps the text and stroke of the resting button, so the fill is the only one of the
    // three that changes.
    EXPECT_EQ(s.hover_text, c.text) << int{c.kind};
    EXPECT_EQ(s.hover_stroke, c.stroke) << int{c.kind};
    // Shared by every kind.
    EXPECT_EQ(s.hover_fill, kHover);
    EXPECT_EQ(s.selected_fill, (Color32{0x44, 0x9D, 0x92, 0xFF}));
    EXPECT_EQ(s.disabled_fill, (Color32{0x17, 0x1A, 0x1F, 0x99}));
    EXPECT_FALSE(s.fill_gradient.has_value());
    EXPECT_EQ(s.corner_radius, 6);
    EXPECT_EQ(s.font_size, 12);
    EXPECT_EQ(s.padding, (style::Vec2{8, 4}));
    EXPECT_EQ(s.shadow_color.a, 0);
    EXPECT_EQ(s, chrome_button_style(c.kind)) << "the same value on every call";
  }
}

// The closed button and its popup use different colours for the same ImGui slots, so a style
// applied to one must not be left in place for the other.
TEST(ChromeComboStyle, ClosedDropdownHoversDarkerButItsPopupDoesNot) {
  ImGuiStyle style;
  apply_chrome_combo_style(style);
  // ImGui stores style colours as floats. Packing them back to bytes allows an exact comparison.
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_FrameBgHovered]), imgui(kHover));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_FrameBg]), imgui(kIdle));
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_Text]), imgui(kText));
  EXPECT_EQ(style.FrameBorderSize, 1);
  // The argument true asks for the popup's colours. Their hover slots hold the idle colour, so an
  // entry under the pointer does not change.
  for (const ChromeColour& c : chrome_combo_colours(true)) {
    if (c.which == ImGuiCol_HeaderHovered || c.which == ImGuiCol_FrameBgHovered || c.which == ImGuiCol_ButtonHovered) {
      EXPECT_EQ(c.colour, kIdle) << ImGui::GetStyleColorName(c.which);
    }
  }
}

TEST(ChromeCombo, AHoveredEntryInThePopupLooksIdle) {
  // `combo` and `entry` outlive the body and keep what the last frame stored. `entry` stays empty
  // until the popup's contents have run once.
  FrameHarness harness;
  Response combo;
  std::optional<testing::Rect> entry;
  auto body = [&] {
    combo = chrome_combo("te-page").selected_text("Main").width(160).show([&] {
      ImGui::Selectable("Settings");
      // GetItemRectMin and GetItemRectMax describe the last submitted item, so they must directly
      // follow the Selectable.
      entry = testing::Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    });
  };
  draw(harness, body);
  const auto hovered = draw(harness, body, Script().move_to(centre(combo)));
  EXPECT_EQ(hovered.fill_at(ImVec2(combo.min.x + 4, centre(combo).y)), imgui(kHover));
  // This click opens the popup, and that in turn fills `entry` for the next script.
  draw(harness, body, Script().click(centre(combo)));
  ASSERT_TRUE(entry.has_value());
  const auto over_entry = draw(harness, body, Script().move_to(entry->centre()));
  EXPECT_EQ(over_entry.fill_at(entry->centre()), imgui(kIdle));
}

TEST(ChromeButton, DisabledShowsTheDisabledLookAndTakesNoClick) {
  for (const bool enabled : {true, false}) {
    FrameHarness harness;
    Response r;
    int clicks = 0;
    auto body = [&] {
      r = chrome_button(chrome_button_style(kChromeNormal), "Restore", ImVec2(90, 24), enabled);
      // Clicks are summed over all frames of a script, because `r` keeps only the last frame's
      // response and a click may be reported in an earlier one.
      clicks += r.clicked ? 1 : 0;
    };
    draw(harness, body);
    EXPECT_FLOAT_EQ(r.max.x - r.min.x, 90);
    draw(harness, body, Script().click(centre(r)));
    EXPECT_EQ(clicks, enabled ? 1 : 0);
    const ResolvedStyle s = chrome_button_style(kChromeNormal);
    // The pointer is still on the button after the click, so it is moved away to read the resting
    // look and not the hovered one.
    const auto rest = draw(harness, body, Script().move_to(ImVec2(900, 700)));
    EXPECT_EQ(rest.fill_at(centre(r)), imgui(enabled ? s.fill : s.disabled_fill)) << enabled;
    ASSERT_NE(rest.text("Restore"), nullptr);
    EXPECT_EQ(rest.text("Restore")->colour, imgui(enabled ? s.text_color : s.disabled_text)) << enabled;
  }
}

}  // namespace
}  // namespace quillmar::theme_editor::chrome_controls_test
