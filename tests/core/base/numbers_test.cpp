

/*
 * Checks number helpers that must give a defined result at the limits of their types, plus a
 * reader of the kernel's free-block table. Arithmetic clamps instead of wrapping, parsing refuses
 * anything but an optional plus and digits, and 80-bit extended sample rates are rounded and
 * clamped into 32 bits. The table reader adds up blocks large enough for huge pages and keeps
 * "none free" apart from "not readable".
 */
#include "core/base/numbers.h"
#include <gtest/gtest.h>

#include "core/base/huge_pages.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quillmar::numbers {
namespace {

constexpr auto U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto I64_MIN = std::numeric_limits<std::int64_t>::min();

TEST(NumbersTest, SaturatingArithmeticClampsAtBothEnds) {
  EXPECT_EQ(saturating_add<std::uint64_t>(1, 2), 3u);
  EXPECT_EQ(saturating_add<std::uint64_t>(U64_MAX, 1), U64_MAX);
  // The exact maximum is reached here without clamping, the neighbour of the overflowing case
  // above.
  EXPECT_EQ(saturating_add<std::uint64_t>(U64_MAX - 1, 1), U64_MAX);
  EXPECT_EQ(saturating_add<std::int64_t>(I64_MAX, 1), I64_MAX);
  EXPECT_EQ(saturating_add<std::int64_t>(I64_MIN, -1), I64_MIN);
  EXPECT_EQ(saturating_add<std::int64_t>(-5, 3), -2);
  EXPECT_EQ(saturating_mul<std::int64_t>(I64_MAX / 2, 3), I64_MAX);
  // The sign of the true product picks the end: a positive overflow gives the maximum, a negative
  // one the minimum.
  EXPECT_EQ(saturating_mul<std::int64_t>(I64_MAX, -2), I64_MIN);
  EXPECT_EQ(saturating_mul<std::int64_t>(7, 6), 42);
}

TEST(NumbersTest, ParseUnsignedIsStrict) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"+42", 42},
      {"007", 7},
      {"18446744073709551615", U64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_unsigned<std::uint64_t>(text), expected) << text;
  // The limit follows the requested type: 255 fits eight bits, 256 gives no value.
  EXPECT_EQ(parse_unsigned<std::uint8_t>("255"), 255);
  EXPECT_EQ(parse_unsigned<std::uint8_t>("256"), std::nullopt);
  const auto wide = parse_unsigned<unsigned __int128>("18446744073709551616");
  ASSERT_TRUE(wide);
  // Standard streams cannot print a 128-bit integer, so the comparison happens inside EXPECT_TRUE.
  EXPECT_TRUE(*wide == (static_cast<unsigned __int128>(U64_MAX) + 1));
}

TEST(NumbersTest, ConvertsExtendedSampleRates) {
  using Bytes = std::array<unsigned char, 10>;
  // The first two bytes hold the sign and an exponent biased by 16383, the other eight the
  // mantissa with its integer bit. For 0x400E the exponent is 15, so the top 16 mantissa bits are
  // the integer part: 0xAC44 is 44100. With 0x400F they are doubled: 0xBB80 is 48000, giving
  // 96000. Values too large for 32 bits clamp to 4294967295.
  struct Case {
    Bytes bytes;
    std::uint32_t expected;
  } cases[] = {
      {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},
      {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},  // sign bit ignored
      {{0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 96000},
      {{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 8000},
      {{0x00, 0x00, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 0},  // exponent 0
      {{0x40, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0}, 0},        // mantissa 0
      {{0x40, 0x3E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 4294967295u},
      {{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 4294967295u},
      {{0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1},  // 0.5 rounds away from zero
  };
  for (const auto& c : cases) EXPECT_EQ(aiff_extended_sample_rate_to_u32(c.bytes), c.expected) << c.expected;
}

}  // namespace
}  // namespace quillmar::numbers

// The free memory a huge-page fault can take without compaction, from /proc/buddyinfo's
// counts of free blocks per order (4 KiB << order): orders 9 (2 MiB) and 10 (4 MiB).
TEST(FreeHugePageBytes, CountsTheFreeBlocksOfTwoMebibytesAndMore) {
  const std::string_view text =
      "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
      "Node 0, zone    DMA32   1970   1673   1406   1054    762    506    317    198     91     60    107 \n"
      "Node 0, zone   Normal   1926   7301   3565   1373    222   2026    463     95      5      1      0 \n";
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // The last two columns are orders 9 and 10: 62 blocks of 2 MiB and 110 of 4 MiB make 564 MiB.
  EXPECT_EQ(quillmar::memory::free_huge_page_bytes_in(text), (1 + 60 + 1) * 2 * kMiB + (3 + 107) * 4 * kMiB);
  // A zone line that stops before order 9 is readable and simply has no such blocks, hence zero;
  // text with no zone line gives the maximum instead.
  EXPECT_EQ(quillmar::memory::free_huge_page_bytes_in("Node 0, zone Normal 5 4 3\n"), 0u);
  EXPECT_EQ(quillmar::memory::free_huge_page_bytes_in(""), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(quillmar::memory::free_huge_page_bytes_in("garbage\n"), std::numeric_limits<std::size_t>::max());
}
