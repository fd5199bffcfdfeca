/*
 * These tests run the real schema scripts against temporary databases and check which objects
 * exist, how the triggers behave and what the constraints allow. Most of them start from
 * SchemaTest, whose SetUp opens a database and applies the schema, so each test begins with one
 * placeholder row and a change counter of 1. Rows then go in through insert or exec, and the test
 * reads back full-text matches, counter differences and row counts. expect_fts_exact is the shared
 * check that the full-text index and the visible rows still agree. ReplaceTest adds a check for
 * recursive triggers, and the last group drives apply_current_schema on connections it sets up
 * itself.
 */
#include "core/db/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/schema_inspection.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

// The objects a fresh library database holds once the schema scripts ran (the UCS
// tables come from the UCS catalogue, not from these scripts).
struct SchemaObject {
  // Matches the type column of sqlite_master. A virtual table such as assets_fts is stored there
  // as a plain table, so it is listed as one.
  std::string_view type;
  std::string_view name;
};

// The list is compared in both directions, so an object added to a script but not here fails the
// test just as a missing one does. The triggers below number 14, a total that the rerun test also
// asserts; change both together.
constexpr SchemaObject kExpectedObjects[] = {
    // Tables.
    {"table", "schema_migrations"},
    {"table", "meta"},
    {"table", "storage_volumes"},
    {"table", "library_roots"},
    {"table", "assets"},
    {"table", "asset_tags"},
    {"table", "asset_playback_stats"},
    {"table", "metadata_keys"},
    {"table", "asset_metadata_values"},
    {"table", "artwork_cache"},
    {"table", "scaled_artwork_cache"},
    {"table", "assets_fts"},
    {"table", "folder_watch_config"},
    {"table", "watched_folders"},
    {"table", "folder_watch_pending"},
    {"table", "folder_watch_ignored_paths"},
    {"table", "manual_deleted_paths"},
    {"table", "import_runs"},
    {"table", "import_run_failures"},
    {"table", "import_run_items"},
    {"table", "database_maintenance_tasks"},
    {"table", "asset_directories"},
    {"table", "directory_tree_snapshot"},
    {"table", "projects"},
    {"table", "project_imports"},
    {"table", "ui_tree_state"},
    {"table", "dsp_rack_presets"},
    {"table", "workflow_presets"},
    {"table", "workflow_actions"},
    {"table", "asset_mods"},
    {"table", "asset_metadata_backups"},
    {"table", "db_sync_config"},
    {"table", "asset_embedding"},
    {"table", "ai_search_pending"},
    {"table", "ai_search_job"},
    {"table", "sqlite_sequence"},  // kept by SQLite for the AUTOINCREMENT keys
    // The view over the metadata dictionary.
    {"view", "asset_metadata_fields"},
    // Indexes of the base schema script.
    {"index", "idx_assets_filename"},
    {"index", "idx_assets_library"},
    {"index", "idx_assets_category"},
    {"index", "idx_assets_library_category_subcategory"},
    {"index", "idx_assets_imported_at"},
    {"index", "idx_assets_file_signature"},
    {"index", "idx_assets_duration_ms"},
    {"index", "idx_assets_rating"},
    {"index", "idx_assets_file_size"},
    {"index", "idx_asset_tags_tag"},
    {"index", "idx_asset_playback_stats_play_count"},
    {"index", "idx_asset_playback_stats_last_played_at"},
    {"index", "idx_watched_folders_enabled"},
    {"index", "idx_manual_deleted_paths_kind"},
    {"index", "idx_import_runs_created_at"},
    {"index", "idx_import_run_items_run_status"},
    {"index", "idx_project_imports_project_time"},
    {"index", "idx_project_imports_source"},
    {"index", "idx_project_imports_imported"},
    {"index", "idx_dsp_rack_presets_name"},
    {"index", "idx_asset_mods_original_path"},
    {"index", "idx_asset_mods_operation"},
    {"index", "idx_asset_metadata_backups_path"},
    {"index", "idx_asset_metadata_backups_written_at"},
    // The local id index statement.
    {"index", "idx_assets_local_id"},
    // The asset index script (also the locator indexes of the portable locator script).
    {"index", "idx_assets_super_tag"},
    {"index", "idx_assets_mark_color"},
    {"index", "idx_assets_play_count"},
    {"index", "idx_assets_last_played_at"},
    {"index", "idx_assets_deleted_at"},
    {"index", "idx_assets_parse_imported"},
    {"index", "idx_assets_visible_sort"},
    {"index", "idx_assets_filter_filetype_sort"},
    {"index", "idx_assets_filter_sample_rate_sort"},
    {"index", "idx_assets_filter_channels_sort"},
    {"index", "idx_assets_filter_duration_sort"},
    {"index", "idx_assets_filter_category_sort"},
    {"index", "idx_assets_favorite_sort"},
    {"index", "idx_assets_filter_file_size_sort"},
    {"index", "idx_assets_filter_artist_sort"},
    {"index", "idx_assets_filter_publisher_sort"},
    {"index", "idx_assets_filter_fx_name_sort"},
    {"index", "idx_assets_rating_sort"},
    {"index", "idx_assets_playcount_sort"},
    {"index", "idx_assets_visible_path"},
    {"index", "idx_assets_visible_path_prefix"},
    {"index", "idx_assets_visible_ucs_pair"},
    {"index", "idx_assets_visible_local_id"},
    {"index", "idx_assets_path_hash"},
    {"index", "idx_assets_locator_hash"},
    {"index", "idx_assets_portable_locator_unique"},
    {"index", "idx_library_roots_volume_path"},
    {"index", "idx_project_imports_source_asset_id"},
    {"index", "idx_project_imports_imported_asset_id"},
    // The watched-folder locator index statement.
    {"index", "idx_watched_folders_portable_locator_unique"},
    // The metadata dictionary.
    {"index", "idx_asset_metadata_values_value"},
    {"index", "idx_asset_metadata_values_key_value"},
    // The similarity schema.
    {"index", "idx_embedding_embedded_at"},
    {"index", "idx_embedding_model_version"},
    {"index", "idx_assets_visible_id_path"},
    // Full-text triggers.
    {"trigger", "assets_fts_ai"},
    {"trigger", "assets_fts_ad"},
    {"trigger", "assets_fts_au"},
    // Change counter.
    {"trigger", "assets_version_after_insert"},
    {"trigger", "assets_version_after_delete"},
    {"trigger", "assets_version_after_update"},
    {"trigger", "asset_tags_version_after_insert"},
    {"trigger", "asset_tags_version_after_delete"},
    // Metadata dictionary.
    {"trigger", "asset_metadata_fields_compat_insert"},
    {"trigger", "asset_metadata_fields_compat_update"},
    {"trigger", "asset_metadata_fields_compat_delete"},
    {"trigger", "asset_metadata_fields_version_after_insert"},
    {"trigger", "asset_metadata_fields_version_after_update"},
    {"trigger", "asset_metadata_fields_version_after_delete"},
};

// SQLite's own companions of the objects above, left out of the comparison.
bool is_sqlite_companion(std::string_view name) {
  // FTS5 creates a further _content table only when it stores the text itself. That name is not in
  // this list, so it would show up as an unexpected object if assets_fts began to keep its own
  // copy.
  static constexpr std::string_view kFtsShadowTables[] = {"assets_fts_data", "assets_fts_idx", "assets_fts_docsize",
                                                          "assets_fts_config"};
  // SQLite gives this prefix to the indexes it builds for PRIMARY KEY and UNIQUE constraints.
  // Their numbering depends on the table definitions, so comparing them by name would add nothing.
  return name.starts_with("sqlite_autoindex_") ||
         std::find(std::begin(kFtsShadowTables), std::end(kFtsShadowTables), name) != std::end(kFtsShadowTables);
}

// The values that insert writes for one row. The tests fill it with designated initializers, which
// C++ requires in declaration order: local_id has to come before parse_status, and parse_status
// before deleted_at. Reordering the fields breaks those calls.
struct Asset {
  std::string id{};
  std::string path{};
  std::string filename{};
  std::optional<int64_t> local_id{};
  // With this default and no deleted_at a row counts as visible. A test that wants a hidden row
  // sets deleted_at or uses 'placeholder' here.
  std::string parse_status = "ok";
  std::optional<std::string> deleted_at{};
  std::optional<std::string> description{};
};

// GoogleTest builds a new fixture object for each test, so every test gets its own directory and
// database file and no rows carry over.
class SchemaTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use conn_ without
  // checking it again.
  void SetUp() override {
    auto opened = open_configured_connection(dir_.path() / "library.db", "database", MmapPolicy::FromEnvironment);
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
    auto applied = apply_current_schema(conn_);
    ASSERT_TRUE(applied) << applied.error();
  }

  // The verb is pasted into the statement text, which lets the same helper run INSERT OR REPLACE
  // and INSERT OR IGNORE. No rowid is named, so SQLite picks one. A failed ASSERT leaves only this
  // helper; the calling test is marked as failed but goes on.
  void insert(const Asset& asset, std::string_view verb = "INSERT") {
    auto stmt = conn_.prepare(std::string(verb) +
                              " INTO assets (id, local_id, path, filename, parse_status, deleted_at, description, "
                              "imported_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, datetime('now'), "
                              "datetime('now'))");
    ASSERT_TRUE(stmt) << stmt.error();
    // The values are bound by position and follow the column list above, where local_id stands
    // second, not the field order of Asset.
    ASSERT_TRUE(stmt->bind_all(asset.id, asset.local_id, asset.path, asset.filename, asset.parse_status,
                               asset.deleted_at, asset.description));
    auto done = stmt->run();
    ASSERT_TRUE(done) << done.error();
  }

  // ASSERT macros need a function that returns void, so a failure is recorded here together with
  // the SQL text, and the caller continues.
  void exec(std::string_view sql) {
    auto done = conn_.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // Gives -1 when the query fails or yields no value. A COUNT(*) is never negative, so a broken
  // query cannot be taken for an expected count of zero.
  int64_t count(std::string_view sql) {
    auto value = conn_.query_i64(sql);
    EXPECT_TRUE(value) << sql << ": " << value.error();
    return value && *value ? **value : -1;
  }

  // Reads the change counter that the triggers keep in the meta table. Tests mostly take it before
  // and after a statement and compare the difference, so they don't depend on the rows inserted
  // earlier.
  int64_t version() {
    auto value = read_meta_i64(conn_, "assets_version");
    EXPECT_TRUE(value) << value.error();
    return value.value_or(-1);
  }

  // Entries of the full-text index that match an FTS5 query.
  int64_t fts_matches(std::string_view query) {
    // The bound text is parsed as an FTS5 query, so callers can write terms joined by OR. COUNT(*)
    // yields a row even without matches, and it counts matching rows, not occurrences: a term
    // found in both path and filename still gives 1.
    auto stmt = conn_.prepare("SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH ?1");
    EXPECT_TRUE(stmt) << stmt.error();
    EXPECT_TRUE(stmt->bind(1, query));
    auto row = stmt->step();
    EXPECT_TRUE(row) << row.error();
    return stmt->column_i64(0);
  }

  // A CJK word searched the way queries do it: segmented, as one phrase.
  int64_t fts_matches_cjk(std::string_view word) { return fts_matches("\"" + segment_cjk(word) + "\""); }

  // Collects the first column of each result row. Duplicates would collapse in the set, so callers
  // pass queries over unique keys, where the set size equals the row count.
  std::set<int64_t> int_set(std::string_view sql) {
    std::set<int64_t> values;
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error();
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << row.error();
      // A failed step and the end of the rows both stop the loop; the failure has already been
      // recorded by the EXPECT above.
      if (!row || !*row) break;
      values.insert(stmt->column_i64(0));
    }
    return values;
  }

  // The row count FTS5 keeps in its averages record (a SQLite varint at its start).
  int64_t fts_total_rows() {
    // Reads FTS5's internal storage directly, because the total kept there can drift from the real
    // number of entries without any ordinary query showing it.
    auto stmt = conn_.prepare("SELECT block FROM assets_fts_data WHERE id = 1");
    EXPECT_TRUE(stmt);
    auto row = stmt->step();
    // No record is read as a total of zero, and so is an empty block, for which the loop below
    // does not run.
    if (!row || !*row) return 0;
    const auto block = stmt->column_blob(0);
    uint64_t value = 0;
    for (size_t i = 0; i < block.size() && i < 9; ++i) {
      // The ninth byte of a SQLite varint carries eight value bits and no continuation bit, so it
      // is shifted in whole.
      if (i == 8) return static_cast<int64_t>((value << 8) | block[i]);
      // Each of the first eight bytes adds seven bits, highest first, and a set top bit means
      // another byte follows. The bytes 0x81 0x05 give 1, then (1 << 7) | 5 = 133, and the loop
      // stops because 0x05 has its top bit clear.
      value = (value << 7) | (block[i] & 0x7f);
      if ((block[i] & 0x80) == 0) break;
    }
    return static_cast<int64_t>(value);
  }

  // The index holds exactly the visible rows: one entry each and a matching row total;
  // FTS5's own consistency check of its structures passes.
  void expect_fts_exact() {
    // The rowid ties an asset to its index entry, so the two sets can be compared directly.
    // Comparing sets and not just sizes also catches a stale entry that happens to offset a
    // missing one.
    const auto visible = int_set("SELECT rowid FROM assets WHERE " + std::string(VISIBLE_ASSET_FTS_CONDITION));
    // FTS5 keeps one docsize row per indexed document, so this lists the entries without searching
    // for any term.
    EXPECT_EQ(int_set("SELECT id FROM assets_fts_docsize"), visible);
    // The total is stored apart from the docsize rows. A trigger that issued a delete for a row
    // the index never held would lower it even though no entry disappeared.
    EXPECT_EQ(fts_total_rows(), static_cast<int64_t>(visible.size()));
    // An insert into the column named after the table is an FTS5 command and adds no row. A
    // damaged structure comes back as an error of the statement.
    auto checked = conn_.exec("INSERT INTO assets_fts(assets_fts) VALUES('integrity-check')");
    EXPECT_TRUE(checked) << checked.error();
  }

  // Everything FTS5 has written, to tell whether a statement touched the index.
  std::string fts_image() {
    // Blocks are turned into hex so that binary data can be compared as text, and they are read in
    // id order so that two images of an untouched index are equal. Equal images mean that a
    // statement wrote nothing to assets_fts_data.
    auto text = conn_.query_text(
        "SELECT group_concat(id || ':' || hex(block), ',') FROM (SELECT id, block FROM assets_fts_data ORDER BY id)");
    EXPECT_TRUE(text) << text.error();
    return text && *text ? **text : std::string();
  }

  // Declared before conn_ on purpose: members are destroyed in reverse order, so the connection
  // closes before the directory that holds its file goes away.
  testing::TempDir dir_;
  Connection conn_;
};

// The first loop names each missing object on its own line; the set comparison that follows also
// catches objects nobody listed.
TEST_F(SchemaTest, FreshDatabaseHoldsExactlyTheExpectedObjects) {
  for (const auto& object : kExpectedObjects) {
    auto exists = sqlite_object_exists(conn_, object.type, object.name);
    ASSERT_TRUE(exists) << exists.error();
    EXPECT_TRUE(*exists) << object.type << ":" << object.name;
  }
  std::set<std::string> expected;
  for (const auto& object : kExpectedObjects) expected.insert(std::string(object.type) + ":" + std::string(object.name));
  std::set<std::string> actual;
  auto stmt = conn_.prepare("SELECT type, name FROM sqlite_master");
  ASSERT_TRUE(stmt);
  while (*stmt->step()) {
    const std::string name = stmt->column_text(1);
    // Type and name are joined into one key such as "index:idx_assets_rating", so an object that
    // exists under the right name but as another type counts as a difference.
    if (!is_sqlite_companion(name)) actual.insert(stmt->column_text(0) + ":" + name);
  }
  EXPECT_EQ(actual, expected);
}

// The helper returns the names it did not find, so an empty result means all of them are there.
// Unlike the exact comparison above, this test accepts additional objects.
TEST_F(SchemaTest, FreshDatabaseHasTheObjectsTheUpToDateTestRequires) {
  // The lists the current-schema test checks, minus the UCS tables of the UCS catalogue.
  auto tables = missing_sqlite_objects(
      conn_, "table",
      {"schema_migrations", "meta", "storage_volumes", "library_roots", "assets", "metadata_keys",
       "asset_metadata_values", "asset_tags", "asset_playback_stats", "project_imports", "assets_fts",
       "asset_directories", "manual_deleted_paths", "directory_tree_snapshot", "database_maintenance_tasks",
       "import_runs", "import_run_failures", "import_run_items", "folder_watch_ignored_paths", "dsp_rack_presets",
       "workflow_presets", "workflow_actions", "db_sync_config", "asset_embedding", "ai_search_pending",
       "ai_search_job"});
  ASSERT_TRUE(tables);
  EXPECT_TRUE(tables->empty());
  auto indexes = missing_sqlite_objects(
      conn_, "index",
      {"idx_assets_visible_sort", "idx_assets_filter_filetype_sort", "idx_assets_filter_duration_sort",
       "idx_assets_filter_category_sort", "idx_assets_favorite_sort", "idx_assets_filter_file_size_sort",
       "idx_assets_filter_artist_sort", "idx_assets_filter_publisher_sort", "idx_assets_filter_fx_name_sort",
       "idx_assets_path_hash", "idx_assets_local_id", "idx_assets_locator_hash", "idx_assets_portable_locator_unique",
       "idx_library_roots_volume_path", "idx_watched_folders_portable_locator_unique", "idx_assets_visible_path",
       "idx_assets_visible_path_prefix", "idx_asset_metadata_values_value", "idx_asset_metadata_values_key_value",
       "idx_asset_playback_stats_play_count", "idx_asset_playback_stats_last_played_at",
       "idx_import_run_items_run_status", "idx_embedding_model_version", "idx_embedding_embedded_at"});
  ASSERT_TRUE(indexes);
  // The streamed part of a GoogleTest assertion is evaluated only on failure, so front() is
  // reached only when the list has at least one entry.
  EXPECT_TRUE(indexes->empty()) << indexes->front();
  auto triggers = missing_sqlite_objects(
      conn_, "trigger",
      {"assets_fts_ai", "assets_fts_ad", "assets_fts_au", "assets_version_after_insert", "assets_version_after_delete",
       "assets_version_after_update", "asset_tags_version_after_insert", "asset_tags_version_after_delete",
       "asset_metadata_fields_version_after_insert", "asset_metadata_fields_version_after_update",
       "asset_metadata_fields_version_after_delete"});
  ASSERT_TRUE(triggers);
  EXPECT_TRUE(triggers->empty());
  EXPECT_TRUE(sqlite_object_exists(conn_, "view", "asset_metadata_fields").value());
}

// Compares names and positions, so a column that moves fails this test even if the set of columns
// stays the same.
TEST_F(SchemaTest, AssetsAndFullTextColumnsStandInTheirOrder) {
  auto names = [&](std::string_view table) {
    std::vector<std::string> out;
    auto stmt = conn_.prepare("SELECT name FROM pragma_table_info(?1)");
    EXPECT_TRUE(stmt->bind(1, table));
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  };
  const std::vector<std::string> asset_columns = {
      "id",          "local_id",     "path",           "root_uuid",     "relative_path",   "relative_path_key",
      "locator_hash", "locator_version", "filename",   "ext",           "audio_filetype",  "duration",
      "duration_ms", "sample_rate",  "bit_depth",      "channels",      "total_frames",    "library",
      "category",    "subcategory",  "description",    "keywords",      "artist",          "publisher",
      "url",         "search_text",  "artwork_len",    "is_favorite",   "imported_at",     "updated_at",
      "file_size",   "file_mtime",   "file_mtime_ns",  "parse_status",  "parse_error",     "super_tag",
      "mark_color",  "rating",       "play_count",     "last_played_at", "deleted_at",     "deletion_source",
      "path_hash",   "fx_name",      "filename_tr",    "description_tr", "keywords_tr",    "fx_name_tr",
      "artwork_id"};
  // Guards the list in the test itself: a name dropped or doubled by an edit is reported as a
  // wrong length before the longer comparison.
  EXPECT_EQ(asset_columns.size(), 49u);
  EXPECT_EQ(names("assets"), asset_columns);
  EXPECT_EQ(names("assets_fts"), std::vector<std::string>(ASSETS_FTS_COLUMNS.begin(), ASSETS_FTS_COLUMNS.end()));
}

// Checks that the scripts can be repeated on a database that already holds data, first through the
// whole procedure and then one by one. The visible row is there so that a rerun which rebuilt or
// refilled the index would leave a wrong match count or total.
TEST_F(SchemaTest, RunningTheScriptsAgainChangesNothingAndKeepsOneCopyOfEachTrigger) {
  insert({.id = "a1", .path = "/lib/rain.wav", .filename = "Rain Heavy", .local_id = 1});
  const auto objects_before = count("SELECT COUNT(*) FROM sqlite_master");
  const auto version_before = version();

  ASSERT_TRUE(apply_current_schema(conn_));
  // The full-text script stands in the list twice, so it also runs directly after itself.
  for (auto script : {base_schema_sql(), local_id_index_sql(), asset_index_sql(), artwork_schema_sql(),
                      fts_schema_sql(), fts_schema_sql(), assets_version_triggers_sql(), portable_locator_schema_sql(),
                      watched_folder_locator_index_sql(), metadata_dictionary_tables_sql(),
                      metadata_dictionary_view_sql(), similarity_schema_sql()}) {
    exec(script);
  }

  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master"), objects_before);
  // Three full-text triggers, five for the counter on assets and tags, and six on the metadata
  // view make 14.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 14);
  // Groups by name across all types, so a second object under a used name would appear here even
  // if the total count had stayed the same.
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT name FROM sqlite_master GROUP BY name HAVING COUNT(*) > 1)"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id = 'demo-placeholder'"), 1);
  EXPECT_EQ(version(), version_before);  // the placeholder insert was ignored
  EXPECT_EQ(fts_matches("rain"), 1);
  expect_fts_exact();
}

// Pins the content of the row a fresh database starts with and shows that it stays out of both the
// visible lists and the index.
TEST_F(SchemaTest, PlaceholderRowExistsButIsNeverVisible) {
  auto stmt = conn_.prepare(
      "SELECT path, filename, ext, library, category, description, artwork_len, local_id IS NULL, "
      "imported_at = updated_at, rowid FROM assets WHERE id = 'demo-placeholder' AND parse_status = 'placeholder'");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0), "quillmar://placeholder/getting-started");
  EXPECT_EQ(stmt->column_text(1), "拖拽文件夹开始建立 Quillmar 素材库");
  EXPECT_EQ(stmt->column_text(2), "");
  EXPECT_EQ(stmt->column_text(3), "Quillmar");
  EXPECT_EQ(stmt->column_text(4), "Getting Started");
  EXPECT_EQ(stmt->column_text(5), "SQLite library initialized. Imported assets will appear here in the next step.");
  EXPECT_EQ(stmt->column_i64(6), 0);
  // Columns 7 and 8 are SQL comparisons, which SQLite returns as 1 for true: local_id is NULL, and
  // both timestamps are equal.
  EXPECT_EQ(stmt->column_i64(7), 1);
  EXPECT_EQ(stmt->column_i64(8), 1);

  // Inserting it moved the counter once; it is neither visible nor in the index.
  EXPECT_EQ(version(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE " + std::string(VISIBLE_ASSET_CONDITION)), 0);
  // Asks the same question through the partial index. With INDEXED BY the statement fails if that
  // index cannot serve the condition, and count would then return -1 instead of 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets INDEXED BY idx_assets_visible_sort WHERE " +
                  std::string(VISIBLE_ASSET_CONDITION)),
            0);
  // Both words occur in the row, in its filename and its category, so zero matches means that the
  // insert trigger passed it over.
  EXPECT_EQ(fts_matches("quillmar OR started"), 0);
  expect_fts_exact();

  // Running the insert again hits the existing id and is ignored. An ignored insert fires no
  // insert trigger, so the counter stays at 1.
  exec(placeholder_asset_sql());
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 1);
  EXPECT_EQ(version(), 1);
}

// One visible row is searched with terms from its path, filename and description. Every hit
// expects 1, since a row counts once however many columns hold the term.
TEST_F(SchemaTest, VisibleAssetIsFoundByCjkAndEnglishTerms) {
  insert({.id = "a1",
          .path = "/lib/weather/雷声 Thunder Clap.wav",
          .filename = "雷声 Thunder Clap.wav",
          .local_id = 1,
          .description = "远处的雷声 distant rumble"});
  // The cjk flag selects the helper: such terms are segmented and searched as a phrase, the others
  // are passed to FTS5 as they are.
  struct Case {
    std::string_view term;
    bool cjk;
    int64_t matches;
  };
  // A single character is found inside a longer word: 雷 matches 雷声. 声雷 uses the same two
  // characters but gives 0, because a phrase also needs their order. CLAP matches Clap, so the
  // search ignores case, and weather occurs only in the path.
  const Case cases[] = {
      {"雷声", true, 1}, {"雷", true, 1}, {"远处", true, 1}, {"声雷", true, 0}, {"雨", true, 0},
      {"thunder", false, 1}, {"CLAP", false, 1}, {"rumble", false, 1}, {"weather", false, 1}, {"rain", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.cjk ? fts_matches_cjk(c.term) : fts_matches(c.term), c.matches) << c.term;
  }
  // A ranked query over the index works (FTS5 refuses it when its totals are off).
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT rowid FROM assets_fts WHERE assets_fts MATCH 'thunder' ORDER BY "
                  "rank)"),
            1);
  expect_fts_exact();
}

// Takes one row out of the index and back in three times. Repeating the cycle matters because a
// total that is off by one per round would keep growing.
TEST_F(SchemaTest, SoftDeleteRemovesFromTheIndexAndRestoreBringsBack) {
  insert({.id = "a1", .path = "/lib/door.wav", .filename = "Door Slam 门", .local_id = 1});
  const auto start = version();
  for (int cycle = 0; cycle < 3; ++cycle) {
    exec("UPDATE assets SET deleted_at = datetime('now'), deletion_source = 'folder_watch' WHERE id = 'a1'");
    EXPECT_EQ(fts_matches("door"), 0);
    EXPECT_EQ(fts_matches_cjk("门"), 0);
    expect_fts_exact();
    // The filename changes in the same statement that restores the row, so the trigger has to add
    // the new values without trying to remove an entry for the old ones. The cycle number in the
    // name proves that the entry was written afresh.
    exec("UPDATE assets SET deleted_at = NULL, deletion_source = NULL, filename = 'Door Slam 门 " +
         std::to_string(cycle) + "' WHERE id = 'a1'");
    EXPECT_EQ(fts_matches("door"), 1);
    EXPECT_EQ(fts_matches_cjk("门"), 1);
    EXPECT_EQ(fts_matches(std::to_string(cycle)), 1);  // restored with its current values
    expect_fts_exact();
  }
  // Each of the three cycles runs two updates, and each update moves the counter once.
  EXPECT_EQ(version(), start + 6);
}

// Covers both ways a hidden row could disturb the index: being added on insert, and being removed
// on delete although it was never there. The second would leave the stored total too low.
TEST_F(SchemaTest, InvisibleRowsNeverEnterTheIndexAndTheirRemovalLeavesItExact) {
  insert({.id = "v", .path = "/lib/v.wav", .filename = "visible wind", .local_id = 1});
  const auto image = fts_image();
  insert({.id = "d", .path = "/lib/d.wav", .filename = "deleted wind", .local_id = 2, .deleted_at = "2024-01-01 00:00:00"});
  insert({.id = "p", .path = "/lib/p.wav", .filename = "pending wind", .local_id = 3, .parse_status = "placeholder"});
  // An identical image is stronger than a match count: the two hidden inserts did not write to the
  // index at all, not even an entry added and removed again.
  EXPECT_EQ(fts_image(), image);
  EXPECT_EQ(fts_matches("wind"), 1);

  // Hard deletes of rows the index never held.
  exec("DELETE FROM assets WHERE id IN ('d', 'p', 'demo-placeholder')");
  // All three rows just deleted were hidden, so the one remaining match is the visible row and the
  // total must still be 1.
  EXPECT_EQ(fts_matches("wind"), 1);
  expect_fts_exact();
  exec("DELETE FROM assets WHERE id = 'v'");
  EXPECT_EQ(fts_matches("wind"), 0);
  expect_fts_exact();
}

// Each column is checked for two separate effects, on the index and on the counter, because the
// triggers behind them react to different columns.
TEST_F(SchemaTest, UpdatesMoveTheIndexAndTheCounterAsExpected) {
  struct Case {
    std::string_view assignment;
    bool index_rewritten;
    bool counter_moved;
  };
  // User state such as rating, play count and favourite changes neither. Some columns change only
  // the index, others only the counter. Related columns can differ: filename_tr moves both, while
  // keywords_tr and fx_name_tr move only the index. In the last case the column is assigned its
  // own value and nothing moves, so naming a column in an UPDATE is not enough.
  const Case cases[] = {
      {"rating = 5", false, false},
      {"play_count = play_count + 1", false, false},
      {"is_favorite = 1", false, false},
      {"last_played_at = datetime('now')", false, false},
      {"updated_at = '2030-01-01 00:00:00'", false, false},
      {"file_size = 99, file_mtime = 5", false, false},
      {"mark_color = 'red'", true, false},
      {"keywords_tr = 'lluvia'", true, false},
      {"fx_name_tr = 'lluvia'", true, false},
      {"artwork_len = 1024", false, true},
      {"duration = '0:03'", false, true},
      {"imported_at = '2020-01-01 00:00:00'", false, true},
      {"filename = 'Rain Light'", true, true},
      {"search_text = 'drizzle'", true, true},
      {"filename_tr = '小雨'", true, true},
      {"filename = filename", false, false},
  };
  // All cases run on this one row, and their changes add up. The assertions after the loop rely on
  // the final state.
  insert({.id = "a1", .path = "/lib/rain.wav", .filename = "Rain Heavy", .local_id = 1});
  for (const auto& c : cases) {
    const auto image = fts_image();
    const auto before = version();
    exec("UPDATE assets SET " + std::string(c.assignment) + " WHERE id = 'a1'");
    // The image is taken anew before each case, so a change is charged to the statement that made
    // it.
    EXPECT_EQ(fts_image() != image, c.index_rewritten) << c.assignment;
    EXPECT_EQ(version() - before, c.counter_moved ? 1 : 0) << c.assignment;
    expect_fts_exact();
  }
  EXPECT_EQ(fts_matches("drizzle"), 1);
  EXPECT_EQ(fts_matches_cjk("小雨"), 1);
  // The word left the index when an earlier case renamed the file to 'Rain Light', so the old
  // entry was removed and not just joined by a new one.
  EXPECT_EQ(fts_matches("heavy"), 0);
}

// The steps run in order on one asset, and each expectation depends on the rows the earlier steps
// left.
TEST_F(SchemaTest, TagsAndDictionaryValuesMoveTheCounter) {
  // Tags refer to the asset by its local_id, 7, while the metadata view takes its text id, 'a1'.
  insert({.id = "a1", .path = "/lib/a.wav", .filename = "a", .local_id = 7});
  struct Step {
    std::string_view sql;
    int64_t moves;
  };
  // Storing the value that is already there moves nothing, but a different value for the same key
  // counts once. An UPDATE through the view counts twice, where an insert or a delete counts once.
  // Code that watches the counter should look for a change and not for a step of exactly one.
  const Step steps[] = {
      {"INSERT INTO asset_tags (asset_id, tag) VALUES (7, 'rain')", 1},
      {"DELETE FROM asset_tags WHERE asset_id = 7", 1},
      {"INSERT INTO asset_metadata_fields (asset_id, key, value) VALUES ('a1', 'Mood', 'calm')", 1},
      {"INSERT INTO asset_metadata_fields (asset_id, key, value) VALUES ('a1', 'Mood', 'calm')", 0},
      {"INSERT INTO asset_metadata_fields (asset_id, key, value) VALUES ('a1', 'Mood', 'dark')", 1},
      {"UPDATE asset_metadata_fields SET value = 'bright' WHERE asset_id = 'a1' AND key = 'Mood'", 2},
      {"DELETE FROM asset_metadata_fields WHERE asset_id = 'a1' AND key = 'Mood'", 1},
  };
  for (const auto& step : steps) {
    const auto before = version();
    exec(step.sql);
    EXPECT_EQ(version() - before, step.moves) << step.sql;
  }
  // The last step removed the only key in use, so no value may be left behind in the table under
  // the view.
  EXPECT_EQ(count("SELECT COUNT(*) FROM asset_metadata_values"), 0);
}

// SQLite cannot write to a view directly, so these statements work only through its INSTEAD OF
// triggers, and the results are read from the tables behind it.
TEST_F(SchemaTest, MetadataViewWritesGoToTheDictionary) {
  insert({.id = "with", .path = "/lib/with.wav", .filename = "with", .local_id = 3});
  // Left without a local_id on purpose, to show what the view does with an asset that the
  // dictionary cannot refer to.
  insert({.id = "without", .path = "/lib/without.wav", .filename = "without"});

  exec("INSERT INTO asset_metadata_fields (asset_id, key, value) VALUES ('with', 'Genre', 'Foley')");
  exec("INSERT INTO asset_metadata_fields (asset_id, key, value) VALUES ('without', 'Lyrics', 'la la')");
  // Both inserts succeeded, but only the asset with a local_id got a value. The write for the
  // other asset is dropped without an error.
  EXPECT_EQ(count("SELECT COUNT(*) FROM asset_metadata_values"), 1);
  // The key names are present for both, including the one whose value was not stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM metadata_keys WHERE name IN ('Genre', 'Lyrics')"), 2);
  EXPECT_EQ(conn_.query_text("SELECT asset_id || '/' || key || '/' || value FROM asset_metadata_fields")->value_or(""),
            "with/Genre/Foley");

  // Changes key and value in one statement. The single result afterwards shows that the entry
  // moved to the new key and did not stay under 'Genre' as well.
  exec("UPDATE asset_metadata_fields SET key = 'Style', value = 'Ambience' WHERE asset_id = 'with'");
  EXPECT_EQ(conn_.query_text("SELECT key || '/' || value FROM asset_metadata_fields")->value_or(""), "Style/Ambience");

  // Deleting the asset takes its values with it.
  exec("DELETE FROM assets WHERE id = 'with'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM asset_metadata_values"), 0);
}

// INSERT OR REPLACE on the configured connection (recursive triggers on): each row it
// replaces runs the delete triggers, so assets_fts_ad drops that row's entry and the
// change counter moves once per removed row plus once for the insert.
class ReplaceTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    // SQLite fires delete triggers for rows removed by REPLACE only while this setting is on.
    // Without it the replaced rows would keep their index entries, so a wrong setting is reported
    // here before any test depends on it.
    ASSERT_EQ(count("PRAGMA recursive_triggers"), 1);
  }
};

// Covers a replace where SQLite picks the rowid and one where the statement states it. In the
// second case the old entry must be gone before the new one is written under the same number.
TEST_F(ReplaceTest, ReplaceByIdSwapsTheEntryAndMovesTheCounterByTwo) {
  insert({.id = "a1", .path = "/lib/alpha.wav", .filename = "alpha 甲", .local_id = 1});
  const auto before = version();
  insert({.id = "a1", .path = "/lib/beta.wav", .filename = "beta 乙", .local_id = 1}, "INSERT OR REPLACE");
  EXPECT_EQ(fts_matches("alpha"), 0);
  EXPECT_EQ(fts_matches_cjk("甲"), 0);
  EXPECT_EQ(fts_matches("beta"), 1);
  EXPECT_EQ(fts_matches_cjk("乙"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id = 'a1'"), 1);
  EXPECT_EQ(version() - before, 2);  // the delete of the old row, then the insert
  expect_fts_exact();

  // A replace that keeps the rowid: the entry is removed and written again under it.
  exec("INSERT OR REPLACE INTO assets (rowid, id, local_id, path, filename, parse_status, imported_at, updated_at) "
       "SELECT rowid, 'a1', 1, '/lib/gamma.wav', 'gamma', 'ok', 'x', 'x' FROM assets WHERE id = 'a1'");
  EXPECT_EQ(fts_matches("beta"), 0);
  EXPECT_EQ(fts_matches("gamma"), 1);
  expect_fts_exact();
}

// One insert can clash with several rows at once through different unique columns, and SQLite then
// deletes all of them before it adds the new row.
TEST_F(ReplaceTest, ReplaceClashingWithSeveralRowsRemovesEachEntry) {
  insert({.id = "a1", .path = "/lib/one.wav", .filename = "uno", .local_id = 1});
  insert({.id = "a2", .path = "/lib/two.wav", .filename = "dos", .local_id = 2});
  insert({.id = "a3", .path = "/lib/three.wav", .filename = "tres", .local_id = 3});
  const auto before = version();
  // Same id as a1, same path as a2, same local_id as a3.
  insert({.id = "a1", .path = "/lib/two.wav", .filename = "merged", .local_id = 3}, "INSERT OR REPLACE");
  // 'one' and 'three' come from the paths of removed rows. 'two' is left out because the new row
  // keeps the path /lib/two.wav and would match it.
  EXPECT_EQ(fts_matches("uno OR dos OR tres OR one OR three"), 0);
  EXPECT_EQ(fts_matches("merged"), 1);
  // The filter on 'ok' leaves out the placeholder row, so only the merged row is counted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE parse_status = 'ok'"), 1);
  EXPECT_EQ(version() - before, 4);  // three deletes and one insert
  expect_fts_exact();
}

// Runs replaces in which the old row, the new row or both are hidden. The delete trigger may
// remove an entry only for a row that had one, and the insert trigger may add one only for a row
// that is visible.
TEST_F(ReplaceTest, ReplacesInvolvingInvisibleRowsKeepTheIndexExact) {
  constexpr std::string_view kDeleted = "2024-01-01 00:00:00";
  insert({.id = "a1", .path = "/lib/a.wav", .filename = "sunny", .local_id = 1});
  insert({.id = "a2", .path = "/lib/b.wav", .filename = "ghost", .local_id = 2, .deleted_at = std::string(kDeleted)});
  // One replace and its expected result. Both gone and found are FTS5 queries, so gone can cover
  // several words at once.
  struct Step {
    std::string_view what;
    Asset row;
    std::string_view gone;      // must no longer match
    std::string_view found;     // must match once, or not at all when the new row is invisible
    bool new_row_visible;
  };
  // The steps build on each other. a2 turns from ghost to revived, a1 goes from sunny to buried to
  // pending, and the placeholder becomes welcome. The last row then takes the id of a2 and the
  // path of a1, which removes a visible and a hidden row in one statement.
  const Step steps[] = {
      {"soft-deleted replaced by visible", {.id = "a2", .path = "/lib/b.wav", .filename = "revived", .local_id = 2},
       "ghost", "revived", true},
      {"visible replaced by soft-deleted",
       {.id = "a1", .path = "/lib/a.wav", .filename = "buried", .local_id = 1, .deleted_at = std::string(kDeleted)},
       "sunny", "buried", false},
      {"soft-deleted replaced by placeholder",
       {.id = "a1", .path = "/lib/a.wav", .filename = "pending", .local_id = 1, .parse_status = "placeholder"},
       "buried", "pending", false},
      {"placeholder of a new library replaced by visible",
       {.id = "demo-placeholder", .path = "quillmar://placeholder/getting-started", .filename = "welcome"},
       "initialized", "welcome", true},
      {"one visible and one placeholder replaced at once",
       {.id = "a2", .path = "/lib/a.wav", .filename = "mixed", .local_id = 5}, "revived OR pending", "mixed", true},
  };
  for (const auto& step : steps) {
    insert(step.row, "INSERT OR REPLACE");
    // For a row that was hidden before the step the word was never in the index, so here the
    // exactness check below tells more than this zero does.
    EXPECT_EQ(fts_matches(step.gone), 0) << step.what;
    EXPECT_EQ(fts_matches(step.found), step.new_row_visible ? 1 : 0) << step.what;
    expect_fts_exact();
  }
  // Left over are the former placeholder, now visible as welcome, and a2, now mixed, so the number
  // of rows and the number of matches agree.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 2);
  EXPECT_EQ(fts_matches("welcome OR mixed"), 2);
}

// Contrasts the two forms that keep the existing row with the replaces above: no delete trigger
// runs, so the index has to stay right through the update trigger alone.
TEST_F(ReplaceTest, IgnoredInsertAndUpsertLeaveTheIndexExact) {
  insert({.id = "a1", .path = "/lib/a.wav", .filename = "kept", .local_id = 1});
  auto before = version();
  // The path is new, but id and local_id clash with the first row, which is enough for the whole
  // insert to be skipped.
  insert({.id = "a1", .path = "/lib/other.wav", .filename = "ignored", .local_id = 1}, "INSERT OR IGNORE");
  EXPECT_EQ(fts_matches("kept"), 1);
  EXPECT_EQ(fts_matches("ignored"), 0);
  EXPECT_EQ(version(), before);
  expect_fts_exact();

  // An upsert updates the row in place: no delete, one update of the entry.
  before = version();
  exec("INSERT INTO assets (id, path, filename, parse_status, imported_at, updated_at) "
       "VALUES ('a9', '/lib/a.wav', 'upserted', 'ok', datetime('now'), datetime('now')) "
       "ON CONFLICT DO UPDATE SET filename = excluded.filename");
  EXPECT_EQ(fts_matches("kept"), 0);
  EXPECT_EQ(fts_matches("upserted"), 1);
  // The upsert clashed on the path, not on the id. Only filename is assigned, so the row keeps the
  // id 'a1' and 'a9' is never stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id = 'a1'"), 1);
  EXPECT_EQ(version() - before, 1);
  expect_fts_exact();

  // A later hard delete of the upserted row removes its entry once.
  exec("DELETE FROM assets WHERE path = '/lib/a.wav'");
  EXPECT_EQ(fts_matches("upserted"), 0);
  expect_fts_exact();
  // The row with the highest rowid is gone, so SQLite can give the same number to this one. A
  // leftover entry of the old row would then collide with it.
  insert({.id = "a2", .path = "/lib/b.wav", .filename = "fresh", .local_id = 2});
  expect_fts_exact();
}

// Preparing the statements is the whole test. SQLite rejects a statement when the index named by
// INDEXED BY cannot be used, and a partial index can be used only if the query's condition implies
// the index's own.
TEST_F(SchemaTest, ListQueriesCanNameTheVisibleIndexes) {
  const std::string visible(VISIBLE_ASSET_CONDITION);
  // The second query writes a prefix search as a range. The character after '/' in ASCII is '0',
  // so '/lib/' up to '/lib0' takes in /lib/x.wav and leaves out /library/x.wav.
  const std::string queries[] = {
      "SELECT id FROM assets INDEXED BY idx_assets_visible_sort WHERE " + visible +
          " ORDER BY imported_at DESC, filename COLLATE NOCASE, path COLLATE NOCASE",
      "SELECT id FROM assets INDEXED BY idx_assets_visible_path_prefix WHERE " + visible +
          " AND path >= '/lib/' AND path < '/lib0'",
      "SELECT id FROM assets INDEXED BY idx_assets_favorite_sort WHERE " + visible + " AND is_favorite != 0",
  };
  for (const auto& sql : queries) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << sql << ": " << stmt.error();
  }
}

// The steps run in order on one database, so the later ones need rows that the earlier ones
// created, such as volume 'vol' and root 'r1'.
TEST_F(SchemaTest, SideTableConstraintsHold) {
  struct Step {
    std::string_view sql;
    bool succeeds;
  };
  // The pairs that must fail differ from their partner in everything except the rule under test.
  // r2 repeats the volume and key of r1 and is refused, while r3 and r4 share a key without naming
  // a volume and are both accepted. w2 and p2 have their own paths but repeat a root and relative
  // key. The volume cannot be deleted while r1 refers to it.
  const Step steps[] = {
      {"INSERT INTO folder_watch_config (id, updated_at) VALUES (1, 'now')", true},
      {"INSERT INTO folder_watch_config (id, updated_at) VALUES (2, 'now')", false},
      {"INSERT INTO db_sync_config (id, updated_at) VALUES (1, 'now')", true},
      {"INSERT INTO db_sync_config (id, updated_at) VALUES (2, 'now')", false},
      {"INSERT INTO folder_watch_pending (path, kind, created_at) VALUES ('/a', 'import', 'now')", true},
      {"INSERT INTO folder_watch_pending (path, kind, created_at) VALUES ('/a', 'delete', 'now')", true},
      {"INSERT INTO folder_watch_pending (path, kind, created_at) VALUES ('/a', 'rename', 'now')", false},
      {"INSERT INTO manual_deleted_paths (path, kind, created_at, updated_at) VALUES ('/a', 'other', 'x', 'x')", false},
      {"INSERT INTO storage_volumes (volume_uuid) VALUES ('vol')", true},
      {"INSERT INTO library_roots (root_uuid, volume_uuid, display_name, base_relative_path_key, portability) "
       "VALUES ('r1', 'vol', 'A', 'sfx', 'portable')",
       true},
      {"INSERT INTO library_roots (root_uuid, volume_uuid, display_name, base_relative_path_key, portability) "
       "VALUES ('r2', 'vol', 'B', 'sfx', 'portable')",
       false},
      {"INSERT INTO library_roots (root_uuid, display_name, base_relative_path_key, portability) "
       "VALUES ('r3', 'C', 'sfx', 'local')",
       true},
      {"INSERT INTO library_roots (root_uuid, display_name, base_relative_path_key, portability) "
       "VALUES ('r4', 'D', 'sfx', 'local')",
       true},
      {"INSERT INTO library_roots (root_uuid, display_name, portability) VALUES ('r5', 'E', 'elsewhere')", false},
      {"DELETE FROM storage_volumes WHERE volume_uuid = 'vol'", false},
      {"INSERT INTO watched_folders (path, created_at, updated_at, root_uuid, relative_path_key) "
       "VALUES ('/w1', 'x', 'x', 'r1', 'k')",
       true},
      {"INSERT INTO watched_folders (path, created_at, updated_at, root_uuid, relative_path_key) "
       "VALUES ('/w2', 'x', 'x', 'r1', 'k')",
       false},
      {"INSERT INTO assets (id, path, filename, parse_status, imported_at, updated_at, root_uuid, relative_path_key) "
       "VALUES ('p1', '/v/a.wav', 'a', 'ok', 'x', 'x', 'r1', 'a.wav')",
       true},
      {"INSERT INTO assets (id, path, filename, parse_status, imported_at, updated_at, root_uuid, relative_path_key) "
       "VALUES ('p2', '/v2/a.wav', 'a', 'ok', 'x', 'x', 'r1', 'a.wav')",
       false},
  };
  // Only success or failure is compared. A refused statement changes nothing, so it does not
  // affect the steps after it.
  for (const auto& step : steps) EXPECT_EQ(conn_.exec(step.sql).has_value(), step.succeeds) << step.sql;
  // The first step did not name this column, so the value is the default from the table
  // definition.
  EXPECT_EQ(count("SELECT periodic_rescan_interval_seconds FROM folder_watch_config"), 900);
}

// Fills each dependent table with a row that points to the asset, the project or the import run,
// then deletes those parents one at a time.
TEST_F(SchemaTest, DeletesCascadeOrClearReferencesAsDeclared) {
  insert({.id = "src", .path = "/lib/src.wav", .filename = "src", .local_id = 1});
  insert({.id = "dst", .path = "/lib/dst.wav", .filename = "dst", .local_id = 2});
  exec("INSERT INTO projects (id, name, project_dir, created_at, updated_at) VALUES ('pr', 'P', '/p', 'x', 'x')");
  // Project imports, tags and playback stats refer to assets by local_id (1 and 2), while the
  // embedding and the search queue use the text id 'src'. Both kinds of reference have to follow
  // the deletion.
  exec("INSERT INTO project_imports (project_id, source, imported, time, source_asset_id, imported_asset_id) "
       "VALUES ('pr', '/lib/src.wav', '/p/src.wav', 'x', 1, 2)");
  exec("INSERT INTO asset_tags (asset_id, tag) VALUES (1, 'rain')");
  exec("INSERT INTO asset_playback_stats (asset_id, play_count) VALUES (1, 3)");
  exec("INSERT INTO asset_embedding (asset_id, vec, dim, model_version, embedded_at) VALUES ('src', x'00', 1, 'm', 1)");
  exec("INSERT INTO ai_search_pending (asset_id, queued_at) VALUES ('src', 1)");
  exec("INSERT INTO import_runs (id, source, created_at) VALUES ('run', 'folder-watch', 'x')");
  exec("INSERT INTO import_run_failures (run_id, ordinal, path, error) VALUES ('run', 0, '/a', 'bad')");
  exec("INSERT INTO import_run_items (run_id, ordinal, path, status) VALUES ('run', 0, '/a', 'failed')");

  exec("DELETE FROM assets WHERE id = 'src'");
  // The import record outlives its source asset: only the reference to asset 1 is cleared, and the
  // one to asset 2 stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_imports WHERE source_asset_id IS NULL AND imported_asset_id = 2"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM asset_tags"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM asset_playback_stats"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM asset_embedding"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_search_pending"), 0);

  exec("DELETE FROM projects WHERE id = 'pr'");
  // With the project the import record does go away, although the asset it still referred to
  // exists.
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_imports"), 0);
  exec("DELETE FROM import_runs WHERE id = 'run'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM import_run_failures") + count("SELECT COUNT(*) FROM import_run_items"), 0);
}

// Two scripts create these tables, and whichever runs first decides their definition. The test
// keeps the two texts from drifting apart.
TEST_F(SchemaTest, PortableLocatorScriptDefinesTheSameTablesAsTheBaseScript) {
  testing::TempDir other;
  auto conn = open_configured_connection(other.path() / "locator.db", "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(conn) << conn.error();
  // The script also needs an assets table to work on, so a bare one stands in, with only the
  // columns the script uses.
  ASSERT_TRUE(conn->exec("CREATE TABLE assets (locator_hash, root_uuid, relative_path_key);"));
  auto done = conn->exec(portable_locator_schema_sql());
  ASSERT_TRUE(done) << done.error();
  for (std::string_view table : {"storage_volumes", "library_roots"}) {
    const std::string sql = "SELECT sql FROM sqlite_master WHERE name = '" + std::string(table) + "'";
    // Compares the stored CREATE statements as text, so a difference in spacing fails too. The
    // fallbacks differ on purpose: if the table were missing in both databases, "a" and "b" would
    // still not be equal.
    EXPECT_EQ(conn->query_text(sql)->value_or("a"), conn_.query_text(sql)->value_or("b")) << table;
  }
}

// Schema changes are transactional in SQLite, so a caller can apply the schema as part of a larger
// step and undo all of it.
TEST(ApplyCurrentSchemaTest, RunsInsideTheCallersTransaction) {
  testing::TempDir dir;
  auto conn = open_configured_connection(dir.path() / "library.db", "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec("BEGIN"));
  ASSERT_TRUE(apply_current_schema(*conn));
  EXPECT_TRUE(sqlite_object_exists(*conn, "table", "assets").value());
  // If the procedure had committed on its own, no transaction would be open here, ROLLBACK would
  // fail and the table would remain.
  ASSERT_TRUE(conn->exec("ROLLBACK"));
  EXPECT_FALSE(sqlite_object_exists(*conn, "table", "assets").value());
}

// Covers a database in which asset_metadata_fields is still an ordinary table with data. Turning
// it into a view would lose those rows, so the procedure has to stop.
TEST(ApplyCurrentSchemaTest, RefusesLegacyMetadataRowsAndChangesNothing) {
  testing::TempDir dir;
  auto conn = open_configured_connection(dir.path() / "library.db", "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(conn) << conn.error();
  // The base script alone creates asset_metadata_fields as a table, which is why the insert below
  // works without the view's triggers.
  ASSERT_TRUE(conn->exec(base_schema_sql()));
  ASSERT_TRUE(conn->exec("INSERT INTO assets (id, path, filename, parse_status, imported_at, updated_at) "
                         "VALUES ('x', '/x.wav', 'x', 'ok', 'now', 'now')"));
  ASSERT_TRUE(conn->exec("INSERT INTO asset_metadata_fields (asset_id, key, value) VALUES ('x', 'Genre', 'Foley')"));
  const auto objects = conn->query_i64("SELECT COUNT(*) FROM sqlite_master")->value_or(0);

  auto applied = apply_current_schema(*conn);
  ASSERT_FALSE(applied);
  // The full message is compared, so a change of its wording has to be made here as well.
  EXPECT_EQ(applied.error(),
            "failed to replace legacy metadata table: asset_metadata_fields holds rows; the database needs the schema "
            "migration");
  // The same number of objects as before shows that nothing created ahead of the refusal was kept.
  EXPECT_EQ(conn->query_i64("SELECT COUNT(*) FROM sqlite_master")->value_or(0), objects);
  EXPECT_TRUE(sqlite_table_exists_exact(*conn, "asset_metadata_fields").value());
  // A transaction left open after the failure would take in the caller's next statements, so the
  // procedure has to end its own.
  EXPECT_FALSE(conn->in_transaction());
}

// Uses an in-memory database opened without the configured settings, so whatever the scripts need
// beyond plain SQLite has to come from the procedure.
TEST(ApplyCurrentSchemaTest, WorksOnAPlainConnection) {
  // segment_cjk is registered by the procedure itself.
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn);
  auto applied = apply_current_schema(*conn);
  ASSERT_TRUE(applied) << applied.error();
  // A count of 1 is the placeholder insert, so the counter triggers were in place and working
  // before that row was added.
  EXPECT_EQ(read_meta_i64(*conn, "assets_version").value(), 1);
}

}  // namespace
}  // namespace quillmar::db
