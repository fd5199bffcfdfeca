/*
 * Checks how an import's result becomes log events, error categories and a stored run. One sample
 * outcome with a different number in each summary counter feeds the field and storage tests, so
 * two swapped fields cannot go unnoticed. The logging tests open a ScopedHome first, record their
 * events and read them back from the log, comparing field order as well as values. Times are
 * passed in where throttling matters, so nothing has to sleep. The database tests at the end store
 * a run, read it back, and then make the store fail.
 */
#include "core/import/import_run_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "tests/support/app_event_log.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::import_commands {
namespace {
using namespace std::chrono_literals;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using Clock = std::chrono::steady_clock;
using Pairs = quillmar::testing::AppEventFields;
using quillmar::testing::app_events;

// Keys in logged order, for events where the order matters but not every value.
std::vector<std::string> keys_of(const Pairs& pairs) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : pairs) keys.push_back(key);
  return keys;
}

std::string value_of(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  // A marker instead of an empty string, so that an absent field cannot be mistaken for one logged
  // with an empty value.
  return "<missing>";
}

// The counters are chosen to be distinct, not to describe a possible run: 3 discovered but 4
// processed, and 8 failed with only two failures kept.
ImportRunOutcome sample_outcome() {
  ImportRunOutcome outcome;
  ImportRunSummaryDto& s = outcome.summary;
  s.requested_paths = 1;
  s.filesystem_entries_seen = 2;
  s.discovered = 3;
  s.processed = 4;
  s.parsed_ok = 5;
  s.parse_failed = 6;
  s.imported = 7;
  s.failed = 8;
  s.db_inserted = 9;
  s.db_updated = 10;
  s.duplicate_paths = 11;
  s.db_failed = 12;
  s.unprocessed = 13;
  s.skipped = 20;
  s.scan_ms = 14;
  s.processing_ms = 15;
  s.metadata_ms = 16;
  s.db_ms = 17;
  s.db_batches = 18;
  s.total_ms = 19;
  outcome.workers = 4;
  outcome.worker_panics = 1;
  outcome.abandoned_workers = 2;
  // More than three decimals, so the event has to round: 12.3456 is logged as 12.346.
  outcome.total_files_per_sec = 12.3456;
  outcome.retry_required = true;
  outcome.failures = {{"/s/a.wav", "bad header"}, {"/s/b.wav", "写入数据库失败。"}};
  return outcome;
}

// Matching ignores case and covers English and Chinese messages. Text that fits no rule, the empty
// string included, falls back to import_error.
TEST(ImportRunRecordsTest, ErrorCategoryTable) {
  struct Case {
    const char* error;
    const char* category;
  };
  const Case cases[] = {
      {"Import CANCELED", "cancelled"},
      {"数据库写入已取消", "cancelled"},  // the cancel rule comes first
      {"Permission denied", "permission"},
      {"没有权限", "permission"},
      {"failed to decode frame", "decode"},
      {"Metadata read failed: x", "decode"},
      {"database is locked", "database"},
      {"SQLITE_BUSY", "database"},
      {"bad PATH given", "path"},
      {"路径无效", "path"},
      {"something else", "import_error"},
      {"", "import_error"},
  };
  for (const Case& c : cases) EXPECT_EQ(import_error_category(c.error), c.category) << c.error;
}

TEST(ImportRunRecordsTest, SummaryFieldsInOrder) {
  ImportRunOutcome outcome = sample_outcome();
  Pairs expected = {
      {"status", "failed_or_partial"}, {"requested_paths", "1"}, {"filesystem_entries_seen", "2"},
      {"discovered", "3"},              {"processed", "4"},       {"parsed_ok", "5"},
      {"parse_failed", "6"},            {"imported", "7"},        {"failed", "8"},
      {"db_inserted", "9"},             {"db_updated", "10"},     {"duplicate_paths", "11"},
      {"db_failed", "12"},              {"unprocessed", "13"},    {"skipped", "20"},       {"scan_ms", "14"},
      {"processing_ms", "15"},          {"metadata_ms", "16"},    {"db_ms", "17"},
      {"db_batches", "18"},             {"total_ms", "19"},       {"worker_count", "4"},
      {"worker_panics", "1"},           {"abandoned_workers", "2"}, {"files_per_sec", "12.346"},
      {"retry_required", "true"},       {"canceled", "false"},    {"failure_report_generated", "true"},
  };
  // Pairs is compared as a sequence, so moving a field fails the test. The second argument comes
  // back as failure_report_generated; the status follows from retry_required, as canceled is still
  // false.
  EXPECT_EQ(import_summary_event_fields(outcome, true), expected);
}

TEST(ImportRunRecordsTest, SummaryStatus) {
  ImportRunOutcome outcome;
  EXPECT_EQ(import_summary_status(outcome), "success");
  outcome.retry_required = true;
  EXPECT_EQ(import_summary_status(outcome), "failed_or_partial");
  // retry_required is still set here, so this shows that cancellation outranks it.
  outcome.canceled = true;
  EXPECT_EQ(import_summary_status(outcome), "canceled");
  // A run without any files must still give a number in the usual format.
  EXPECT_EQ(value_of(import_summary_event_fields(ImportRunOutcome{}, false), "files_per_sec"), "0.000");
}

TEST(ImportRunRecordsTest, SummaryAndReportEventsAreLoggedWithOperationIdAndSourceFirst) {
  ScopedHome home;
  ImportRunOutcome outcome = sample_outcome();
  outcome.canceled = true;
  // The report path is logged only as a hash, which the expected event below computes with the
  // same function.
  record_import_failure_report_event(501, "command", "/r/import-errors-1.csv", 8);
  record_import_summary_event("command", 501, outcome, true);

  auto reports = app_events("audio_import.failure_report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (Pairs{{"operation_id", "501"},
                               {"source", "command"},
                               {"generated", "true"},
                               {"path_hash", diagnostic_log_commands::hash_sensitive_value("/r/import-errors-1.csv")},
                               {"failed", "8"}}));
  auto finishes = app_events("audio_import.finish");
  ASSERT_EQ(finishes.size(), 1u);
  Pairs expected = {{"operation_id", "501"}, {"source", "command"}};
  // The finish event is the plain summary fields with operation_id and source put in front, so the
  // expectation is built from the same function the test above checks.
  for (auto& field : import_summary_event_fields(outcome, true)) expected.push_back(field);
  EXPECT_EQ(finishes[0], expected);
  EXPECT_EQ(value_of(finishes[0], "status"), "canceled");
}

TEST(ImportRunRecordsTest, ItemFailuresAreThrottledPerRunAndNeverLogThePath) {
  ScopedHome home;
  const Clock::time_point start = Clock::now();
  for (std::uint64_t i = 1; i <= 5000; ++i) {
    // The offset runs from 0 to 899 ms and then starts over: failure 900 is at 899 ms, failure 901
    // at 0 again. All 5000 thus fall within one second and only the first is logged.
    const Clock::time_point now = start + 1ms * ((i - 1) % 900);  // all within one second
    record_import_item_failure_event(601, "command", i, "/secret/a.wav", "Permission denied", now);
  }
  // Another run has its own window, so its first failure is logged although run 601 is being
  // throttled at that moment.
  record_import_item_failure_event(602, "folder-watch", 1, "/secret/b.wav", "x", start);
  // Exactly one second after the first event the window is over. This event also reports the 4999
  // that were held back, 5000 less the one logged.
  record_import_item_failure_event(601, "command", 5001, "/secret/c.wav", "database is locked", start + 1s);
  // Without an operation id nothing is logged, however much time has passed.
  record_import_item_failure_event(std::nullopt, "command", 1, "/secret/d.wav", "x", start + 5s);

  auto events = app_events("audio_import.item_failed");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (Pairs{{"operation_id", "601"},
                              {"source", "command"},
                              {"failure_index", "1"},
                              {"path_hash", diagnostic_log_commands::hash_sensitive_value("/secret/a.wav")},
                              {"error_category", "permission"}}));
  EXPECT_EQ(value_of(events[1], "operation_id"), "602");
  EXPECT_EQ(value_of(events[2], "failure_index"), "5001");
  EXPECT_EQ(value_of(events[2], "error_category"), "database");
  EXPECT_EQ(value_of(events[2], "suppressed_count"), "4999");

  auto dir = diagnostic_log_commands::diagnostic_logs_dir();
  // Searches the whole log file, not just the parsed events, so a raw path in any field or line
  // would be found.
  EXPECT_EQ(read_file(*dir / "app-events.log").find("/secret/"), std::string::npos);
}

TEST(ImportRunRecordsTest, PhaseEventsNeedAnOperationId) {
  ScopedHome home;
  const Clock::time_point now = Clock::now();
  // Of these five calls, the first is dropped for lack of an id and the third for coming 500 ms
  // after the second. The fourth has another event name and so its own window; the last is not
  // throttled at all. That leaves two db_batch events and one metadata_batch event.
  record_import_phase_event_throttled(std::nullopt, "audio_import.db_batch", "command", {{"batch_size", "3"}}, now);
  record_import_phase_event_throttled(701, "audio_import.db_batch", "command", {{"batch_size", "3"}}, now);
  record_import_phase_event_throttled(701, "audio_import.db_batch", "command", {{"batch_size", "4"}}, now + 500ms);
  record_import_phase_event_throttled(701, "audio_import.metadata_batch", "command", {{"batch_size", "4"}}, now);
  record_import_event("audio_import.db_batch", 701, "command", {{"batch_size", "5"}, {"final", "true"}});

  auto db_batches = app_events("audio_import.db_batch");
  ASSERT_EQ(db_batches.size(), 2u);
  EXPECT_EQ(db_batches[0], (Pairs{{"operation_id", "701"}, {"source", "command"}, {"batch_size", "3"}}));
  EXPECT_EQ(keys_of(db_batches[1]), (std::vector<std::string>{"operation_id", "source", "batch_size", "final"}));
  EXPECT_EQ(app_events("audio_import.metadata_batch").size(), 1u);
  // The key holds both the run and the event name, which keeps the windows of different runs and
  // phases apart.
  EXPECT_EQ(import_event_throttle_key(701, "audio_import.db_batch"), "audio_import:701:audio_import.db_batch");
}

// The stored columns are signed. A plain cast of the largest unsigned value would give -1, so
// values that are too large stop at the signed maximum, while ordinary ones pass unchanged.
TEST(ImportRunRecordsTest, RunInputSaturatesToSignedValues) {
  ImportRunOutcome outcome = sample_outcome();
  outcome.summary.total_ms = std::numeric_limits<std::uint64_t>::max();
  outcome.summary.discovered = std::numeric_limits<std::uint64_t>::max();
  db::ImportRunInput input = import_run_input("folder-watch", outcome, std::string("/r/x.csv"));
  EXPECT_EQ(input.source, "folder-watch");
  EXPECT_EQ(input.total_ms, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(input.discovered, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(input.unprocessed, 13);
  EXPECT_EQ(input.db_batches, 18);
  EXPECT_EQ(input.scan_ms, 14);
  EXPECT_EQ(input.failure_report_path, "/r/x.csv");
  EXPECT_EQ(input.failures,
            (std::vector<db::ImportRunFailureRecord>{{"/s/a.wav", "bad header"},
                                                     {"/s/b.wav", "写入数据库失败。"}}));
}

class ImportRunRecordsDbTest : public quillmar::testing::LibraryTest {};

TEST_F(ImportRunRecordsDbTest, StoresTheRunWithItsFailuresAndReportPath) {
  auto id = record_import_run_summary(db(), "command", sample_outcome(), std::string("/r/import-errors-9.csv"));
  ASSERT_TRUE(id);
  // The id is new for each run, so only its form is checked: the prefix and 36 characters of hex
  // digits and dashes.
  EXPECT_TRUE(std::regex_match(*id, std::regex("import-[0-9a-f-]{36}"))) << *id;
  auto failures = db::latest_import_run_failures(db());
  ASSERT_TRUE(failures) << failures.error();
  EXPECT_EQ(*failures,
            (std::vector<db::ImportRunFailureRecord>{{"/s/a.wav", "bad header"},
                                                     {"/s/b.wav", "写入数据库失败。"}}));
  auto report = db::latest_import_failure_report_path(db());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(*report, "/r/import-errors-9.csv");
  // The columns are joined into one string so that a single comparison covers them; the numbers
  // are those of sample_outcome().
  EXPECT_EQ(text("SELECT source || '|' || discovered || '|' || failed || '|' || total_ms || '|' || db_batches "
                "FROM import_runs"),
            "command|3|8|19|18");
}

// With the failures table gone the run cannot be stored. The caller gets an empty result and a
// line on stderr, so a bookkeeping error does not look like a failed import.
TEST_F(ImportRunRecordsDbTest, StoreErrorIsOnlyLogged) {
  auto dropped =
      db().with_connection([](const db::Connection& conn) { return conn.exec("DROP TABLE import_run_failures"); });
  ASSERT_TRUE(dropped) << dropped.error();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(record_import_run_summary(db(), "command", sample_outcome(), std::nullopt));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[Quillmar][import] failed to record import run: "),
            std::string::npos);
}

}  // namespace
}  // namespace quillmar::import_commands
