/*
 * Checks how rows of a SELECT over the asset table become row objects, and how row and directory
 * objects turn into JSON. The database tests insert assets with plain SQL, build a statement from
 * the shared column list and joins, and hand its first row to a mapper, so the order of that list
 * and the indexes the mappers read are tested together. Variants swap a column's expression for a
 * value of another storage class and compare the error. The JSON tests need no database.
 */
#include "core/query/asset_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/library_test.h"
#include <nlohmann/json.hpp>
#include "core/db/app_db.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Rows have to be inserted before a map helper runs: a statement that yields nothing ends as the
// error "no row", not as an empty result.
class DbAssetRowsTest : public quillmar::testing::LibraryTest {
 protected:
  // Maps the first row of `sql` with `mapper`.
  template <typename Mapper>
  auto map_first(const std::string& sql, Mapper mapper) {
    // The return type is spelled out because the error branches and the mapper's result need one
    // common type to convert to. It is taken from the mapper, so the same helper serves both kinds
    // of row.
    return db().with_connection([&](const Connection& conn) -> decltype(mapper(std::declval<Statement&>())) {
      auto stmt = conn.prepare(sql);
      if (!stmt) return err(stmt.error());
      auto found = stmt->step();
      if (!found) return err(found.error());
      if (!*found) return err("no row");
      // The mapper reads from the statement while it still stands on the row, so mapping has to
      // finish here, before the statement goes out of scope.
      return mapper(*stmt);
    });
  }

  Result<AssetRowDto> map_row(const std::string& sql) { return map_first(sql, map_asset_row); }
  Result<AssetMemoryRow> map_memory_row(const std::string& sql) { return map_first(sql, map_asset_memory_row); }

  // Every column of `assets` that a row reads, filled; playback stats and artwork linked.
  void insert_full_asset() {
    // The asset names the artwork by id 7, and the stats row names the asset by its numeric
    // local_id 41, not by its text id 'a-1'. Play count and last play differ between the two
    // tables (1 against 9, 2023-01-01 against 2024-06-01), so a test can tell which one was read.
    exec(
        "INSERT INTO artwork_cache (id, hash, data, format) VALUES (7, 'hash-7', X'89504E47', 'png');"
        "INSERT INTO assets (id, local_id, path, filename, audio_filetype, duration, duration_ms, sample_rate, "
        "bit_depth, channels, library, category, subcategory, description, keywords, super_tag, mark_color, "
        "artwork_len, rating, play_count, last_played_at, is_favorite, parse_status, imported_at, updated_at, "
        "artwork_id, fx_name, description_tr, filename_tr, keywords_tr, fx_name_tr, publisher, artist, url) VALUES "
        "('a-1', 41, '/Lib/Rain/rain.wav', 'rain.wav', 'WAV', '1:02.500', 62500, 48000, 24, 2, 'Nature', "
        "'RAIN', 'HEAVY', 'Heavy rain', 'rain, storm', 'Weather', 'Blue', 4, 3, 1, '2023-01-01', 2, 'ok', "
        "'2024-05-06 07:08:09', '2024-05-06', 7, 'Rainfall', '大雨', '雨.wav', '雨', '降雨', 'Pub', 'Artist', "
        "'https://example.com');"
        "INSERT INTO asset_playback_stats (asset_id, play_count, last_played_at) VALUES (41, 9, '2024-06-01');");
  }

  // The joins are needed whatever the filter is, because the column list names columns of
  // artwork_cache. The condition goes into the statement as raw SQL.
  std::string list_sql(const std::string& where) {
    return "SELECT " + std::string(ASSET_ROW_SELECT_COLUMNS) + " FROM assets " + std::string(ASSET_ROW_JOINS) +
           " WHERE " + where;
  }
};

TEST_F(DbAssetRowsTest, MapsEveryColumnOfAListRow) {
  insert_full_asset();
  auto row = map_row(list_sql("assets.id = 'a-1'"));
  ASSERT_TRUE(row) << row.error();

  // The fields are set in the order of the select list, so the errors tested further down can be
  // matched to them: id is column 0, rating 16, is_favorite 19, imported_at 22 and url 31.
  AssetRowDto expected;
  expected.id = "a-1";
  expected.path = "/Lib/Rain/rain.wav";
  expected.filename = "rain.wav";
  expected.audio_filetype = "WAV";
  expected.duration = "1:02.500";
  expected.sample_rate = 48000;
  expected.bit_depth = 24;
  expected.channels = 2;
  expected.library = "Nature";
  expected.category = "RAIN";
  expected.subcategory = "HEAVY";
  expected.description = "Heavy rain";
  expected.keywords = "rain, storm";
  expected.super_tag = "Weather";
  expected.mark_color = "Blue";
  expected.artwork_len = 4;
  expected.rating = 3;
  expected.play_count = 9;                  // the playback table wins over the column
  expected.last_played_at = "2024-06-01";   // likewise
  expected.is_favorite = true;              // a stored 2 reads through "is_favorite != 0"
  expected.parse_status = "ok";
  expected.artwork_data = std::nullopt;     // lists never load the bytes
  expected.imported_at = "2024-05-06 07:08:09";
  expected.artwork_hash = "hash-7";
  expected.fx_name = "Rainfall";
  expected.description_tr = "大雨";
  expected.filename_tr = "雨.wav";
  expected.keywords_tr = "雨";
  expected.fx_name_tr = "降雨";
  expected.publisher = "Pub";
  expected.artist = "Artist";
  expected.url = "https://example.com";
  EXPECT_EQ(*row, expected);
  // Metadata fields have no column in the list, so mapping a row leaves them empty.
  EXPECT_TRUE(row->metadata_fields.empty());
}

TEST_F(DbAssetRowsTest, AbsentValuesStayAbsentAndStatsFallBackToTheColumns) {
  // This asset has neither a stats row nor an artwork row and must still come back, so the joins
  // may not drop assets without a partner.
  exec(
      "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, play_count, "
      "last_played_at) VALUES ('a-2', 42, '/x.wav', 'x.wav', '2024-01-01', '2024-01-01', 'ok', 5, '2022-02-02')");
  auto row = map_row(list_sql("assets.id = 'a-2'"));
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->play_count, 5);
  EXPECT_EQ(row->last_played_at, std::optional<std::string>("2022-02-02"));
  EXPECT_FALSE(row->duration);
  EXPECT_FALSE(row->sample_rate);
  EXPECT_FALSE(row->artwork_hash);
  // The favourite flag and the artwork length were not inserted either, but they read as plain
  // false and 0, while the other unset columns checked here read as empty optionals.
  EXPECT_FALSE(row->is_favorite);
  EXPECT_EQ(row->artwork_len, 0);
}

TEST_F(DbAssetRowsTest, ArtworkBytesBecomeADataUrlAndOddArtworkColumnsAreDropped) {
  insert_full_asset();
  const std::string columns = std::string(ASSET_ROW_SELECT_COLUMNS);
  // Swaps the expressions of two columns and leaves the rest of the list as it is. The counts 20
  // and 18 are the lengths of the two searched texts, so they have to change together with those
  // texts.
  const auto with = [&](const std::string& artwork_data, const std::string& artwork_hash) {
    std::string sql = columns;
    sql.replace(sql.find("NULL AS artwork_data"), 20, artwork_data + " AS artwork_data");
    sql.replace(sql.find("artwork_cache.hash"), 18, artwork_hash);
    return "SELECT " + sql + " FROM assets " + std::string(ASSET_ROW_JOINS) + " WHERE assets.id = 'a-1'";
  };

  auto blob = map_row(with("artwork_cache.data", "artwork_cache.hash"));
  ASSERT_TRUE(blob) << blob.error();
  // Base64 turns the first three stored bytes into iVBO and the fourth into Rw, with two padding
  // signs. The format column is not among the selected columns, so the png in the URL is not read
  // from there.
  EXPECT_EQ(blob->artwork_data, std::optional<std::string>("data:image/png;base64,iVBORw=="));

  // A text where bytes belong, or a number where the hash belongs: absent, not an error.
  auto odd = map_row(with("'not bytes'", "12"));
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_FALSE(odd->artwork_data);
  EXPECT_FALSE(odd->artwork_hash);
}

TEST_F(DbAssetRowsTest, TheFirstColumnOfTheWrongClassFailsTheRow) {
  insert_full_asset();
  struct Case {
    const char* replace;  // a column of the select list
    const char* with;
    const char* error;
  };
  // The swapped-in expressions have no alias, so SQLite names the column after the expression
  // text, and the expected error repeats it. The blank before filename is replaced along with the
  // name and put back by the new text.
  const Case cases[] = {
      {"rating", "NULL", "invalid column type Null at index 16, name: NULL"},
      {"sample_rate", "2.5", "invalid column type Real at index 5, name: 2.5"},
      {"channels", "'2'", "invalid column type Text at index 7, name: '2'"},
      {"duration", "X'00'", "invalid column type Blob at index 4, name: X'00'"},
      {" filename", " CAST(X'FF' AS TEXT)", "invalid UTF-8 text at index 2, name: CAST(X'FF' AS TEXT)"},
      {"is_favorite != 0", "NULL", "invalid column type Null at index 19, name: NULL"},
      {"assets.url", "1", "invalid column type Integer at index 31, name: 1"},
  };
  for (const auto& c : cases) {
    std::string columns(ASSET_ROW_SELECT_COLUMNS);
    const auto at = columns.find(c.replace);
    // Stops when the list no longer holds the text; replace would throw for a position of npos.
    ASSERT_NE(at, std::string::npos) << c.replace;
    columns.replace(at, std::string_view(c.replace).size(), c.with);
    auto row = map_row("SELECT " + columns + " FROM assets " + std::string(ASSET_ROW_JOINS) + " WHERE assets.id = 'a-1'");
    ASSERT_FALSE(row) << c.replace;
    EXPECT_EQ(row.error(), c.error);
  }

  // Column 22 is read before columns 3 to 20.
  auto order = map_row("SELECT 'id', 'p', 'f', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                       "NULL, 0, NULL, 0, NULL, 0, 'ok', NULL, NULL");
  // Columns 16 (the rating) and 22 (the import time) are both NULL, and neither may be. Reading by
  // rising index would report 16 first, so the 22 in the error proves the reading order.
  ASSERT_FALSE(order);
  EXPECT_THAT(order.error(), HasSubstr("at index 22"));

  // Too few columns.
  auto short_row = map_row("SELECT 'id', 'p', 'f', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                           "NULL, 0, 0, 0, NULL, 0, 'ok', NULL, 'now', NULL");
  // The row ends at index 23 and its values are acceptable up to there, so the first read past the
  // end is index 24. That gives an index error, not a type error.
  ASSERT_FALSE(short_row);
  EXPECT_EQ(short_row.error(), "invalid column index: 24");
}

TEST_F(DbAssetRowsTest, MapsAMemoryIndexRow) {
  insert_full_asset();
  const std::string sql = "SELECT " + std::string(ASSET_ROW_SELECT_COLUMNS) +
                          ", duration_ms, assets.local_id FROM assets " + std::string(ASSET_ROW_JOINS) +
                          " WHERE assets.id = 'a-1'";
  // The list fills indexes 0 to 31, which puts duration_ms at 32 and the local id at 33.
  auto memory = map_memory_row(sql);
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ(memory->local_id, 41);
  EXPECT_EQ(memory->duration_ms, std::optional<int64_t>(62500));
  EXPECT_TRUE(memory->tags.empty());
  EXPECT_TRUE(memory->metadata_fields.empty());
  // The plain mapper runs on the same wider statement, so extra columns at the end must not
  // disturb it.
  auto plain = map_row(sql);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(memory->row, *plain);

  // The local id is read before anything else: a NULL there is the error even when the
  // first column is broken too.
  std::string broken = "SELECT NULL" + std::string(ASSET_ROW_SELECT_COLUMNS).substr(std::string("assets.id").size()) +
                       ", duration_ms, NULL FROM assets " + std::string(ASSET_ROW_JOINS) + " WHERE assets.id = 'a-1'";
  // Dropping the leading assets.id and putting NULL in its place keeps the column count, so the
  // local id is still at index 33 while index 0 is broken as well.
  auto failed = map_memory_row(broken);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), StartsWith("invalid column type Null at index 33"));
}

TEST(AssetDirectoryJson, WritesTwoKeysInOrderAndReadsThemBack) {
  // ordered_json keeps insertion order, which the exact dump relies on. Reading back goes through
  // plain json, which sorts its keys, so fields have to be found by name. A negative count passes
  // both ways.
  nlohmann::ordered_json json = AssetDirectoryDto{.path = "/Lib/Rain", .asset_count = -3};
  EXPECT_EQ(json.dump(), R"({"path":"/Lib/Rain","asset_count":-3})");
  auto back = asset_directory_from_json(nlohmann::json::parse(json.dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, (AssetDirectoryDto{.path = "/Lib/Rain", .asset_count = -3}));

  // Unknown keys are skipped, while a missing key or a value of the wrong type is an error that
  // names the field.
  auto extra = asset_directory_from_json(nlohmann::json::parse(R"({"asset_count":1,"x":true,"path":"/a"})"));
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->path, "/a");

  auto missing = asset_directory_from_json(nlohmann::json::parse(R"({"path":"/a"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `asset_count`");
  auto wrong = asset_directory_from_json(nlohmann::json::parse(R"({"path":1,"asset_count":1})"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type for field `path`: expected a string");
}

TEST(AssetRowJson, UsesTheFieldNamesWithNullForAbsentValues) {
  AssetRowDto row;
  row.id = "a";
  row.sample_rate = 44100;
  row.metadata_fields.push_back({"Composer", "Ann"});
  const nlohmann::ordered_json json = row;
  // The 32 mapped columns and metadata_fields make 33 keys, so absent values are written as null
  // instead of being left out. The object is const, so the lookups below cannot add keys.
  ASSERT_EQ(json.size(), 33u);
  EXPECT_EQ(json.begin().key(), "id");
  EXPECT_EQ(json["sample_rate"], 44100);
  EXPECT_TRUE(json["url"].is_null());
  EXPECT_EQ(json["is_favorite"], false);
  EXPECT_EQ(json["metadata_fields"].dump(), R"([{"key":"Composer","value":"Ann"}])");
}

}  // namespace
}  // namespace quillmar::db
