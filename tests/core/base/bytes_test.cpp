

#include "core/base/bytes.h"
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmar::bytes {
namespace {

TEST(BytesTest, ReadsBothByteOrdersFromAnyByteType) {
  const std::string text("\x01\x02\x03\x04\x05\x06\x07\xF8", 8);
  const auto* u = reinterpret_cast<const unsigned char*>(text.data());
  EXPECT_EQ(read_le16(text, 0), 0x0201u);
  EXPECT_EQ(read_le24(u), 0x030201u);
  EXPECT_EQ(read_le32(text, 4), 0xF8070605u);
  EXPECT_EQ(read_le64(text, 0), 0xF807060504030201u);
  EXPECT_EQ(read_be16(text, 6), 0x07F8u);
  EXPECT_EQ(read_be24(u + 1), 0x020304u);
  EXPECT_EQ(read_be32(text, 4), 0x050607F8u);
  EXPECT_EQ(read_be64(u), 0x01020304050607F8u);
}

TEST(BytesTest, WritesAndAppendsRoundTrip) {
  std::array<std::uint8_t, 8> buffer{};
  write_be64(buffer.data(), 0x0102030405060708u);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  write_le32(buffer.data(), 0xA1B2C3D4u);
  EXPECT_EQ(read_le32(buffer.data()), 0xA1B2C3D4u);
  write_le16(buffer.data() + 6, 0xFFFE);
  EXPECT_EQ(read_be16(buffer.data() + 6), 0xFEFFu);

  std::string out;
  append_le32(out, 0x04030201u);
  append_be16(out, 0x0506);
  append_le64(out, 0xFFu);
  EXPECT_EQ(out, std::string("\x01\x02\x03\x04\x05\x06\xFF\0\0\0\0\0\0\0", 14));
  std::vector<std::uint8_t> vec;
  append_be32(vec, 0xDEADBEEFu);
  EXPECT_EQ(vec, (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

}  // namespace
}  // namespace quillmar::bytes
