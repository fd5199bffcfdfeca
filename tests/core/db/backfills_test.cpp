/*
 * Checks the backfills and schema migrations of the library database against SQLite files created
 * in a temporary directory, along with two pure helpers that need no database. The database tests
 * share a fixture that holds a single connection: a test opens the file in one of the two metadata
 * shapes, plants rows through small helpers or raw SQL, calls the function under test on that
 * connection, and reads the tables back as strings whose columns are joined by "|". The file has
 * to be opened before a helper is used, since the helpers all work on that connection. Several
 * tests run a step twice or compare schema text or a change counter, because these steps must be
 * repeatable without further effect.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/annotations/asset_tags.h"
#include "core/db/backfills.h"
#include "core/db/connection.h"
#include "core/db/ignored_paths_seed.h"
#include "core/folder_watch/ignored_paths.h"
#include "core/db/schema.h"
#include "core/db/schema_inspection.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

// A library database in one of two metadata shapes: the legacy key-value table (the base
// schema script and the local id index) or the current dictionary with its view.
class BackfillTest : public ::testing::Test {
 protected:
  // asset_metadata_fields is a real table in Legacy and a view in Dictionary, so the same INSERT
  // and SELECT text works on both and a test can loop over the shapes.
  enum class Shape { Legacy, Dictionary };

  // A fatal assertion in a helper returns from that helper alone, and gtest requires the function
  // to return void; the test that called it carries on with its next line.
  void open(Shape shape) {
    auto opened = open_configured_connection(dir_.path() / "library.db", "database", MmapPolicy::FromEnvironment);
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
    if (shape == Shape::Legacy) {
      exec(base_schema_sql());
      exec(local_id_index_sql());  // the parent key of every local-id reference
    } else {
      auto applied = apply_current_schema(conn_);
      ASSERT_TRUE(applied) << applied.error();
    }
  }

  // A new empty file of the given shape in place of the current one.
  void reopen(Shape shape) {
    // The connection is closed before its file is deleted, so no handle still holds the file, and
    // the -wal and -shm files go with it because a leftover log must not sit beside a new database
    // of the same name. The first call in a test finds nothing to delete, which is fine: remove()
    // returns false for a missing path instead of throwing.
    conn_.close();
    for (auto suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(dir_.path() / ("library.db" + std::string(suffix)));
    open(shape);
  }

  void exec(std::string_view sql) { testing::exec_sql(conn_, sql); }

  // The id doubles as the filename, since ?1 is bound once and used twice. A local_id of nullopt
  // leaves the column NULL, which is how tests plant an asset still waiting for its number.
  void add_asset(std::string_view id, std::optional<int64_t> local_id, std::string_view path = {}) {
    auto stmt = conn_.prepare(
        "INSERT INTO assets (id, local_id, path, filename, parse_status, imported_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?1, 'ok', '2024-01-01 00:00:00', '2024-01-01 00:00:00')");
    ASSERT_TRUE(stmt) << stmt.error();
    // The default path is derived from the id, so a1 is stored as /lib/a1.wav. The project import
    // tests rely on this form when they match rows by path.
    const std::string stored_path = path.empty() ? "/lib/" + std::string(id) + ".wav" : std::string(path);
    ASSERT_TRUE(stmt->bind_all(id, local_id, stored_path));
    auto done = stmt->run();
    ASSERT_TRUE(done) << done.error();
  }

  // A metadata field written through whichever shape the database has (the view routes
  // writes to the dictionary).
  void add_field(std::string_view asset_id, std::string_view key, std::string_view value) {
    auto stmt = conn_.prepare("INSERT INTO asset_metadata_fields (asset_id, key, value) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(stmt) << stmt.error();
    ASSERT_TRUE(stmt->bind_all(asset_id, key, value));
    auto done = stmt->run();
    ASSERT_TRUE(done) << done.error();
  }

  std::optional<std::string> text(std::string_view sql) { return testing::query_text(conn_, sql); }
  int64_t number(std::string_view sql) { return testing::query_number(conn_, sql); }
  // Rows with NULL shown as "-".
  std::vector<std::string> rows(std::string_view sql) { return testing::query_rows(conn_, sql, "-"); }

  // Members are destroyed in reverse order of declaration, so with the directory declared first
  // the connection goes away before the directory that holds its file.
  testing::TempDir dir_;
  Connection conn_;
};

using Rows = std::vector<std::string>;

// ---------------------------------------------------------------------------------------
// Search text

TEST(AssetSearchTextTest, TakesTrimmedSearchFieldValuesInOrderWithoutExactRepeats) {
  // An expected value of nullopt means that no text was found at all, which is distinct from an
  // empty string.
  struct Case {
    std::vector<MetadataField> fields;
    std::optional<std::string> expected;
  };
  // Keys match without regard to case ("fxname", "NOTES"), but values are compared exactly: "rain"
  // twice gives "rain", while "rain" and "Rain" both stay. Trimming comes before the comparison,
  // so "Rain" and " Rain " count as one. In the "wet  stone" case the three bytes in front and the
  // tab behind are trimmed, and the two spaces inside stay. A value that is blank after trimming
  // adds nothing, not even a separator.
  const Case cases[] = {
      {{{"Notes", "rain"}, {"Keywords", "rain"}}, "rain"},
      {{{"Notes", "rain"}, {"Keywords", "Rain"}}, "rain Rain"},
      {{{"fxname", "Door"}, {"NOTES", "slam"}, {"[id3] album artist", "Crew"}}, "Door slam Crew"},
      {{{"Description", "not searched"}}, std::nullopt},
      {{{"Notes", "   "}, {"Keywords", "\xe3\x80\x80wet  stone\t"}}, "wet  stone"},
      {{{"Lyrics", "la la"}, {"Category", "Rain"}, {"SubCategory", " Rain "}}, "la la Rain"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_search_text_from_fields(c.fields), c.expected) << (c.expected ? *c.expected : "(none)");
  }
}

TEST_F(BackfillTest, SearchTextIsBuiltInBothShapesAndUnchangedRowsAreNotWritten) {
  for (const Shape shape : {Shape::Legacy, Shape::Dictionary}) {
    SCOPED_TRACE(shape == Shape::Legacy ? "legacy" : "dictionary");
    reopen(shape);
    add_asset("a1", 1);
    add_asset("a2", 2);
    add_field("a1", "Notes", "rain");
    add_field("a1", "Keywords", "rain");
    add_field("a1", "Genre", "Foley");
    add_field("a2", "Description", "not searched");
    // a2 has a field, but not one that is searched, so the backfill has to set this text back to
    // NULL instead of passing over the asset.
    exec("UPDATE assets SET search_text = 'stale' WHERE id = 'a2'");

    ASSERT_NO_ERROR(backfill_asset_search_text(conn_));
    EXPECT_EQ(rows("SELECT id, search_text FROM assets WHERE parse_status = 'ok' ORDER BY id"),
              (Rows{"a1|rain", "a2|-"}));

    // A refresh that finds the same text leaves the change counter alone.
    const auto counter = number("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'assets_version'");
    // The counter is read after the backfill, so a difference below could come from this call
    // alone.
    ASSERT_NO_ERROR(refresh_asset_search_text(conn_, "a1"));
    EXPECT_EQ(number("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'assets_version'"), counter);
  }
}

// The legacy backfill reads every asset's fields in one ordered pass; each asset must
// end with exactly the text its own refresh gives it.
TEST_F(BackfillTest, LegacySearchTextPassMatchesARefreshOfEachAsset) {
  open(Shape::Legacy);
  for (int i = 1; i <= 7; ++i) add_asset("a" + std::to_string(i), i);
  add_field("a1", "notes", "rain");            // key case ignored
  add_field("a1", "KEYWORDS", " rain ");       // a repeat once trimmed
  add_field("a1", "Genre", "Foley");           // not a search field
  add_field("a2", "Genre", "Foley");           // no search field: the stale text goes
  add_field("a4", "Notes", "  ");              // blank values only
  add_field("a4", "Keywords", "\xe3\x80\x80");
  add_field("a5", "UserComments", "second");   // read in key order: Album first
  add_field("a5", "Album", "first");
  add_field("a6", "Lyrics", "la la");
  add_field("a6", "[ID3] Album Artist", "Crew");
  add_field("a7", "FXName", "Door");           // a text already equal stays
  // a3 has no metadata rows at all. A pass that visited just the assets it meets in the field
  // table would leave its stale text behind, so the expected NULL for a3 covers assets without
  // fields.
  exec("UPDATE assets SET search_text = 'stale' WHERE id IN ('a2', 'a3', 'a4', 'a5')");
  exec("UPDATE assets SET search_text = 'Door' WHERE id = 'a7'");

  // Taken after the planted updates, so their own effect on the counter is not measured. The
  // backfill then changes six of the seven texts (a7 already matches), and the counter must still
  // read the same.
  const auto counter = number("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'assets_version'");
  ASSERT_NO_ERROR(backfill_asset_search_text(conn_));
  const Rows filled = rows("SELECT id, search_text FROM assets WHERE parse_status = 'ok' ORDER BY id");
  EXPECT_EQ(filled, (Rows{"a1|rain", "a2|-", "a3|-", "a4|-", "a5|first second", "a6|la la Crew", "a7|Door"}));
  EXPECT_EQ(number("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'assets_version'"), counter);

  // With every text made stale, including the ones that were right, the comparison below can
  // succeed only if each refresh writes its own result; values left by the backfill cannot stand
  // in for it.
  exec("UPDATE assets SET search_text = 'stale'");
  for (int i = 1; i <= 7; ++i) ASSERT_NO_ERROR(refresh_asset_search_text(conn_, "a" + std::to_string(i)));
  EXPECT_EQ(rows("SELECT id, search_text FROM assets WHERE parse_status = 'ok' ORDER BY id"), filled);
}

TEST_F(BackfillTest, SearchTextBackfillNeedsMetadataTables) {
  open(Shape::Legacy);
  add_asset("a1", 1);
  exec("DROP TABLE asset_metadata_fields");
  ASSERT_NO_ERROR(backfill_asset_search_text(conn_));  // nothing to read from, nothing done
  // The bulk fill treats the missing table as no work, but the refresh of one asset reports it.
  // Just the prefix is compared, which leaves the database's own wording after it free.
  auto refreshed = refresh_asset_search_text(conn_, "a1");
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(refreshed.error().starts_with("failed to prepare asset search text query: ")) << refreshed.error();
}

TEST_F(BackfillTest, FxNamePrefersFxNameKeyAndNeverReplacesAnExistingName) {
  for (const Shape shape : {Shape::Legacy, Shape::Dictionary}) {
    SCOPED_TRACE(shape == Shape::Legacy ? "legacy" : "dictionary");
    reopen(shape);
    add_asset("a1", 1);
    add_asset("a2", 2);
    add_asset("a3", 3);
    // Both spellings are present for a1 and the less preferred one is inserted first, so "Door"
    // wins by key and not by being read first. a2's "FX NAME" would qualify too, which makes
    // 'Kept' a check on the existing value and not on a key that fails to match. a3 has no field
    // and stays NULL.
    add_field("a1", "FX Name", "Door Slam");
    add_field("a1", "FXName", "Door");
    add_field("a2", "FX NAME", "Wind");
    exec("UPDATE assets SET fx_name = 'Kept' WHERE id = 'a2'");
    ASSERT_NO_ERROR(backfill_asset_fx_name(conn_));
    EXPECT_EQ(rows("SELECT id, fx_name FROM assets WHERE parse_status = 'ok' ORDER BY id"),
              (Rows{"a1|Door", "a2|Kept", "a3|-"}));
  }
}

TEST_F(BackfillTest, LegacyChineseKeysMoveToTranslatedKeysAndFillTheColumns) {
  open(Shape::Legacy);
  add_asset("a1", 1);
  add_asset("a2", 2);
  // Category has both the old and the new key: the value under Category_tr stays and the _zh row
  // is removed. Description has just the old key, so its row is renamed and keeps its value.
  add_field("a1", "Category_zh", "old");
  add_field("a1", "Category_tr", "kept");
  add_field("a1", "Description_zh", "风声");
  add_field("a2", "Filename_tr", "门");
  add_field("a2", "Keywords_tr", "关门");
  add_field("a2", "FXName_tr", "猛关");
  exec("UPDATE assets SET keywords_tr = 'present' WHERE id = 'a2'");

  ASSERT_NO_ERROR(run_legacy_metadata_pass(conn_, {.move_zh_keys = true}));
  // SQLite compares text by bytes here, so FXName_tr comes before Filename_tr: "X" sorts ahead of
  // "i".
  EXPECT_EQ(rows("SELECT asset_id, key, value FROM asset_metadata_fields ORDER BY asset_id, key"),
            (Rows{"a1|Category_tr|kept", "a1|Description_tr|风声", "a2|FXName_tr|猛关", "a2|Filename_tr|门",
                  "a2|Keywords_tr|关门"}));

  // Run after the key move, so a1's description_tr is filled from a row that was named
  // Description_zh at the start. a2's keywords_tr already holds 'present' and keeps it, although a
  // Keywords_tr field exists.
  ASSERT_NO_ERROR(run_legacy_metadata_pass(conn_, {.translated = true}));
  EXPECT_EQ(rows("SELECT id, description_tr, filename_tr, keywords_tr, fx_name_tr FROM assets ORDER BY id"),
            (Rows{"a1|风声|-|-|-", "a2|-|门|present|猛关"}));
}

// The upgrade moves the old keys and fills the local ids, FX names, translated columns and
// search texts of a legacy library in one pass over its rows, a chunk of assets at a time; each
// must come out as its own step gives it, on both sides of a chunk boundary, and a second
// pass must find nothing to write.
TEST_F(BackfillTest, OneLegacyPassFillsEveryDerivedColumnAsItsOwnFillWould) {
  open(Shape::Legacy);
  // One transaction around the setup spares a commit for each of the thousands of inserts.
  exec("BEGIN");
  // Adding 100000 keeps the numbers at six digits, so text order and insertion order agree. The
  // assets given fields below include numbers 2048 and 2049, then 4096 and 4097, the pairs on
  // either side of two multiples of 2048. Changing the count or the start moves those assets off
  // these positions, and the boundary is then no longer tested.
  for (int i = 1; i <= 4'500; ++i) add_asset("b" + std::to_string(100'000 + i), std::nullopt);
  add_field("b102048", "FX Name", "Slam");    // FXName preferred over FX Name
  add_field("b102048", "FXName", "Door");
  add_field("b102048", "Notes", " rain ");   // search text in key order: FX Name, FXName, Notes
  add_field("b102049", "FX NAME", "Wind");    // an FX name already there is kept
  add_field("b104096", "FX Name", "Gust");    // an empty one is filled
  add_field("b104097", "Description_tr", "风声");
  add_field("b104097", "Filename_tr", "门");  // kept: the column has a value
  add_field("b104097", "Keywords_tr", "关门");
  add_field("b104097", "FXName_tr", "猛关");
  add_field("b104097", "Genre", "Foley");     // no search field: the stale text goes
  add_field("b104500", "Lyrics", "la la");
  add_field("b102048", "Description_zh", "雨");      // moved, and fills the column
  add_field("b104097", "Description_zh", "old");     // the new key is there: dropped
  add_field("b104097", "CategoryFull_zh", "旧");     // moved
  add_field("b104098", "fxname", "Rain");            // a search field, but no FX name key
  add_field("b104098", "description_tr", "雨");      // no translated column's key
  add_field("b104098", "description_zh", "旧");      // not moved
  // Written with raw SQL because add_field binds the key as text. In SQLite a BLOB is not equal to
  // a TEXT value with the same bytes, so a key comparison done in SQL would miss this row; "hail"
  // must still reach the search text.
  exec("INSERT INTO asset_metadata_fields (asset_id, key, value) VALUES ('b104099', CAST('Notes' AS BLOB), 'hail')");
  exec("UPDATE assets SET fx_name = 'Kept' WHERE id = 'b102049'");
  exec("UPDATE assets SET fx_name = '' WHERE id = 'b104096'");
  exec("UPDATE assets SET filename_tr = 'present' WHERE id = 'b104097'");
  // b100001 has no fields, so its text must be cleared. Its absence from the expected rows further
  // down is the check.
  exec("UPDATE assets SET search_text = 'stale' WHERE id IN ('b100001', 'b104097')");
  // This makes 9000 the largest number in use, on a row near the start, so new numbers must begin
  // at 9001 even for rows before it.
  exec("UPDATE assets SET local_id = 9000 WHERE id = 'b100010'");
  // Row ids with a gap far wider than a chunk, up to the largest there is.
  exec("UPDATE assets SET rowid = 9223372036854775807 WHERE id = 'b104500'");
  // Row order still follows the ids: 4498, then 4000000000, then 9223372036854775807. Stepping
  // through this range by chunk width would take a huge number of empty steps, and adding to the
  // last row id would overflow a signed 64-bit integer, so the pass has to move on by the rows
  // that exist.
  exec("UPDATE assets SET rowid = 4000000000 WHERE id = 'b104499'");
  exec("COMMIT");

  const LegacyMetadataPass all{
      .move_zh_keys = true, .local_ids = true, .search_text = true, .fx_name = true, .translated = true};
  exec("BEGIN");  // as in the upgrade's transaction
  ASSERT_NO_ERROR(run_legacy_metadata_pass(conn_, all));
  exec("COMMIT");
  // The columns are the id, fx_name, search_text, and then the translated description, filename,
  // keywords and FX name. For b102048 the keys are read as "FX Name", "FXName", "Notes", because a
  // space sorts before "N", which gives "Slam Door rain", while fx_name takes "Door" by
  // preference. For b104097 the FXName_tr field fills its translated column and leaves fx_name
  // NULL. For b104098 the lowercase "fxname" feeds the search text alone.
  const Rows expected = {
      "b102048|Door|Slam Door rain|雨|-|-|-", "b102049|Kept|Wind|-|-|-|-", "b104096|Gust|Gust|-|-|-|-",
      "b104097|-|-|风声|present|关门|猛关", "b104098|-|Rain|-|-|-|-", "b104099|-|hail|-|-|-|-",
      "b104500|-|la la|-|-|-|-",
  };
  // coalesce is NULL only when all six columns are, so an asset appears as soon as one of them is
  // set. A value written to the wrong asset therefore shows up as an extra row.
  const std::string_view filled =
      "SELECT id, fx_name, search_text, description_tr, filename_tr, keywords_tr, fx_name_tr FROM assets "
      "WHERE coalesce(fx_name, search_text, description_tr, filename_tr, keywords_tr, fx_name_tr) IS NOT NULL "
      "ORDER BY id";
  EXPECT_EQ(rows(filled), expected);
  const std::string_view moved =
      "SELECT asset_id, key, value FROM asset_metadata_fields WHERE substr(key, -3) IN ('_tr', '_zh') "
      "ORDER BY asset_id, key";
  // The lowercase keys of b104098 remain as they were planted: unlike the search fields, the keys
  // to move and the translated keys are matched with their exact case.
  const Rows keys = {"b102048|Description_tr|雨", "b104097|CategoryFull_tr|旧", "b104097|Description_tr|风声",
                     "b104097|FXName_tr|猛关", "b104097|Filename_tr|门", "b104097|Keywords_tr|关门",
                     "b104098|description_tr|雨", "b104098|description_zh|旧"};
  EXPECT_EQ(rows(moved), keys);
  // Local ids as the local-id backfill hands them out: after the largest, in row order,
  // to assets with metadata rows and without.
  const std::string_view misnumbered =
      "SELECT COUNT(*) FROM (SELECT local_id, 9000 + ROW_NUMBER() OVER (ORDER BY rowid) AS expected FROM assets "
      "WHERE id != 'b100010') WHERE local_id IS NOT expected";
  // The query numbers the other 4499 assets by row id and counts those that differ. b100001 to
  // b100009 expect 9001 to 9009, b100011 expects 9010 because b100010 is left out, and the last
  // expects 13499. IS NOT treats NULL as a difference, so an asset without a number is counted
  // too.
  EXPECT_EQ(number(misnumbered), 0);
  EXPECT_EQ(number("SELECT local_id FROM assets WHERE id = 'b100010'"), 9000);

  const auto counter = number("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'assets_version'");
  ASSERT_NO_ERROR(run_legacy_metadata_pass(conn_, all));
  EXPECT_EQ(number("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'assets_version'"), counter);
  EXPECT_EQ(rows(filled), expected);
  EXPECT_EQ(rows(moved), keys);
  EXPECT_EQ(number(misnumbered), 0);
}

TEST_F(BackfillTest, ChineseKeyStepsDoNothingOnADictionaryDatabase) {
  open(Shape::Dictionary);
  add_asset("a1", 1);
  add_field("a1", "Description_zh", "风声");
  // The call succeeds but leaves both the key and the column alone. On a legacy database the same
  // field would be renamed to Description_tr and would fill description_tr.
  ASSERT_NO_ERROR(run_legacy_metadata_pass(conn_, {.move_zh_keys = true, .translated = true}));
  EXPECT_EQ(rows("SELECT key, value FROM asset_metadata_fields"), (Rows{"Description_zh|风声"}));
  EXPECT_EQ(rows("SELECT description_tr FROM assets WHERE id = 'a1'"), (Rows{"-"}));
}

TEST_F(BackfillTest, LyricsBackfillFlag) {
  // Opened by hand and not through open(), because the first check needs a database without any
  // tables.
  auto opened = open_configured_connection(dir_.path() / "library.db", "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(opened);
  conn_ = std::move(*opened);
  // A missing table and a missing key both come back as a successful false, not as an error, so
  // the question can be asked before the schema exists.
  EXPECT_FALSE(lyrics_search_backfill_pending(conn_).value());  // no meta table
  exec(base_schema_sql());
  EXPECT_FALSE(lyrics_search_backfill_pending(conn_).value());  // no key
  struct Case {
    std::string_view value;
    bool pending;
  };
  // "7" counts as pending just as "1" does, so the stored value is not simply compared with "1".
  for (const Case c : {Case{"1", true}, Case{"0", false}, Case{"7", true}}) {
    // OR REPLACE is needed from the second value on, since the key is then already present.
    exec("INSERT OR REPLACE INTO meta(key, value) VALUES('lyrics_search_backfill_pending', '" + std::string(c.value) +
         "')");
    EXPECT_EQ(lyrics_search_backfill_pending(conn_).value(), c.pending) << c.value;
  }
}

// ---------------------------------------------------------------------------------------
// Tags and playback statistics

TEST_F(BackfillTest, SyncAssetTagsStoresEachTrimmedTagOnceAndReplacesTheOldRows) {
  open(Shape::Dictionary);
  add_asset("a1", 1);
  struct Case {
    std::string_view list;
    Rows tags;
  };
  // Tags are trimmed first and then compared exactly: " a , a ,A" gives one "a" and a separate
  // "A", which sorts first by byte order. Pieces that are empty after trimming are dropped, so ",,
  // ," leaves the asset without tags.
  const Case cases[] = {
      {"drums, kick, ,snare", {"drums", "kick", "snare"}},
      {" a , a ,A", {"A", "a"}},
      {"wind\xef\xbc\x8crain;hail", {"wind\xef\xbc\x8crain;hail"}},  // only the ASCII comma separates
      {",, ,", {}},
      {"\xe3\x80\x80"
       "cold\xc2\xa0",
       {"cold"}},
  };
  for (const auto& c : cases) {
    // The asset is named by its local id, 1, and not by "a1". The cases run one after another on
    // this asset, so tags left over from the case before would make the next comparison fail.
    auto synced = sync_asset_tags(conn_, 1, c.list);
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ(rows("SELECT tag FROM asset_tags WHERE asset_id = 1 ORDER BY tag"), c.tags) << c.list;
  }
  exec("DROP TABLE asset_tags");
  auto failed = sync_asset_tags(conn_, 1, "x");
  ASSERT_FALSE(failed);
  // The message names the clearing step, which shows that the old rows are deleted before new ones
  // are inserted.
  EXPECT_EQ(failed.error(), "failed to clear asset tags: no such table: asset_tags");
}

TEST_F(BackfillTest, TagBackfillRebuildsRowsFromSuperTagsOfAssetsWithLocalIds) {
  open(Shape::Dictionary);
  add_asset("a1", 1);
  add_asset("a2", 2);
  add_asset("a3", std::nullopt);
  exec("UPDATE assets SET super_tag = 'drums, kick, ,snare' WHERE id = 'a1'");
  exec("UPDATE assets SET super_tag = 'wind' WHERE id = 'a3'");
  // a2 has no super_tag, so this row must disappear: the backfill rebuilds the table's content and
  // does not merely add to it. a3 does have one, but asset_tags is keyed by local id and a3 has
  // none, so its "wind" is not stored.
  exec("INSERT INTO asset_tags (asset_id, tag) VALUES (2, 'stale')");
  ASSERT_NO_ERROR(backfill_asset_tags(conn_));
  EXPECT_EQ(rows("SELECT asset_id, tag FROM asset_tags ORDER BY asset_id, tag"),
            (Rows{"1|drums", "1|kick", "1|snare"}));
}

TEST_F(BackfillTest, PlaybackBackfillKeepsTheLargerCountAndTheLaterTime) {
  open(Shape::Dictionary);
  add_asset("a1", 1);
  add_asset("a2", 2);
  add_asset("a3", 3);
  add_asset("a4", std::nullopt);
  exec("UPDATE assets SET play_count = 4, last_played_at = '2023-05-01 10:00:00' WHERE id = 'a1'");
  exec("UPDATE assets SET play_count = 2, last_played_at = NULL WHERE id = 'a2'");
  exec("UPDATE assets SET play_count = 9 WHERE id = 'a4'");  // no local id: left for later
  exec(
      "INSERT INTO asset_playback_stats (asset_id, play_count, last_played_at, updated_at) VALUES "
      "(1, 7, '2022-01-01 00:00:00', '2022-01-01 00:00:00'), (2, 1, '2024-02-02 00:00:00', '2024-02-02 00:00:00')");
  ASSERT_NO_ERROR(backfill_asset_playback_stats(conn_));
  // Count and time are chosen separately, so a merged row may take one from each side. Asset 1 has
  // 4 plays in assets and 7 in the statistics, giving 7, but its later time, in 2023, comes from
  // assets. Asset 2 gets max(2, 1) = 2 and the one time that is not NULL. a3 was given no plays
  // and gets no row.
  EXPECT_EQ(rows("SELECT asset_id, play_count, last_played_at FROM asset_playback_stats ORDER BY asset_id"),
            (Rows{"1|7|2023-05-01 10:00:00", "2|2|2024-02-02 00:00:00"}));
}

// ---------------------------------------------------------------------------------------
// Project imports

TEST_F(BackfillTest, ProjectImportIdsAreFilledByPathInTheColumnsForm) {
  struct Case {
    std::string_view label;
    std::string_view column_type;
    Rows expected;
  };
  // The declared type of the id columns decides what is written: the text id for TEXT, the local
  // id for INTEGER. An empty string counts as unset and is filled by path, but 'wrong' stays even
  // though /lib/a2.wav would match. An INTEGER column can hold that text because SQLite stores a
  // value it cannot convert as it is. '/proj/missing.wav' matches no asset, so that id stays NULL.
  const Case cases[] = {
      {"text ids", "TEXT", {"/lib/a1.wav|a1|-", "/lib/a2.wav|wrong|a2"}},
      {"local ids", "INTEGER", {"/lib/a1.wav|1|-", "/lib/a2.wav|wrong|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    reopen(Shape::Legacy);
    // The table from the base script is replaced so that the test controls the type of both id
    // columns.
    exec("DROP TABLE project_imports");
    exec(std::string("CREATE TABLE project_imports (project_id TEXT NOT NULL, source TEXT NOT NULL, imported TEXT NOT "
                     "NULL, time TEXT NOT NULL, source_asset_id ") +
         std::string(c.column_type) + ", imported_asset_id " + std::string(c.column_type) +
         ", PRIMARY KEY(project_id, source, imported))");
    add_asset("a1", 1);
    add_asset("a2", 2);
    exec(
        "INSERT INTO project_imports VALUES ('p', '/lib/a1.wav', '/proj/missing.wav', 't', '', NULL), "
        "('p', '/lib/a2.wav', '/lib/a2.wav', 't', 'wrong', NULL)");
    ASSERT_NO_ERROR(backfill_project_import_asset_ids(conn_));
    EXPECT_EQ(rows("SELECT source, source_asset_id, imported_asset_id FROM project_imports ORDER BY source"),
              c.expected);
  }
}

TEST_F(BackfillTest, ProjectImportsGetLocalIdsByIdOrPathAndNoRowIsLost) {
  open(Shape::Legacy);
  exec("DROP TABLE project_imports");
  exec(
      "CREATE TABLE project_imports (project_id TEXT NOT NULL, source TEXT NOT NULL, imported TEXT NOT NULL, "
      "time TEXT NOT NULL, source_asset_id TEXT, imported_asset_id TEXT, PRIMARY KEY(project_id, source, imported)) "
      "WITHOUT ROWID");
  // Local ids 11 and 12 differ from the row positions 1 and 2, so a migration that took row ids by
  // mistake would give visibly different results.
  add_asset("a1", 11);
  add_asset("a2", 12);
  exec("INSERT INTO projects (id, name, project_dir, created_at, updated_at) VALUES ('p', 'P', '/proj', 't', 't')");
  // The stored id is tried first and the path second. The first row has an unknown source path but
  // id 'a1', giving 11. The second has an unknown id, but its path belongs to a2, giving 12; its
  // imported id 'a1' gives 11. The third matches neither way and is kept with NULL.
  exec(
      "INSERT INTO project_imports VALUES "
      "('p', '/elsewhere.wav', '/proj/1.wav', 't1', 'a1', NULL), "
      "('p', '/lib/a2.wav', '/proj/2.wav', 't2', 'no-such-asset', 'a1'), "
      "('p', '/gone.wav', '/proj/3.wav', 't3', 'no-such-asset', NULL)");
  ASSERT_NO_ERROR(migrate_project_import_internal_ids(conn_));
  EXPECT_EQ(table_column_decltype(conn_, "project_imports", "source_asset_id").value(), "INTEGER");
  EXPECT_EQ(
      rows("SELECT source, imported, time, source_asset_id, imported_asset_id FROM project_imports "
           "ORDER BY imported"),
      (Rows{"/elsewhere.wav|/proj/1.wav|t1|11|-", "/lib/a2.wav|/proj/2.wav|t2|12|11", "/gone.wav|/proj/3.wav|t3|-|-"}));
  // Dropping a table in SQLite drops its indexes as well, so a migration that replaces the table
  // has to create them again.
  for (auto index : {"idx_project_imports_project_time", "idx_project_imports_source", "idx_project_imports_imported",
                     "idx_project_imports_source_asset_id", "idx_project_imports_imported_asset_id"}) {
    EXPECT_TRUE(sqlite_object_exists(conn_, "index", index).value()) << index;
  }
  // Already converted: nothing to do.
  const auto before = rows("SELECT sql FROM sqlite_master WHERE name = 'project_imports'");
  ASSERT_NO_ERROR(migrate_project_import_internal_ids(conn_));
  EXPECT_EQ(rows("SELECT sql FROM sqlite_master WHERE name = 'project_imports'"), before);
}

// ---------------------------------------------------------------------------------------
// Waveform caches kept in older library databases

TEST_F(BackfillTest, WaveformCacheInvalidation) {
  open(Shape::Legacy);
  for (auto table : {"waveform_cache", "waveform_cache_v2", "waveform_cache_v3"}) {
    exec(std::string("CREATE TABLE ") + table + " (path TEXT PRIMARY KEY)");
    exec(std::string("INSERT INTO ") + table +
         " VALUES ('/a/x.AIF'), ('/a/y.aiff'), ('/a/z.Aifc'), ('/a/w.wav'), ('/a/aif.mp3')");
  }
  // The extension is matched without regard to case and only at the end of the path: .AIF, .aiff
  // and .Aifc go, while aif.mp3 stays although its name contains "aif".
  ASSERT_NO_ERROR(invalidate_aiff_waveform_cache(conn_));
  for (auto table : {"waveform_cache", "waveform_cache_v2"}) {
    EXPECT_EQ(rows(std::string("SELECT path FROM ") + table + " ORDER BY path"), (Rows{"/a/aif.mp3", "/a/w.wav"}));
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM waveform_cache_v3"), 5);  // not a cache it cleans

  ASSERT_NO_ERROR(invalidate_player_waveform_cache(conn_));
  for (auto table : {"waveform_cache", "waveform_cache_v2", "waveform_cache_v3"}) {
    EXPECT_EQ(number(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  // Without the tables both succeed.
  exec("DROP TABLE waveform_cache; DROP TABLE waveform_cache_v2; DROP TABLE waveform_cache_v3;");
  EXPECT_TRUE(invalidate_aiff_waveform_cache(conn_));
  EXPECT_TRUE(invalidate_player_waveform_cache(conn_));
}

// ---------------------------------------------------------------------------------------
// Compaction and local ids

TEST_F(BackfillTest, CompactionRebuildsRowidTablesOnlyAndKeepsTheirRows) {
  open(Shape::Legacy);
  add_asset("a1", 1);
  add_asset("a2", 2);
  exec("DROP TABLE folder_watch_pending; DROP TABLE import_run_failures; DROP TABLE asset_tags;");
  exec(
      "CREATE TABLE folder_watch_pending (path TEXT NOT NULL, kind TEXT NOT NULL, created_at TEXT NOT NULL, "
      "PRIMARY KEY(path, kind))");
  // The lowercase "without rowid" is deliberate input: the table must be recognised as already
  // compact whatever the case of its clause. The comparison of its stored SQL further down would
  // show a rebuild, since SQLite keeps the text of the CREATE statement.
  exec(
      "CREATE TABLE import_run_failures (run_id TEXT NOT NULL, ordinal INTEGER NOT NULL, path TEXT NOT NULL, "
      "error TEXT NOT NULL, PRIMARY KEY(run_id, ordinal)) without rowid");
  // Tag rows keyed by text id, by local id, and by an asset that is gone.
  exec(
      "CREATE TABLE asset_tags (asset_id TEXT NOT NULL, tag TEXT NOT NULL, created_at TEXT, "
      "PRIMARY KEY(asset_id, tag))");
  // Text ids remain the key here, so '2' is translated back to 'a2', the asset with that local id,
  // and then collides with the row already stored for 'wind'. 'ghost' matches no asset and its row
  // is dropped.
  exec(
      "INSERT INTO asset_tags VALUES ('a1', 'rain', '2020-01-01 00:00:00'), ('2', 'wind', NULL), "
      "('a2', 'wind', '2020-01-02 00:00:00'), ('ghost', 'x', 'now')");
  // The same path twice with different kinds is not a duplicate, because the key covers both
  // columns; both rows must survive the copy.
  exec("INSERT INTO folder_watch_pending VALUES ('/w/a.wav', 'import', 't'), ('/w/a.wav', 'delete', 't')");
  const auto failures_sql = rows("SELECT sql FROM sqlite_master WHERE name = 'import_run_failures'");

  ASSERT_NO_ERROR(compact_composite_primary_key_tables(conn_));
  for (auto table : {"folder_watch_pending", "asset_tags", "asset_metadata_fields", "project_imports"}) {
    EXPECT_NE(text(std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'")->find("WITHOUT ROWID"),
              std::string::npos)
        << table;
  }
  EXPECT_EQ(rows("SELECT sql FROM sqlite_master WHERE name = 'import_run_failures'"), failures_sql);
  EXPECT_EQ(rows("SELECT path, kind FROM folder_watch_pending ORDER BY kind"),
            (Rows{"/w/a.wav|delete", "/w/a.wav|import"}));
  // The local-id row and the text-id row of a2's tag meet: one row is kept.
  EXPECT_EQ(rows("SELECT asset_id, tag FROM asset_tags ORDER BY asset_id, tag"), (Rows{"a1|rain", "a2|wind"}));
  // The '2' row came in with a NULL time, so the merged result must not carry that NULL over.
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_tags WHERE created_at IS NULL"), 0);
  EXPECT_TRUE(sqlite_object_exists(conn_, "index", "idx_asset_tags_tag").value());
  // The working table of the rebuild must be gone once the new one is in place.
  EXPECT_FALSE(sqlite_object_exists(conn_, "table", "__quillmar_compact_asset_tags").value());
}

TEST_F(BackfillTest, CompactionRefusesRowsTheRebuiltTableRejects) {
  open(Shape::Legacy);
  exec("DROP TABLE folder_watch_pending");
  exec(
      "CREATE TABLE folder_watch_pending (path TEXT NOT NULL, kind TEXT NOT NULL, created_at TEXT NOT NULL, "
      "PRIMARY KEY(path, kind))");
  // This table is created without a CHECK, so it accepts the kind 'rescan'. The rebuilt table has
  // one, so copying the row fails and the function returns an error instead of dropping the row.
  exec("INSERT INTO folder_watch_pending VALUES ('/w/a.wav', 'rescan', 't')");
  exec("SAVEPOINT compact");
  auto compacted = compact_composite_primary_key_tables(conn_);
  ASSERT_FALSE(compacted);
  EXPECT_TRUE(compacted.error().starts_with("failed to compact folder_watch_pending: CHECK constraint failed"))
      << compacted.error();
  // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE is needed to end it.
  exec("ROLLBACK TO compact; RELEASE compact;");
}

TEST_F(BackfillTest, LocalIdsContinueAfterTheLargestInRowidOrder) {
  open(Shape::Legacy);
  add_asset("x", 40);
  add_asset("c", std::nullopt);
  add_asset("a", std::nullopt);
  add_asset("b", std::nullopt);
  ASSERT_NO_ERROR(backfill_assets_local_ids(conn_));
  // The insertion order c, a, b differs from the alphabetical one, so the numbers 41, 42, 43 show
  // that rows are taken by row id. The second run below finds no NULL left and changes nothing.
  EXPECT_EQ(rows("SELECT id, local_id FROM assets ORDER BY rowid"), (Rows{"x|40", "c|41", "a|42", "b|43"}));
  ASSERT_NO_ERROR(backfill_assets_local_ids(conn_));
  EXPECT_EQ(rows("SELECT id, local_id FROM assets ORDER BY rowid"), (Rows{"x|40", "c|41", "a|42", "b|43"}));
}

TEST_F(BackfillTest, InternalIdsLeaveIntegerKeyedTablesAlone) {
  open(Shape::Dictionary);
  add_asset("a1", 1);
  exec("INSERT INTO asset_tags (asset_id, tag) VALUES (1, 'rain')");
  exec("INSERT INTO asset_playback_stats (asset_id, play_count) VALUES (1, 3)");
  // The stored SQL of every object is compared before and after, so replacing a table with a
  // differently worded one would be noticed even if its rows were the same.
  const auto schema = rows("SELECT name, sql FROM sqlite_master ORDER BY name");
  ASSERT_NO_ERROR(migrate_asset_internal_ids(conn_));
  EXPECT_EQ(rows("SELECT name, sql FROM sqlite_master ORDER BY name"), schema);
  EXPECT_EQ(rows("SELECT asset_id, tag FROM asset_tags"), (Rows{"1|rain"}));
}

TEST_F(BackfillTest, TextKeyedTagsAndStatisticsAreMappedToLocalIdsWithoutLosingRows) {
  open(Shape::Legacy);
  add_asset("a1", 1);
  add_asset("a2", 2);
  exec("DROP TABLE asset_tags; DROP TABLE asset_playback_stats;");
  exec(
      "CREATE TABLE asset_tags (asset_id TEXT NOT NULL, tag TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT "
      "(datetime('now')), PRIMARY KEY(asset_id, tag)) WITHOUT ROWID");
  exec(
      "CREATE TABLE asset_playback_stats (asset_id TEXT PRIMARY KEY, play_count INTEGER NOT NULL DEFAULT 0, "
      "last_played_at TEXT, updated_at TEXT NOT NULL DEFAULT (datetime('now')))");
  // 'a1' and '1' both name the asset with local id 1, so their "rain" rows become one. '2' is read
  // as a local id, and 'ghost' belongs to no asset, so its row is not carried over.
  exec(
      "INSERT INTO asset_tags VALUES ('a1', 'rain', '2020-01-01 00:00:00'), ('1', 'rain', '2021-01-01 00:00:00'), "
      "('2', 'wind', '2020-03-03 00:00:00'), ('ghost', 'x', '2020-01-01 00:00:00')");
  // Asset 1 has two rows that must merge column by column: the larger count, 5, comes from '1',
  // while the later last_played_at and updated_at, both in 2021, come from 'a1'. Taking either row
  // whole would lose one of these.
  exec(
      "INSERT INTO asset_playback_stats VALUES ('a1', 3, '2021-01-01 00:00:00', '2021-01-01 00:00:00'), "
      "('1', 5, '2020-06-01 00:00:00', '2020-06-01 00:00:00'), ('a2', 2, NULL, '2019-01-01 00:00:00'), "
      "('ghost', 9, NULL, '2019-01-01 00:00:00')");

  ASSERT_NO_ERROR(migrate_asset_internal_ids(conn_));
  EXPECT_EQ(table_column_decltype(conn_, "asset_tags", "asset_id").value(), "INTEGER");
  EXPECT_EQ(table_column_decltype(conn_, "asset_playback_stats", "asset_id").value(), "INTEGER");
  EXPECT_EQ(rows("SELECT asset_id, tag FROM asset_tags ORDER BY asset_id, tag"), (Rows{"1|rain", "2|wind"}));
  EXPECT_EQ(rows("SELECT asset_id, play_count, last_played_at, updated_at FROM asset_playback_stats ORDER BY asset_id"),
            (Rows{"1|5|2021-01-01 00:00:00|2021-01-01 00:00:00", "2|2|-|2019-01-01 00:00:00"}));
  for (auto index :
       {"idx_asset_tags_tag", "idx_asset_playback_stats_play_count", "idx_asset_playback_stats_last_played_at"}) {
    EXPECT_TRUE(sqlite_object_exists(conn_, "index", index).value()) << index;
  }
  EXPECT_TRUE(rows("PRAGMA foreign_key_check").empty());
}

// ---------------------------------------------------------------------------------------
// Metadata dictionary

TEST_F(BackfillTest, DictionaryMigrationMovesLegacyRowsAndIsRepeatable) {
  open(Shape::Legacy);
  add_asset("a1", 1);
  add_asset("a2", std::nullopt);  // no local id: its values cannot be carried
  add_field("a1", "Genre", "Foley");
  add_field("a1", "FXName", "Door");
  add_field("a2", "Genre", "Ambience");

  ASSERT_NO_ERROR(migrate_metadata_dictionary(conn_));
  // Table and view share one name, so the type has to be checked: the legacy table must be gone
  // and a view must have taken its place.
  EXPECT_FALSE(sqlite_table_exists_exact(conn_, "asset_metadata_fields").value());
  EXPECT_TRUE(sqlite_object_exists(conn_, "view", "asset_metadata_fields").value());
  // "Genre" was used by both assets but is stored once as a key.
  EXPECT_EQ(rows("SELECT name FROM metadata_keys ORDER BY name"), (Rows{"FXName", "Genre"}));
  const Rows expected{"a1|FXName|Door", "a1|Genre|Foley"};
  EXPECT_EQ(rows("SELECT asset_id, key, value FROM asset_metadata_fields ORDER BY asset_id, key"), expected);

  const auto objects = rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  ASSERT_NO_ERROR(migrate_metadata_dictionary(conn_));
  EXPECT_EQ(rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), objects);
  EXPECT_EQ(rows("SELECT asset_id, key, value FROM asset_metadata_fields ORDER BY asset_id, key"), expected);
}

// ---------------------------------------------------------------------------------------
// Folder-watch ignored paths

TEST(UnreadableAudioFailureTest, RecognisesUnreadableAudioTexts) {
  struct Case {
    std::string_view error;
    bool unreadable;
  };
  // Known phrases are looked for anywhere in the text, without regard to case or surrounding
  // spaces. The match depends on the phrase and not on the kind of failure: the Chinese text,
  // which also speaks of missing permission, is recognised, while "permission denied" is not.
  const Case cases[] = {
      {"Decoder hit End Of Stream early", true},
      {"  UNSUPPORTED OR UNREADABLE AUDIO FILE: x  ", true},
      {"failed to probe audio format", true},
      {"Not a WAV/RIFF file", true},
      {"unrecognized format", true},
      {"Invalid data found when processing input", true},
      {"权限不足：无法读取音频内容，请检查", true},
      {"permission denied", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_marks_unreadable_audio(c.error), c.unreadable) << c.error;
}

TEST_F(BackfillTest, SeedListsUnreadableFailuresOfTheNewestFailingFolderWatchRuns) {
  open(Shape::Legacy);
  const auto present = dir_.path() / "present.wav";
  testing::write_file(present, std::string(1234, 'x'));
  const std::string present_path = present.string();
  // The newest folder-watch run with failures sets the time: that is r1, because 'clean' is later
  // but has none and 'manual' has another source. Folder-watch runs with that same created_at are
  // then read together, so r2 contributes its failure although its own count is 0. 'old' is
  // earlier and is left out.
  exec(
      "INSERT INTO import_runs (id, source, failed, created_at) VALUES "
      "('old', 'folder-watch', 1, '2024-01-01 00:00:00'), "
      "('r1', 'folder-watch', 2, '2024-02-01 00:00:00'), "
      "('r2', 'folder-watch', 0, '2024-02-01 00:00:00'), "
      "('manual', 'manual', 1, '2024-03-01 00:00:00'), "
      "('clean', 'folder-watch', 0, '2024-04-01 00:00:00')");
  auto insert = conn_.prepare("INSERT INTO import_run_failures (run_id, ordinal, path, error) VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(insert);
  // Matching ignores the spaces in " invalid data ", but the reason is stored as it stands, spaces
  // included. That is also why gone.wav comes first below, as a space sorts before "E". locked.wav
  // belongs to the chosen run, but its error does not mark unreadable audio.
  const std::vector<std::tuple<std::string, int64_t, std::string, std::string>> failures = {
      {"old", 1, "/old.wav", "end of stream"},           {"r1", 1, present_path, "End Of Stream"},
      {"r1", 2, "/lib/locked.wav", "permission denied"}, {"r2", 1, "/lib/gone.wav", " invalid data "},
      {"manual", 1, "/lib/manual.wav", "end of stream"},
  };
  for (const auto& [run, ordinal, path, error] : failures) {
    // A SQLite statement that has been stepped must be reset before new values can be bound to it.
    // On the first round this has no effect.
    insert->reset();
    ASSERT_TRUE(insert->bind_all(run, ordinal, path, error));
    ASSERT_TRUE(insert->run());
  }
  exec(
      "INSERT INTO folder_watch_ignored_paths (path, file_size, file_mtime, reason, created_at, updated_at) "
      "VALUES ('/lib/gone.wav', 1, 1, 'old', '2000-01-01 00:00:00', '2000-01-01 00:00:00')");

  ASSERT_NO_ERROR(seed_folder_watch_ignored_paths_from_latest_failures(conn_));
  // The entry of gone.wav is replaced whole (created_at included); a missing file has no
  // size or time.
  EXPECT_EQ(rows("SELECT path, file_size, file_mtime IS NOT NULL, reason, created_at != '2000-01-01 00:00:00' "
                 "FROM folder_watch_ignored_paths ORDER BY reason"),
            (Rows{"/lib/gone.wav|-|0| invalid data |1", present_path + "|1234|1|End Of Stream|1"}));
}

TEST_F(BackfillTest, SeedWithoutFailingFolderWatchRunsStoresNothing) {
  open(Shape::Legacy);
  exec("INSERT INTO import_runs (id, source, failed, created_at) VALUES ('r', 'folder-watch', 0, 't')");
  ASSERT_NO_ERROR(seed_folder_watch_ignored_paths_from_latest_failures(conn_));
  EXPECT_EQ(number("SELECT COUNT(*) FROM folder_watch_ignored_paths"), 0);
  // Unlike a library with no failing runs, a missing failures table is reported as an error, and
  // the message names the step that failed.
  exec("DROP TABLE import_run_failures");
  auto failed = seed_folder_watch_ignored_paths_from_latest_failures(conn_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to prepare ignored path seed query: no such table: import_run_failures");
}

}  // namespace
}  // namespace quillmar::db
