

#include "core/base/hash.h"
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillmar::hash {
namespace {

TEST(HashTest, Sha256HexOfKnownTexts) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string_view("\0\xFF", 2)), hex(sha256(std::string_view("\0\xFF", 2))));
}

TEST(HashTest, HexIsTwoLowerCaseDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(hex(bytes), "000fa0ff");
  EXPECT_EQ(hex(std::span<const unsigned char>()), "");
}

// Every part is preceded by its length, so moving a byte between parts changes the hash;
// the prefix is simply the first part.
TEST(HashTest, LengthPrefixedParts) {
  struct Case {
    std::string_view prefix;
    std::vector<std::string_view> parts;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"", {"a"}, "3b196fd4907bedf51c3090e9835f2f7cb61e7ee1b2299ea3b8fed9b4183a822a"},
      {"", {"ab"}, "9caccc24b5d7e06c21c0277b6530d66664273e11f326515c58eaa3691afccfff"},
      {"", {"a", "b"}, "3c9d591045bc8876f9d0399bbfb05c6a412096e906f73278f98406cd5dca86df"},
  };
  for (const auto& c : cases) EXPECT_EQ(parts_sha256_hex(c.prefix, c.parts), c.expected) << c.parts.size();
  EXPECT_EQ(parts_sha256_hex("a", {"b"}), parts_sha256_hex("", {"a", "b"}));
  EXPECT_NE(parts_sha256_hex("", {"ab", ""}), parts_sha256_hex("", {"a", "b"}));
}

}  // namespace
}  // namespace quillmar::hash
