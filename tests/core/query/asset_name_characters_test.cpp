#include "core/query/asset_name_characters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/base/utf8.h"
#include "tests/support/query_fixture.h"

namespace quillmar::db {
namespace {

std::set<char32_t> characters_of(const std::string& text) {
  std::set<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    if (d.valid && d.code_point >= 0x80) out.insert(d.code_point);
    i += d.length;
  }
  return out;
}

TEST(AssetNameCharacters, EveryCharacterOutsideAsciiOfTheNamesOnceAscending) {
  auto fixture = testing::QueryFixture::create({.asset_count = 40});
  ASSERT_TRUE(fixture) << fixture.error();
  // A character beyond the first plane (the window's fonts leave it out; the names hold it
  // all the same).
  auto added = (*fixture)->exec(
      "INSERT INTO assets (id, local_id, path, filename, parse_status, imported_at, updated_at) VALUES "
      "('n1', 'n1', '/拟声/鱻_𠀀.wav', '鱻_𠀀.wav', 'ok', '2024', '2024')");
  ASSERT_TRUE(added) << added.error();

  std::set<char32_t> expected = characters_of("/拟声/鱻_𠀀.wav");
  for (const auto& asset : (*fixture)->assets()) expected.merge(characters_of(asset.path));
  const auto read = asset_name_characters(*(*fixture)->db());
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(std::is_sorted(read->begin(), read->end()));
  EXPECT_EQ(std::adjacent_find(read->begin(), read->end()), read->end()) << "each once";
  EXPECT_TRUE(std::none_of(read->begin(), read->end(), [](char32_t c) { return c < 0x80; }));
  const std::set<char32_t> got(read->begin(), read->end());
  EXPECT_TRUE(std::includes(got.begin(), got.end(), expected.begin(), expected.end()));
}

}  // namespace
}  // namespace quillmar::db
