// Colour texts of theme files and the premultiplied/unmultiplied conversions.
#include "gui/style/theme_color.h"

#include <gtest/gtest.h>

namespace quillmar::theme {
namespace {

// Puts an optional colour into one line of text, so a mismatch in either table reads as four
// numbers or "none" and not as raw bytes.
std::string show(std::optional<Color32> c) {
  if (!c) return "none";
  return std::to_string(c->r) + "," + std::to_string(c->g) + "," + std::to_string(c->b) + "," + std::to_string(c->a);
}

// White space around the text is trimmed, U+3000 included, and hex needs exactly three or six
// characters after the "#". Alpha is held to 0..1 and then truncated to a byte: 0.999 * 255 =
// 254.7 gives 254. The fourth value of rgb() is ignored.
TEST(ThemeColorTest, ParseTable) {
  struct Case {
    std::string_view text;
    std::optional<Color32> expected;
  } cases[] = {
      {"#FFF", Color32{255, 255, 255, 255}},
      {"#fff", Color32{255, 255, 255, 255}},
      {" \n#ffffff\u3000", Color32{255, 255, 255, 255}},
      {"#1ab", Color32{0x11, 0xaa, 0xbb, 255}},
      {"#147d74", Color32{20, 125, 116, 255}},
      {"#+f+f+f", Color32{15, 15, 15, 255}},
      {"#-f0000", std::nullopt},
      {"#g00000", std::nullopt},
      {"#+ff", std::nullopt},
      {"#ffff", std::nullopt},
      {"#ffffff80", std::nullopt},
      {"#ff", std::nullopt},
      {"#ffé00", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"rgba(112, 135, 145, 0.28)", Color32{31, 38, 40, 71}},
      {"rgba(112, 135, 145, 0.999)", premultiply({112, 135, 145, 254})},
      {"rgba(200, 10, 10, 0)", TRANSPARENT},
      {"rgba(200, 10, 10, 2)", Color32{200, 10, 10, 255}},
      {"rgba(200, 10, 10, -1)", TRANSPARENT},
      {"rgba(200, 10, 10, nan)", TRANSPARENT},
      {"rgba(200, 10, 10, 1e0)", Color32{200, 10, 10, 255}},
      {"rgba(1, 2, 3)", std::nullopt},
      {"rgba(1, 2, 3, x)", std::nullopt},
      {"rgb(1, 2, 3)", Color32{1, 2, 3, 255}},
      {"rgb( +7 , 007 ,7)", Color32{7, 7, 7, 255}},
      {"rgb(1, 2, 3, 0.5)", Color32{1, 2, 3, 255}},
      {"rgb(256, 0, 0)", std::nullopt},
      {"rgb(-1, 0, 0)", std::nullopt},
      {"rgb(1.5, 0, 0)", std::nullopt},
      {"rgb(, 0, 0)", std::nullopt},
      {"rgb(1, 2)", std::nullopt},
      {"rgb()", std::nullopt},
      {"rgb(0 0 0 / 44%)", std::nullopt},
      {"RGB(1, 2, 3)", std::nullopt},
      {"hsl(1, 2, 3)", std::nullopt},
      {"transparent", std::nullopt},
  };
  // The input text is appended because a failure would otherwise show two colours without telling
  // which row they came from.
  for (const auto& c : cases) EXPECT_EQ(show(parse_color(c.text)), show(c.expected)) << c.text;
}

TEST(ThemeColorTest, PremultiplyAndUnmultiply) {
  struct Case {
    Color32 straight;
    Color32 premultiplied;
  } cases[] = {
      {{255, 10, 20, 0}, {0, 0, 0, 0}},
      {{10, 20, 30, 255}, {10, 20, 30, 255}},
      {{112, 135, 145, 71}, {31, 38, 40, 71}},
      {{20, 125, 116, 56}, {4, 27, 25, 56}},
      {{255, 255, 255, 25}, {25, 25, 25, 25}},
  };
  for (const auto& c : cases) EXPECT_EQ(show(premultiply(c.straight)), show(c.premultiplied));
  // Unmultiplying keeps transparent and opaque colours as stored, and rounds the rest.
  EXPECT_EQ(show(unmultiply({7, 8, 9, 0})), show(Color32{7, 8, 9, 0}));
  EXPECT_EQ(show(unmultiply({10, 20, 30, 255})), show(Color32{10, 20, 30, 255}));
  // The round trip isn't exact: red 112 was stored as 31, and 31 * 255 / 71 = 111.3 comes back as
  // 111.
  EXPECT_EQ(show(unmultiply({31, 38, 40, 71})), show(Color32{111, 136, 144, 71}));
  // A channel larger than its alpha would overflow: 200 * 255 / 100 = 510 is held at 255.
  EXPECT_EQ(show(unmultiply({200, 0, 0, 100})), show(Color32{255, 0, 0, 100}));
}

}  // namespace
}  // namespace quillmar::theme
