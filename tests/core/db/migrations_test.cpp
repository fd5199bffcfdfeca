#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/migrations.h"
#include "core/db/schema.h"
#include "core/db/schema_inspection.h"
#include "core/db/ucs.h"
#include "tests/support/legacy_db_fixtures.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

struct Report {
  int percent;
  std::string label;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << report.percent << " " << report.label;
}

// The reports of one run, in order.
struct ProgressLog {
  std::vector<Report> reports;
  SchemaProgressReporter reporter() {
    return [this](int percent, std::string_view label) { reports.push_back({percent, std::string(label)}); };
  }
};

// The reports of a run that upgrades; the tail after 85 depends on the reclaim.
std::vector<Report> upgrade_reports(bool with_migrations_of_a_new_file) {
  std::vector<Report> reports = {
      {5, "正在检查数据库结构。"},      {10, "正在升级数据库结构。"},   {11, "正在创建核心数据表。"},
      {12, "正在补齐维护任务字段。"},   {13, "正在补齐素材状态字段。"}, {14, "正在创建素材内部 ID 索引。"},
      {15, "正在补齐搜索与翻译字段。"}, {16, "正在补齐项目导入字段。"}, {17, "正在补齐导入统计字段。"},
      {18, "正在创建筛选与排序索引。"},
  };
  if (with_migrations_of_a_new_file) {
    reports.insert(reports.end(), {{20, "正在清理重复索引。"},
                                   {30, "正在压缩关联表。"},
                                   {40, "正在转换素材内部 ID。"},
                                   {55, "正在转换项目导入关联。"},
                                   {70, "正在整理 metadata 字典。"}});
  }
  reports.insert(reports.end(),
                 {{78, "正在创建筛选与排序索引。"}, {85, "正在校验搜索和关联数据。"}, {90, "正在提交数据库升级。"}});
  return reports;
}

std::vector<int64_t> full_ledger() {
  std::vector<int64_t> versions;
  for (int64_t v = 1; v <= 40; ++v) {
    if (v != 16 && v != 24) versions.push_back(v);
  }
  versions.push_back(ucs::UCS_SEED_MIGRATION_VERSION);
  return versions;
}

class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { conn_ = open(); }

  Connection open() {
    auto opened = open_configured_connection(path(), "database", MmapPolicy::FromEnvironment);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : Connection();
  }

  fs::path path() const { return dir_.path() / "library.db"; }

  void exec(std::string_view sql) { exec_on(conn_, sql); }
  static void exec_on(const Connection& conn, std::string_view sql) { testing::exec_sql(conn, sql); }

  // Rows with NULL shown as "-".
  Rows rows(std::string_view sql) { return rows_on(conn_, sql); }
  static Rows rows_on(const Connection& conn, std::string_view sql) { return testing::query_rows(conn, sql, "-"); }

  int64_t number(std::string_view sql) { return testing::query_number(conn_, sql); }

  std::vector<int64_t> ledger() {
    std::vector<int64_t> versions;
    for (const auto& row : rows("SELECT version FROM schema_migrations ORDER BY version")) {
      versions.push_back(std::stoll(row));
    }
    return versions;
  }

  // Every schema object by type and name, SQLite's automatic indexes left out.
  static Rows objects_on(const Connection& conn) {
    return rows_on(conn,
                   "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex_%' "
                   "ORDER BY type, name");
  }

  // The objects of a database made directly in the current shape, UCS tables included.
  Rows current_objects() {
    testing::TempDir other;
    auto conn = open_configured_connection(other.path() / "fresh.db", "database", MmapPolicy::FromEnvironment);
    EXPECT_TRUE(conn) << conn.error();
    EXPECT_TRUE(apply_current_schema(*conn));
    EXPECT_TRUE(ucs::init_schema(*conn));
    return objects_on(*conn);
  }

  // Schema and every row of every ordinary table, for before/after comparisons.
  static Rows snapshot(const Connection& conn) {
    Rows out = rows_on(conn, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    for (const auto& table :
         rows_on(conn,
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                 "ORDER BY name")) {
      for (auto& row : rows_on(conn, "SELECT * FROM \"" + table + "\"")) out.push_back(table + ": " + row);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The database holds exactly the objects of a database made in the current shape.
  void expect_current_objects() {
    const Rows actual = objects_on(conn_);
    const Rows expected = current_objects();
    Rows missing;
    Rows extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_EQ(missing, Rows{}) << "missing objects";
    EXPECT_EQ(extra, Rows{}) << "unexpected objects";
  }

  void expect_up_to_date() {
    auto current = schema_is_up_to_date(conn_);
    ASSERT_TRUE(current) << current.error();
    EXPECT_TRUE(*current);
  }

  testing::TempDir dir_;
  Connection conn_;
};

// ---------------------------------------------------------------------------------------
// A new file

TEST_F(MigrationTest, NewFileGetsTheFullSchemaLedgerVersionAndPlaceholder) {
  ProgressLog log;
  ASSERT_NO_ERROR(init_schema_with_progress(conn_, log.reporter()));

  auto expected = upgrade_reports(true);
  expected.insert(
      expected.end(),
      {{92, "正在回收数据库空间，请不要关闭程序。"}, {98, "数据库空间回收完成。"}, {100, "数据库升级完成。"}});
  EXPECT_EQ(log.reports, expected);

  EXPECT_EQ(ledger(), full_ledger());
  EXPECT_EQ(rows("SELECT version, name FROM schema_migrations WHERE version IN (13, 37, 38, 39) ORDER BY version"),
            (Rows{"13|aiff_waveform_cache_invalidated", "37|database_space_reclaim", "38|asset_similarity_embeddings",
                  "39|fts_visible_row_triggers"}));
  EXPECT_EQ(rows("SELECT key, value FROM meta WHERE key IN ('schema_full_version', 'assets_version') ORDER BY key"),
            (Rows{"assets_version|1", "schema_full_version|40"}));  // the placeholder insert moved the counter
  EXPECT_EQ(rows("SELECT id, parse_status, local_id FROM assets"), (Rows{"demo-placeholder|placeholder|-"}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets_fts_docsize"), 0);  // the placeholder is not indexed
  EXPECT_EQ(rows("SELECT task, status FROM database_maintenance_tasks"), (Rows{"asset_directories_rebuild|done"}));
  // The tables, view, indexes and triggers the up-to-date test requires, and nothing
  // beyond the current shape.
  expect_up_to_date();
  expect_current_objects();
  EXPECT_EQ(number("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 14);
}

// The migration runs with a page cache, temporary store, memory map, journal and sync
// level of its own; the connection may go on serving the library, so it gets its own
// settings back, the file its write-ahead log included.
TEST_F(MigrationTest, TheConnectionGetsItsSettingsBackAfterTheMigration) {
  const Rows pragmas = {"cache_size",   "temp_store",  "mmap_size",    "threads",
                        "journal_mode", "synchronous", "busy_timeout", "foreign_keys"};
  auto settings = [&] {
    Rows values;
    for (const auto& name : pragmas) values.push_back(rows("PRAGMA " + name).at(0));
    return values;
  };
  const Rows before = settings();
  ASSERT_NO_ERROR(init_schema(conn_));
  EXPECT_EQ(settings(), before);
}

// Leaving the write-ahead log for the migration needs the file to itself. Another
// connection is not waited for: the migration goes through the log, completes and leaves
// the other connection able to read.
TEST_F(MigrationTest, MigrationWithAnotherConnectionOpenGoesThroughTheLog) {
  ASSERT_NO_ERROR(testing::create_oldest_library_shape(conn_));
  ASSERT_TRUE(testing::fill_oldest_library(conn_, 20, 8));
  auto reader = open_configured_read_connection(path(), "reader", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(rows_on(*reader, "SELECT COUNT(*) FROM assets"), (Rows{"20"}));

  ASSERT_NO_ERROR(init_schema(conn_));
  expect_up_to_date();
  EXPECT_EQ(rows("PRAGMA journal_mode"), (Rows{"wal"}));
  EXPECT_EQ(rows_on(*reader, "SELECT COUNT(*) FROM asset_tags"), rows("SELECT COUNT(*) FROM asset_tags"));
}

TEST_F(MigrationTest, CurrentDatabaseReturnsEarlyWithoutAWriteTransaction) {
  ASSERT_NO_ERROR(init_schema(conn_));

  // Another connection holds the write lock; any write attempt of the procedure would
  // fail at once with a busy error.
  Connection writer = open();
  exec_on(writer, "BEGIN IMMEDIATE");
  exec("PRAGMA busy_timeout = 0");
  ProgressLog log;
  ASSERT_NO_ERROR(init_schema_with_progress(conn_, log.reporter()));
  EXPECT_EQ(log.reports, (std::vector<Report>{{5, "正在检查数据库结构。"}, {100, "数据库已经是最新版本。"}}));
  exec_on(writer, "ROLLBACK");
}

TEST_F(MigrationTest, MissingIndexMakesTheDatabaseOutOfDateAndTheNextRunRepairsIt) {
  ASSERT_NO_ERROR(init_schema(conn_));
  exec("DROP INDEX idx_assets_visible_sort");
  EXPECT_FALSE(schema_is_up_to_date(conn_).value());

  ProgressLog log;
  ASSERT_NO_ERROR(init_schema_with_progress(conn_, log.reporter()));
  auto expected = upgrade_reports(false);
  expected.push_back({100, "数据库升级完成。"});  // the space was reclaimed before: a checkpoint only
  EXPECT_EQ(log.reports, expected);
  expect_up_to_date();
  EXPECT_EQ(ledger(), full_ledger());
}

TEST_F(MigrationTest, EveryObjectThatGoesMissingIsRepairedByTheNextRun) {
  ASSERT_NO_ERROR(init_schema(conn_));
  // Some tables and the view, and every index and trigger, each dropped in turn; the
  // version mark goes too, so that objects the up-to-date test does not list also get
  // a full run.
  Rows objects = {
      "table|assets_fts",    "table|ai_search_job",      "table|asset_embedding",     "table|directory_tree_snapshot",
      "table|metadata_keys", "table|ucs_categories_fts", "view|asset_metadata_fields"};
  for (auto& row : rows("SELECT type, name FROM sqlite_master WHERE type IN ('index', 'trigger') AND "
                        "name NOT LIKE 'sqlite_autoindex_%' ORDER BY type, name")) {
    objects.push_back(row);
  }
  ASSERT_GT(objects.size(), 70u);
  for (const auto& object : objects) {
    const std::string type = object.substr(0, object.find('|'));
    const std::string name = object.substr(object.find('|') + 1);
    std::string keyword = type;
    std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                   [](char c) { return static_cast<char>(c - 'a' + 'A'); });
    exec("DROP " + keyword + " " + name + "; DELETE FROM meta WHERE key = 'schema_full_version';");
    auto repaired = init_schema(conn_);
    ASSERT_TRUE(repaired) << object << ": " << repaired.error();
    EXPECT_TRUE(sqlite_object_exists(conn_, type, name).value()) << object;
    expect_up_to_date();
  }
}

TEST_F(MigrationTest, UpToDateTestFollowsVersionReclaimAndRequiredObjects) {
  ASSERT_NO_ERROR(init_schema(conn_));
  struct Case {
    std::string_view label;
    std::string_view change;
    bool up_to_date;
  };
  const Case cases[] = {
      {"current", "", true},
      {"version 39", "UPDATE meta SET value = '39' WHERE key = 'schema_full_version'", false},
      {"version +40", "UPDATE meta SET value = '+40' WHERE key = 'schema_full_version'", true},
      {"no version", "DELETE FROM meta WHERE key = 'schema_full_version'", false},
      {"reclaim owed", "DELETE FROM schema_migrations WHERE version = 37", false},
      {"reclaim owed, cool-down running",
       "DELETE FROM schema_migrations WHERE version = 37; INSERT INTO meta(key, value) VALUES "
       "('database_space_reclaim_retry_after_unix_seconds', '99999999999')",
       true},
      {"reclaim owed, cool-down over",
       "DELETE FROM schema_migrations WHERE version = 37; INSERT INTO meta(key, value) VALUES "
       "('database_space_reclaim_retry_after_unix_seconds', '1')",
       false},
      {"missing table", "DROP TABLE ai_search_job", false},
      {"missing view", "DROP VIEW asset_metadata_fields", false},
      {"missing trigger", "DROP TRIGGER asset_tags_version_after_delete", false},
      {"missing index", "DROP INDEX idx_embedding_embedded_at", false},
  };
  for (const auto& c : cases) {
    exec("SAVEPOINT probe");
    if (!c.change.empty()) exec(c.change);
    auto current = schema_is_up_to_date(conn_);
    ASSERT_TRUE(current) << c.label << ": " << current.error();
    EXPECT_EQ(*current, c.up_to_date) << c.label;
    exec("ROLLBACK TO probe; RELEASE probe;");
  }
}

TEST_F(MigrationTest, OwedSpaceReclaimRunsOnceTheCoolDownIsOver) {
  ASSERT_NO_ERROR(init_schema(conn_));
  exec(
      "DELETE FROM schema_migrations WHERE version = 37; INSERT INTO meta(key, value) VALUES "
      "('database_space_reclaim_retry_after_unix_seconds', '1')");
  ProgressLog log;
  ASSERT_NO_ERROR(init_schema_with_progress(conn_, log.reporter()));
  ASSERT_GE(log.reports.size(), 3u);
  EXPECT_EQ(
      std::vector<Report>(log.reports.end() - 3, log.reports.end()),
      (std::vector<Report>{
          {92, "正在回收数据库空间，请不要关闭程序。"}, {98, "数据库空间回收完成。"}, {100, "数据库升级完成。"}}));
  EXPECT_EQ(ledger(), full_ledger());
  EXPECT_EQ(number("SELECT COUNT(*) FROM meta WHERE key = 'database_space_reclaim_retry_after_unix_seconds'"), 0);
}

// ---------------------------------------------------------------------------------------
// A newer database

TEST_F(MigrationTest, RefusalTestAcceptsOnlyVersionsUpTo40) {
  struct Case {
    std::string_view stored;
    std::optional<std::string_view> refusal;
  };
  const Case cases[] = {
      {"40", std::nullopt},
      {"7", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {" 41", std::nullopt},
      {"-41", std::nullopt},
      {"41", "数据库 schema 版本 41 高于当前支持的 40，请升级 Quillmar 后重试。"},
      {"+42", "数据库 schema 版本 42 高于当前支持的 40，请升级 Quillmar 后重试。"},
      {"9223372036854775807", "数据库 schema 版本 9223372036854775807 高于当前支持的 40，请升级 Quillmar 后重试。"},
      {"9223372036854775808", std::nullopt},  // not a 64-bit number
  };
  EXPECT_TRUE(reject_newer_schema(conn_));  // no meta table
  exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  EXPECT_TRUE(reject_newer_schema(conn_));  // no row
  for (const auto& c : cases) {
    exec("INSERT OR REPLACE INTO meta(key, value) VALUES ('schema_full_version', '" + std::string(c.stored) + "')");
    auto accepted = reject_newer_schema(conn_);
    if (c.refusal) {
      ASSERT_FALSE(accepted) << c.stored;
      EXPECT_EQ(accepted.error(), *c.refusal);
    } else {
      EXPECT_TRUE(accepted) << c.stored << ": " << accepted.error();
    }
  }
}

TEST_F(MigrationTest, NewerDatabaseIsRefusedAndLeftUntouched) {
  ASSERT_NO_ERROR(init_schema(conn_));
  exec("UPDATE meta SET value = '41' WHERE key = 'schema_full_version'");
  conn_.close();  // the last connection folds the WAL into the file
  const std::string before = testing::read_file(path());
  ASSERT_FALSE(before.empty());

  conn_ = open();
  ProgressLog log;
  auto refused = init_schema_with_progress(conn_, log.reporter());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "数据库 schema 版本 41 高于当前支持的 40，请升级 Quillmar 后重试。");
  EXPECT_EQ(log.reports, (std::vector<Report>{{5, "正在检查数据库结构。"}}));
  conn_.close();
  EXPECT_EQ(testing::read_file(path()), before);
  EXPECT_FALSE(fs::exists(path().string() + "-wal"));
}

// ---------------------------------------------------------------------------------------
// Older databases

// Rows of a database of the oldest shape (tests/support/legacy_db_fixtures.h): tags in
// the super-tag column, play statistics in the asset columns, metadata under a Chinese
// key and a Lyrics key, a plug-in in the library database, imports of a library file and
// of a file that is gone, an import run whose failure names an unreadable file.
constexpr std::string_view kOldestDatabaseRows = R"sql(
INSERT INTO assets (id, path, filename, library, category, keywords, imported_at, updated_at, parse_status,
                    super_tag, play_count, last_played_at) VALUES
  ('a1', '/lib/door.wav', 'door.wav', 'Lib', 'DOORS', 'slam', '2020-01-01 00:00:00', '2020-01-01 00:00:00', 'ok',
   'drums, kick, ,snare', 4, '2020-05-05 05:05:05'),
  ('a2', '/lib/rain.wav', '雨声.wav', 'Lib', 'RAIN', NULL, '2020-01-02 00:00:00', '2020-01-02 00:00:00', 'ok',
   NULL, 0, NULL);
INSERT INTO asset_metadata_fields VALUES ('a1', 'FXName', 'Door Slam'), ('a1', 'Lyrics', 'la la'),
  ('a2', 'Category_zh', '雨');
INSERT INTO vst_plugins VALUES ('v', 'Verb', '/plugins/verb.vst3', 'ok');
INSERT INTO folder_watch_config (id, enabled, updated_at) VALUES (1, 1, 't');
INSERT INTO projects (id, name, project_dir, created_at, updated_at) VALUES ('p1', 'Film', '/proj', 't', 't');
INSERT INTO project_imports VALUES ('p1', '/lib/door.wav', '/proj/door.wav', 't1'),
  ('p1', '/gone.wav', '/proj/gone.wav', 't2');
INSERT INTO import_runs (id, source, failed, created_at) VALUES ('r1', 'folder-watch', 1, '2020-03-03 00:00:00');
INSERT INTO import_run_failures VALUES ('r1', 1, '/nowhere/bad.wav', 'Not a WAV/RIFF file');
)sql";

TEST_F(MigrationTest, OldestDatabaseReachesTheCurrentShapeWithItsDataIntact) {
  ASSERT_NO_ERROR(testing::create_oldest_library_shape(conn_));
  exec(kOldestDatabaseRows);
  ASSERT_NO_ERROR(init_schema(conn_));

  EXPECT_EQ(ledger(), full_ledger());
  expect_up_to_date();
  expect_current_objects();
  EXPECT_TRUE(rows("PRAGMA foreign_key_check").empty());

  // Assets: local ids in rowid order, derived columns, new columns with their defaults.
  EXPECT_EQ(rows("SELECT id, local_id, rating, fx_name, search_text, play_count FROM assets "
                 "WHERE parse_status = 'ok' ORDER BY id"),
            (Rows{"a1|1|0|Door Slam|Door Slam la la|4", "a2|2|0|-|-|0"}));
  // Tags and play statistics, built from the asset columns once the assets have local ids.
  EXPECT_EQ(rows("SELECT asset_id, tag FROM asset_tags ORDER BY tag"), (Rows{"1|drums", "1|kick", "1|snare"}));
  EXPECT_EQ(rows("SELECT asset_id, play_count, last_played_at FROM asset_playback_stats"),
            (Rows{"1|4|2020-05-05 05:05:05"}));
  // Metadata, moved to the dictionary, the Chinese key renamed.
  EXPECT_EQ(rows("SELECT asset_id, key, value FROM asset_metadata_fields ORDER BY asset_id, key"),
            (Rows{"a1|FXName|Door Slam", "a1|Lyrics|la la", "a2|Category_tr|雨"}));
  EXPECT_EQ(rows("SELECT value FROM meta WHERE key = 'lyrics_search_backfill_pending'"), (Rows{"1"}));
  // The full-text index was rebuilt with all its columns.
  EXPECT_EQ(rows("SELECT name FROM pragma_table_info('assets_fts')").size(), 16u);
  struct Search {
    std::string_view term;
    std::string_view id;
  };
  for (const Search search : {Search{"slam", "a1"}, Search{"la", "a1"}, Search{"雨", "a2"}}) {
    EXPECT_EQ(rows("SELECT assets.id FROM assets_fts JOIN assets ON assets.rowid = assets_fts.rowid "
                   "WHERE assets_fts MATCH '" +
                   std::string(search.term) + "'"),
              (Rows{std::string(search.id)}))
        << search.term;
  }
  ASSERT_NO_ERROR(conn_.exec("INSERT INTO assets_fts(assets_fts) VALUES('integrity-check')"));
  // The index follows the library's writes again.
  exec("UPDATE assets SET filename = 'zebra.wav' WHERE id = 'a2'");
  EXPECT_EQ(rows("SELECT assets.id FROM assets_fts JOIN assets ON assets.rowid = assets_fts.rowid "
                 "WHERE assets_fts MATCH 'zebra'"),
            (Rows{"a2"}));
  // Project imports found by path; the import of a file that is gone keeps its row.
  EXPECT_EQ(rows("SELECT source, source_asset_id, imported_asset_id FROM project_imports ORDER BY source"),
            (Rows{"/gone.wav|-|-", "/lib/door.wav|1|-"}));
  // The plug-in catalogue left the library database.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%vst_plugins%'"), 0);
  EXPECT_EQ(rows("SELECT scan_in_progress, periodic_rescan_interval_seconds FROM folder_watch_config"),
            (Rows{"0|900"}));
  EXPECT_EQ(rows("SELECT path, file_size, reason FROM folder_watch_ignored_paths"),
            (Rows{"/nowhere/bad.wav|-|Not a WAV/RIFF file"}));
  EXPECT_EQ(rows("SELECT run_id, ordinal, path FROM import_run_failures"), (Rows{"r1|1|/nowhere/bad.wav"}));
  // A run recorded before runs were recorded at their start ended: it is not left open.
  EXPECT_EQ(rows("SELECT id, status, requested_folders, writer_pid FROM import_runs"), (Rows{"r1|finished|-|-"}));
  EXPECT_EQ(rows("SELECT value FROM meta WHERE key = 'schema_full_version'"), (Rows{"40"}));
}

// The synthetic library the migration benchmark upgrades, small: every row it wrote is
// still there in the new shapes. 200 assets reach every variant of the generated rows;
// batches of 64 end with a partial one.
TEST_F(MigrationTest, SyntheticOldestLibraryKeepsEveryRow) {
  ASSERT_NO_ERROR(testing::create_oldest_library_shape(conn_));
  auto filled = testing::fill_oldest_library(conn_, 200, 64);
  ASSERT_TRUE(filled) << filled.error();
  const testing::LegacyLibraryCounts& counts = *filled;
  ASSERT_EQ(counts.assets, 200);
  ASSERT_GT(counts.lyrics_assets, 0);
  ASSERT_GT(counts.project_imports, counts.project_imports_with_source);

  ASSERT_NO_ERROR(init_schema(conn_));
  expect_up_to_date();
  EXPECT_TRUE(rows("PRAGMA foreign_key_check").empty());
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE parse_status != 'placeholder' AND local_id IS NOT NULL"),
            counts.assets);
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets_fts_docsize"), counts.assets);
  ASSERT_NO_ERROR(conn_.exec("INSERT INTO assets_fts(assets_fts) VALUES('integrity-check')"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_tags"), counts.tags);
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_playback_stats"), counts.play_statistics);
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_metadata_values"), counts.metadata_values);
  EXPECT_EQ(number("SELECT COUNT(*) FROM metadata_keys WHERE name LIKE '%\\_zh' ESCAPE '\\'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM project_imports"), counts.project_imports);
  EXPECT_EQ(number("SELECT COUNT(*) FROM project_imports WHERE source_asset_id IS NOT NULL"),
            counts.project_imports_with_source);
  EXPECT_EQ(rows("SELECT value FROM meta WHERE key = 'lyrics_search_backfill_pending'"), (Rows{"1"}));
}

// A database of about version 31: the ledger up to 31, composite-key tables still rowid
// tables, tags and play statistics keyed by text (some rows by local id, as the older
// backfills wrote them), project imports holding text ids, one asset without a local id.
constexpr std::string_view kVersion31Tables = R"sql(
DROP TABLE asset_tags;
CREATE TABLE asset_tags (asset_id TEXT NOT NULL, tag TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')), PRIMARY KEY(asset_id, tag));
DROP TABLE asset_playback_stats;
CREATE TABLE asset_playback_stats (asset_id TEXT PRIMARY KEY, play_count INTEGER NOT NULL DEFAULT 0,
  last_played_at TEXT, updated_at TEXT NOT NULL DEFAULT (datetime('now')));
DROP TABLE project_imports;
CREATE TABLE project_imports (project_id TEXT NOT NULL, source TEXT NOT NULL, imported TEXT NOT NULL,
  time TEXT NOT NULL, source_asset_id TEXT, imported_asset_id TEXT, PRIMARY KEY(project_id, source, imported),
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE);
DROP TABLE asset_metadata_fields;
CREATE TABLE asset_metadata_fields (asset_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,
  PRIMARY KEY(asset_id, key), FOREIGN KEY(asset_id) REFERENCES assets(id) ON DELETE CASCADE);
DROP TABLE import_run_failures;
CREATE TABLE import_run_failures (run_id TEXT NOT NULL, ordinal INTEGER NOT NULL, path TEXT NOT NULL,
  error TEXT NOT NULL, PRIMARY KEY(run_id, ordinal), FOREIGN KEY(run_id) REFERENCES import_runs(id) ON DELETE CASCADE);
DROP TABLE folder_watch_pending;
CREATE TABLE folder_watch_pending (path TEXT NOT NULL, kind TEXT NOT NULL, created_at TEXT NOT NULL,
  PRIMARY KEY(path, kind));

INSERT INTO assets (id, local_id, path, filename, parse_status, imported_at, updated_at) VALUES
  ('a1', 1, '/lib/a1.wav', 'a1.wav', 'ok', 't', 't'),
  ('a2', 2, '/lib/a2.wav', 'a2.wav', 'ok', 't', 't'),
  ('a3', NULL, '/lib/a3.wav', 'a3.wav', 'ok', 't', 't');
INSERT INTO asset_tags VALUES ('a1', 'rain', '2020-01-01 00:00:00'), ('2', 'wind', '2020-01-02 00:00:00'),
  ('a3', 'fire', '2020-01-03 00:00:00');
INSERT INTO asset_playback_stats VALUES ('a1', 3, '2021-01-01 00:00:00', '2021-01-01 00:00:00'),
  ('1', 5, '2020-06-01 00:00:00', '2020-06-01 00:00:00'), ('a3', 2, NULL, '2019-01-01 00:00:00');
INSERT INTO projects (id, name, project_dir, created_at, updated_at) VALUES ('p1', 'Film', '/proj', 't', 't');
INSERT INTO project_imports VALUES ('p1', '/lib/a1.wav', '/proj/a1.wav', 't1', 'a1', NULL),
  ('p1', '/lib/a2.wav', '/proj/a2.wav', 't2', 'stale-id', NULL),
  ('p1', '/gone.wav', '/proj/gone.wav', 't3', NULL, NULL);
INSERT INTO asset_metadata_fields VALUES ('a1', 'Genre', 'Foley'), ('a2', 'Description_zh', '风'),
  ('a3', 'FXName', 'Fire Whoosh');
INSERT INTO import_runs (id, source, created_at) VALUES ('r1', 'manual', 't');
INSERT INTO import_run_failures VALUES ('r1', 1, '/lib/bad.wav', 'boom');
INSERT INTO folder_watch_pending VALUES ('/lib/new.wav', 'import', 't');
)sql";

class Version31Test : public MigrationTest {
 protected:
  void SetUp() override {
    MigrationTest::SetUp();
    exec(base_schema_sql());
    exec(kVersion31Tables);
    for (int64_t v = 1; v <= 31; ++v) {
      if (v == 16 || v == 24) continue;
      exec("INSERT INTO schema_migrations (version, name) VALUES (" + std::to_string(v) + ", 'earlier')");
    }
  }
};

TEST_F(Version31Test, KeepsTagsStatisticsImportsAndMetadata) {
  ASSERT_NO_ERROR(init_schema(conn_));

  EXPECT_EQ(ledger(), full_ledger());
  expect_up_to_date();  // the rebuilt tag table has its change-counter triggers again
  expect_current_objects();
  EXPECT_TRUE(rows("PRAGMA foreign_key_check").empty());

  EXPECT_EQ(rows("SELECT id, local_id FROM assets WHERE parse_status = 'ok' ORDER BY id"),
            (Rows{"a1|1", "a2|2", "a3|3"}));
  EXPECT_EQ(rows("SELECT asset_id, tag, created_at FROM asset_tags ORDER BY asset_id"),
            (Rows{"1|rain|2020-01-01 00:00:00", "2|wind|2020-01-02 00:00:00", "3|fire|2020-01-03 00:00:00"}));
  // Two statistics rows of a1 (by text id and by local id) merge: larger count, later time.
  EXPECT_EQ(rows("SELECT asset_id, play_count, last_played_at FROM asset_playback_stats ORDER BY asset_id"),
            (Rows{"1|5|2021-01-01 00:00:00", "3|2|-"}));
  EXPECT_EQ(
      rows("SELECT source, imported, time, source_asset_id, imported_asset_id FROM project_imports "
           "ORDER BY time"),
      (Rows{"/lib/a1.wav|/proj/a1.wav|t1|1|-", "/lib/a2.wav|/proj/a2.wav|t2|2|-", "/gone.wav|/proj/gone.wav|t3|-|-"}));
  EXPECT_EQ(rows("SELECT asset_id, key, value FROM asset_metadata_fields ORDER BY asset_id"),
            (Rows{"a1|Genre|Foley", "a2|Description_tr|风", "a3|FXName|Fire Whoosh"}));
  EXPECT_EQ(rows("SELECT id, description_tr, fx_name FROM assets WHERE parse_status = 'ok' ORDER BY id"),
            (Rows{"a1|-|-", "a2|风|-", "a3|-|Fire Whoosh"}));
  EXPECT_EQ(rows("SELECT run_id, path FROM import_run_failures"), (Rows{"r1|/lib/bad.wav"}));
  EXPECT_EQ(rows("SELECT path, kind FROM folder_watch_pending"), (Rows{"/lib/new.wav|import"}));
  for (auto table : {"asset_tags", "project_imports", "import_run_failures", "folder_watch_pending"}) {
    EXPECT_EQ(number(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name = '") + table +
                     "' AND sql LIKE '%WITHOUT ROWID%'"),
              1)
        << table;
  }
  // Tag changes move the change counter again.
  const auto counter = number("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'assets_version'");
  exec("INSERT INTO asset_tags (asset_id, tag) VALUES (1, 'new')");
  EXPECT_EQ(number("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'assets_version'"), counter + 1);
}

TEST_F(Version31Test, InnerFailureRollsBackEveryChange) {
  // Blocks the similarity step, the last one before the placeholder.
  exec("CREATE VIEW asset_embedding AS SELECT 1 AS asset_id");
  const Rows before = snapshot(conn_);

  ProgressLog log;
  auto failed = init_schema_with_progress(conn_, log.reporter());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("failed to create similarity search tables: ")) << failed.error();
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(log.reports.back(), (Report{78, "正在创建筛选与排序索引。"}));
  EXPECT_EQ(snapshot(conn_), before);

  // With the obstacle gone the same database migrates.
  exec("DROP VIEW asset_embedding");
  ASSERT_NO_ERROR(init_schema(conn_));
  expect_up_to_date();
}

// ---------------------------------------------------------------------------------------
// Single steps on a current database

TEST_F(MigrationTest, IndexBuiltBeforePerCharacterSegmentationIsKeptAndFlagged) {
  ASSERT_NO_ERROR(init_schema(conn_));
  exec(
      "INSERT INTO assets (id, local_id, path, filename, parse_status, imported_at, updated_at) "
      "VALUES ('a1', 1, '/lib/a1.wav', 'thunder.wav', 'ok', 't', 't')");
  // An entry no asset row has: it survives only if the index is not rebuilt.
  exec("INSERT INTO assets_fts (rowid, filename) VALUES (999, 'marker')");
  exec(
      "DELETE FROM schema_migrations WHERE version IN (15, 39); DELETE FROM meta WHERE key = 'schema_full_version';"
      "DROP TRIGGER assets_fts_au;");

  ASSERT_NO_ERROR(init_schema(conn_));
  EXPECT_EQ(rows("SELECT rowid FROM assets_fts WHERE assets_fts MATCH 'marker'"), (Rows{"999"}));
  EXPECT_EQ(rows("SELECT value FROM meta WHERE key = 'fts_resegment_pending'"), (Rows{"1"}));
  EXPECT_EQ(rows("SELECT version, name FROM schema_migrations WHERE version IN (15, 39) ORDER BY version"),
            (Rows{"15|fts_cjk_per_char_tokenize", "39|fts_visible_row_triggers"}));
  expect_up_to_date();
}

TEST_F(MigrationTest, IndexMissingAColumnIsRebuiltFromVisibleRows) {
  ASSERT_NO_ERROR(init_schema(conn_));
  exec(
      "INSERT INTO assets (id, local_id, path, filename, keywords_tr, parse_status, deleted_at, imported_at, "
      "updated_at) VALUES ('a1', 1, '/lib/a1.wav', 'a1.wav', '雷声', 'ok', NULL, 't', 't'), "
      "('a2', 2, '/lib/a2.wav', 'a2.wav', '雷声', 'ok', 'deleted', 't', 't')");
  // An older index comes with triggers of its own column set.
  exec(
      "DROP TABLE assets_fts; DROP TRIGGER assets_fts_ai; DROP TRIGGER assets_fts_ad; DROP TRIGGER assets_fts_au; "
      "DELETE FROM meta WHERE key = 'schema_full_version';");
  exec(
      "CREATE VIRTUAL TABLE assets_fts USING fts5(filename, path, audio_filetype, library, category, subcategory, "
      "description, keywords, super_tag, mark_color, search_text, fx_name, filename_tr, description_tr, fx_name_tr, "
      "content='assets', content_rowid='rowid')");

  ASSERT_NO_ERROR(init_schema(conn_));
  EXPECT_EQ(rows("SELECT name FROM pragma_table_info('assets_fts')").size(), 16u);
  EXPECT_EQ(rows("SELECT assets.id FROM assets_fts JOIN assets ON assets.rowid = assets_fts.rowid "
                 "WHERE assets_fts MATCH 'keywords_tr : 雷'"),
            (Rows{"a1"}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM meta WHERE key = 'fts_resegment_pending'"), 0);
}

TEST_F(MigrationTest, RescanIntervalOf300BecomesTheNewDefault) {
  struct Case {
    int64_t stored;
    int64_t migrated;
  };
  for (const Case c : {Case{300, 900}, Case{600, 600}}) {
    ASSERT_NO_ERROR(init_schema(conn_));
    exec(
        "INSERT OR REPLACE INTO folder_watch_config (id, enabled, updated_at, periodic_rescan_interval_seconds) "
        "VALUES (1, 1, 't', " +
        std::to_string(c.stored) + ")");
    exec("DELETE FROM schema_migrations WHERE version = 20; DELETE FROM meta WHERE key = 'schema_full_version';");
    ASSERT_NO_ERROR(init_schema(conn_));
    EXPECT_EQ(number("SELECT periodic_rescan_interval_seconds FROM folder_watch_config"), c.migrated) << c.stored;
  }
}

TEST_F(MigrationTest, SimilaritySchemaIsCreatedAndRecordedOnce) {
  exec(base_schema_sql());
  ASSERT_NO_ERROR(ensure_similarity_search_schema(conn_));
  ASSERT_NO_ERROR(ensure_similarity_search_schema(conn_));
  EXPECT_EQ(rows("SELECT version, name FROM schema_migrations"), (Rows{"38|asset_similarity_embeddings"}));
  for (auto table : {"asset_embedding", "ai_search_pending", "ai_search_job"}) {
    EXPECT_TRUE(sqlite_object_exists(conn_, "table", table).value()) << table;
  }
  ASSERT_NO_ERROR(record_schema_full_version(conn_));
  ASSERT_NO_ERROR(record_schema_full_version(conn_));
  EXPECT_EQ(rows("SELECT value FROM meta WHERE key = 'schema_full_version'"), (Rows{"40"}));
}

TEST_F(MigrationTest, ScanJoinIndexArrivesWithStatisticsWhereTheLibraryHasThem) {
  // The similarity scan's join, as the store runs it.
  constexpr std::string_view kScanPlan =
      "EXPLAIN QUERY PLAN SELECT asset_embedding.asset_id, assets.path, asset_embedding.vec, asset_embedding.dim "
      "FROM asset_embedding JOIN assets ON assets.id = asset_embedding.asset_id WHERE (?1 IS NULL OR "
      "asset_embedding.asset_id != ?1) AND asset_embedding.dim = ?2 AND asset_embedding.model_version = ?3 AND "
      "length(asset_embedding.vec) > 0 AND assets.deleted_at IS NULL AND assets.parse_status != 'placeholder'";
  for (const bool analyzed : {true, false}) {
    SCOPED_TRACE(analyzed ? "analysed library" : "library never analysed");
    ASSERT_NO_ERROR(init_schema(conn_));
    exec("DELETE FROM assets; DELETE FROM asset_embedding; DROP TABLE IF EXISTS sqlite_stat1;");
    for (int n = 0; n < 3; ++n) {
      const std::string id = "a" + std::to_string(n);
      exec("INSERT INTO assets (id, path, filename, imported_at, updated_at, parse_status) VALUES ('" + id +
           "', '/l/" + id + ".wav', '" + id + ".wav', 't', 't', 'ok')");
      exec("INSERT INTO asset_embedding (asset_id, vec, dim, model_version, embedded_at) VALUES ('" + id +
           "', zeroblob(256), 64, 'quillmar-acoustic-v1', 1)");
    }
    if (analyzed) exec("ANALYZE");
    // A library made before the index.
    exec("DROP INDEX idx_assets_visible_id_path");
    EXPECT_FALSE(schema_is_up_to_date(conn_).value());
    ASSERT_NO_ERROR(init_schema(conn_));
    expect_up_to_date();
    EXPECT_TRUE(sqlite_object_exists(conn_, "index", "idx_assets_visible_id_path").value());
    EXPECT_EQ(sqlite_object_exists(conn_, "table", "sqlite_stat1").value(), analyzed);
    if (analyzed) {
      EXPECT_EQ(number("SELECT COUNT(*) FROM sqlite_stat1 WHERE idx = 'idx_assets_visible_id_path'"), 1);
      const Rows plan = rows(kScanPlan);
      EXPECT_TRUE(std::any_of(plan.begin(), plan.end(), [](const std::string& step) {
        return step.find("COVERING INDEX idx_assets_visible_id_path") != std::string::npos;
      })) << ::testing::PrintToString(plan);
    }
  }
}

}  // namespace
}  // namespace quillmar::db
