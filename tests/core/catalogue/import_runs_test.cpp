#include "core/catalogue/import_runs.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

class DbImportRunsTest : public quillmar::testing::LibraryTest {
 protected:
  std::string record(const ImportRunInput& input) {
    auto id = record_import_run(db(), input);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  void set_created_at(const std::string& id, const std::string& created_at) {
    exec("UPDATE import_runs SET created_at = '" + created_at + "' WHERE id = '" + id + "'");
  }

  std::vector<ImportRunFailureRecord> latest_failures() {
    auto failures = latest_import_run_failures(db());
    EXPECT_TRUE(failures) << failures.error();
    return failures.value_or(std::vector<ImportRunFailureRecord>{{"<error>", ""}});
  }

  std::optional<std::string> latest_report_path() {
    auto path = latest_import_failure_report_path(db());
    EXPECT_TRUE(path) << path.error();
    return path.value_or("<error>");
  }
};

ImportRunInput run_with(int64_t failed, std::vector<ImportRunFailureRecord> failures,
                        std::optional<std::string> report = std::nullopt) {
  ImportRunInput input;
  input.source = "manual";
  input.discovered = 10;
  input.processed = 9;
  input.failed = failed;
  input.failures = std::move(failures);
  input.failure_report_path = std::move(report);
  return input;
}

TEST_F(DbImportRunsTest, RecordsTheRunWithItsCountersAndOrderedFailures) {
  ImportRunInput input = run_with(3, {{"/a.wav", "bad header"}, {"/b.wav", "truncated"}, {"/c.wav", "empty"}},
                                  "/reports/r.csv");
  input.requested_paths = 1;
  input.filesystem_entries_seen = 12;
  input.db_batches = 2;
  input.total_ms = 345;

  ::testing::internal::CaptureStderr();
  const std::string id = record(input);
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(std::regex_match(id, std::regex("import-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_TRUE(std::regex_search(log, std::regex("\\[Quillmar\\]\\[db\\] import_run recorded id=" + id +
                                                " elapsed_ms=[0-9]+\n")))
      << log;
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_runs WHERE id = '" + id +
                  "' AND source = 'manual' AND requested_paths = 1 AND filesystem_entries_seen = 12 "
                  "AND discovered = 10 AND processed = 9 AND failed = 3 AND failure_item_count = 3 "
                  "AND failure_report_path = '/reports/r.csv' AND db_batches = 2 AND total_ms = 345 "
                  "AND created_at = datetime(created_at)"),
            1);
  EXPECT_EQ(latest_failures(), (std::vector<ImportRunFailureRecord>{
                           {"/a.wav", "bad header"}, {"/b.wav", "truncated"}, {"/c.wav", "empty"}}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_run_failures WHERE run_id = '" + id +
                  "' AND ((ordinal = 0 AND path = '/a.wav') OR (ordinal = 1 AND path = '/b.wav') "
                  "OR (ordinal = 2 AND path = '/c.wav'))"),
            3);
  EXPECT_EQ(latest_report_path(), std::optional<std::string>("/reports/r.csv"));
}

TEST_F(DbImportRunsTest, LatestFailuresSkipRunsWithoutFailures) {
  const std::string older = record(run_with(1, {{"/old.wav", "broken"}}, "/reports/old.csv"));
  set_created_at(older, "2024-01-01 00:00:00");
  const std::string newer = record(run_with(0, {}));
  set_created_at(newer, "2024-01-02 00:00:00");

  EXPECT_EQ(number("SELECT failure_item_count FROM import_runs WHERE id = '" + newer + "'"), 0);
  EXPECT_EQ(latest_failures(), (std::vector<ImportRunFailureRecord>{{"/old.wav", "broken"}}));
  EXPECT_EQ(latest_report_path(), std::optional<std::string>("/reports/old.csv"));
}

TEST_F(DbImportRunsTest, RunThatCountedFailuresWithoutRowsGetsTheFallbackRecord) {
  record(run_with(4, {}));
  EXPECT_EQ(latest_failures(),
            (std::vector<ImportRunFailureRecord>{
                {"<unrecorded failures>",
                 "Latest import reported 4 failures; discovered=10, processed=9, but no per-file failure rows were "
                 "recorded."}}));
  EXPECT_EQ(latest_report_path(), std::optional<std::string>());
}

TEST_F(DbImportRunsTest, NoRunWithFailuresGivesNothing) {
  EXPECT_EQ(latest_failures(), std::vector<ImportRunFailureRecord>());
  EXPECT_EQ(latest_report_path(), std::optional<std::string>());
  record(run_with(0, {}, "/reports/none.csv"));
  EXPECT_EQ(latest_failures(), std::vector<ImportRunFailureRecord>());
  EXPECT_EQ(latest_report_path(), std::optional<std::string>());
}

TEST_F(DbImportRunsTest, RunsOfTheSameSecondTakeTheLaterRecorded) {
  const std::string first = record(run_with(1, {{"/first.wav", "x"}}));
  const std::string second = record(run_with(1, {{"/second.wav", "y"}}));
  set_created_at(first, "2024-05-05 10:00:00");
  set_created_at(second, "2024-05-05 10:00:00");
  EXPECT_EQ(latest_failures(), (std::vector<ImportRunFailureRecord>{{"/second.wav", "y"}}));
}

TEST_F(DbImportRunsTest, AFailingFailureRowStoresNothingOfTheRun) {
  exec("CREATE TRIGGER refuse_failure BEFORE INSERT ON import_run_failures WHEN NEW.path = '/boom.wav' "
       "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto id = record_import_run(db(), run_with(2, {{"/ok.wav", "a"}, {"/boom.wav", "b"}}));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "failed to insert import run failure: refused by test");
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_runs"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_run_failures"), 0);
  // The write connection is usable again afterwards.
  exec("DROP TRIGGER refuse_failure");
  record(run_with(1, {{"/ok.wav", "a"}}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_run_failures"), 1);
}

TEST_F(DbImportRunsTest, RunIdsAreFresh) {
  EXPECT_NE(record(run_with(0, {})), record(run_with(0, {})));
}

}  // namespace
}  // namespace quillmar::db
