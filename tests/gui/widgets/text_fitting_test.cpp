// Byte sizes in short form, and labels cut from the left so the end of a path stays.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/utf8.h"
#include "gui/widgets/text_fitting.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::testing {
namespace {

struct BytesCase {
  std::uint64_t bytes;
  const char* text;
};

TEST(FormatBytesShortTest, ScalesToTheLargestUnitWithOneDecimalBelowAHundred) {
  // The unit is chosen before rounding: 1048575 bytes are still under 1 MB, so they show as 1024
  // KB. From 100 of a unit on the decimal is dropped, as in 100 KB. The ull factors keep the
  // products in 64 bits, since 500 × 1073741824 does not fit an int.
  const BytesCase cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {102400, "100 KB"},
      {153600, "150 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024 MB"},
      {1073741824, "1.0 GB"},
      {5ull * 1073741824 / 2, "2.5 GB"},
      {500ull * 1073741824, "500 GB"},
  };
  for (const BytesCase& c : cases) EXPECT_EQ(widgets::format_bytes_short(c.bytes), c.text) << c.bytes;
}

// Every code point is one point wide, so a width is a number of characters.
float one_per_character(std::string_view text) { return static_cast<float>(utf8::char_count(text)); }

struct FitCase {
  const char* name;
  std::string text;
  float max_width;
  std::string expected;
};

TEST(FitTextFromLeftTest, KeepsTheEndOfTheTextBehindAnEllipsis) {
  // The ellipsis counts towards the width: 5 leaves 4 characters, "cdef". In the path case 18 is
  // one for the ellipsis, one for the slash and 16 for the file name. Below the ellipsis's own
  // width the result is empty. The Chinese characters take three bytes each in UTF-8, so a cut by
  // bytes could split one.
  const std::vector<FitCase> cases = {
      {"fits exactly", "abcdef", 6, "abcdef"},
      {"fits with room", "abcdef", 60, "abcdef"},
      {"one too many keeps the last five", "abcdef", 5, "\u2026cdef"},
      {"only the ellipsis fits", "abcdef", 1, "\u2026"},
      {"narrower than the ellipsis", "abcdef", 0.5f, ""},
      {"no width", "abcdef", 0, ""},
      {"negative width", "abcdef", -3, ""},
      {"empty text", "", 10, ""},
      {"path keeps its file name", "/Sounds/Foley/Doors/door slam 01.wav", 18, "\u2026/door slam 01.wav"},
      {"characters are code points", "声音文件名称很长.wav", 7, "\u2026很长.wav"},
  };
  for (const FitCase& c : cases) {
    EXPECT_EQ(widgets::fit_text_from_left(c.text, c.max_width, one_per_character), c.expected) << c.name;
  }
}

TEST(FitTextFromLeftTest, MeasuresLogarithmicallyManyCandidates) {
  const std::string text(4096, 'x');
  int measured = 0;
  const auto counting = [&](std::string_view candidate) {
    ++measured;
    return one_per_character(candidate);
  };
  // 99 letters and the ellipsis make up the width of 100. size() counts bytes, and the ellipsis
  // has three of them, hence the sum.
  EXPECT_EQ(widgets::fit_text_from_left(text, 100, counting).size(), std::string("\u2026").size() + 99);
  // The whole text, the ellipsis, and one candidate per halving of 4096.
  EXPECT_LE(measured, 2 + 13);
}

struct LabelState {
  std::string text;
  float max_width = 0;
};
struct LabelRequests {};

void label_view(const LabelState& state, LabelRequests&) {
  widgets::adaptive_right_aligned_text(state.text, nullptr, IM_COL32(255, 255, 255, 255), ImVec2(state.max_width, 20));
}

// An exact match is enough while the label is cut, because then the label itself draws a shorter
// string. For a label that fits the two would look alike, so the test for that case counts the
// draws instead.
bool tooltip_shows(const Drawing& drawing, const std::string& text) {
  int seen = 0;
  for (const DrawnText& t : drawing.texts) seen += t.text == text ? 1 : 0;
  return seen >= 1;
}

TEST(AdaptiveRightAlignedTextTest, ACutLabelOffersTheWholeTextOnHover) {
  FrameHarness harness;
  const LabelState state{"/Sounds/Foley/Doors/door slam 01.wav", 80};
  const auto first = harness.draw<LabelRequests>(label_view, state);
  ASSERT_EQ(first.items.size(), 1u);
  const std::string& shown = first.items[0].label;
  EXPECT_NE(shown, state.text);
  EXPECT_TRUE(shown.ends_with("01.wav")) << shown;
  EXPECT_FALSE(tooltip_shows(first, state.text));
  const auto hovered = harness.draw<LabelRequests>(label_view, state, Script().move_to(first.items[0].rect.centre()));
  EXPECT_TRUE(tooltip_shows(hovered, state.text));
}

TEST(AdaptiveRightAlignedTextTest, ALabelThatFitsIsWholeInAnAreaOfItsOwnWidth) {
  FrameHarness harness;
  const LabelState state{"door.wav", 1000};
  const auto first = harness.draw<LabelRequests>(label_view, state);
  ASSERT_EQ(first.items.size(), 1u);
  EXPECT_EQ(first.items[0].label, state.text);
  EXPECT_LT(first.items[0].rect.width(), 200.0f) << "the area is as wide as the text, not the maximum";
  const auto hovered = harness.draw<LabelRequests>(label_view, state, Script().move_to(first.items[0].rect.centre()));
  int shown = 0;
  for (const DrawnText& t : hovered.texts) shown += t.text == state.text ? 1 : 0;
  // Exactly one, since the label draws the whole text itself; a tooltip would make it two.
  EXPECT_EQ(shown, 1) << "no tooltip beside the label";
}

TEST(TruncateToWidthTest, KeepsTheLongestStartThatFitsWithAnEllipsis) {
  // ImGui's default font: every glyph 7 points wide at 13, "…" drawn (and measured) as its
  // fallback glyph.
  ImFontAtlas atlas;
  const ImFont* font = atlas.AddFontDefault();
  // Glyph widths cannot be looked up until the atlas is built. No frame is needed, as the font is
  // handed to the function directly.
  atlas.Build();
  struct Case {
    const char* text;
    float width;
    const char* shown;
  };
  // Eight glyphs of 7 need 56, so at 55 the ellipsis takes 7 and the other 48 hold six letters.
  // Unlike fit_text_from_left, a width of 0 still yields the ellipsis, while an empty text stays
  // empty.
  const Case cases[] = {
      {"Rainfall", 56, "Rainfall"},
      {"Rainfall", 55, "Rainfa\u2026"},
      {"Rainfall", 7, "\u2026"},
      {"Rainfall", 0, "\u2026"},
      {"\u00e9\u00e9\u00e9\u00e9", 21, "\u00e9\u00e9\u2026"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(widgets::truncate_to_width(font, 13, c.text, c.width), c.shown) << c.text << " in " << c.width;
  }
}

}  // namespace
}  // namespace quillmar::testing
