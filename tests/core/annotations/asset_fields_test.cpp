/*
 * Exercises the writes to an asset's editable fields and translations, and the loading of a page's
 * dictionary entries, against a library with an empty catalogue. A field lives either in a column
 * of `assets` or as a named entry in `asset_metadata_values`, and one table of cases drives the
 * checks for both places. The tests insert rows with fixed old timestamps, call the write
 * functions, then read the result back with plain SQL. Beside the stored value they watch three
 * side effects: `updated_at`, the `assets_version` counter in `meta`, and whether the in-memory
 * index is still fresh. SQLite triggers that raise errors stand for failing writes, which shows
 * how much each kind of call undoes.
 */
#include "core/annotations/asset_fields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/query/asset_memory_index.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/library_test.h"
#include "core/runtime/app_runtime.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Where an editor key stores its value: a column of `assets` or a dictionary name.
struct FieldCase {
  // The exact key that callers pass. It can differ from the storage name: "sub_category" is stored
  // in the column `subcategory`.
  std::string key;
  std::optional<std::string> column;
  std::optional<std::string> dictionary_name;
  bool column_moves_version;  // for column fields: the change counter watches the column
};

// Each row fills either `column` or `dictionary_name`, and `stored()` relies on one of them being
// set. Two workflow tests pick rows by position, [0] for bpm and [1] for mood, so new rows must
// not go in front of those. The last member has no effect on dictionary rows, because the edit
// test treats them as moving the counter whatever it says.
const std::vector<FieldCase> kFieldCases = {
    {"bpm", std::nullopt, "BPM", true},
    {"mood", std::nullopt, "Mood", true},
    {"notes", std::nullopt, "Notes", true},
    {"lyrics", std::nullopt, "Lyrics", true},
    {"track_title", std::nullopt, "TrackTitle", true},
    {"user_comments", std::nullopt, "User Comments", true},
    {"artist", "artist", std::nullopt, false},
    {"fx_name", "fx_name", std::nullopt, true},
    {"library", "library", std::nullopt, true},
    {"filename", "filename", std::nullopt, true},
    {"keywords", "keywords", std::nullopt, true},
    {"category", "category", std::nullopt, true},
    {"description", "description", std::nullopt, true},
    {"sub_category", "subcategory", std::nullopt, true},
    {"filename_tr", "filename_tr", std::nullopt, true},
    {"description_tr", "description_tr", std::nullopt, true},
    {"keywords_tr", "keywords_tr", std::nullopt, false},
    {"fx_name_tr", "fx_name_tr", std::nullopt, false},
};

// An empty in-memory index of `path`, fresh as a build leaves it.
std::shared_ptr<AssetMemoryIndex> stand_in_index(const std::filesystem::path& path) {
  // A new index counts as fresh until a write marks it, so a test can put one in place and later
  // ask whether the call under test invalidated it.
  auto index = std::make_shared<AssetMemoryIndex>();
  index->database_path = path;
  return index;
}

// Shared fixture for the field and translation tests. Its helpers build SQL by joining strings, so
// ids, paths and names passed to them must not contain a single quote.
class DbAssetFieldsTest : public testing::LibraryTest {
 protected:
  DbAssetFieldsTest() : LibraryTest({.empty_catalogue = true}) {}

  // The first column of the first row ("NULL" for NULL, "<none>" for no row).
  std::string value(const std::string& sql) {
    const auto found = rows(sql);
    return found.empty() ? "<none>" : found.front();
  }

  int64_t version() { return std::stoll(value("SELECT value FROM meta WHERE key = 'assets_version'")); }

  // The extra values are SQL fragments, so text carries its own quotes while numbers and NULL go
  // in bare. Both timestamps start at a fixed old date, which lets a test detect a touch by
  // comparing `updated_at` with that date instead of waiting for the clock to advance.
  void insert_asset(const std::string& id, std::optional<int> local_id, const std::string& path,
                    bool deleted = false) {
    insert_asset_row(id, path, {{"local_id", local_id ? std::to_string(*local_id) : "NULL"},
                                {"filename", "'old.wav'"},
                                {"imported_at", "'2000-01-01 00:00:00'"},
                                {"updated_at", "'2000-01-01 00:00:00'"},
                                {"deleted_at", deleted ? "'2001-01-01'" : "NULL"}});
  }

  // Where `field` of asset `id` is stored, read back.
  std::string stored(const FieldCase& field, const std::string& id) {
    if (field.column) return value("SELECT " + *field.column + " FROM assets WHERE id = '" + id + "'");
    return value(
        "SELECT asset_metadata_values.value FROM asset_metadata_values "
        "JOIN metadata_keys ON metadata_keys.id = asset_metadata_values.key_id "
        "JOIN assets ON assets.local_id = asset_metadata_values.asset_id "
        "WHERE assets.id = '" + id + "' AND metadata_keys.name = '" + *field.dictionary_name + "'");
  }

  std::string updated_at(const std::string& id) { return value("SELECT updated_at FROM assets WHERE id = '" + id + "'"); }

  void set_index_present() {
    // The shared index pointer is replaced under its mutex. Call this after the inserts and before
    // the write under test, so that a stale index can be put down to that write.
    std::lock_guard lock(db().memory_index()->mutex);
    db().memory_index()->index = stand_in_index(db().current_path());
  }
  // Present and not marked stale by a write.
  bool index_present() {
    // Returns false both for a dropped index and for one that is still held but marked stale, so
    // tests do not depend on which of the two a write does.
    std::lock_guard lock(db().memory_index()->mutex);
    const auto& index = db().memory_index()->index;
    return index != nullptr && index->freshness() == StaleReason::Fresh;
  }
};

TEST_F(DbAssetFieldsTest, EditorFieldTableMatchesKeysExactly) {
  for (const auto& field : kFieldCases) {
    SCOPED_TRACE(field.key);
    // The lookup returns an optional-like result, so the assertion has to stop the test before
    // `found` is dereferenced below.
    auto found = metadata_editor_field(field.key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->key, field.key);
    if (field.column) {
      // The found column is a string view, so the expected side is wrapped in the same optional
      // type for the comparison.
      EXPECT_EQ(found->column, std::optional<std::string_view>(*field.column));
    } else {
      EXPECT_FALSE(found->column);
      // For a dictionary field the label doubles as the stored name: "user_comments" must give
      // "User Comments", with the space.
      EXPECT_EQ(found->label, *field.dictionary_name);
    }
  }
  // Near misses that must not resolve: wrong case, a space on either side, a key that is not in
  // the table, a column name used in place of its key, and the empty key.
  for (const char* key : {"BPM", " bpm", "bpm ", "publisher", "subcategory", ""}) {
    EXPECT_FALSE(metadata_editor_field(key)) << key;
  }
}

// Each field set and then cleared, once by the single edit and once by the workflow,
// lands where the field table says, touches updated_at and moves the change counter
// exactly for the watched places.
TEST_F(DbAssetFieldsTest, SingleAndBatchEditsLandWhereTheFieldTableSays) {
  // The id decides the write path below. Separate assets keep the batch edit from finding the
  // value that the single edit has just stored.
  insert_asset("a-single", 1, "/lib/single.wav");
  insert_asset("a-batch", 2, "/lib/batch.wav");
  for (const auto& field : kFieldCases) {
    SCOPED_TRACE(field.key);
    const std::string new_value = "v " + field.key;
    // For "bpm" the dictionary name alone makes this true. "artist" has no dictionary name and an
    // unwatched column, so it gives false, and the test then expects the counter to stand still.
    const bool moves = field.dictionary_name || field.column_moves_version;

    for (const std::string id : {"a-single", "a-batch"}) {
      SCOPED_TRACE(id);
      // The same two assets serve all the field cases, so the timestamp has to be wound back each
      // round or a touch from the previous field would hide a missing one. This runs before the
      // counter is read, so it cannot be mistaken for the edit's own effect.
      exec("UPDATE assets SET updated_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
      const std::string path = id == "a-single" ? "/lib/single.wav" : "/lib/batch.wav";
      // Gives both entry points the same shape, so the checks below are written once. The workflow
      // branch also checks its counts: one item given, one item updated.
      auto write = [&](const std::string& text) -> Result<void> {
        if (id == "a-single") return set_asset_metadata_field(db(), path, field.key, text);
        auto result = workflow_apply_changes(db(), {{.path = path, .fields = {{field.key, text}}}});
        if (!result) return err(result.error());
        EXPECT_EQ(*result, (WorkflowApplyResultDto{.total = 1, .updated = 1}));
        return ok();
      };

      int64_t before = version();
      ASSERT_TRUE(write(new_value));
      EXPECT_EQ(stored(field, id), new_value);
      EXPECT_NE(updated_at(id), "2000-01-01 00:00:00");
      // Comparing two booleans checks both directions: a watched place must move the counter and
      // an unwatched one must leave it alone. The size of the step is left open.
      EXPECT_EQ(version() > before, moves);

      before = version();
      ASSERT_TRUE(write(""));
      // An empty value: NULL in a column (the empty text for the file name), no entry in
      // the dictionary.
      const std::string cleared = field.key == "filename" ? "" : field.column ? "NULL" : "<none>";
      EXPECT_EQ(stored(field, id), cleared);
      EXPECT_EQ(version() > before, moves);
    }
    if (field.dictionary_name) {
      // The name outlives its last value.
      EXPECT_EQ(value("SELECT COUNT(*) FROM metadata_keys WHERE name = '" + *field.dictionary_name + "'"), "1");
    }
  }
}

TEST_F(DbAssetFieldsTest, SingleEditOfTheStoredValueWritesNothing) {
  insert_asset("a1", 1, "/lib/a.wav");
  ASSERT_TRUE(set_asset_metadata_field(db(), "/lib/a.wav", "bpm", "120"));
  // Winds the timestamp back after the first edit, so that the old date surviving the next two
  // calls proves they wrote nothing.
  exec("UPDATE assets SET updated_at = '2000-01-01 00:00:00'");
  const int64_t before = version();

  // The path matches although it has blanks in front and a newline behind, so it is trimmed before
  // the lookup. The call succeeds without touching the row because "120" is already stored.
  ASSERT_TRUE(set_asset_metadata_field(db(), "  /lib/a.wav\n", "bpm", "120"));
  ASSERT_TRUE(set_asset_metadata_field(db(), "/lib/a.wav", "artist", ""));  // NULL counts as empty
  EXPECT_EQ(updated_at("a1"), "2000-01-01 00:00:00");
  EXPECT_EQ(version(), before);

  // The workflow writes the same value again and counts the item.
  auto result = workflow_apply_changes(db(), {{.path = "/lib/a.wav", .fields = {{"bpm", "120"}}}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->updated, 1u);
  EXPECT_NE(updated_at("a1"), "2000-01-01 00:00:00");
}

TEST_F(DbAssetFieldsTest, SingleEditErrors) {
  insert_asset("a1", 1, "/lib/a.wav");
  // A row that exists but has `deleted_at` set must give the same answer as a path that was never
  // inserted.
  insert_asset("gone", 2, "/lib/gone.wav", /*deleted=*/true);
  struct Case {
    std::string path, key, message;
  };
  // The order of the checks shows in the messages: first the key, then an empty path after
  // trimming, then the asset lookup. A blank path with a bad key therefore reports the key, and a
  // blank path with a good key asks for an asset to be selected.
  const std::vector<Case> cases = {
      {"/lib/a.wav", "BPM", "该字段不支持直接编辑。"},
      {"/lib/a.wav", " bpm", "该字段不支持直接编辑。"},
      {"   ", "bpm", "请先选择素材。"},
      {"   ", "publisher", "该字段不支持直接编辑。"},  // the key is checked first
      {"/lib/gone.wav", "bpm", "素材不存在或已移入废纸篓。"},
      {"/lib/gone.wav", "artist", "素材不存在或已移入废纸篓。"},
      {"/lib/missing.wav", "description", "素材不存在或已移入废纸篓。"},
  };
  for (const auto& c : cases) {
    auto result = set_asset_metadata_field(db(), c.path, c.key, "x");
    ASSERT_FALSE(result) << c.path << " " << c.key;
    EXPECT_EQ(result.error(), c.message);
  }
  // A failed write leaves no transaction open behind it.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF artist ON assets BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The key and path are valid here, so the failure comes from the UPDATE itself. The reported
  // error is a fixed prefix followed by the trigger's own message.
  auto refused = set_asset_metadata_field(db(), "/lib/a.wav", "artist", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to update metadata editor asset field: refused");
  // The mood edit goes to the dictionary and does not update `artist`, so the trigger stays
  // silent. It uses the same connection as the refused edit, which is how a leftover transaction
  // would show.
  EXPECT_TRUE(set_asset_metadata_field(db(), "/lib/a.wav", "mood", "calm"));
}

TEST_F(DbAssetFieldsTest, ABatchWritesEveryAssetItCanAndUndoesOnlyTheOneRefused) {
  insert_asset("a1", 1, "/lib/a.wav");
  insert_asset("a2", 2, "/lib/b.wav");
  insert_asset("a3", 3, "/lib/c.wav");
  // The trigger tests the numeric local id, so it refuses `/lib/b.wav` alone, the asset inserted
  // with local id 2.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON asset_metadata_values WHEN NEW.asset_id = 2 "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  set_index_present();
  // The outer result covers the call as a whole, while the inner list holds one answer per input,
  // in input order. An empty optional means saved and a string says why that asset was not. The
  // last path has blanks around it and must still match.
  auto answers = set_asset_metadata_field_batch(
      db(), "lyrics", {{"/lib/a.wav", "[00:00.000-00:01.000] a\n"}, {"/lib/b.wav", "b"}, {"/lib/gone.wav", "x"},
                       {" /lib/c.wav ", "c"}});
  ASSERT_TRUE(answers) << answers.error();
  ASSERT_EQ(answers->size(), 4u);
  EXPECT_EQ((*answers)[0], std::nullopt);
  EXPECT_EQ((*answers)[1], "failed to save metadata editor field: refused");
  EXPECT_EQ((*answers)[2], "素材不存在或已移入废纸篓。");
  EXPECT_EQ((*answers)[3], std::nullopt);
  // `stored()` looks at the column and the dictionary name, so the last member is irrelevant in
  // this local case.
  const FieldCase lyrics{"lyrics", std::nullopt, std::string("Lyrics"), false};
  EXPECT_EQ(stored(lyrics, "a1"), "[00:00.000-00:01.000] a\n");
  EXPECT_EQ(stored(lyrics, "a2"), "<none>");
  EXPECT_EQ(updated_at("a2"), "2000-01-01 00:00:00") << "the refused asset's touch is undone";
  // The third asset comes after both a refused and an unknown one, so its stored value shows that
  // the batch carried on.
  EXPECT_EQ(stored(lyrics, "a3"), "c");
  // Two of the four inputs were saved, and that is enough to make the index stale.
  EXPECT_FALSE(index_present());

  // "Lyrics" is the dictionary name, not the key. A bad key fails the outer result, because one
  // key applies to the whole batch and no input could succeed.
  auto unknown = set_asset_metadata_field_batch(db(), "Lyrics", {{"/lib/a.wav", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "该字段不支持直接编辑。");
}

TEST_F(DbAssetFieldsTest, AssetWithoutLocalIdStoresNoDictionaryValue) {
  insert_asset("a1", std::nullopt, "/lib/a.wav");
  // Dictionary values refer to an asset by its local id, so there is nothing to attach this one
  // to. The edit still reports success and touches the row, which means success alone does not
  // prove that a dictionary value was stored.
  ASSERT_TRUE(set_asset_metadata_field(db(), "/lib/a.wav", "mood", "calm"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM asset_metadata_values"), "0");
  EXPECT_NE(updated_at("a1"), "2000-01-01 00:00:00");
}

TEST_F(DbAssetFieldsTest, EditsRefreshTheSearchText) {
  insert_asset("a1", 1, "/lib/a.wav");
  ASSERT_TRUE(set_asset_metadata_field(db(), "/lib/a.wav", "notes", "door creak"));
  // Nothing else has filled a searchable field on this asset, so the note is the whole search
  // text. The old file name does not appear in it.
  EXPECT_EQ(value("SELECT search_text FROM assets WHERE id = 'a1'"), "door creak");
  auto batch = workflow_apply_changes(db(), {{.path = "/lib/a.wav", .fields = {{"lyrics", "la la"}}}});
  ASSERT_TRUE(batch) << batch.error();
  // The text is rebuilt from the stored fields and joined with a space: "door creak" from the
  // notes, then "la la" from the lyrics.
  EXPECT_EQ(value("SELECT search_text FROM assets WHERE id = 'a1'"), "door creak la la");
  // Not a search field: the text stays.
  ASSERT_TRUE(set_asset_metadata_field(db(), "/lib/a.wav", "bpm", "90"));
  EXPECT_EQ(value("SELECT search_text FROM assets WHERE id = 'a1'"), "door creak la la");
  ASSERT_TRUE(set_asset_metadata_field(db(), "/lib/a.wav", "notes", ""));
  ASSERT_TRUE(set_asset_metadata_field(db(), "/lib/a.wav", "lyrics", ""));
  // With both fields cleared the column goes back to NULL and does not keep an empty string.
  EXPECT_EQ(value("SELECT search_text FROM assets WHERE id = 'a1'"), "NULL");
  // The full-text index follows.
  ASSERT_TRUE(set_asset_metadata_field(db(), "/lib/a.wav", "track_title", "thunderclap"));
  // Queries the full-text table itself, since a correct `search_text` column would not prove that
  // the index had been updated too.
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH 'thunderclap'"), "1");
}

TEST_F(DbAssetFieldsTest, WorkflowMergesItemFieldsAndSkipsWhatItCannotWrite) {
  insert_asset("a1", 1, "/lib/a.wav");
  insert_asset("a2", 2, "/lib/b.wav");
  insert_asset("gone", 3, "/lib/gone.wav", /*deleted=*/true);
  set_index_present();
  // The first item names two fields twice, once as a member and once in the map, with different
  // values. The rest cover an unknown path, a deleted asset, a blank path, and an existing asset
  // whose keys are both unknown.
  std::vector<WorkflowApplyItemDto> items = {
      {.path = " /lib/a.wav ",
       .filename = "item.wav",
       .description = "item description",
       .fields = {{"filename", "map.wav"}, {"description", "map description"}, {" bpm ", "128"}}},
      {.path = "/lib/missing.wav", .fields = {{"bpm", "1"}}},
      {.path = "/lib/gone.wav", .fields = {{"bpm", "1"}}},
      {.path = "  ", .fields = {{"bpm", "1"}}},
      {.path = "/lib/b.wav", .fields = {{"publisher", "nobody"}, {"BPM", "1"}}},
  };
  auto result = workflow_apply_changes(db(), std::move(items));
  ASSERT_TRUE(result) << result.error();
  // The total counts every item given, including those skipped, while `updated` counts the one
  // item that was written.
  EXPECT_EQ(*result, (WorkflowApplyResultDto{.total = 5, .updated = 1}));
  // The dedicated members win over map entries for the same field: "item.wav" is stored, not
  // "map.wav".
  EXPECT_EQ(value("SELECT filename || '|' || description FROM assets WHERE id = 'a1'"), "item.wav|item description");
  // The map key was " bpm " with blanks around it. The workflow trims keys, unlike the single
  // edit, which rejects " bpm".
  EXPECT_EQ(stored(kFieldCases[0], "a1"), "128");
  // An item with no usable field must not even touch its asset, although the path was found.
  EXPECT_EQ(updated_at("a2"), "2000-01-01 00:00:00");
  EXPECT_FALSE(index_present());
}

TEST_F(DbAssetFieldsTest, WorkflowWithNothingWrittenLeavesTheIndex) {
  insert_asset("a1", 1, "/lib/a.wav");
  set_index_present();
  auto result = workflow_apply_changes(db(), {{.path = "/lib/missing.wav", .fields = {{"bpm", "1"}}}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (WorkflowApplyResultDto{.total = 1, .updated = 0}));
  // An unknown path is a skip, not an error, and a call that wrote nothing must not cost a rebuild
  // of the index.
  EXPECT_TRUE(index_present());
  auto empty = workflow_apply_changes(db(), {});
  ASSERT_TRUE(empty);
  // An empty list succeeds and equals a default-constructed result.
  EXPECT_EQ(*empty, (WorkflowApplyResultDto{}));
}

TEST_F(DbAssetFieldsTest, WorkflowWriteErrorUndoesTheWholeCall) {
  insert_asset("a1", 1, "/lib/a.wav");
  insert_asset("a2", 2, "/lib/b.wav");
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF description ON assets WHEN NEW.description = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  set_index_present();
  const int64_t before = version();
  // The first item is valid and comes first, so it has been handled by the time the second is
  // refused. The checks below show its column and its dictionary entry undone as well, unlike the
  // single-field batch, which keeps the assets it could write.
  auto result = workflow_apply_changes(db(), {{.path = "/lib/a.wav", .fields = {{"bpm", "1"}, {"description", "ok"}}},
                                              {.path = "/lib/b.wav", .description = "bad"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to update metadata editor asset field: refused");
  EXPECT_EQ(value("SELECT description FROM assets WHERE id = 'a1'"), "NULL");
  EXPECT_EQ(value("SELECT COUNT(*) FROM asset_metadata_values"), "0");
  // The counter lives in the same database, so its increase is rolled back together with the rows.
  EXPECT_EQ(version(), before);
  EXPECT_TRUE(index_present());
}

TEST_F(DbAssetFieldsTest, WorkflowCommandTakesTheDatabaseFromTheHandle) {
  insert_asset("a1", 1, "/lib/a.wav");
  // The command receives an app handle instead of a database, so the fixture's database is
  // registered as managed state for it to look up.
  auto app = app_runtime::AppHandle::builder().manage(shared_db()).build();
  auto result =
      workflow_commands::workflow_apply_changes(app, {{.path = "/lib/a.wav", .fields = {{"mood", "tense"}}}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (WorkflowApplyResultDto{.total = 1, .updated = 1}));
  EXPECT_EQ(stored(kFieldCases[1], "a1"), "tense");
}

TEST(DbAssetFieldsCommandDeathTest, HandleWithoutDatabaseEndsTheProgram) {
  // The threadsafe style runs the death test in a freshly started process instead of continuing in
  // a plain fork, which matters once other tests may have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  app_runtime::AppHandle app;
  // The item list is empty, yet the program must still end: the database is looked up even when
  // there is nothing to write.
  EXPECT_DEATH((void)workflow_commands::workflow_apply_changes(app, {}), "requested state type not managed");
}

// ---- translations ---------------------------------------------------------------

TEST_F(DbAssetFieldsTest, TranslationsWriteOnlyTheGivenTexts) {
  insert_asset("a1", 1, "/lib/a.wav");
  insert_asset("a2", 2, "/lib/b.wav");
  insert_asset("gone", 3, "/lib/gone.wav", /*deleted=*/true);
  // Old values in two columns let the test tell "not given" from "given as empty".
  exec("UPDATE assets SET keywords_tr = 'old keywords', fx_name_tr = 'old fx'");
  set_index_present();
  std::vector<AssetTranslationInput> inputs = {
      {.path = " /lib/a.wav ", .filename_tr = "门", .description_tr = "", .keywords_tr = std::nullopt},
      {.path = "/lib/b.wav"},  // nothing to write
      {.path = "/lib/gone.wav", .filename_tr = "x"},
      {.path = "/lib/missing.wav", .filename_tr = "x"},
      {.path = "", .filename_tr = "x"},
  };
  // The clock is passed in as a function returning milliseconds, which keeps real time out of the
  // rebuild throttle.
  auto counts = set_asset_translations_batch(db(), inputs, [] { return uint64_t{1'000'000}; });
  ASSERT_TRUE(counts) << counts.error();
  // Skipped covers four different reasons here: no text given, a deleted asset, an unknown path
  // and an empty path.
  EXPECT_EQ(*counts, (AssetTranslationBatchCounts{.updated = 1, .skipped = 4}));
  // In SQL, `||` gives NULL as soon as one operand is NULL. The joined result therefore also
  // proves that `description_tr` holds an empty string.
  EXPECT_EQ(value("SELECT filename_tr || '|' || description_tr || '|' || keywords_tr || '|' || fx_name_tr "
                  "FROM assets WHERE id = 'a1'"),
            "门||old keywords|old fx");
  EXPECT_NE(updated_at("a1"), "2000-01-01 00:00:00");
  EXPECT_EQ(updated_at("a2"), "2000-01-01 00:00:00");
  EXPECT_EQ(value("SELECT filename_tr FROM assets WHERE id = 'gone'"), "NULL");
  EXPECT_FALSE(index_present());

  auto empty = set_asset_translations_batch(db(), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (AssetTranslationBatchCounts{}));
}

TEST_F(DbAssetFieldsTest, TranslationsMoveTheChangeCounterOnlyForWatchedColumns) {
  insert_asset("a1", 1, "/lib/a.wav");
  int64_t before = version();
  // Both columns are marked as unwatched in the field table, so the batch saves them and leaves
  // the counter where it was.
  ASSERT_TRUE(set_asset_translations_batch(db(), {{.path = "/lib/a.wav", .keywords_tr = "k", .fx_name_tr = "f"}}));
  EXPECT_EQ(version(), before);
  // One column per call, so that a watched column cannot cover for one that fails to move the
  // counter.
  for (const auto& input : {AssetTranslationInput{.path = "/lib/a.wav", .filename_tr = "n"},
                            AssetTranslationInput{.path = "/lib/a.wav", .description_tr = "d"}}) {
    before = version();
    ASSERT_TRUE(set_asset_translations_batch(db(), {input}));
    EXPECT_GT(version(), before);
  }
}

TEST_F(DbAssetFieldsTest, TranslationStatementErrorSkipsOnlyThatInput) {
  insert_asset("a1", 1, "/lib/a.wav");
  insert_asset("a2", 2, "/lib/b.wav");
  insert_asset("a3", 3, "/lib/c.wav");
  // An ABORT undoes the one statement; the transaction stays open.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF filename_tr ON assets WHEN NEW.filename_tr = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto counts = set_asset_translations_batch(db(),
                                             {{.path = "/lib/a.wav", .filename_tr = "one"},
                                              {.path = "/lib/b.wav", .filename_tr = "boom"},
                                              {.path = "/lib/c.wav", .filename_tr = "three"}},
                                             [] { return uint64_t{1'000'000}; });
  ASSERT_TRUE(counts) << counts.error();
  // The refused input counts as skipped and the call still succeeds, in contrast to the workflow,
  // where one refused write fails everything.
  EXPECT_EQ(*counts, (AssetTranslationBatchCounts{.updated = 2, .skipped = 1}));
  // `group_concat` leaves NULLs out, so COALESCE keeps the refused row visible. The ordered inner
  // query makes the list read in id order.
  EXPECT_EQ(value("SELECT group_concat(COALESCE(filename_tr, 'NULL'), ',') FROM (SELECT filename_tr FROM assets "
                  "ORDER BY id)"),
            "one,NULL,three");
}

TEST_F(DbAssetFieldsTest, TranslationBatchFailsWhenSqliteRolledTheTransactionBack) {
  insert_asset("a1", 1, "/lib/a.wav");
  insert_asset("a2", 2, "/lib/b.wav");
  insert_asset("a3", 3, "/lib/c.wav");
  // RAISE(ROLLBACK) differs from ABORT in that it ends the whole transaction, taking the first
  // input's write with it. The batch has to notice this, since it can no longer commit what it has
  // counted.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF filename_tr ON assets WHEN NEW.filename_tr = 'boom' "
       "BEGIN SELECT RAISE(ROLLBACK, 'trigger refused'); END");
  set_index_present();
  const int64_t before = version();
  auto counts = set_asset_translations_batch(db(),
                                             {{.path = "/lib/a.wav", .filename_tr = "one"},
                                              {.path = "/lib/b.wav", .filename_tr = "boom"},
                                              {.path = "/lib/c.wav", .filename_tr = "three"}},
                                             [] { return uint64_t{1'000'000}; });
  ASSERT_FALSE(counts);
  // The count includes the input that failed: the second of three caused the rollback, so the text
  // says 2 of 3.
  EXPECT_THAT(counts.error(), StartsWith("failed to write translations: the transaction was rolled back after 2 of 3 "
                                         "inputs, nothing was saved: "));
  EXPECT_THAT(counts.error(), HasSubstr("trigger refused"));
  // Neither the input before the failure nor the one after it was stored.
  EXPECT_EQ(value("SELECT COUNT(*) FROM assets WHERE filename_tr IS NOT NULL"), "0");
  EXPECT_EQ(version(), before);
  EXPECT_TRUE(index_present());
  // Asks the shared connection directly, so that later callers are shown to get it back outside a
  // transaction.
  bool in_transaction = db().with_connection([](const Connection& conn) { return conn.in_transaction(); });
  EXPECT_FALSE(in_transaction);
}

TEST(DbAssetFieldsThrottleTest, RebuildAtMostOncePerInterval) {
  struct Step {
    uint64_t now_ms;
    bool due;
  };
  // The steps share one throttle and depend on their order. At 129'999 only 29'999 ms have passed
  // since 100'000, so it is too early, while 130'000 is exactly 30 s and counts as due. The
  // backward step to 50'000 is refused and must not overwrite the recorded 130'000, which makes
  // 160'000 due again.
  const std::vector<Step> steps = {
      {100'000, true},   // nothing recorded yet
      {110'000, false},  // 10 s later
      {129'999, false},
      {130'000, true},  // 30 s after the last rebuild
      {50'000, false},  // a clock that went backwards
      {160'000, true},
  };
  TranslationPrewarmLastMs throttle;
  for (const auto& step : steps) {
    EXPECT_EQ(claim_translation_prewarm(throttle, step.now_ms), step.due) << step.now_ms;
  }
  // A claim that succeeds records its own time, so the last due step is what remains.
  EXPECT_EQ(throttle.last_ms, std::optional<uint64_t>(160'000));
}

TEST_F(DbAssetFieldsTest, TwoTranslationBatchesTenSecondsApartScheduleOneRebuild) {
  insert_asset("a1", 1, "/lib/a.wav");
  {
    // The throttle is a global that outlives single tests, and earlier batches in the same process
    // may have left a time in it. The inner block releases the mutex before the batches run.
    std::lock_guard lock(TRANSLATION_PREWARM_LAST_MS.mutex);
    TRANSLATION_PREWARM_LAST_MS.last_ms.reset();
  }
  uint64_t now = 5'000'000;
  // Captures `now` by reference, so advancing the variable moves the clock for the next batch.
  auto clock = [&] { return now; };

  set_index_present();
  ASSERT_TRUE(set_asset_translations_batch(db(), {{.path = "/lib/a.wav", .fx_name_tr = "one"}}, clock));
  EXPECT_FALSE(index_present());
  // The first batch finds nothing recorded, claims the rebuild and leaves its own time behind.
  EXPECT_EQ(TRANSLATION_PREWARM_LAST_MS.last_ms, std::optional<uint64_t>(5'000'000));

  now += 10'000;
  set_index_present();
  // At 5'010'000 only 10 s have passed. The data changed, so the index still goes stale, but the
  // recorded time stays at 5'000'000 because no second rebuild was claimed.
  ASSERT_TRUE(set_asset_translations_batch(db(), {{.path = "/lib/a.wav", .fx_name_tr = "two"}}, clock));
  EXPECT_FALSE(index_present());
  EXPECT_EQ(TRANSLATION_PREWARM_LAST_MS.last_ms, std::optional<uint64_t>(5'000'000));

  // A batch that updates nothing neither invalidates nor counts toward the throttle.
  now += 30'000;
  // The clock now reads 5'040'000, 40 s after the recorded claim, so the throttle alone would
  // allow a rebuild. The unchanged time therefore shows that a batch without updates never asked
  // it.
  set_index_present();
  ASSERT_TRUE(set_asset_translations_batch(db(), {{.path = "/lib/missing.wav", .fx_name_tr = "x"}}, clock));
  EXPECT_TRUE(index_present());
  EXPECT_EQ(TRANSLATION_PREWARM_LAST_MS.last_ms, std::optional<uint64_t>(5'000'000));
}

// ---- loading a page's dictionary entries -------------------------------------------

struct PageRow {
  // The loader works on a span of row types, and this is the little it needs here: an id to look
  // up and a list to fill.
  std::string id;
  std::vector<AssetMetadataFieldDto> metadata_fields;
};

int count_load_statements(void* counter, const char* sql) {
  // Tracing reports each statement run on the connection, so a piece of text from the loader's
  // query picks out the ones to count. If that query is reworded, this text has to change with it,
  // or the count stays at zero.
  if (std::string_view(sql).find("metadata_keys.name NOT IN") != std::string_view::npos) ++*static_cast<int*>(counter);
  return 0;
}

TEST_F(DbAssetFieldsTest, LoadsPagesInChunksOfFiveHundred) {
  // The recursive query creates assets a1 to a1200 with local ids 1 to 1200 in one statement.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
       "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status) "
       "SELECT 'a' || i, i, '/lib/' || i || '.wav', i || '.wav', 'now', 'now', 'ok' FROM n");
  exec("INSERT INTO metadata_keys (name) VALUES ('Mood')");
  exec("INSERT INTO asset_metadata_values (asset_id, key_id, value) "
       "SELECT local_id, (SELECT id FROM metadata_keys WHERE name = 'Mood'), 'm' || local_id FROM assets");
  std::vector<PageRow> rows;
  // The page runs backwards, from a1200 down to a1, so entries must be matched to rows by id and
  // not by the order the database returns them. Each row starts with a stale entry that loading
  // has to replace.
  for (int i = 1200; i >= 1; --i) rows.push_back({"a" + std::to_string(i), {{"stale", "x"}}});

  int statements = 0;
  auto loaded = db().with_connection([&](const Connection& conn) {
    // For this event SQLite passes the prepared statement as the third argument, and `sqlite3_sql`
    // gives its text. The second argument is the counter registered below.
    sqlite3_trace_v2(
        conn.get(), SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void* stmt, void*) {
          return count_load_statements(counter, sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        },
        &statements);
    auto result = load_asset_metadata_fields(conn, std::span(rows), "list_assets");
    // The trace has to be removed before the lambda returns. The connection outlives this test's
    // local counter and would otherwise keep a pointer to it.
    sqlite3_trace_v2(conn.get(), 0, nullptr, nullptr);
    return result;
  });
  ASSERT_TRUE(loaded) << loaded.error();
  // 1200 ids split into chunks of 500, 500 and 200, hence three statements.
  EXPECT_EQ(statements, 3);
  for (const auto& row : rows) {
    // Dropping the leading "a" gives the local id, so row "a1200" must hold the value "m1200".
    ASSERT_EQ(row.metadata_fields, (std::vector<AssetMetadataFieldDto>{{"Mood", "m" + row.id.substr(1)}})) << row.id;
  }
}

TEST_F(DbAssetFieldsTest, LoadKeepsTheFirst128EntriesAndSkipsRawAndHugeValues) {
  insert_asset("a1", 1, "/lib/a.wav");
  insert_asset("a2", 2, "/lib/b.wav");
  insert_asset("a3", 3, "/lib/c.wav");
  // 200 names alternating in case, so name order ignoring case differs from byte order.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
       "INSERT INTO metadata_keys (name) SELECT CASE WHEN i % 2 = 0 THEN 'k' ELSE 'K' END || printf('%03d', i) FROM n");
  // Runs before the three special names are added, so the first asset gets exactly the 200
  // generated ones.
  exec("INSERT INTO asset_metadata_values (asset_id, key_id, value) SELECT 1, id, 'v' FROM metadata_keys");
  exec("INSERT INTO metadata_keys (name) VALUES ('[iXML] Raw'), ('Huge'), ('Mood')");
  // The second asset has three entries, of which the raw one and the one with 20000 characters
  // must be left out of the page.
  exec("INSERT INTO asset_metadata_values (asset_id, key_id, value) VALUES "
       "(2, (SELECT id FROM metadata_keys WHERE name = '[iXML] Raw'), '<xml/>'), "
       "(2, (SELECT id FROM metadata_keys WHERE name = 'Huge'), printf('%.*c', 20000, 'x')), "
       "(2, (SELECT id FROM metadata_keys WHERE name = 'Mood'), 'calm')");

  // The third asset has no entries, so its stale list must end up empty instead of surviving. The
  // second asset appears twice to show what happens to a repeated id.
  std::vector<PageRow> rows = {{"a1", {}}, {"a2", {}}, {"a3", {{"stale", "x"}}}, {"a2", {{"stale", "x"}}}};
  auto loaded = db().with_connection(
      [&](const Connection& conn) { return load_asset_metadata_fields(conn, std::span(rows), "list_assets"); });
  ASSERT_TRUE(loaded) << loaded.error();
  ASSERT_EQ(rows[0].metadata_fields.size(), 128u);
  // The number decides the letter: 0 is even and gives "k000", 1 is odd and gives "K001", 127
  // gives "K127". In byte order the capital letters would come first and "K001" would lead the
  // list.
  EXPECT_EQ(rows[0].metadata_fields.front().key, "k000");
  EXPECT_EQ(rows[0].metadata_fields[1].key, "K001");
  EXPECT_EQ(rows[0].metadata_fields.back().key, "K127");
  EXPECT_THAT(rows[1].metadata_fields, ElementsAre(AssetMetadataFieldDto{"Mood", "calm"}));
  EXPECT_THAT(rows[2].metadata_fields, IsEmpty());
  EXPECT_THAT(rows[3].metadata_fields, IsEmpty());  // a repeated id gets an empty list
}

TEST_F(DbAssetFieldsTest, LoadErrorLeavesRowsUnchanged) {
  // A new in-memory database has no tables, so preparing the query fails. The name passed by the
  // caller appears in the error text.
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  std::vector<PageRow> rows = {{"a1", {{"kept", "yes"}}}};
  auto loaded = load_asset_metadata_fields(*conn, std::span(rows), "list_project_assets");
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error(), StartsWith("failed to prepare list_project_assets metadata fields: no such table"));
  // The old list is still there, so rows must not be emptied before the query is known to work.
  EXPECT_EQ(rows[0].metadata_fields, (std::vector<AssetMetadataFieldDto>{{"kept", "yes"}}));
  std::vector<PageRow> none;
  // Succeeds on the same connection without tables, which shows that an empty page runs no query
  // against them.
  EXPECT_TRUE(load_asset_metadata_fields(*conn, std::span(none), "list_assets"));
}

}  // namespace
}  // namespace quillmar::db
