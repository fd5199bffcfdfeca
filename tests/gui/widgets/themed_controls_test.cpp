// The themed controls in headless frames: each state paints from the resolved style, the
// controls report their class to the hit list, and the record button pulses only while
// recording.
#include "gui/widgets/themed_controls.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "gui/widgets/repaint_wish.h"
#include "tests/gui/widgets/control_test_support.h"

namespace quillmar::widgets::themed_controls_test {
namespace {

using style::ComponentClass;
using testing::FrameHarness;
using testing::Rect;
using testing::Script;
using testing::widget_kit::distinct_context;
using testing::widget_kit::draw;
using testing::widget_kit::FakeIcons;
using testing::widget_kit::icon_images;
using testing::widget_kit::imgui;
using testing::widget_kit::rects_of;
using namespace std::chrono_literals;

ImVec2 centre(const Response& r) { return {(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}; }

class ThemedControlsTest : public ::testing::Test {
 protected:
  FrameHarness harness;
};

// --- the selectable: rest, hovered, pressed, disabled, selected ---

struct SelectableCase {
  const char* what;
  bool selected;
  bool disabled;
  enum { Rest, Hover, Press } input;
  // These are functions, not colours, because the expected values come from the style resolved
  // inside the test. The lambdas capture nothing, so they convert to plain function pointers.
  ImU32 (*fill)(const ResolvedStyle&);
  ImU32 (*text)(const ResolvedStyle&);
};

TEST_F(ThemedControlsTest, SelectablePaintsEachStateFromTheResolvedStyle) {
  const style::StyleCtx ctx = distinct_context(ComponentClass::PlayerChannelMode);
  const ResolvedStyle s = ctx.resolve(ComponentClass::PlayerChannelMode);
  // If two of these colours were equal, a case could pass while painting the wrong state, so the
  // style is checked for distinct ones first.
  ASSERT_NE(s.fill, s.hover_fill);
  ASSERT_NE(s.fill, s.disabled_fill);
  ASSERT_NE(s.text_color, s.disabled_text);
  const SelectableCase cases[] = {
      {"rest", false, false, SelectableCase::Rest, [](const ResolvedStyle& v) { return imgui(v.fill); },
       [](const ResolvedStyle& v) { return imgui(v.text_color); }},
      {"hovered", false, false, SelectableCase::Hover, [](const ResolvedStyle& v) { return imgui(v.hover_fill); },
       [](const ResolvedStyle& v) { return imgui(v.hover_text); }},
      {"pressed looks hovered", false, false, SelectableCase::Press,
       [](const ResolvedStyle& v) { return imgui(v.hover_fill); },
       [](const ResolvedStyle& v) { return imgui(v.hover_text); }},
      {"disabled, hovered", false, true, SelectableCase::Hover,
       [](const ResolvedStyle& v) { return imgui(v.disabled_fill); },
       [](const ResolvedStyle& v) { return imgui(v.disabled_text); }},
      {"selected", true, false, SelectableCase::Rest, [](const ResolvedStyle& v) { return imgui(v.selected_fill); },
       [](const ResolvedStyle& v) { return imgui(v.selected_text); }},
      {"selected, hovered", true, false, SelectableCase::Hover,
       [](const ResolvedStyle& v) { return imgui(v.selected_fill); },
       [](const ResolvedStyle& v) { return imgui(v.selected_text); }},
  };
  for (const SelectableCase& c : cases) {
    // A fresh harness for each case keeps the pointer position and a held mouse button of one case
    // out of the next.
    FrameHarness h;
    Response r;
    auto body = [&] {
      // Called with the flag in each case and not inside an if, so that BeginDisabled and
      // EndDisabled stay paired.
      ImGui::BeginDisabled(c.disabled);
      r = themed_selectable(ctx, ComponentClass::PlayerChannelMode, c.selected, "Stereo");
      ImGui::EndDisabled();
    };
    draw(h, body);
    Script script;
    if (c.input == SelectableCase::Hover) script.move_to(centre(r));
    if (c.input == SelectableCase::Press) script.press(centre(r));
    const auto frame = draw(h, body, script);
    EXPECT_EQ(frame.fill_at(centre(r)), c.fill(s)) << c.what;
    ASSERT_NE(frame.text("Stereo"), nullptr) << c.what << "\n" << frame.all_text();
    EXPECT_EQ(frame.text("Stereo")->colour, c.text(s)) << c.what;
  }
}

TEST_F(ThemedControlsTest, SelectedSelectableNeverShowsTheGradient) {
  style::StyleCtx ctx = distinct_context(ComponentClass::PlayerChannelMode);
  style::StyleOverride gradient;
  gradient.fill_gradient = style::Gradient{{255, 200, 0, 255}, {0, 200, 255, 255}, 0};
  {
    // The gradient is merged into the override that is already there and the result is written
    // back, so the other settings of that override are carried along. The block releases the lock
    // before the style is resolved.
    auto registry = ctx.registry->lock();
    auto o = registry->page_class_override(style::Page::Main, ComponentClass::PlayerChannelMode);
    o.merge(gradient);
    registry->set_page_class(style::Page::Main, ComponentClass::PlayerChannelMode, o);
  }
  const ResolvedStyle s = ctx.resolve(ComponentClass::PlayerChannelMode);
  // Without a gradient in the resolved style, the check below that selected_look removes it would
  // prove nothing.
  ASSERT_TRUE(s.fill_gradient.has_value());
  const ResolvedStyle look = selected_look(s);
  EXPECT_FALSE(look.fill_gradient.has_value());
  EXPECT_EQ(look.fill, s.selected_fill);
  // Rest and hovered get the same fill and the hover scale becomes 1, so pointing at a selected
  // control does not change it.
  EXPECT_EQ(look.hover_fill, s.selected_fill);
  EXPECT_EQ(look.scale, s.selected_scale);
  EXPECT_EQ(look.hover_scale, 1);

  Response r;
  auto body = [&] { r = themed_selectable(ctx, ComponentClass::PlayerChannelMode, true, "Stereo"); };
  draw(harness, body);
  EXPECT_EQ(draw(harness, body).fill_at(centre(r)), imgui(s.selected_fill));
}

TEST_F(ThemedControlsTest, SelectableClickIsReportedOnce) {
  const style::StyleCtx ctx = distinct_context(ComponentClass::PlayerChannelMode);
  Response r;
  int clicks = 0;
  auto body = [&] {
    r = themed_selectable(ctx, ComponentClass::PlayerChannelMode, false, "Stereo");
    // Added up over the frames of the script, so a click reported in both the press and the
    // release frame would give 2.
    clicks += r.clicked ? 1 : 0;
  };
  draw(harness, body);
  draw(harness, body, Script().click(centre(r)));
  EXPECT_EQ(clicks, 1);
}

// --- the checkbox ---

TEST_F(ThemedControlsTest, CheckedBoxTakesTheSelectedFillWhileItsLabelKeepsTheTextColour) {
  const style::StyleCtx ctx = distinct_context(ComponentClass::SettingsToggle);
  const ResolvedStyle s = ctx.resolve(ComponentClass::SettingsToggle);
  bool checked = true;
  Response r;
  auto body = [&] { r = styled_checkbox(s, checked, "Loop"); };
  draw(harness, body);
  const auto frame = draw(harness, body);
  // The box is the square at the start of the item.
  const float side = r.max.y - r.min.y;
  // Two points in from the left at half height: within the box but close to its edge, away from
  // the check mark in its middle.
  EXPECT_EQ(frame.fill_at(ImVec2(r.min.x + 2, r.min.y + side * 0.5f)), imgui(s.selected_fill));
  ASSERT_NE(frame.text("Loop"), nullptr) << frame.all_text();
  EXPECT_EQ(frame.text("Loop")->colour, imgui(s.text_color));

  const ResolvedStyle look = checked_look(s);
  EXPECT_EQ(look.stroke_color, s.selected_text);
  EXPECT_EQ(look.hover_stroke, s.selected_stroke);
}

TEST_F(ThemedControlsTest, CheckboxTogglesOnClick) {
  const ResolvedStyle s = distinct_context(ComponentClass::SettingsToggle).resolve(ComponentClass::SettingsToggle);
  // The value lives outside the body, so the first click's change is still there for the second,
  // which has to undo it.
  bool checked = false;
  Response r;
  auto body = [&] { r = styled_checkbox(s, checked, "Loop"); };
  draw(harness, body);
  draw(harness, body, Script().click(ImVec2(r.min.x + 4, centre(r).y)));
  EXPECT_TRUE(checked);
  draw(harness, body, Script().click(ImVec2(r.min.x + 4, centre(r).y)));
  EXPECT_FALSE(checked);
}

// --- the slider ---

TEST_F(ThemedControlsTest, SliderKeepsItsValueInTheRangeAndFillsTheRailUpToTheHandle) {
  const style::StyleCtx ctx = distinct_context(ComponentClass::PlayerSlider);
  const ResolvedStyle s = ctx.resolve(ComponentClass::PlayerSlider);
  float value = 7;  // beyond the range: held to it
  Response r;
  auto body = [&] { r = themed_slider(ctx, ComponentClass::PlayerSlider, value, 0, 2, 88); };
  draw(harness, body);
  // The value is corrected on a frame without input, so drawing the slider is enough to bring a
  // number from outside the range to its end.
  EXPECT_EQ(value, 2);
  EXPECT_FLOAT_EQ(r.max.x - r.min.x, 88);

  // Across 88 points a plain mapping would give 2 / 88 here, about 0.02. Exactly 0 is expected, so
  // the end value is reached a little inside the item's edge.
  draw(harness, body, Script().click(ImVec2(r.min.x + 1, centre(r).y)));
  EXPECT_EQ(value, 0);
  value = 1;
  const auto frame = draw(harness, body);
  const float mid = centre(r).y;
  // With 1 in a range of 0 to 2 the handle is at the middle, 44 points in. The sample 12 points
  // from the left is therefore on the filled part, and the one 2 points from the right is on the
  // bare rail.
  EXPECT_EQ(frame.fill_at(ImVec2(r.min.x + 12, mid)), imgui(s.text_color));
  EXPECT_EQ(frame.fill_at(ImVec2(r.max.x - 2, mid)), imgui(s.stroke_color));
  // The handle at the middle, lit while the pointer is on it.
  const auto hovered = draw(harness, body, Script().move_to(centre(r)));
  EXPECT_EQ(hovered.fill_at(centre(r)), imgui(s.text_color));
}

// --- icon buttons ---

TEST(IconSide, SmallestOfSizeAndFontTimesTheFactorAtLeastOne) {
  struct Case {
    ImVec2 size;
    float font, factor, side;
  };
  // The smallest of width, height and font size is scaled by the factor: of 40, 24 and 14 that is
  // 14, and 14 × 1.2 = 16.8. A size or font of 0 still gives 1, so the icon keeps a side that can
  // be drawn.
  const Case cases[] = {{{40, 24}, 14, 1, 14},   {{10, 10}, 14, 1, 10}, {{0, 0}, 14, 1, 1},
                        {{40, 24}, 14, 1.2f, 16.8f}, {{25, 25}, 30, 1, 25}, {{40, 24}, 0, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(icon_side(c.size, c.font, c.factor), c.side) << c.size.x << "x" << c.size.y;
  }
}

TEST(IconSurfaceFactor, DisabledThenSelectedThenHovered) {
  ResolvedStyle s;
  s.hover_scale = 1.2f;
  s.selected_scale = 0.9f;
  struct Case {
    bool enabled, hovered, selected;
    float factor;
  };
  // The first two rows set several flags at once to show which wins: a disabled button stays at 1
  // although it is hovered and selected, and a selected one takes 0.9 although it is hovered.
  const Case cases[] = {{false, true, true, 1}, {true, true, true, 0.9f}, {true, true, false, 1.2f},
                        {true, false, false, 1}};
  for (const Case& c : cases) {
    Response r;
    r.enabled = c.enabled;
    r.hovered = c.hovered;
    EXPECT_FLOAT_EQ(icon_surface_factor(s, r, c.selected), c.factor);
  }
}

TEST_F(ThemedControlsTest, HoveredIconButtonGrowsItsSurfaceAndIcon) {
  FakeIcons fake(harness);
  ResolvedStyle s = distinct_context(ComponentClass::PlayerButton).resolve(ComponentClass::PlayerButton);
  // With these numbers the hovered surface is 40 × 1.2 = 48 by 24 × 1.2 = 28.8 and the icon 14 ×
  // 1.2 = 16.8. The font size decides the icon's side because it is smaller than the button's
  // height.
  s.hover_scale = 1.2f;
  s.font_size = 14;
  s.shadow_color = {0, 0, 0, 0};
  Response r;
  std::vector<testing::widget_kit::DrawnImage> images;
  auto body = [&] {
    r = styled_stateful_icon_button_selected(s, Icon::Play, false, ImVec2(40, 24));
    // Collected inside the body, after the button has drawn, and assigned anew on each run, so
    // images holds the icons of the last frame.
    images = icon_images(fake);
  };
  draw(harness, body);
  const auto rest = draw(harness, body);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_FLOAT_EQ(images[0].rect.width(), 14);
  EXPECT_EQ(images[0].tint, imgui(s.text_color));
  ASSERT_EQ(rects_of(rest, imgui(s.fill)).size(), 1u);
  EXPECT_FLOAT_EQ(rects_of(rest, imgui(s.fill))[0].width(), 40);

  const auto hovered = draw(harness, body, Script().move_to(centre(r)));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_NEAR(images[0].rect.width(), 16.8f, 0.01f);
  EXPECT_EQ(images[0].tint, imgui(s.hover_text));
  const auto grown = rects_of(hovered, imgui(s.hover_fill));
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_NEAR(grown[0].width(), 48, 0.01f);
  EXPECT_NEAR(grown[0].height(), 28.8f, 0.01f);
}

TEST_F(ThemedControlsTest, IconWithoutHoverLooksTheSameUnderThePointerAndTakesNoClick) {
  FakeIcons fake(harness);
  const style::StyleCtx ctx = distinct_context(ComponentClass::PlayerTransportIcon);
  Response r;
  std::vector<testing::widget_kit::DrawnImage> images;
  auto body = [&] {
    r = themed_icon_no_hover(ctx, ComponentClass::PlayerTransportIcon, Icon::Time, ImVec2(22, 22));
    images = icon_images(fake);
  };
  draw(harness, body);
  const auto rest = draw(harness, body);
  // A copy, because the next draw replaces images.
  const auto rest_images = images;
  const auto hovered = draw(harness, body, Script().click(centre(r)));
  EXPECT_FALSE(r.clicked);
  EXPECT_FALSE(r.focused);
  EXPECT_TRUE(r.hovered);
  EXPECT_EQ(hovered.fill_at(centre(r)), rest.fill_at(centre(r)));
  ASSERT_EQ(images.size(), 1u);
  ASSERT_EQ(rest_images.size(), 1u);
  EXPECT_EQ(images[0].tint, rest_images[0].tint);
  EXPECT_FLOAT_EQ(images[0].rect.width(), rest_images[0].rect.width());
}

TEST_F(ThemedControlsTest, ActivePlayerActionShowsTheAccentOnTheSelectedFill) {
  FakeIcons fake(harness);
  const style::StyleCtx ctx = distinct_context(ComponentClass::PlayerButton);
  const ResolvedStyle s = ctx.resolve(ComponentClass::PlayerButton);
  // The lock is a temporary that ends with this statement, so the accent is copied out instead of
  // being read later through the registry.
  const theme::Color32 accent = ctx.registry->lock()->effective_accent;
  for (const bool active : {false, true}) {
    Response r;
    std::vector<testing::widget_kit::DrawnImage> images;
    auto body = [&] {
      r = themed_player_action_icon_button(ctx, ComponentClass::PlayerButton, Icon::ArrowRepeat, active,
                                           ImVec2(25, 25));
      images = icon_images(fake);
    };
    draw(harness, body);
    const auto frame = draw(harness, body);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].tint, imgui(active ? accent : s.text_color)) << active;
    // At rest nothing but the icon.
    const std::optional<ImU32> fill = active ? std::optional(imgui(s.selected_fill)) : std::nullopt;
    // An idle action has no filled rectangle under the icon, which fill_at reports as an empty
    // optional; a transparent fill colour would not compare equal to that.
    EXPECT_EQ(frame.fill_at(centre(r)), fill) << active;
  }
}

// --- the record button ---

TEST(RecPulse, SwingsHaloAndCoreOnceEvery115Seconds) {
  struct Case {
    double t;
    float halo_radius;
    std::uint8_t halo_alpha;
    std::uint8_t core_alpha;
  };
  // A quarter of the 1.15 second period is where a sine peaks, and three quarters is where it is
  // lowest. The halo radius swings from 9.2 to 11.44 around 10.32, its alpha from 28 to 98 around
  // 63, and the core's alpha from 170 to 255. After a full period the values of the first row come
  // back.
  const double quarter = 1.15 / 4;
  const Case cases[] = {{0, 10.32f, 63, 213}, {quarter, 11.44f, 98, 255}, {3 * quarter, 9.2f, 28, 170},
                        {1.15, 10.32f, 63, 213}};
  for (const Case& c : cases) {
    const RecPulse p = rec_pulse(c.t, 8);
    EXPECT_NEAR(p.halo_radius, c.halo_radius, 1e-4) << c.t;
    EXPECT_EQ(p.halo.a, c.halo_alpha) << c.t;
    EXPECT_FLOAT_EQ(p.core_radius, 8) << c.t;
    EXPECT_EQ(p.core.a, c.core_alpha) << c.t;
    // The core colour has its alpha multiplied in, so red has to be divided out again before it
    // can be compared with the same 225 at each alpha.
    EXPECT_EQ(theme::unmultiply(p.core).r, 225) << c.t;
  }
}

TEST_F(ThemedControlsTest, RecordButtonPulsesAndAsksForFramesOnlyWhileRecording) {
  FakeIcons fake(harness);
  const style::StyleCtx ctx = distinct_context(ComponentClass::PlayerButton);
  for (const bool recording : {false, true}) {
    Response r;
    double time = 0;
    std::vector<testing::widget_kit::DrawnImage> images;
    auto body = [&] {
      r = themed_rec_button(ctx, ComponentClass::PlayerButton, recording);
      // The pulse depends on the clock, so the time of the frame that was drawn is kept to compute
      // the expected colours and radii afterwards.
      time = ImGui::GetTime();
      images = icon_images(fake);
    };
    draw(harness, body);
    // Throws away what the first frame asked for, so the wish taken below belongs to the next
    // draw.
    take_repaint_wish(harness.context());
    const auto frame = draw(harness, body);
    const auto wish = take_repaint_wish(harness.context());
    EXPECT_FLOAT_EQ(r.max.x - r.min.x, 25);
    if (!recording) {
      EXPECT_FALSE(wish.has_value());
      ASSERT_EQ(images.size(), 1u);
      EXPECT_FLOAT_EQ(images[0].rect.width(), 16);  // 2 × 0.32 × 25
      continue;
    }
    EXPECT_EQ(wish, 16ms);
    EXPECT_TRUE(images.empty());
    // The core's radius is 0.32 × 25 = 8, half the side of the idle icon. Halo and core are then
    // looked up by their exact colours, which is why the pulse has to be computed for the very
    // moment of the frame.
    const RecPulse pulse = rec_pulse(time, 8);
    const auto halo = rects_of(frame, imgui(pulse.halo));
    const auto core = rects_of(frame, imgui(pulse.core));
    ASSERT_EQ(halo.size(), 1u);
    ASSERT_EQ(core.size(), 1u);
    EXPECT_NEAR(halo[0].width(), 2 * pulse.halo_radius, 0.05f);
    EXPECT_NEAR(core[0].width(), 16, 0.05f);
  }
}

// --- tooltip, badge, labels ---

TEST_F(ThemedControlsTest, TooltipShowsOnlyOverAnEnabledControl) {
  const style::StyleCtx ctx = distinct_context(ComponentClass::PlayerChannelMode);
  for (const bool disabled : {false, true}) {
    FrameHarness h;
    Response r;
    auto body = [&] {
      ImGui::BeginDisabled(disabled);
      // tooltip() takes the control's response and hands it back, so it wraps the call. Inside the
      // disabled block the control is not enabled, and the text must stay hidden even with the
      // pointer on it.
      r = tooltip(themed_selectable(ctx, ComponentClass::PlayerChannelMode, false, "Stereo"), "Both channels");
      ImGui::EndDisabled();
    };
    draw(h, body);
    EXPECT_EQ(draw(h, body).text("Both channels"), nullptr);
    const auto over = draw(h, body, Script().move_to(centre(r)));
    EXPECT_EQ(over.text("Both channels") != nullptr, !disabled) << over.all_text();
  }
}

TEST_F(ThemedControlsTest, EmptyBadgeIsTwentyWideAndALineHigh) {
  ResolvedStyle s;
  s.font_size = 13;
  ImVec2 size;
  draw(harness, [&] { size = empty_state_badge_size(s, ""); });
  // With no text the width is the padding alone, 10 on each side; the height is 8 of padding plus
  // one line of 13.
  EXPECT_FLOAT_EQ(size.x, 20);
  EXPECT_FLOAT_EQ(size.y, 8 + 13);
}

TEST_F(ThemedControlsTest, BadgeWearsItsFrameWithTheTextCentred) {
  const style::StyleCtx ctx = distinct_context(ComponentClass::EmptyStateBadge);
  const ResolvedStyle s = ctx.resolve(ComponentClass::EmptyStateBadge);
  Response r;
  ImVec2 size;
  auto body = [&] {
    size = empty_state_badge_size(s, "AUD");
    r = themed_empty_state_badge(ctx, ComponentClass::EmptyStateBadge, "AUD");
  };
  draw(harness, body);
  const auto frame = draw(harness, body);
  EXPECT_FLOAT_EQ(r.max.x - r.min.x, size.x);
  EXPECT_FLOAT_EQ(r.max.y - r.min.y, size.y);
  // Sampled 2 points from the corner, clear of the text, which starts 10 points in.
  EXPECT_EQ(frame.fill_at(ImVec2(r.min.x + 2, r.min.y + 2)), imgui(s.fill));
  const testing::DrawnText* text = frame.text("AUD");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->colour, imgui(s.text_color));
  EXPECT_NEAR(text->pos.x - r.min.x, 10, 0.5f);
}

TEST_F(ThemedControlsTest, CutLabelsShowTheWholeTextOnHoverWhereAsked) {
  const ResolvedStyle s;
  const std::string whole = "A very long name of a sound that cannot fit";
  struct Case {
    bool sized;
    bool tooltip_when_cut;
    bool shows;
  };
  // styled_label_sized offers the whole text without being asked, while styled_label_boxed does so
  // when its last argument is true; for the sized case the flag is therefore not passed on.
  for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{false, true, true}}) {
    FrameHarness h;
    Response r;
    const LabelText label{whole, s.text_color, 13, style::FontWeight::Regular};
    auto body = [&] {
      r = c.sized ? styled_label_sized(s, label, ImVec2(80, 20)) : styled_label_boxed(s, label, ImVec2(80, 20), c.tooltip_when_cut);
    };
    draw(h, body);
    const auto rest = draw(h, body);
    EXPECT_FLOAT_EQ(r.max.x - r.min.x, 80);
    ASSERT_FALSE(rest.texts.empty());
    EXPECT_NE(rest.texts[0].text.find("?"), std::string::npos) << "the ellipsis is outside the test font";
    EXPECT_EQ(rest.text(whole), nullptr);
    const auto over = draw(h, body, Script().move_to(centre(r)));
    EXPECT_EQ(over.text(whole) != nullptr, c.shows) << c.sized << c.tooltip_when_cut;
  }
}

// --- the theme editor's hit list ---

TEST_F(ThemedControlsTest, PickingRecordsEveryControlsClassInDrawingOrder) {
  for (const bool recording : {true, false}) {
    const style::StyleCtx ctx = distinct_context(ComponentClass::PlayerChannelMode, recording);
    std::vector<Response> drawn;
    float volume = 0.5f;
    auto body = [&] {
      // Both lists start empty on each run of the body; otherwise a second frame would add its
      // entries to those of the first and the counts would not match.
      ctx.hits->clear();
      drawn.clear();
      drawn.push_back(themed_label(ctx, ComponentClass::EmptyStateTitle, "No sounds"));
      drawn.push_back(themed_selectable(ctx, ComponentClass::PlayerChannelMode, false, "Stereo"));
      drawn.push_back(themed_slider(ctx, ComponentClass::PlayerSlider, volume, 0, 1, 88));
      drawn.push_back(themed_rec_button(ctx, ComponentClass::PlayerButton, false));
      drawn.push_back(themed_empty_state_badge(ctx, ComponentClass::EmptyStateBadge, "AUD"));
    };
    draw(harness, body);
    const std::vector<style::HitEntry> hits = ctx.hits->entries();
    if (!recording) {
      EXPECT_TRUE(hits.empty());
      continue;
    }
    const ComponentClass classes[] = {ComponentClass::EmptyStateTitle, ComponentClass::PlayerChannelMode,
                                      ComponentClass::PlayerSlider, ComponentClass::PlayerButton,
                                      ComponentClass::EmptyStateBadge};
    ASSERT_EQ(hits.size(), 5u);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(hits[i].component, classes[i]) << i;
      // The recorded rectangle is the control's response rectangle, edge for edge, so a lookup in
      // the list agrees with the layout.
      EXPECT_EQ(hits[i].rect, (style::HitRect{drawn[i].min.x, drawn[i].min.y, drawn[i].max.x, drawn[i].max.y})) << i;
    }
  }
}

TEST(RepaintWish, TheEarliestWishOfAContextWinsAndIsTakenOnce) {
  FrameHarness a;
  FrameHarness b;
  draw(a, [] {
    // The earliest wish comes second, so neither keeping the first nor keeping the last would give
    // 16 ms.
    request_repaint_after(50ms);
    request_repaint_after(16ms);
    request_repaint_after(80ms);
  });
  EXPECT_EQ(take_repaint_wish(a.context()), 16ms);
  EXPECT_EQ(take_repaint_wish(a.context()), std::nullopt);
  EXPECT_EQ(take_repaint_wish(b.context()), std::nullopt);
}

// A harness's context freed with a wish not taken, and the next one made at its address (the
// allocator hands a freed block of that size out again): the dead wish is not the new one's.
TEST(RepaintWish, ADestroyedContextsWishIsNotTakenByOneMadeAtItsAddress) {
  ImGuiContext* const outer = ImGui::GetCurrentContext();
  ImGuiContext* gone = ImGui::CreateContext();
  // Kept as a number because the value of a pointer to a freed object may not be relied on
  // afterwards.
  const auto gone_address = reinterpret_cast<std::uintptr_t>(gone);
  ImGui::SetCurrentContext(gone);
  request_repaint_after(5ms);
  ImGui::DestroyContext(gone);
  std::vector<ImGuiContext*> made;
  ImGuiContext* again = nullptr;
  // The contexts made so far stay alive during the search, so the allocator has to offer a
  // different block each time. The search gives up after eight.
  while (again == nullptr && made.size() < 8) {
    made.push_back(ImGui::CreateContext());
    if (reinterpret_cast<std::uintptr_t>(made.back()) == gone_address) again = made.back();
  }
  const auto wish = again != nullptr ? take_repaint_wish(again) : std::nullopt;
  for (ImGuiContext* context : made) ImGui::DestroyContext(context);
  // Restored before the assertion, which leaves the test at once when it fails; by then the
  // contexts are destroyed and the earlier one is current again.
  ImGui::SetCurrentContext(outer);
  ASSERT_NE(again, nullptr) << "no context was made at the freed one's address";
  EXPECT_EQ(wish, std::nullopt);
}

// The wish is taken once a frame after its windows, as the window's loop takes it: a window
// that appears asks for the one frame that shows it; a popup opened anew on every frame
// (which never settles) stops asking after a few frames.
TEST(RepaintWish, TheToolkitAsksForTheFramesAWindowNeedsToAppearAndNoMore) {
  FrameHarness harness;
  std::vector<bool> wished;
  bool window = false;
  bool popup = false;
  auto body = [&] {
    if (window) {
      ImGui::Begin("appearing", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
      ImGui::TextUnformatted("shown");
      ImGui::End();
    }
    if (popup) {
      ImGui::OpenPopup("again");
      if (ImGui::BeginPopup("again")) {
        ImGui::TextUnformatted("menu");
        ImGui::EndPopup();
      }
    }
    // One entry per frame. Taking the wish empties it, so an entry of true means that a frame was
    // asked for anew.
    wished.push_back(take_repaint_wish(ImGui::GetCurrentContext()).has_value());
  };
  // Four moves give five frames, as the five entries expected below show; the six moves of the
  // last phase give seven.
  const Script four_frames = Script().move_to({5, 5}).move_to({6, 6}).move_to({7, 7}).move_to({8, 8});
  draw(harness, body, four_frames);
  EXPECT_EQ(wished, std::vector<bool>(5, false)) << "nothing appears: no frame asked for";
  wished.clear();
  window = true;
  draw(harness, body, four_frames);
  EXPECT_EQ(wished, (std::vector<bool>{true, false, false, false, false}));
  wished.clear();
  window = false;
  popup = true;
  draw(harness, body, Script(four_frames).move_to({9, 9}).move_to({10, 10}));
  EXPECT_EQ(wished, (std::vector<bool>{true, true, true, false, false, false, false}));
}

}  // namespace
}  // namespace quillmar::widgets::themed_controls_test
