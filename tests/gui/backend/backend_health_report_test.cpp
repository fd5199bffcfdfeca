/*
 * Checks the one-line text and the has-issues verdict that are derived from a database health
 * report. The table test alters a fresh copy of a sound report for each case and compares the text
 * with the one built by a small helper. The fixture test then takes its reports from a real
 * library, first after a repair and then after damage done through SQL. Text and verdict are
 * checked apart because they can differ: a quick check of "OK" reads as no anomaly and still
 * counts as an issue.
 */
#include "gui/backend/backend_health_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/db/files.h"
#include "core/db/migrations.h"
#include "core/lifecycle/database_health.h"
#include "tests/support/library_test.h"

namespace quillmar::backend {
namespace {

using lifecycle::DatabaseHealthReportDto;

// A sound database: quick check "ok", nothing missing, every count measured and 0.
DatabaseHealthReportDto sound_report() {
  DatabaseHealthReportDto report;
  report.quick_check = "ok";
  // The total of 12 differs from the visible count of 10, so a text that mixed up the two would
  // not match.
  report.asset_count = 12;
  report.visible_asset_count = 10;
  report.fts_row_count = 10;
  report.fts_sample_misses = 0;
  report.directory_mismatch_count = 0;
  report.empty_path_hash_count = 0;
  report.orphan_metadata_value_count = 0;
  report.orphan_tag_count = 0;
  report.orphan_project_import_count = 0;
  report.has_query_statistics = true;
  return report;
}

// The visible count 10 and the total 12 are fixed to match sound_report(), so a case must leave
// those two fields alone. The full-text count is passed as text because an unmeasured one is shown
// as a word.
std::string line(const std::string& quick_check, const std::string& summary, const std::string& fts = "10") {
  return "数据库健康检查：quick_check=" + quick_check + "；" + summary + "；可见素材 10；FTS " + fts + "；总素材 12。";
}

TEST(HealthReportTextTest, SummaryAndVerdictFollowTheReport) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(DatabaseHealthReportDto&);
    std::string text;
    bool has_issues;
  };
  const std::vector<Case> cases = {
      {"sound", [](DatabaseHealthReportDto&) {}, line("ok", "无异常"), false},
      // The quick check shows only after "quick_check=", yet any answer but "ok" is a problem.
      {"quick check OK", [](DatabaseHealthReportDto& r) { r.quick_check = "OK"; }, line("OK", "无异常"), true},
      {"quick check ok blank", [](DatabaseHealthReportDto& r) { r.quick_check = "ok "; }, line("ok ", "无异常"),
       true},
      {"statistics missing", [](DatabaseHealthReportDto& r) { r.has_query_statistics = false; },
       line("ok", "缺少统计信息"), true},
      {"full-text rows not counted", [](DatabaseHealthReportDto& r) { r.fts_row_count = std::nullopt; },
       line("ok", "无异常", "不可用"), false},
      {"unmeasured, zero and negative counts",
       [](DatabaseHealthReportDto& r) {
         // Only a count above zero adds a part to the summary: unmeasured, -3 and 0 all leave it
         // at "无异常" and the verdict at false.
         r.fts_sample_misses = std::nullopt;
         r.directory_mismatch_count = -3;
         r.orphan_metadata_value_count = 0;
       },
       line("ok", "无异常"), false},
      {"two indexes and five orphan tags",
       [](DatabaseHealthReportDto& r) {
         // Name lists appear by their length, so these two names give "缺索引 2" and the names
         // themselves are not shown.
         r.missing_indexes = {"idx_a", "idx_b"};
         r.orphan_tag_count = 5;
       },
       line("ok", "缺索引 2 / 孤立标签 5"), true},
      {"every part, in order",
       [](DatabaseHealthReportDto& r) {
         r.missing_tables = {"t"};
         r.missing_indexes = {"i"};
         r.missing_triggers = {"g", "h", "j"};
         r.missing_views = {"v"};
         r.fts_sample_misses = 1;
         r.directory_mismatch_count = 2;
         r.empty_path_hash_count = 3;
         // A five-digit value shows that counts are printed without a grouping separator.
         r.orphan_metadata_value_count = 12345;
         r.orphan_tag_count = 5;
         r.orphan_project_import_count = 6;
         r.has_query_statistics = false;
       },
       line("ok",
            "缺表 1 / 缺索引 1 / 缺触发器 3 / 缺视图 1 / FTS 未匹配 1 / 目录计数不一致 2 / 空路径哈希 3 / "
            "孤立元数据 12345 / 孤立标签 5 / 未匹配项目记录 6 / 缺少统计信息"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one case's changes cannot leak into the next.
    auto report = sound_report();
    c.change(report);
    EXPECT_EQ(format_database_health_report(report), c.text);
    EXPECT_EQ(database_health_has_issues(report), c.has_issues);
  }
}

// The report of a real library, clean and then damaged by hand.
class HealthReportOfLibraryTest : public quillmar::testing::LibraryTest {
 protected:
  // Starting from an empty catalogue, the counts in the expected texts come only from the rows the
  // test inserts.
  HealthReportOfLibraryTest() : LibraryTest({.empty_catalogue = true}) {}
  DatabaseHealthReportDto report() {
    // A failed read is recorded as a test failure, and the default report then lets the test go on
    // to its comparisons without touching a missing value.
    auto read = lifecycle::health_report(db());
    EXPECT_TRUE(read) << read.error();
    return read.value_or(DatabaseHealthReportDto{});
  }
};

TEST_F(HealthReportOfLibraryTest, CleanThenDamaged) {
  insert_asset_row("id:1", "/lib/a.wav");
  insert_asset_row("id:2", "/lib/b.wav");
  // Bare test rows lack their path hashes and folder counts; the repair completes them.
  auto repaired = lifecycle::repair_health_issues(db());
  ASSERT_TRUE(repaired) << repaired.error();
  auto clean = report();
  EXPECT_EQ(format_database_health_report(clean), "数据库健康检查：quick_check=ok；无异常；可见素材 2；FTS 2；总素材 2。");
  EXPECT_FALSE(database_health_has_issues(clean));

  // back() on an empty list is undefined, so the list is checked first. Which index goes does not
  // matter, as the text gives only the number missing.
  ASSERT_FALSE(db::required_schema_indexes().empty());
  exec("DROP INDEX " + std::string(db::required_schema_indexes().back()));
  // SQLite applies this setting per connection. With enforcement off, a tag row can point to asset
  // 999999, which does not exist, and so become the one orphan tag.
  exec("PRAGMA foreign_keys = OFF");
  exec("INSERT INTO asset_tags (asset_id, tag) VALUES (999999, 'wind')");
  // SQLite keeps the results of ANALYZE in this table. A plain DROP fails if the table is absent,
  // so the statistics must exist by this point.
  exec("DROP TABLE sqlite_stat1");
  auto damaged = report();
  // The damage leaves the asset rows alone, so the three counts at the end stay at 2.
  EXPECT_EQ(format_database_health_report(damaged),
            "数据库健康检查：quick_check=ok；缺索引 1 / 孤立标签 1 / 缺少统计信息；可见素材 2；FTS 2；总素材 2。");
  EXPECT_TRUE(database_health_has_issues(damaged));
}

}  // namespace
}  // namespace quillmar::backend
