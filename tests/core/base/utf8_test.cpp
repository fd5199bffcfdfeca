

/*
 * Checks UTF-8 validation, repair, decoding, encoding and cutting. Invalid input is replaced by
 * U+FFFD in one of two ways: once per maximal invalid subpart, or once per byte. Decoding follows
 * the first rule, and the cutting helpers count either characters or bytes but end on a character
 * boundary.
 */
#include "core/base/utf8.h"
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillmar::utf8 {
namespace {

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

// Builds a run of replacement characters, so the table shows how many each mode yields.
std::string r(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += FFFD;
  return out;
}

struct Case {
  std::string_view name;
  std::string_view bytes;
  bool valid;
  std::string per_subpart;  // Invalid::replace_subpart
  std::string per_byte;     // Invalid::replace_byte
};

TEST(Utf8Test, ValidityAndBothReplacementModes) {
  // The modes differ only where a sequence starts correctly and is cut short: F0 9F 8E before "z"
  // is one subpart but three bytes. In E0 80 AF the second byte can never follow E0, so each byte
  // is a subpart of its own and both modes give three.
  const Case cases[] = {
      {"empty", "", true, "", ""},
      {"ascii", "abc", true, "abc", "abc"},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
      {"highest scalar", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone continuation", "a\x80z", false, "a" + r(1) + "z", "a" + r(1) + "z"},
      {"C0 C1 F5 FF never start", "\xC0\xC1\xF5\xFF", false, r(4), r(4)},
      {"overlong two bytes", "\xC0\xAF", false, r(2), r(2)},
      {"overlong three bytes", "\xE0\x80\xAF", false, r(3), r(3)},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false, r(4), r(4)},
      {"surrogate", "\xED\xA0\x80", false, r(3), r(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, r(4), r(4)},
      {"truncated three bytes at end", "a\xE2\x82", false, "a" + r(1), "a" + r(2)},
      {"truncated four bytes before ascii", "\xF0\x9F\x8Ez", false, r(1) + "z", r(3) + "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid(c.bytes), c.valid) << c.name;
    // Without a second argument, replacement is per subpart.
    EXPECT_EQ(to_valid(c.bytes), c.per_subpart) << c.name;
    EXPECT_EQ(to_valid(c.bytes, Invalid::replace_byte), c.per_byte) << c.name;
  }
}

TEST(Utf8Test, DecodeTakesACharacterOrItsMaximalInvalidSubpart) {
  struct DecodeCase {
    std::string_view bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  // An invalid result still has a length of at least one, so a loop stepping by it moves on. E2 80
  // before "x" is a valid start and takes 2 bytes; E0 80 80 fails at its second byte and takes 1.
  const DecodeCase cases[] = {
      {"A", U'A', 1, true},           {"\xE2\x80\x83x", 0x2003, 3, true}, {"\xE2\x80x", 0xFFFD, 2, false},
      {"\xE0\x80\x80", 0xFFFD, 1, false}, {"\xFF", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const Decoded d = decode_at(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(d.length, c.length) << c.bytes;
    EXPECT_EQ(d.valid, c.valid) << c.bytes;
  }
}

TEST(Utf8Test, EncodingAndCharacterCounts) {
  std::string out;
  for (char32_t cp : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F3B5}}) append(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5");
  // Ten bytes, 1 + 2 + 3 + 4, but four characters.
  EXPECT_EQ(char_count(out), 4u);
  EXPECT_EQ(first_chars(out, 2), "a\xC3\xA9");
  EXPECT_EQ(first_chars(out, 0), "");
  // Asking for more characters than there are returns the whole text.
  EXPECT_EQ(first_chars(out, 9), out);
}

TEST(Utf8Test, BytePrefixNeverSplitsACharacter) {
  const std::string chinese = "\xE4\xB8\xAD";
  EXPECT_EQ(prefix_within(chinese, 2), "");
  // Five bytes hold one whole character of three and part of the next, so the cut falls back to 3.
  EXPECT_EQ(prefix_within(chinese + chinese, 5), chinese);
  EXPECT_EQ(prefix_within("abc", 3), "abc");
  EXPECT_EQ(prefix_within("a\xF0\x9F\x8E\xB5", 4), "a");
}

}  // namespace
}  // namespace quillmar::utf8
