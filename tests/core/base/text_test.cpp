

/*
 * Checks text helpers that come in an ASCII and a Unicode form, and where the two must differ. The
 * ASCII ones leave bytes above 0x7F alone, while the Unicode ones decode characters but keep
 * invalid bytes as they are.
 */
#include "core/base/text.h"
#include <gtest/gtest.h>

#include <string_view>

namespace quillmar::text {
namespace {

TEST(TextTest, AsciiCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("AbZ-\xC3\x89\xFF"), "abz-\xC3\x89\xFF");
  EXPECT_EQ(ascii_upper('q'), 'Q');
  EXPECT_TRUE(eq_ignore_ascii_case("Media", "mEDIA"));
  EXPECT_FALSE(eq_ignore_ascii_case("media", "medi"));
  // The two-byte forms of é and É differ, because only ASCII letters are folded.
  EXPECT_FALSE(eq_ignore_ascii_case("\xC3\xA9", "\xC3\x89"));
  EXPECT_TRUE(eq_ignore_ascii_case("SQLite", "sqlite"));
  EXPECT_TRUE(eq_ignore_ascii_case("", ""));
  EXPECT_FALSE(eq_ignore_ascii_case("db", "db "));
}

TEST(TextTest, UnicodeLowercaseFoldsBeyondAscii) {
  // ß is already lower case and stays, and a Σ standing alone becomes σ, not the word-final ς.
  EXPECT_EQ(unicode_lowercase("\xC3\x89" "COLE Stra\xC3\x9F" "e \xCE\xA3"), "\xC3\xA9" "cole stra\xC3\x9F" "e \xCF\x83");
  EXPECT_EQ(unicode_lowercase(""), "");
}

TEST(TextTest, TrimsUnicodeWhiteSpaceButKeepsInvalidBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\xE3\x80\x80" "a b\xC2\xA0", "a b"},
      {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},  // U+200B is not White_Space
      {" \xFF ", "\xFF"},
      {"\xE3\x80 a", "\xE3\x80 a"},  // a truncated sequence is not white space
      {"a \xE3\x80\x80" "b", "a \xE3\x80\x80" "b"},  // white space inside stays
      {"x", "x"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_unicode_white_space(input), expected) << input;
  EXPECT_EQ(trim_ascii_space("\r\n a b\t"), "a b");
  // U+00A0 is white space to the Unicode trim above but not to this one.
  EXPECT_EQ(trim_ascii_space("\xC2\xA0" "a"), "\xC2\xA0" "a");
}

}  // namespace
}  // namespace quillmar::text
