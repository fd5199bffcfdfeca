

/*
 * Checks the SHA-256 helpers against fixed digests: plain text, byte-to-hex output, hashing of
 * length-prefixed parts, HMAC and the incremental stream. The helpers are tied to one another as
 * well as to constants, so hex(sha256(x)) must equal sha256_hex(x), and a stream must end in the
 * digest of its joined pieces. The expected strings pin the exact bytes fed to the hash, so a
 * change in how parts are framed fails here.
 */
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
  // The explicit length 2 keeps the NUL byte; built from a plain literal, the view would end
  // before it and be empty.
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
  // An empty prefix adds nothing, not even a length: with no parts, the result is the digest of
  // empty input.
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
  // Both lists join to "ab"; only the recorded lengths, 2 and 0 against 1 and 1, tell them apart.
  EXPECT_NE(parts_sha256_hex("", {"ab", ""}), parts_sha256_hex("", {"a", "b"}));
}

// RFC 4231 cases 1, 2 and 6 (a key longer than the block is hashed first); the empty key
// is a key like any other.
TEST(HashTest, HmacSha256OfKnownVectors) {
  struct Case {
    std::vector<unsigned char> key;
    std::string_view message;
    std::string_view expected;
  };
  const Case cases[] = {
      {std::vector<unsigned char>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<unsigned char>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {{}, "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(hmac_sha256(c.key, c.message)), c.expected) << c.message;
}

TEST(HashTest, AStreamFedInPiecesGivesTheDigestOfTheWhole) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  // Cuts at 0 and at the full size make one of the two updates empty, which must leave the digest
  // unchanged.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{20}, text.size()}) {
    Sha256Stream stream;
    stream.update(std::string_view(text).substr(0, cut));
    stream.update(std::string_view(text).substr(cut));
    EXPECT_EQ(hex(stream.finish()), sha256_hex(text)) << cut;
  }
}

}  // namespace
}  // namespace quillmar::hash
