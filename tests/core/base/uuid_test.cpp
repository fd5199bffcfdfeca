

/*
 * Checks that random version-4 ids, made one at a time or in bulk, come out as 36-character
 * hyphenated lower-case hex with their version and variant bits set.
 */
#include "core/base/uuid.h"
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quillmar::uuid {
namespace {

// The form every version-4 id of ours takes.
void expect_v4_text(const std::string& a) {
  ASSERT_EQ(a.size(), 36u) << a;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-') << a;
    } else {
      EXPECT_NE(std::string("0123456789abcdef").find(a[i]), std::string::npos) << a;
    }
  }
  EXPECT_EQ(a[14], '4') << a;
  // The top two bits of byte 8 are binary 10, which leaves 8, 9, a or b as its first hex digit.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos) << a;
}

TEST(UuidTest, RandomVersionFourInHyphenatedLowerCase) {
  const std::string a = random_v4();
  const std::string b = random_v4();
  EXPECT_NE(a, b);
  expect_v4_text(a);
  const auto bytes = random_v4_bytes();
  // The same two marks in raw form: byte 6 prints at offset 14 and byte 8 at offset 19.
  EXPECT_EQ(bytes[6] >> 4, 4);
  EXPECT_EQ(bytes[8] >> 6, 2);
}

TEST(UuidTest, ManyAtOnceAreEachVersionFourAndAllDifferent) {
  for (const size_t count : {size_t{0}, size_t{1}, size_t{1000}}) {
    const std::vector<std::string> ids = random_v4_many(count);
    ASSERT_EQ(ids.size(), count);
    for (const std::string& id : ids) expect_v4_text(id);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), count);
  }
}

}  // namespace
}  // namespace quillmar::uuid
