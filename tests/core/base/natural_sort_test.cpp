/*
 * Checks a comparison that orders text as people expect: digit runs by numeric value, ASCII
 * letters without regard to case, and other characters by code point. Parameterized tests run each
 * pair through the comparison in both directions, so an asymmetric result, which would break
 * sorting, fails. The last tests drive the cursor and digit helpers directly: they share one
 * cursor, and each helper moves it on for the next.
 */
#include "core/base/natural_sort.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "tests/support/printable.h"

namespace quillmar::natural_sort {
namespace {

using testing::printable;

struct OrderCase {
  std::string_view lower;
  std::string_view higher;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the pair in
// a failure.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << printable(c.lower) << " before " << printable(c.higher); }

class NaturalOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NaturalOrderTest, SortsFirstBeforeSecondAndTheReverse) {
  const auto& c = GetParam();
  EXPECT_EQ(natural_nocase_cmp(c.lower, c.higher), std::strong_ordering::less);
  EXPECT_EQ(natural_nocase_cmp(c.higher, c.lower), std::strong_ordering::greater);
}

// Equal numbers with different zeros are still ordered: more leading zeros come first, and this
// decides before later text, so "x01b" precedes "x1a" although b follows a. Letters fold to lower
// case: "_" (0x5F) sorts before "a" (0x61), and would sort after "A" (0x41). The 29- and 30-digit
// runs do not fit 64 bits, so they must be compared by length and then digit by digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, NaturalOrderTest,
    ::testing::Values(OrderCase{"file2", "file10"}, OrderCase{"file10", "file11"}, OrderCase{"9", "10"},
                      OrderCase{"a", "B"}, OrderCase{"_", "a"}, OrderCase{"0", "_"}, OrderCase{"9", "A"},
                      OrderCase{"[", "a"}, OrderCase{"007", "07"}, OrderCase{"07", "7"}, OrderCase{"x01", "x1"},
                      OrderCase{"x01b", "x1a"}, OrderCase{"00", "0"}, OrderCase{"x00a", "x0"}, OrderCase{"0", "1"},
                      OrderCase{"x0", "x1"}, OrderCase{"", "a"}, OrderCase{"abc", "abcd"},
                      OrderCase{"\u00C9", "\u00E9"},        // no folding beyond ASCII
                      OrderCase{"9", "\uFF11"},             // a full-width digit is an ordinary character
                      OrderCase{"x\uFF11\uFF10", "x\uFF12"},  // ... compared by code point, not by value
                      OrderCase{"Take 2 b", "take 10 a"},
                      OrderCase{"12345678901234567890123456789", "100000000000000000000000000000"},
                      OrderCase{"123456789012345678901234567890", "123456789012345678901234567891"},
                      OrderCase{"a19z", "a20a"},  // the first differing digit decides equal-length runs
                      OrderCase{"a1b2", "a1b10"}));

// Pairs that must tie: differences in ASCII case, or invalid bytes against the replacement
// character they are read as.
struct EqualCase {
  std::string_view a;
  std::string_view b;
};

void PrintTo(const EqualCase& c, std::ostream* out) { *out << printable(c.a) << " equals " << printable(c.b); }

class NaturalEqualTest : public ::testing::TestWithParam<EqualCase> {};

TEST_P(NaturalEqualTest, ComparesEqual) {
  EXPECT_EQ(natural_nocase_cmp(GetParam().a, GetParam().b), std::strong_ordering::equal);
  EXPECT_EQ(natural_nocase_cmp(GetParam().b, GetParam().a), std::strong_ordering::equal);
}

// The literals are split after a hex escape because "\xFFb" would read the b as another hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, NaturalEqualTest,
                         ::testing::Values(EqualCase{"File2", "file2"}, EqualCase{"abc", "ABC"}, EqualCase{"", ""},
                                           EqualCase{"x07y", "X07Y"},
                                           // invalid bytes read as U+FFFD, one per maximal invalid sequence
                                           EqualCase{"a\xFF" "b", "a\uFFFD" "b"},
                                           EqualCase{"\xE4\xB8" "z", "\uFFFD" "z"}));

TEST(NaturalSortCursor, ConsumesLeadingZerosThenTheDigitRun) {
  CharCursor cursor("0042x");
  EXPECT_EQ(consume_leading_ascii_zeros(cursor), 2u);
  EXPECT_EQ(cursor.peek(), U'4');
  // On a non-zero digit the helper returns 0 and leaves the cursor where it is.
  EXPECT_EQ(consume_leading_ascii_zeros(cursor), 0u);
  // Takes "42" and stops at the first character that is no digit.
  consume_ascii_digits(cursor);
  EXPECT_EQ(cursor.peek(), U'x');
  cursor.advance();
  EXPECT_TRUE(cursor.at_end());
}

TEST(NaturalSortCursor, DecodesMultiByteCharactersWithTheirBytes) {
  CharCursor cursor("\u4E2D\U0001F600");
  EXPECT_EQ(cursor.peek(), U'\u4E2D');
  // The bytes are the character's own encoding, three here, and one advance passes all of them.
  EXPECT_EQ(cursor.current_bytes(), "\u4E2D");
  cursor.advance();
  EXPECT_EQ(cursor.peek(), U'\U0001F600');
  cursor.advance();
  EXPECT_TRUE(cursor.at_end());
}

}  // namespace
}  // namespace quillmar::natural_sort
