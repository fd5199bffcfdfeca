/*
 * These tests damage a small library with direct SQL, read the health report, run the repair, and
 * compare the exact message, the stored task rows and the report that follows. The fixture first
 * brings its library to a clean state, so whatever a test finds later comes from the damage it
 * made. Steps within a test share one database, and their order matters: damage is measured before
 * the repair removes it. The last part needs no database and pins the JSON form of the report.
 */
#include "core/lifecycle/database_health.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/db/files.h"
#include "core/db/schema.h"
#include "core/db/search_index_rebuild.h"
#include "tests/support/library_test.h"

namespace quillmar::lifecycle {
namespace {

using testing::AssetColumns;

class HealthTest : public testing::LibraryTest {
 protected:
  // The tests compare exact counts, such as four visible assets, so the fixture asks for an empty
  // catalogue and adds its own rows.
  HealthTest() : LibraryTest({.empty_catalogue = true}) {}

  // Four named assets in two folders, then one repair, so the library starts with
  // directory counts and planner statistics: a healthy library.
  void SetUp() override {
    // A fatal failure in the base set-up returns from that function alone; the macro stops this
    // one too, before it inserts into a database that may not be open.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    add_asset("a1", "/sfx/doors/door slam.wav", "door slam.wav");
    add_asset("a2", "/sfx/doors/door creak.wav", "door creak.wav");
    add_asset("a3", "/sfx/rain/heavy rain.wav", "heavy rain.wav");
    // The Chinese name gives the index an entry that depends on segment_cjk as well as the plain
    // ASCII ones.
    add_asset("a4", "/sfx/rain/雷声 01.wav", "雷声 01.wav");
    // The repair must follow the four inserts, or the directory counts and statistics would not
    // cover these rows and later messages would gain extra clauses.
    ASSERT_TRUE(repair_health_issues(db()));
    ASSERT_NO_FATAL_FAILURE(expect_clean(report()));
  }

  // Text goes into the SQL as quoted literals, so id and filename must not contain a single quote.
  // The hash is filled, for example 'hash-a1', so that a new row is not itself reported as lacking
  // one.
  void add_asset(std::string_view id, std::string_view path, std::string_view filename) {
    insert_asset_row(id, path,
                     AssetColumns{{"filename", fmt::format("'{}'", filename)},
                                  {"path_hash", fmt::format("'hash-{}'", id)}});
  }

  // A failed report is recorded as a non-fatal failure and replaced by a default one, so the
  // caller's remaining checks still run. The error text is read on the failing branch alone, where
  // an error exists.
  DatabaseHealthReportDto report() const {
    auto built = health_report(db());
    EXPECT_TRUE(built) << built.error();
    return built ? *built : DatabaseHealthReportDto{};
  }

  // Suits tests that expect the repair to succeed, since a failure counts against the test here.
  // Tests of a failing step call repair_health_issues directly and inspect its error.
  std::string repair() const {
    auto repaired = repair_health_issues(db());
    EXPECT_TRUE(repaired) << repaired.error();
    return repaired ? repaired->message : "";
  }

  // Removes the full-text entry of one asset behind the catalogue's back.
  void drop_fts_entry(std::string_view id) const {
    std::string columns;
    std::string values;
    // Each column adds one item to both lists, for example ", filename" and ",
    // segment_cjk(filename)". The leading comma lets them follow rowid directly, and building both
    // in one pass keeps them aligned.
    for (auto column : db::ASSETS_FTS_COLUMNS) {
      columns += fmt::format(", {}", column);
      values += fmt::format(", segment_cjk({})", column);
    }
    // FTS5's 'delete' command must be given the same values that were indexed, otherwise it can
    // corrupt the index; hence the segmented text instead of the raw column. The assets row stays,
    // so the index falls one behind the catalogue.
    exec(fmt::format("INSERT INTO assets_fts (assets_fts, rowid{}) SELECT 'delete', rowid{} FROM assets WHERE id = '{}'",
                     columns, values, id));
  }

  // The checks are non-fatal, so one call shows all differences. Orphaned project imports are not
  // checked here.
  static void expect_clean(const DatabaseHealthReportDto& r) {
    EXPECT_TRUE(r.missing_tables.empty()) << fmt::format("{}", fmt::join(r.missing_tables, ","));
    EXPECT_TRUE(r.missing_indexes.empty()) << fmt::format("{}", fmt::join(r.missing_indexes, ","));
    EXPECT_TRUE(r.missing_triggers.empty()) << fmt::format("{}", fmt::join(r.missing_triggers, ","));
    EXPECT_TRUE(r.missing_views.empty());
    EXPECT_EQ(r.quick_check, "ok");
    EXPECT_EQ(r.fts_row_count, r.visible_asset_count);
    // An absent count does not equal 0, so a measurement that could not be taken fails here
    // instead of passing as clean.
    EXPECT_EQ(r.fts_sample_misses, 0);
    // This also demands that each visible name can be sampled; a library with a name such as "!!!"
    // would fail although its index is complete.
    EXPECT_EQ(r.fts_sampled, r.visible_asset_count);
    EXPECT_EQ(r.directory_mismatch_count, 0);
    EXPECT_EQ(r.empty_path_hash_count, 0);
    EXPECT_EQ(r.orphan_metadata_value_count, 0);
    EXPECT_EQ(r.orphan_tag_count, 0);
    EXPECT_TRUE(r.has_query_statistics);
  }
};

TEST_F(HealthTest, HealthyLibraryNeedsNoRepairAndWritesNoTaskRow) {
  // The table is compared with a snapshot, not with an empty result, because the set-up's own
  // repair has already run.
  const auto rows_before = rows("SELECT task, status, processed FROM database_maintenance_tasks ORDER BY task");
  EXPECT_EQ(repair(), "数据库健康检查未发现可自动修复项。");
  EXPECT_EQ(rows("SELECT task, status, processed FROM database_maintenance_tasks ORDER BY task"), rows_before);
}

// Each injected fault is named by the report, fixed by the repair with its action text,
// and gone from the report afterwards.
TEST_F(HealthTest, EachInjectedFaultIsReportedAndRepaired) {
  // One fault: how to cause it, how the report shows it, and the full text the repair must return.
  struct Case {
    const char* name;
    std::function<void()> inject;
    std::function<bool(const DatabaseHealthReportDto&)> reported;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"full-text entry missing", [this] { drop_fts_entry("a3"); },
       [](const DatabaseHealthReportDto& r) { return r.fts_sample_misses == 1 && r.fts_row_count == 3; },
       "数据库健康修复完成：重建搜索索引。"},
      {"directory count wrong",
       [this] { exec("UPDATE asset_directories SET asset_count = 7 WHERE path = '/sfx/rain'"); },
       [](const DatabaseHealthReportDto& r) { return r.directory_mismatch_count == 1; },
       "数据库健康修复完成：重建目录计数。"},
      {"orphans",
       [this] {
         // Enforcement is switched off so that rows can refer to assets that do not exist, and
         // back on before the repair runs.
         exec("PRAGMA foreign_keys = OFF");
         // Orphans are counted by row, not by asset: 900 has two tags and 901 has one, which makes
         // the 3 in the message.
         exec("INSERT INTO asset_tags (asset_id, tag) VALUES (900, 'x'), (900, 'y'), (901, 'x')");
         exec("INSERT OR IGNORE INTO metadata_keys (id, name) VALUES (77, 'Comment')");
         exec("INSERT INTO asset_metadata_values (asset_id, key_id, value) VALUES (900, 77, 'gone')");
         exec("PRAGMA foreign_keys = ON");
       },
       [](const DatabaseHealthReportDto& r) { return r.orphan_tag_count == 3 && r.orphan_metadata_value_count == 1; },
       "数据库健康修复完成：清理孤立元数据 1 条，清理孤立标签 3 条。"},
      // Within the optimisation's 30-minute debounce (SetUp's repair ran it): the repair
      // still makes the statistics it reports.
      {"statistics missing", [this] { exec("DROP TABLE sqlite_stat1"); },
       [](const DatabaseHealthReportDto& r) { return !r.has_query_statistics; },
       "数据库健康修复完成：优化数据库统计信息。"},
      // The schema procedure restores the index and puts back the getting-started
      // placeholder row, whose path hash the same repair then fills.
      {"dropped index", [this] { exec("DROP INDEX idx_assets_visible_path"); },
       [](const DatabaseHealthReportDto& r) {
         // Comparing the whole list also proves that no other index is missing.
         return r.missing_indexes == std::vector<std::string>{"idx_assets_visible_path"};
       },
       "数据库健康修复完成：补全路径索引 1 条。"},
      {"path hash missing", [this] { exec("UPDATE assets SET path_hash = NULL WHERE id IN ('a1', 'a4')"); },
       [](const DatabaseHealthReportDto& r) { return r.empty_path_hash_count == 2; },
       "数据库健康修复完成：补全路径索引 2 条。"},
      // Hidden import metadata is not in the report; the repair removes it first.
      {"hidden import metadata",
       [this] {
         exec("INSERT OR IGNORE INTO metadata_keys (id, name) VALUES (78, '[iXML] Raw'), (79, '_UMID')");
         // The ids come from real assets, so these values are not orphans: two under key 78 and
         // one under key 79 make the 3 expected below.
         exec("INSERT INTO asset_metadata_values (asset_id, key_id, value)"
              " SELECT local_id, 78, '<BWFXML/>' FROM assets WHERE id IN ('a1', 'a2')");
         exec("INSERT INTO asset_metadata_values (asset_id, key_id, value)"
              " SELECT local_id, 79, 'umid' FROM assets WHERE id = 'a3'");
       },
       [](const DatabaseHealthReportDto& r) { return r.metadata_value_count == 3; },
       "数据库健康修复完成：清理隐藏元数据 3 条。"},
      // The visible count and the directory check read this index when it is there. The
      // placeholder row the schema procedure restores is already back from the case above,
      // so the restore is the whole repair.
      {"dropped path index", [this] { exec("DROP INDEX idx_assets_visible_path_prefix"); },
       [](const DatabaseHealthReportDto& r) {
         // The counts must stay right while the index is gone, so the report has to work without
         // it.
         return r.missing_indexes == std::vector<std::string>{"idx_assets_visible_path_prefix"} &&
                r.visible_asset_count == 4 && r.directory_mismatch_count == 0;
       },
       "数据库健康检查未发现可自动修复项。"},
  };
  // All cases run on the same library, so each must end clean. A leftover fault would add its own
  // clause to the next message and break the exact comparison.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject();
    EXPECT_TRUE(c.reported(report()));
    EXPECT_EQ(repair(), c.message);
    expect_clean(report());
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_metadata_values"), 0);
}

TEST_F(HealthTest, SeveralFaultsGiveOneMessageInRepairOrder) {
  exec("PRAGMA foreign_keys = OFF");
  exec("INSERT OR IGNORE INTO metadata_keys (id, name) VALUES (77, 'Comment')");
  // Assets 900 to 904 give five orphaned values, matching the 5 in the message and in the task
  // row.
  for (int asset = 900; asset < 905; ++asset) {
    exec(fmt::format("INSERT INTO asset_metadata_values (asset_id, key_id, value) VALUES ({}, 77, 'x')", asset));
  }
  exec("PRAGMA foreign_keys = ON");
  // Here the directory's row is missing altogether, not merely wrong, and that must also count as
  // a mismatch.
  exec("DELETE FROM asset_directories WHERE path = '/sfx/doors'");
  EXPECT_EQ(repair(), "数据库健康修复完成：清理孤立元数据 5 条，重建目录计数。");
  // The rows are sorted by task name, so their order differs from the repair order seen in the
  // message.
  EXPECT_EQ(rows("SELECT task, status, processed, total FROM database_maintenance_tasks"
                 " WHERE task IN ('orphan_metadata_cleanup', 'asset_directories_rebuild') ORDER BY task"),
            (std::vector<std::string>{"asset_directories_rebuild|done|4|4", "orphan_metadata_cleanup|done|5|5"}));
  expect_clean(report());
}

TEST_F(HealthTest, EmptyIndexIsRebuiltAndUnsearchableNamesAreNotSampled) {
  // The set-up's repair has already counted the directories, so this fifth asset makes the count
  // for /sfx/rain stale. That is why the message below also names the directory counts.
  add_asset("p1", "/sfx/rain/--.wav", "!!!");
  // FTS5's 'delete-all' empties the index but leaves the table and the assets in place.
  exec("INSERT INTO assets_fts (assets_fts) VALUES ('delete-all')");
  auto r = report();
  EXPECT_EQ(r.fts_row_count, 0);
  EXPECT_EQ(r.fts_sampled, 4);  // "!!!" yields no expression and is skipped
  EXPECT_EQ(r.fts_sample_misses, 4);
  EXPECT_EQ(repair(), "数据库健康修复完成：重建搜索索引，重建目录计数。");
  // The rebuild indexes all five assets, including the one whose name cannot be sampled.
  EXPECT_EQ(report().fts_row_count, 5);
}

TEST_F(HealthTest, DroppedFullTextTableLeavesItsMeasurementsAbsent) {
  exec("DROP TABLE assets_fts");
  // The report must still succeed without the table. Its measurements are then absent, which
  // differs from the 0 that an existing but empty index gives.
  auto r = report();
  EXPECT_EQ(r.missing_tables, std::vector<std::string>{"assets_fts"});
  EXPECT_FALSE(r.fts_row_count);
  EXPECT_FALSE(r.fts_sampled);
  EXPECT_FALSE(r.fts_sample_misses);
}

TEST_F(HealthTest, ProjectImportWithoutItsProjectIsCountedButNotRepaired) {
  exec("PRAGMA foreign_keys = OFF");
  exec("INSERT INTO project_imports (project_id, source, imported, time) VALUES ('gone', '/sfx/doors/door slam.wav', "
       "'/sfx/doors/door slam.wav', datetime('now'))");
  exec("PRAGMA foreign_keys = ON");
  // The healthy message therefore means that nothing was repaired, not that each count in the
  // report is zero.
  EXPECT_EQ(report().orphan_project_import_count, 1);
  EXPECT_EQ(repair(), "数据库健康检查未发现可自动修复项。");
}

// The rebuild is one transaction: a failure after the index was emptied keeps the old
// index (here: still lacking one entry) rather than an empty or half-built one.
TEST_F(HealthTest, FailedRebuildKeepsTheOldIndex) {
  // With one entry gone the old index holds 3, which tells it apart from an emptied index (0) and
  // a finished rebuild (4).
  drop_fts_entry("a1");
  // The trigger makes the update of meta fail, so the rebuild breaks at its version bump, after
  // the index work.
  exec("CREATE TEMP TRIGGER fail_version BEFORE UPDATE ON meta BEGIN SELECT RAISE(ABORT, 'injected'); END");
  auto rebuilt = db().with_connection([](const db::Connection& conn) { return db::rebuild_fts_search_index(conn); });
  ASSERT_FALSE(rebuilt);
  EXPECT_NE(rebuilt.error().find("failed to bump assets version after search index rebuild"), std::string::npos);
  EXPECT_EQ(report().fts_row_count, 3);
  // The trigger has to go first, or the repair's own rebuild would fail in the same way.
  exec("DROP TRIGGER temp.fail_version");
  EXPECT_EQ(repair(), "数据库健康修复完成：重建搜索索引。");
}

// A repair step that fails records a failed row (processed 0, the step's total, its
// message and the error) and returns the step's own error.
TEST_F(HealthTest, FailedRepairStepLeavesAFailedTaskRow) {
  // The wrong count gives the step a reason to run, and the 7 later identifies the old row.
  exec("UPDATE asset_directories SET asset_count = 7 WHERE path = '/sfx/rain'");
  exec("CREATE TEMP TRIGGER fail_directory BEFORE INSERT ON asset_directories BEGIN SELECT RAISE(ABORT, 'injected');"
       " END");
  auto repaired = repair_health_issues(db());
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error(), "failed to insert asset directory count: injected");
  // The failed row remains although the new counts were undone, so the record must not be rolled
  // back with the rebuild. The final 1 shows that a finish time was set.
  EXPECT_EQ(rows("SELECT status, processed, total, message, error, finished_at IS NOT NULL"
                 " FROM database_maintenance_tasks WHERE task = 'asset_directories_rebuild'"),
            std::vector<std::string>{"failed|0|4|目录索引重建失败。|failed to insert asset directory count: injected|1"});
  // The rebuild is one transaction: the old counts are still there.
  EXPECT_EQ(number("SELECT asset_count FROM asset_directories WHERE path = '/sfx/rain'"), 7);
  exec("DROP TRIGGER temp.fail_directory");
  EXPECT_EQ(repair(), "数据库健康修复完成：重建目录计数。");
  // The single result shows that the successful run replaced the failed row and cleared its error.
  EXPECT_EQ(rows("SELECT status, error IS NULL FROM database_maintenance_tasks WHERE task = 'asset_directories_rebuild'"),
            std::vector<std::string>{"done|1"});
}

// The GUI reads the report as JSON under the report's own field names, in report order;
// an absent count is null, and a reader takes a missing count as absent.
TEST(HealthReportJson, FieldNamesAndRoundTrip) {
  // The values are given by position, and the numbers all differ, so two swapped fields would show
  // up. For example, the ninth number, 2, must come out as directory_mismatch_count.
  DatabaseHealthReportDto full{{"assets_fts"}, {"idx_a", "idx_b"}, {"trg"}, {"view"}, "row 3 missing", 10, 8,
                               7, 6, 1, 5, 4, 3, 2, 9, 11, 12, 13, true};
  // ordered_json keeps insertion order; plain json sorts its keys and could not show the report's
  // order.
  nlohmann::ordered_json written = full;
  std::vector<std::string> keys;
  for (const auto& item : written.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "missing_tables", "missing_indexes", "missing_triggers", "missing_views", "quick_check",
                      "asset_count", "visible_asset_count", "fts_row_count", "fts_sampled", "fts_sample_misses",
                      "metadata_value_count", "tag_count", "directory_count", "directory_mismatch_count",
                      "empty_path_hash_count", "orphan_metadata_value_count", "orphan_tag_count",
                      "orphan_project_import_count", "has_query_statistics"}));
  EXPECT_EQ(written["missing_indexes"], nlohmann::ordered_json({"idx_a", "idx_b"}));
  EXPECT_EQ(written["directory_mismatch_count"], 2);
  EXPECT_EQ(written["has_query_statistics"], true);
  // Plain json reorders the keys while parsing, so this also proves that fields are read by name.
  EXPECT_EQ(nlohmann::json::parse(written.dump()).get<DatabaseHealthReportDto>(), full);

  DatabaseHealthReportDto sparse;
  sparse.quick_check = "ok";
  const nlohmann::json plain = sparse;
  EXPECT_TRUE(plain.at("fts_row_count").is_null());
  EXPECT_TRUE(plain.at("orphan_project_import_count").is_null());
  EXPECT_EQ(plain.get<DatabaseHealthReportDto>(), sparse);

  // Two counts that were null are now missing, and the result must equal the same sparse report.
  nlohmann::json without_counts = plain;
  without_counts.erase("fts_sampled");
  without_counts.erase("tag_count");
  EXPECT_EQ(without_counts.get<DatabaseHealthReportDto>(), sparse);

  // Tolerance ends at missing counts: a missing quick_check or a value of the wrong type must
  // throw, not fall back to a default.
  const struct {
    const char* name;
    std::function<void(nlohmann::json&)> damage;
  } refused[] = {
      {"required field missing", [](nlohmann::json& j) { j.erase("quick_check"); }},
      {"count of the wrong type", [](nlohmann::json& j) { j["tag_count"] = "three"; }},
      {"list of the wrong type", [](nlohmann::json& j) { j["missing_tables"] = 1; }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so one fault cannot cause the next case's exception.
    nlohmann::json damaged = plain;
    c.damage(damaged);
    EXPECT_THROW((void)damaged.get<DatabaseHealthReportDto>(), nlohmann::json::exception);
  }
}

TEST_F(HealthTest, ExplicitRebuildAndCheckAfterImport) {
  // The returned flag tells whether the index had to be repaired, so false on a sound index means
  // it was left alone.
  auto unchanged = db::verify_and_repair_fts_index(db(), "import_finished");
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_FALSE(*unchanged);
  // A soft-deleted row is not indexed and must not look like a mismatch.
  exec("UPDATE assets SET deleted_at = datetime('now') WHERE id = 'a4'");
  unchanged = db::verify_and_repair_fts_index(db(), "import_finished");
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_FALSE(*unchanged);

  drop_fts_entry("a2");
  auto repaired = db::verify_and_repair_fts_index(db(), "import_finished");
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_TRUE(*repaired);
  // Three entries remain: the four assets less the soft-deleted a4, with a2 restored.
  EXPECT_EQ(report().fts_row_count, 3);

  // The version is read after the repair above, so the difference of exactly 1 belongs to the
  // explicit rebuild.
  const auto version = number("SELECT value FROM meta WHERE key = 'assets_version'");
  auto rebuilt = db::rebuild_search_index(db());
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(rebuilt->message, "搜索索引已重建。");
  EXPECT_EQ(rebuilt->path, db::database_path_text(db_path()));
  EXPECT_EQ(number("SELECT value FROM meta WHERE key = 'assets_version'"), version + 1);
  EXPECT_EQ(rows("SELECT status, processed, total FROM database_maintenance_tasks WHERE task = 'fts_rebuild'"),
            std::vector<std::string>{"done|4|4"});
}

}  // namespace
}  // namespace quillmar::lifecycle
