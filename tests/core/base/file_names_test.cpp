#include "core/base/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/utf8.h"

namespace quillmar::file_names {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The stem gives way, whole characters at a time; what the program added stays.
TEST(FileNames, TheStemIsCutOnACharacterBoundaryAndTheKeptPartStays) {
  struct Case {
    std::string stem;
    std::string kept;
    std::size_t max;
    std::string expected;
  };
  const std::string cjk = repeated("雨", 85);  // 255 bytes
  const Case cases[] = {
      {"Door", "_fx.wav", 255, "Door_fx.wav"},
      {std::string(251, 'a'), "_fx.wav", 255, std::string(248, 'a') + "_fx.wav"},
      {std::string(255, 'a'), "_fx.wav", 255, std::string(248, 'a') + "_fx.wav"},
      {cjk, "_fx.wav", 255, repeated("雨", 82) + "_fx.wav"},  // 246 + 7: the 83rd would straddle
      {cjk, " 2.wav", 255, repeated("雨", 83) + " 2.wav"},
      {"雨雨", "_fx.wav", 12, "雨_fx.wav"},
      {"雨", "_fx.wav", 9, ""},    // not one character fits beside the kept part
      {"Door", std::string(255, 'k'), 255, ""},
      {"", ".wav", 255, ""},
  };
  for (const Case& c : cases) {
    const std::string got = fitted(c.stem, c.kept, c.max);
    EXPECT_EQ(got, c.expected) << c.stem.size() << " " << c.kept;
    EXPECT_LE(got.size(), c.max);
    EXPECT_TRUE(utf8::is_valid(got));
  }
}

}  // namespace
}  // namespace quillmar::file_names
