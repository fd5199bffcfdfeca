#include "core/query/asset_name_characters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>

#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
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

// The walk over every path runs on a connection of its own (unmapped, so the index's pages do
// not stay resident), never waiting for the list's read connection, which a page may hold.
TEST(AssetNameCharacters, AreReadWhileAPageHoldsTheListsReadConnection) {
  auto fixture = testing::QueryFixture::create({.asset_count = 10});
  ASSERT_TRUE(fixture) << fixture.error();
  const auto& db = *(*fixture)->db();
  std::promise<void> holding;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  auto page = std::async(std::launch::async, [&] {
    return db.with_read_connection("a page", [&](const Connection&) -> Result<void> {
      holding.set_value();
      released.wait();
      return {};
    });
  });
  holding.get_future().wait();
  auto read = std::async(std::launch::async, [&] { return asset_name_characters(db); });
  const bool done = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;  // a time-out only
  release.set_value();
  EXPECT_TRUE(done) << "the names waited for the list's read connection";
  const auto characters = read.get();
  EXPECT_TRUE(characters) << characters.error();
  EXPECT_TRUE(page.get());
}

}  // namespace
}  // namespace quillmar::db
