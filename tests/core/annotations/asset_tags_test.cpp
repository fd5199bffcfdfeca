/*
 * Checks how an asset's comma-separated tag list in assets.super_tag and its one-row-per-tag copy
 * in asset_tags are written, rewritten and counted. The database tests add assets through a helper
 * that sets the list with the code under test, call a function, and then read the list, the rows
 * or both back with plain SQL, because the two must change together. The assets_version counter
 * shows whether a call left writes behind. Triggers that abort chosen inserts make a call fail
 * partway, to show that it undoes what it had already done.
 */
#include "core/annotations/asset_tags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/schema_inspection.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kNotFound = "未找到素材";

class DbAssetTagsTest : public testing::LibraryTest {
 protected:
  // The exact counts and tag listings below hold only while the test's own assets are the only
  // ones present.
  DbAssetTagsTest() : LibraryTest({.empty_catalogue = true}) {}

  // An asset with the tag list `tags` set through the store (so its tag rows exist);
  // `extra` is the SQL of (parse_status, deleted_at).
  void add_asset(const std::string& path, const std::string& tags, const std::string& extra = "'ok', NULL") {
    // MAX over an empty table is NULL, so COALESCE makes the first local_id 1. `extra` is pasted
    // in as two SQL expressions, which lets a caller pass datetime('now') as a deletion time.
    exec("INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, deleted_at) "
         "VALUES ('id:" + path + "', (SELECT COALESCE(MAX(local_id), 0) + 1 FROM assets), '" + path +
         "', 'f.wav', datetime('now'), datetime('now'), " + extra + ")");
    auto set = set_asset_supertags(db(), path, tags);
    // ASSERT_TRUE leaves only this helper; the calling test records the failure and runs on.
    ASSERT_TRUE(set) << set.error();
  }

  // Gives nullopt for a NULL list. A failed read also gives nullopt, but by then the test is
  // marked as failed.
  std::optional<std::string> super_tag(const std::string& path) {
    auto value = db().with_connection([&](const Connection& conn) -> Result<std::optional<std::string>> {
      auto stmt = conn.prepare("SELECT super_tag FROM assets WHERE path = ?1");
      if (!stmt) return err(stmt.error());
      (void)stmt->bind(1, path);
      auto row = stmt->step();
      // No row is an error, so a mistyped path cannot pass for an asset whose list is NULL.
      if (!row || !*row) return err("no asset");
      // NULL and "" must stay apart: storing "" gives "" back, while deleting the last tag leaves
      // NULL.
      return stmt->column_optional_text(0);
    });
    EXPECT_TRUE(value) << value.error();
    return value.value_or(std::nullopt);
  }

  // The asset's tag rows in byte order.
  std::vector<std::string> tag_rows(const std::string& path) {
    // asset_tags.asset_id refers to the integer local_id, not to the text id.
    return rows("SELECT tag FROM asset_tags JOIN assets ON assets.local_id = asset_tags.asset_id "
                "WHERE assets.path = '" + path + "' ORDER BY tag");
  }

  int64_t assets_version() {
    auto version = db().with_connection([](const Connection& conn) { return read_meta_i64(conn, "assets_version"); });
    EXPECT_TRUE(version) << version.error();
    // Two failed reads would both give -1 and compare equal; the expectation above keeps that from
    // passing unnoticed.
    return version.value_or(-1);
  }
};

TEST_F(DbAssetTagsTest, ListSyntaxIsStoredAsGivenAndSyncedAsTrimmedDistinctTags) {
  struct Case {
    std::string list;
    std::vector<std::string> rows;
  };
  // For example " a , a ,A" splits into " a ", " a " and "A". Trimming gives a, a, A, the second a
  // is dropped, and A stays because case counts. The rows read back as A, a, since 'A' has the
  // lower byte value.
  const std::vector<Case> cases = {
      {"rain", {"rain"}},
      {" a , a ,A", {"A", "a"}},
      {",, ,", {}},
      {"", {}},
      // Only the ASCII comma separates.
      {"wind，rain;fire", {"wind，rain;fire"}},
      {"line\nbreak, x", {"line\nbreak", "x"}},
      // Unicode white space is trimmed at both ends.
      {"\u3000rain\u00a0,\tfog\n,\u2028", {"fog", "rain"}},
      // Bytes compare exactly: no Unicode normalisation.
      {"caf\u00e9,cafe\u0301", {"cafe\u0301", "caf\u00e9"}},
  };
  // One asset serves all the cases, so each call must also clear the rows left before it: "old"
  // first, then those of the previous case.
  add_asset("/lib/a.wav", "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto set = set_asset_supertags(db(), "/lib/a.wav", c.list);
    ASSERT_TRUE(set) << set.error();
    // Trimming and dropping duplicates apply to the rows alone; the list keeps its spaces and
    // empty parts.
    EXPECT_EQ(super_tag("/lib/a.wav"), c.list);
    EXPECT_EQ(tag_rows("/lib/a.wav"), c.rows);
  }
}

TEST_F(DbAssetTagsTest, SettingAnUnknownPathFailsAndChangesNothing) {
  add_asset("/lib/a.wav", "rain");
  const int64_t before = assets_version();
  auto set = set_asset_supertags(db(), "/lib/missing.wav", "wind");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), kNotFound);
  EXPECT_EQ(assets_version(), before);
  EXPECT_THAT(tag_rows("/lib/a.wav"), ElementsAre("rain"));
}

TEST_F(DbAssetTagsTest, SettingTheSameListAgainRewritesTheTagRows) {
  add_asset("/lib/a.wav", "a,b");
  const int64_t before = assets_version();
  // Two deletes and two inserts make the 4 below. A sync that skipped tags already present would
  // leave the counter where it was.
  ASSERT_TRUE(set_asset_supertags(db(), "/lib/a.wav", "a,b"));
  // The text is unchanged (no bump for it), but two rows went and two came back.
  EXPECT_EQ(assets_version(), before + 4);
  EXPECT_THAT(tag_rows("/lib/a.wav"), ElementsAre("a", "b"));
}

TEST_F(DbAssetTagsTest, AFailedSyncLeavesTheListAndItsRowsAsTheyWere) {
  add_asset("/lib/a.wav", "old");
  // The trigger refuses "bad" alone, so "new" could be inserted on its own. The checks below show
  // that neither that row nor the new list text remains, and that the "old" row is back.
  exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON asset_tags WHEN NEW.tag = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto set = set_asset_supertags(db(), "/lib/a.wav", "new,bad");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "failed to insert asset tag: refused");
  EXPECT_EQ(super_tag("/lib/a.wav"), "old");
  EXPECT_THAT(tag_rows("/lib/a.wav"), ElementsAre("old"));
}

TEST_F(DbAssetTagsTest, OverviewCountsVisibleAssetsMostUsedFirstThenByTagIgnoringCase) {
  // "wind" is on five assets, but the trashed one and the placeholder do not count, which leaves
  // 3. "Wind" on the third asset is a tag of its own with a count of 1.
  add_asset("/lib/1.wav", "wind,Beta");
  add_asset("/lib/2.wav", "wind,alpha, Rain");
  add_asset("/lib/3.wav", "wind,rainy,Wind");
  add_asset("/lib/trash.wav", "wind,trash_only", "'ok', datetime('now')");
  add_asset("/lib/placeholder.wav", "wind,placeholder_only", "'placeholder', NULL");

  auto tags = list_asset_tags(db());
  ASSERT_TRUE(tags) << tags.error();
  // Among the tags with count 1, byte order would put Beta, Rain and Wind before alpha; ignoring
  // case gives alpha, Beta, Rain, rainy, Wind.
  EXPECT_THAT(*tags, ElementsAre(AssetTagDto{"wind", 3}, AssetTagDto{"alpha", 1}, AssetTagDto{"Beta", 1},
                                 AssetTagDto{"Rain", 1}, AssetTagDto{"rainy", 1}, AssetTagDto{"Wind", 1}));

  const std::string json = asset_tags_to_json({tags->front()});
  // Comparing the whole text fixes the key order and the lack of spaces as well as the values.
  EXPECT_EQ(json, R"([{"tag":"wind","asset_count":3}])");
  auto read = asset_tags_from_json(asset_tags_to_json(*tags));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, *tags);
}

TEST(DbAssetTagsJson, ReaderNamesWhatItExpected) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A count given as the string "1" is refused rather than converted, and the outermost value must
  // be an array.
  const std::vector<Case> cases = {
      {"[1]", "invalid type: integer `1`, expected struct AssetTagDto"},
      {R"([{"asset_count":1}])", "missing field `tag`"},
      {R"([{"tag":"a","asset_count":"1"}])", "invalid type: string \"1\", expected i64"},
      {"{}", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto read = asset_tags_from_json(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error);
  }
}

TEST_F(DbAssetTagsTest, DeleteAndRenameRewriteListsAsDocumented) {
  struct Case {
    std::string name;
    std::string list;
    std::string old_tag;
    std::optional<std::string> new_tag;  // none: delete
    std::optional<std::string> stored;
    std::vector<std::string> rows;
  };
  // "wind, rain ,,rain, Rain" has the parts wind, rain, an empty one, rain and Rain. A rewrite
  // trims the parts and drops the empty one. Deleting "rain" leaves "wind,Rain"; renaming it to
  // "storm" changes both places, so the list holds storm twice while the rows hold it once.
  const std::vector<Case> cases = {
      {"delete every occurrence", "wind, rain ,,rain, Rain", "rain", std::nullopt, "wind,Rain", {"Rain", "wind"}},
      {"delete with a padded target", "wind, rain", " rain\t", std::nullopt, "wind", {"wind"}},
      {"delete the only tag", " solo ", "solo", std::nullopt, std::nullopt, {}},
      {"rename every occurrence", "wind, rain ,,rain, Rain", "rain", "storm", "wind,storm,storm,Rain",
       {"Rain", "storm", "wind"}},
      {"rename onto an existing tag", "wind,storm", "wind", "storm", "storm,storm", {"storm"}},
      {"rename to another case", "Rain,x", "Rain", "rain", "rain,x", {"rain", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case inserts the same path and id again, and the expected count of 1 needs a single
    // asset.
    exec("DELETE FROM assets");
    add_asset("/lib/a.wav", c.list);
    auto changed = c.new_tag ? rename_asset_tag(db(), c.old_tag, *c.new_tag) : delete_asset_tag(db(), c.old_tag);
    ASSERT_TRUE(changed) << changed.error();
    // The result counts assets, not occurrences: two "rain" parts in one list still give 1.
    EXPECT_EQ(*changed, 1u);
    EXPECT_EQ(super_tag("/lib/a.wav"), c.stored);
    EXPECT_EQ(tag_rows("/lib/a.wav"), c.rows);
  }
}

TEST_F(DbAssetTagsTest, RewritesReachTrashAndPlaceholdersAndLeaveOtherListsUntouched) {
  add_asset("/lib/visible.wav", "rain, x");
  add_asset("/lib/trash.wav", "rain", "'ok', datetime('now')");
  add_asset("/lib/placeholder.wav", "y,rain", "'placeholder', NULL");
  add_asset("/lib/other.wav", " x , y ");

  auto deleted = delete_asset_tag(db(), "rain");
  ASSERT_TRUE(deleted) << deleted.error();
  // Trash and placeholder are rewritten too, although the tag overview does not count them.
  EXPECT_EQ(*deleted, 3u);
  EXPECT_EQ(super_tag("/lib/visible.wav"), "x");
  // "rain" was the whole list here, so the column becomes NULL.
  EXPECT_EQ(super_tag("/lib/trash.wav"), std::nullopt);
  EXPECT_THAT(tag_rows("/lib/trash.wav"), IsEmpty());
  EXPECT_EQ(super_tag("/lib/placeholder.wav"), "y");
  // Not normalised: it did not carry the tag.
  EXPECT_EQ(super_tag("/lib/other.wav"), " x , y ");
}

TEST_F(DbAssetTagsTest, NoOpRewritesAndEmptyTags) {
  add_asset("/lib/a.wav", "rain");
  const int64_t before = assets_version();

  auto unknown = delete_asset_tag(db(), "fog");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(*unknown, 0u);
  // The new name is trimmed before the comparison, so " rain " equals the old tag and nothing is
  // written.
  auto same = rename_asset_tag(db(), "rain", " rain ");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, 0u);
  EXPECT_EQ(assets_version(), before);
  EXPECT_EQ(super_tag("/lib/a.wav"), "rain");

  // Covers a blank target for delete, a blank old tag for rename and an empty new one. Each is an
  // error, unlike the unknown tag above, which succeeds with 0.
  for (const auto& result : {delete_asset_tag(db(), " \t"), rename_asset_tag(db(), "\u3000", "x"),
                             rename_asset_tag(db(), "rain", "")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "tag cannot be empty");
  }
}

TEST_F(DbAssetTagsTest, AFailureInTheMiddleOfARenameLeavesEveryAssetAsItWas) {
  add_asset("/lib/a.wav", "rain");
  add_asset("/lib/b.wav", "rain, x");
  const int64_t before = assets_version();
  // The second asset to receive the new tag fails.
  exec("CREATE TRIGGER refuse_second BEFORE INSERT ON asset_tags "
       "WHEN NEW.tag = 'storm' AND (SELECT COUNT(*) FROM asset_tags WHERE tag = 'storm') >= 1 "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  // The first asset handled gets its "storm" row, as the trigger counts 0 of them at that point.
  // The second finds 1 and is refused. One asset has thus been changed inside the call, and its
  // list, its rows and the counter must all go back.
  auto renamed = rename_asset_tag(db(), "rain", "storm");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), "failed to insert asset tag: refused");
  EXPECT_EQ(super_tag("/lib/a.wav"), "rain");
  EXPECT_EQ(super_tag("/lib/b.wav"), "rain, x");
  EXPECT_THAT(tag_rows("/lib/a.wav"), ElementsAre("rain"));
  EXPECT_THAT(tag_rows("/lib/b.wav"), ElementsAre("rain", "x"));
  EXPECT_EQ(assets_version(), before);
}

}  // namespace
}  // namespace quillmar::db
