/*
 * Exercises the lookup of one asset's file facts by a text reference, through
 * asset_file_record_with and asset_file_record_query. Tests insert rows as raw SQL into the
 * fixture's library, then look them up with the standalone flag off, where an id match beats a
 * path match, or on, where the path alone counts. Results have two layers: an outer error for a
 * blank reference, a bad locator or a failed open, and an empty optional when no row matches.
 */
#include "core/catalogue/asset_file_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

constexpr const char* kRoot = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

class DbAssetFileRecordsTest : public quillmar::testing::LibraryTest {
 protected:
  // `locator` is the SQL of (root_uuid, relative_path, relative_path_key, locator_hash, locator_version).
  void insert_asset(const std::string& id, const std::string& path,
                    const std::string& locator = "NULL, NULL, NULL, NULL, NULL") {
    // The five locator values are spliced in as they are, so a caller passes NULL or brings its
    // own SQL quotes. local_id is the highest so far plus one, starting at 1 in an empty table.
    exec("INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, root_uuid, "
         "relative_path, relative_path_key, locator_hash, locator_version, file_size, file_mtime, file_mtime_ns) "
         "VALUES ('" + id + "', (SELECT COALESCE(MAX(local_id), 0) + 1 FROM assets), '" + path +
         "', 'f.wav', datetime('now'), datetime('now'), 'ok', " + locator + ", 42, 1700000000, 1700000000123456789)");
  }
};

TEST_F(DbAssetFileRecordsTest, FindsByIdBeforePathAndReadsEveryField) {
  insert_asset("asset-1", "/lib/a.wav", std::string("'").append(kRoot).append("', 'Sub/A.wav', 'sub/a.wav', 'hash', 1"));
  // Another asset whose path is the first one's id: the id match wins.
  insert_asset("asset-2", "asset-1");

  // The padding is trimmed before matching, so this finds the id asset-1.
  auto record = asset_file_record_with(db(), "  asset-1\n", false);
  ASSERT_TRUE(record) << record.error();
  ASSERT_TRUE(record->has_value());
  EXPECT_EQ(**record, (AssetFileRecord{
                          .id = "asset-1",
                          .path = "/lib/a.wav",
                          .locator = portable_paths::PortableLocator{.root_uuid = kRoot,
                                                                     .relative_path = "Sub/A.wav",
                                                                     .relative_path_key = "sub/a.wav",
                                                                     .locator_hash = "hash"},
                          .file_size = 42,
                          .file_mtime = 1700000000,
                          .file_mtime_ns = 1700000000123456789,
                      }));

  auto by_path = asset_file_record_with(db(), "/lib/a.wav", false);
  ASSERT_TRUE(by_path && by_path->has_value());
  EXPECT_EQ((*by_path)->id, "asset-1");
}

TEST_F(DbAssetFileRecordsTest, StandaloneAndPathOnlyLookupsIgnoreIds) {
  insert_asset("asset-1", "/lib/a.wav");
  insert_asset("asset-2", "asset-1");

  // The text that found asset-1 by id now finds asset-2, whose path is that very string.
  auto standalone = asset_file_record_with(db(), "asset-1", true);
  ASSERT_TRUE(standalone && standalone->has_value());
  EXPECT_EQ((*standalone)->id, "asset-2");

  // asset-2 is an id but no row's path, which is a success holding an empty optional, not an
  // error.
  auto none = asset_file_record_with(db(), "asset-2", true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto on_conn = db().with_connection(
      [](const Connection& conn) { return asset_file_record_query(conn, "/lib/a.wav", true); });
  ASSERT_TRUE(on_conn && on_conn->has_value());
  EXPECT_EQ((*on_conn)->id, "asset-1");
  EXPECT_FALSE((*on_conn)->locator.has_value());
}

TEST_F(DbAssetFileRecordsTest, NoMatchAndBlankReference) {
  auto none = asset_file_record_with(db(), "/nowhere.wav", false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  for (bool standalone : {false, true}) {
    // The ideographic space U+3000 counts as blank too; an ASCII-only trim would give a no-match
    // result instead of this error.
    auto blank = asset_file_record_with(db(), " \t\u3000", standalone);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "asset reference is empty");
  }
}

TEST_F(DbAssetFileRecordsTest, LocatorColumnRules) {
  struct Case {
    std::string locator;
    std::string error;  // empty: a record
    bool has_locator = false;
  };
  const std::string root = std::string("'").append(kRoot).append("'");
  // Five NULLs mean no locator at all. Once a version is present it must be 1, and the other
  // columns must be filled as well.
  const Case cases[] = {
      {"NULL, NULL, NULL, NULL, NULL", "", false},
      {root + ", 'a.wav', 'a.wav', 'h', 1", "", true},
      {root + ", 'a.wav', 'a.wav', 'h', 2", "unsupported portable locator version: 2"},
      // The version is reported even when other columns are missing.
      {"NULL, NULL, NULL, NULL, 0", "unsupported portable locator version: 0"},
      {root + ", 'a.wav', 'a.wav', NULL, 1", "asset has an incomplete portable locator"},
      {root + ", 'a.wav', 'a.wav', 'h', NULL", "asset has an incomplete portable locator"},
      {"NULL, NULL, NULL, NULL, 1", "asset has an incomplete portable locator"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "asset-" + std::to_string(++n);
    // Each row gets its own relative path: (root, key) is unique.
    std::string locator = c.locator;
    // The searched text is 16 characters: two quoted names of 7 each, plus a comma and a space. In
    // the second case it becomes 'asset-2', 'asset-2'; the all-NULL cases lack it and stay
    // unchanged.
    if (auto at = locator.find("'a.wav', 'a.wav'"); at != std::string::npos) {
      locator.replace(at, 16, "'" + id + "', '" + id + "'");
    }
    insert_asset(id, "/lib/" + id + ".wav", locator);
    auto record = asset_file_record_with(db(), id, false);
    if (c.error.empty()) {
      ASSERT_TRUE(record) << c.locator << ": " << record.error();
      ASSERT_TRUE(record->has_value());
      EXPECT_EQ((*record)->locator.has_value(), c.has_locator) << c.locator;
    } else {
      ASSERT_FALSE(record) << c.locator;
      EXPECT_EQ(record.error(), c.error) << c.locator;
    }
  }
}

TEST_F(DbAssetFileRecordsTest, InMemoryLibraryIsReadOnItsWriteConnection) {
  // A :memory: database in SQLite belongs to the connection that created it, so a separate read
  // connection would not see the row inserted here.
  open_library(":memory:");
  insert_asset("asset-1", "/lib/a.wav");
  for (bool standalone : {false, true}) {
    auto record = asset_file_record_with(db(), "/lib/a.wav", standalone);
    ASSERT_TRUE(record) << record.error();
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ((*record)->id, "asset-1");
  }
}

TEST_F(DbAssetFileRecordsTest, StandaloneReportsAConnectionThatCannotBeOpened) {
  std::filesystem::remove(home() / "lib.db");
  // SQLite cannot open a directory as a database file, so a new read connection to this path has
  // to fail.
  std::filesystem::create_directory(home() / "lib.db");
  auto record = asset_file_record_with(db(), "/lib/a.wav", true);
  ASSERT_FALSE(record);
  EXPECT_NE(record.error().find("failed to open read connection for asset_file_record: "), std::string::npos)
      << record.error();
}

}  // namespace
}  // namespace quillmar::db
