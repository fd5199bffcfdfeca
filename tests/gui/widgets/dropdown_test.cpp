// Our dropdown in headless frames: the button's look in each state, the arrow, the popup
// list's height and scrolling, picking, and the ways the list closes; the combo box's
// popup colours.
#include "gui/widgets/dropdown.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/gui/widgets/control_test_support.h"

namespace quillmar::widgets::dropdown_test {
namespace {

using testing::FrameHarness;
using testing::HarnessOptions;
using testing::Rect;
using testing::Script;
using testing::widget_kit::draw;
using testing::widget_kit::imgui;
using testing::widget_kit::rects_of;

// The arrow test needs this font for its triangles and skips itself where the file does not exist.
constexpr const char* kSymbols = "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf";

// Each state has a fill and a text colour of its own, so a painted colour tells which state was
// chosen. The hover stroke width and scale also differ from the resting ones.
ResolvedStyle distinct_style() {
  ResolvedStyle s;
  s.fill = {200, 40, 40, 255};
  s.text_color = {250, 250, 210, 255};
  s.stroke_color = {10, 10, 120, 255};
  s.hover_fill = {40, 200, 40, 255};
  s.hover_text = {5, 60, 5, 255};
  s.hover_stroke = {0, 90, 90, 255};
  s.focus_fill = {200, 200, 40, 255};
  s.focus_text = {20, 20, 20, 255};
  s.focus_stroke = {90, 0, 90, 255};
  s.disabled_fill = {70, 70, 70, 255};
  s.disabled_text = {140, 140, 140, 255};
  s.disabled_stroke = {60, 60, 60, 255};
  s.selected_fill = {40, 40, 200, 255};
  s.selected_text = {230, 230, 255, 255};
  s.stroke_width = 1;
  s.hover_stroke_width = 2;
  s.hover_scale = 1.1f;
  s.font_size = 13;
  return s;
}

// Names run from "Option 0" to "Option count-1", so the number in a name equals the index a pick
// returns.
std::vector<std::string> options(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("Option " + std::to_string(i));
  return out;
}

ImVec2 centre(const Response& r) { return {(r.min.x + r.max.x) * 0.5f, (r.min.y + r.max.y) * 0.5f}; }

// A dropdown at the window's start over a list of options.
struct Dropdown {
  std::vector<std::string> choices;
  std::vector<std::string> tips;
  DropdownArgs args;
  bool disabled = false;
  DropdownResult result;
  // Holds whether the popup was open at the end of the last drawn frame.
  bool open = false;

  Dropdown(int count, float width) : choices(options(count)) {
    args.label = "Library";
    args.width = width;
    args.style = distinct_style();
  }
  void operator()() {
    // The lists are assigned again on every draw, so a test may change `choices` or `tips` after
    // construction.
    args.options = choices;
    args.tooltips = tips;
    // The begin and end calls stay paired even when `disabled` is false, because ImGui expects an
    // EndDisabled for every BeginDisabled.
    ImGui::BeginDisabled(disabled);
    result = database_dropdown_impl(std::string("library"), args);
    // The popup id is derived from the same "library" key that the dropdown was drawn with, so the
    // two strings must match. The question is asked after drawing, so it sees a popup opened or
    // closed in this frame.
    open = ImGui::IsPopupOpen(dropdown_popup_id(dropdown_id(std::string("library"))), ImGuiPopupFlags_None);
    ImGui::EndDisabled();
  }
};

class DropdownTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so popup and mouse state do not pass from one
  // test to the next.
  FrameHarness harness;
  // Opens the list with a click and returns the button's rectangle.
  Response open_list(Dropdown& dropdown) {
    // The first frame only serves to learn where the button is, since a click needs its rectangle.
    draw(harness, [&] { dropdown(); });
    const Response button = dropdown.result.response;
    draw(harness, [&] { dropdown(); }, Script().click(centre(button)));
    EXPECT_TRUE(dropdown.open);
    return button;
  }
};

// The order of precedence is disabled, open, hovered, focused, rest. Stroke width and scale follow
// the hover on their own: an open button under the pointer takes the focus colours but still gets
// the hover stroke of 2 and the factor 1.1.
TEST(DropdownLookTest, StatesChooseTheirColoursFirstMatchFirst) {
  const ResolvedStyle s = distinct_style();
  struct Case {
    const char* what;
    bool open, enabled, hovered, focused;
    Color32 fill, text;
    float stroke_width, factor;
    // True only for the plain resting state. The other rows all replace the style's own fill.
    bool style_fill;
  };
  const Case cases[] = {
      {"open and hovered", true, true, true, false, s.focus_fill, s.focus_text, 2, 1.1f, false},
      {"open", true, true, false, false, s.focus_fill, s.focus_text, 1, 1, false},
      {"hovered", false, true, true, true, s.hover_fill, s.hover_text, 2, 1.1f, false},
      {"focused", false, true, false, true, s.focus_fill, s.focus_text, 1, 1, false},
      {"rest", false, true, false, false, s.fill, s.text_color, 1, 1, true},
      {"disabled, open and hovered", true, false, true, true, s.disabled_fill, s.disabled_text, 1, 1, false},
  };
  for (const Case& c : cases) {
    const DropdownLook look = dropdown_look(s, c.open, c.enabled, c.hovered, c.focused);
    EXPECT_EQ(look.fill, c.fill) << c.what;
    EXPECT_EQ(look.text, c.text) << c.what;
    EXPECT_FLOAT_EQ(look.stroke_width, c.stroke_width) << c.what;
    EXPECT_FLOAT_EQ(look.size_factor, c.factor) << c.what;
    EXPECT_EQ(look.style_fill, c.style_fill) << c.what;
  }
}

TEST(DropdownLookTest, ArrowSizeAndTooltipRules) {
  // Small text does not shrink the arrow below a readable size: 8 gives 11, while 20 stays 20.
  EXPECT_FLOAT_EQ(dropdown_arrow_size(8), 11);
  EXPECT_FLOAT_EQ(dropdown_arrow_size(20), 20);
  const std::vector<std::string> tips{"   ", " two words ", ""};
  EXPECT_FALSE(shows_option_tooltip(tips, 0));
  EXPECT_TRUE(shows_option_tooltip(tips, 1));
  EXPECT_FALSE(shows_option_tooltip(tips, 2));
  // An index past the end of the tips, or an empty list of tips, means no tooltip and is not an
  // error.
  EXPECT_FALSE(shows_option_tooltip(tips, 3));
  EXPECT_FALSE(shows_option_tooltip({}, 0));
}

TEST_F(DropdownTest, ButtonPaintsRestHoveredOpenAndDisabledFromTheStyle) {
  const ResolvedStyle s = distinct_style();
  Dropdown dropdown(3, 180);
  draw(harness, [&] { dropdown(); });
  const Response button = dropdown.result.response;
  EXPECT_FLOAT_EQ(button.max.x - button.min.x, 180);
  EXPECT_FLOAT_EQ(button.max.y - button.min.y, 28);
  const ImVec2 c = centre(button);

  EXPECT_EQ(draw(harness, [&] { dropdown(); }).fill_at(c), imgui(s.fill));
  EXPECT_EQ(draw(harness, [&] { dropdown(); }, Script().move_to(c)).fill_at(c), imgui(s.hover_fill));
  draw(harness, [&] { dropdown(); }, Script().click(c));
  ASSERT_TRUE(dropdown.open);
  // The pointer still rests on the button after the click, so this also shows that the open
  // colours win over the hover colours.
  const auto open_frame = draw(harness, [&] { dropdown(); });
  EXPECT_EQ(open_frame.fill_at(c), imgui(s.focus_fill));
  ASSERT_NE(open_frame.text("Library"), nullptr) << open_frame.all_text();
  EXPECT_EQ(open_frame.text("Library")->colour, imgui(s.focus_text));

  // A second harness starts with no popup open. The point `c` remains valid in it because both
  // dropdowns have the same width and start at the same place.
  FrameHarness other;
  Dropdown disabled(3, 180);
  disabled.disabled = true;
  draw(other, [&] { disabled(); });
  const auto frame = draw(other, [&] { disabled(); }, Script().click(c));
  EXPECT_EQ(frame.fill_at(c), imgui(s.disabled_fill));
  EXPECT_FALSE(disabled.open);
}

TEST_F(DropdownTest, ArrowPointsDownClosedAndUpOpen) {
  if (!std::filesystem::exists(kSymbols)) GTEST_SKIP() << kSymbols << " is not installed";
  FrameHarness h(HarnessOptions{.add_fonts = [](ImFontAtlas& atlas) {
    // A merged font is added to the one before it in the atlas, so the default font has to come
    // first.
    atlas.AddFontDefault();
    ImFontConfig merge;
    merge.MergeMode = true;
    // ImGui keeps the pointer to the ranges until the atlas is built, so the array is static to
    // outlive this lambda. The range covers both triangles, U+25B2 and U+25BC, and ends with a
    // zero.
    static const ImWchar ranges[] = {0x25A0, 0x25FF, 0};
    atlas.AddFontFromFileTTF(kSymbols, 13, &merge, ranges);
  }});
  Dropdown dropdown(3, 180);
  draw(h, [&] { dropdown(); });
  const auto closed = draw(h, [&] { dropdown(); });
  EXPECT_NE(closed.all_text().find("\u25BC"), std::string::npos) << closed.all_text();
  draw(h, [&] { dropdown(); }, Script().click(centre(dropdown.result.response)));
  // The arrow is read one frame after the click, when the button is drawn with its list already
  // open.
  const auto open = draw(h, [&] { dropdown(); });
  EXPECT_NE(open.all_text().find("\u25B2"), std::string::npos) << open.all_text();
}

TEST_F(DropdownTest, ZeroWidthIsOnePointWide) {
  Dropdown dropdown(1, 0);
  draw(harness, [&] { dropdown(); });
  EXPECT_FLOAT_EQ(dropdown.result.response.max.x - dropdown.result.response.min.x, 1);
}

// At most 240 points of whole rows: eight rows of 28.
TEST_F(DropdownTest, ListStopsAtTheWholeRowsOf240PointsAndScrollsTheRest) {
  const ResolvedStyle s = distinct_style();
  struct Case {
    int count;
    float height;
  };
  // Three rows need 3 * 28 = 84 points. For more, 240 / 28 is 8.57, so eight whole rows fit and
  // the height stays at 8 * 28 = 224 for 8, 9 and 20 options alike.
  for (const Case c : {Case{3, 84}, Case{8, 224}, Case{9, 224}, Case{20, 224}}) {
    FrameHarness h;
    Dropdown dropdown(c.count, 180);
    draw(h, [&] { dropdown(); });
    const Response button = dropdown.result.response;
    draw(h, [&] { dropdown(); }, Script().click(centre(button)));
    const auto frame = draw(h, [&] { dropdown(); });
    // The list's frame: the style's fill, 4 points under the button, as wide as it.
    std::optional<Rect> list;
    for (const Rect& r : rects_of(frame, imgui(s.fill))) {
      // The button may use the same fill, so only a rectangle that starts below the button's
      // bottom edge counts as the list.
      if (r.min.y > button.max.y) list = r;
    }
    ASSERT_TRUE(list.has_value()) << c.count;
    EXPECT_FLOAT_EQ(list->min.y, button.max.y + 4) << c.count;
    EXPECT_FLOAT_EQ(list->width(), 180) << c.count;
    EXPECT_FLOAT_EQ(list->height(), c.height) << c.count;
  }

  Dropdown dropdown(20, 180);
  draw(harness, [&] { dropdown(); });
  const Response button = dropdown.result.response;
  draw(harness, [&] { dropdown(); }, Script().click(centre(button)));
  const auto top = draw(harness, [&] { dropdown(); });
  EXPECT_NE(top.text("Option 0"), nullptr);
  EXPECT_EQ(top.text("Option 19"), nullptr);
  // The list reaches from 4 to 228 points below the button, so 100 points down lies inside it and
  // the wheel scrolls the list.
  const ImVec2 in_list{centre(button).x, button.max.y + 100};
  // Twenty notches are more than the twelve hidden rows need, so the list ends up at its last row.
  const auto scrolled = draw(harness, [&] { dropdown(); }, Script().move_to(in_list).wheel(-20));
  EXPECT_TRUE(dropdown.open);
  EXPECT_EQ(scrolled.text("Option 0"), nullptr);
  EXPECT_NE(scrolled.text("Option 19"), nullptr) << scrolled.all_text();
}

TEST_F(DropdownTest, PickingAnOptionReturnsItForOneFrameAndCloses) {
  Dropdown dropdown(5, 180);
  dropdown.args.selected = 1;
  open_list(dropdown);
  // The list was opened in the frame before, so its rows are read from this one.
  const auto frame = draw(harness, [&] { dropdown(); });
  const testing::DrawnText* third = frame.text("Option 3");
  ASSERT_NE(third, nullptr) << frame.all_text();
  // The selected row: its fill under its text in the selected colours.
  const testing::DrawnText* selected = frame.text("Option 1");
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(frame.fill_at(selected->bounds.centre()), imgui(dropdown.args.style.selected_fill));
  EXPECT_EQ(selected->colour, imgui(dropdown.args.style.selected_text));
  EXPECT_EQ(third->colour, imgui(dropdown.args.style.text_color));

  // A scripted click may take several frames, so the result of each is collected. The pick has to
  // be in the last one, in which the list also closes.
  std::vector<std::optional<std::size_t>> picks;
  draw(harness, [&] {
    dropdown();
    picks.push_back(dropdown.result.picked);
  }, Script().click(third->bounds.centre()));
  ASSERT_FALSE(picks.empty());
  EXPECT_EQ(picks.back(), 3u);
  EXPECT_FALSE(dropdown.open);
  // A further frame without input shows that the pick is reported once and not repeated while the
  // caller keeps drawing.
  draw(harness, [&] { dropdown(); });
  EXPECT_EQ(dropdown.result.picked, std::nullopt);
}

TEST_F(DropdownTest, EscapeAClickOutsideAndTheButtonCloseTheList) {
  enum class Close { Escape, Outside, Button };
  // Each way of closing gets a new harness and an open list, so one way cannot hide a failure of
  // the next.
  for (const Close how : {Close::Escape, Close::Outside, Close::Button}) {
    Dropdown dropdown(5, 180);
    FrameHarness h;
    draw(h, [&] { dropdown(); });
    const Response button = dropdown.result.response;
    draw(h, [&] { dropdown(); }, Script().click(centre(button)));
    ASSERT_TRUE(dropdown.open);
    Script script;
    if (how == Close::Escape) script.key(ImGuiKey_Escape);
    // The button is 180 points wide at the window's start, so this point is well outside both it
    // and the list.
    if (how == Close::Outside) script.click(ImVec2(900, 600));
    // The button's own click must close the list and not open it again in the same frame.
    if (how == Close::Button) script.click(centre(button));
    draw(h, [&] { dropdown(); }, script);
    EXPECT_FALSE(dropdown.open) << static_cast<int>(how);
    EXPECT_EQ(dropdown.result.picked, std::nullopt);
    // The open flag alone does not prove that the rows are gone, so one more frame is drawn and
    // searched for them.
    const auto after = draw(h, [&] { dropdown(); });
    EXPECT_EQ(after.text("Option 0"), nullptr) << static_cast<int>(how);
  }
}

TEST_F(DropdownTest, HoverOverlayIsPaintedUnlessTransparent) {
  // The first overlay is fully transparent and should leave the hover fill on top. The second
  // comes from the settings helper and should cover it.
  for (const Color32 overlay : {Color32{0, 0, 0, 0}, settings_hover_overlay_color({255, 255, 255, 255})}) {
    FrameHarness h;
    Dropdown dropdown(2, 180);
    dropdown.args.hover_overlay = overlay;
    draw(h, [&] { dropdown(); });
    const ImVec2 c = centre(dropdown.result.response);
    const auto frame = draw(h, [&] { dropdown(); }, Script().move_to(c));
    // The overlay is translucent, yet the expected value is its own colour: the frame reports the
    // topmost shape and not the blended result.
    const ImU32 expected = overlay.a == 0 ? imgui(dropdown.args.style.hover_fill) : imgui(overlay);
    EXPECT_EQ(frame.fill_at(c), expected) << int{overlay.a};
  }
  EXPECT_EQ(settings_hover_overlay_color({255, 255, 255, 255}), theme::premultiply({255, 255, 255, 24}));
}

TEST_F(DropdownTest, OptionTooltipShowsOnlyWhenNotBlank) {
  Dropdown dropdown(2, 180);
  // The first tip holds only spaces and counts as blank, so hovering its row must show nothing.
  dropdown.tips = {"   ", "Stored on the network disk"};
  open_list(dropdown);
  const auto frame = draw(harness, [&] { dropdown(); });
  for (int i : {0, 1}) {
    const testing::DrawnText* row = frame.text("Option " + std::to_string(i));
    ASSERT_NE(row, nullptr);
    // The pointer moves from row to row in the same open list, so both rows are checked in one
    // popup.
    const auto over = draw(harness, [&] { dropdown(); }, Script().move_to(row->bounds.centre()));
    EXPECT_EQ(over.text("Stored on the network disk") != nullptr, i == 1) << i;
  }
}

TEST(ComboPopupColours, ThePopupWearsTheStyle) {
  const ResolvedStyle s = distinct_style();
  const auto colours = combo_popup_colours(s);
  // Returns no value for a slot missing from the list, so a colour that was left out fails the
  // comparison below.
  auto colour_of = [&](ImGuiCol which) -> std::optional<Color32> {
    for (const auto& [w, c] : colours) {
      if (w == which) return c;
    }
    return std::nullopt;
  };
  struct Case {
    ImGuiCol which;
    Color32 colour;
  };
  // The three hovered slots expect the plain fill, so an entry under the pointer keeps its resting
  // colour. The selected colours appear in the Header and NavHighlight slots.
  const Case cases[] = {{ImGuiCol_Text, s.text_color},        {ImGuiCol_PopupBg, s.fill},
                        {ImGuiCol_Border, s.stroke_color},    {ImGuiCol_FrameBg, s.fill},
                        {ImGuiCol_Header, s.selected_fill},   {ImGuiCol_NavHighlight, s.selected_text},
                        {ImGuiCol_Button, s.fill},            {ImGuiCol_HeaderHovered, s.fill},
                        {ImGuiCol_ButtonHovered, s.fill},     {ImGuiCol_FrameBgHovered, s.fill}};
  for (const Case& c : cases) EXPECT_EQ(colour_of(c.which), c.colour) << ImGui::GetStyleColorName(c.which);
}

}  // namespace
}  // namespace quillmar::widgets::dropdown_test
