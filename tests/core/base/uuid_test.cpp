

#include "core/base/uuid.h"
#include <gtest/gtest.h>

#include <string>

namespace quillmar::uuid {
namespace {

TEST(UuidTest, RandomVersionFourInHyphenatedLowerCase) {
  const std::string a = random_v4();
  const std::string b = random_v4();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-') << a;
    } else {
      EXPECT_NE(std::string("0123456789abcdef").find(a[i]), std::string::npos) << a;
    }
  }
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  const auto bytes = random_v4_bytes();
  EXPECT_EQ(bytes[6] >> 4, 4);
  EXPECT_EQ(bytes[8] >> 6, 2);
}

}  // namespace
}  // namespace quillmar::uuid
