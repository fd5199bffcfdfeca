/*
 * Checks the history of import runs, both those recorded in one call when they are over and those
 * opened at their start, counted along the way and closed at the end. The fixture's helpers call
 * the functions under test and turn a failed result into a test failure plus a recognisable value,
 * while plain SQL confirms what reached the tables. A run's id links the steps: it comes from
 * recording or beginning a run and is passed to the later notes, the finish or the dismissal.
 * Whether an open run counts as unfinished depends on its writer, a process id paired with a boot
 * id, and tests can replace that check with one that calls every writer gone.
 */
#include "core/catalogue/import_runs.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/runtime/process_utils.h"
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

  // Runs recorded within one test can share a second, so tests that depend on which run is latest
  // overwrite the time instead of waiting.
  void set_created_at(const std::string& id, const std::string& created_at) {
    exec("UPDATE import_runs SET created_at = '" + created_at + "' WHERE id = '" + id + "'");
  }

  std::vector<ImportRunFailureRecord> latest_failures() {
    auto failures = latest_import_run_failures(db());
    EXPECT_TRUE(failures) << failures.error();
    // A failed read gives a marker record, not an empty list, because several tests expect an
    // empty list and would otherwise see the value they want.
    return failures.value_or(std::vector<ImportRunFailureRecord>{{"<error>", ""}});
  }

  std::optional<std::string> latest_report_path() {
    auto path = latest_import_failure_report_path(db());
    EXPECT_TRUE(path) << path.error();
    return path.value_or("<error>");
  }
};

// The failure count and the list of failures are passed separately, so a test can make them
// disagree. Discovered and processed are fixed at 10 and 9, which the fallback message below
// repeats.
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

  // The id is "import-" followed by a version 4 UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("import-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_TRUE(std::regex_search(log, std::regex("\\[Quillmar\\]\\[db\\] import_run recorded id=" + id +
                                                " elapsed_ms=[0-9]+\n")))
      << log;
  // One count checks all columns together and is 1 only if every one matches. The failure item
  // count comes from the three listed records, and created_at equals its own datetime() only when
  // it is already in SQLite's "YYYY-MM-DD HH:MM:SS" form.
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_runs WHERE id = '" + id +
                  "' AND source = 'manual' AND requested_paths = 1 AND filesystem_entries_seen = 12 "
                  "AND discovered = 10 AND processed = 9 AND failed = 3 AND failure_item_count = 3 "
                  "AND failure_report_path = '/reports/r.csv' AND db_batches = 2 AND total_ms = 345 "
                  "AND created_at = datetime(created_at)"),
            1);
  EXPECT_EQ(latest_failures(), (std::vector<ImportRunFailureRecord>{
                           {"/a.wav", "bad header"}, {"/b.wav", "truncated"}, {"/c.wav", "empty"}}));
  // Ordinals start at 0 and follow the order of the input list.
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_run_failures WHERE run_id = '" + id +
                  "' AND ((ordinal = 0 AND path = '/a.wav') OR (ordinal = 1 AND path = '/b.wav') "
                  "OR (ordinal = 2 AND path = '/c.wav'))"),
            3);
  EXPECT_EQ(latest_report_path(), std::optional<std::string>("/reports/r.csv"));
}

TEST_F(DbImportRunsTest, LatestFailuresSkipRunsWithoutFailures) {
  const std::string older = record(run_with(1, {{"/old.wav", "broken"}}, "/reports/old.csv"));
  set_created_at(older, "2024-01-01 00:00:00");
  // This run is later but has no failures, so both queries must pass over it and answer from the
  // older run.
  const std::string newer = record(run_with(0, {}));
  set_created_at(newer, "2024-01-02 00:00:00");

  EXPECT_EQ(number("SELECT failure_item_count FROM import_runs WHERE id = '" + newer + "'"), 0);
  EXPECT_EQ(latest_failures(), (std::vector<ImportRunFailureRecord>{{"/old.wav", "broken"}}));
  EXPECT_EQ(latest_report_path(), std::optional<std::string>("/reports/old.csv"));
}

TEST_F(DbImportRunsTest, RunThatCountedFailuresWithoutRowsGetsTheFallbackRecord) {
  // Four failures are counted but none is listed, so the run still qualifies as the latest with
  // failures and a single record made from its counters stands in for the rows.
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
  // A report path on a run without failures is not returned, since the run itself is not
  // considered.
  record(run_with(0, {}, "/reports/none.csv"));
  EXPECT_EQ(latest_failures(), std::vector<ImportRunFailureRecord>());
  EXPECT_EQ(latest_report_path(), std::optional<std::string>());
}

TEST_F(DbImportRunsTest, RunsOfTheSameSecondTakeTheLaterRecorded) {
  const std::string first = record(run_with(1, {{"/first.wav", "x"}}));
  const std::string second = record(run_with(1, {{"/second.wav", "y"}}));
  // Both times are set to the same value so that the tie is certain and does not depend on how
  // fast the test runs. The order of recording then decides.
  set_created_at(first, "2024-05-05 10:00:00");
  set_created_at(second, "2024-05-05 10:00:00");
  EXPECT_EQ(latest_failures(), (std::vector<ImportRunFailureRecord>{{"/second.wav", "y"}}));
}

TEST_F(DbImportRunsTest, AFailingFailureRowStoresNothingOfTheRun) {
  // RAISE(ABORT) makes the insert of the second failure fail, while the first is acceptable.
  // Unless the run is undone as a whole, its own row or the first failure would be left for the
  // counts below.
  exec("CREATE TRIGGER refuse_failure BEFORE INSERT ON import_run_failures WHEN NEW.path = '/boom.wav' "
       "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto id = record_import_run(db(), run_with(2, {{"/ok.wav", "a"}, {"/boom.wav", "b"}}));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "failed to insert import run failure: refused by test");
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_runs"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_run_failures"), 0);
  // The write connection is usable again afterwards.
  exec("DROP TRIGGER refuse_failure");
  // Recording again would fail if the refused run had left its transaction open on the connection.
  record(run_with(1, {{"/ok.wav", "a"}}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_run_failures"), 1);
}

TEST_F(DbImportRunsTest, RunIdsAreFresh) {
  EXPECT_NE(record(run_with(0, {})), record(run_with(0, {})));
}

// ---- Runs recorded from their start ----

const ImportRunWriterAlive kWriterGone = [](const ImportRunWriter&) { return false; };

class DbImportRunProgressTest : public DbImportRunsTest {
 protected:
  // The default writer is this test process, which is alive, so such a run is not listed as
  // unfinished unless the check is replaced. The requested path count is 2 whatever folders are
  // given.
  std::string begin(std::vector<std::string> folders, ImportRunWriter writer = this_import_run_writer()) {
    auto id = begin_import_run(db(), ImportRunStart{.source = "command",
                                                    .folders = std::move(folders),
                                                    .requested_paths = 2,
                                                    .writer = std::move(writer)});
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  std::vector<UnfinishedImportRun> unfinished(const ImportRunWriterAlive& alive = import_run_writer_alive) {
    auto runs = list_unfinished_import_runs(db(), alive);
    EXPECT_TRUE(runs) << runs.error();
    return runs.value_or(std::vector<UnfinishedImportRun>{});
  }
  std::string status(const std::string& id) {
    return text("SELECT status FROM import_runs WHERE id = '" + id + "'").value_or("<no row>");
  }
};

// A run's row exists from its start, its counts follow the scan and each batch, and the
// end closes it with the summary; only while it is open and its writer gone is it listed.
TEST_F(DbImportRunProgressTest, ARunIsOpenFromItsStartUntilItsEndCountingWhatItWrote) {
  const std::string id = begin({"/Sounds/Rain", "/Sounds/Doors"});
  EXPECT_EQ(status(id), "running");
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_runs WHERE id = '" + id +
                   "' AND started_at = datetime(started_at) AND finished_at IS NULL AND writer_pid > 0"),
            1);
  // Ten files were discovered, two of them unchanged and so already processed. The batches then
  // add processed, imported and failed counts: imported becomes 3 + 2 = 5 and failed 0 + 1 = 1.
  ASSERT_TRUE(note_import_run_scanned(db(), id, 10, 2));
  ASSERT_TRUE(note_import_run_batch(db(), id, 3, 3, 0));
  ASSERT_TRUE(note_import_run_batch(db(), id, 3, 2, 1));

  EXPECT_TRUE(unfinished().empty()) << "its writer, this process, still runs";
  const auto open = unfinished(kWriterGone);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, id);
  EXPECT_EQ(open[0].source, "command");
  EXPECT_EQ(open[0].folders, (std::vector<std::string>{"/Sounds/Rain", "/Sounds/Doors"}));
  EXPECT_EQ(open[0].requested_paths, 2);
  EXPECT_EQ(open[0].discovered, 10);
  EXPECT_EQ(open[0].processed, 8);  // two unchanged and two batches of three
  EXPECT_EQ(open[0].imported, 5);
  EXPECT_EQ(open[0].failed, 1);
  EXPECT_FALSE(open[0].started_at.empty());

  ImportRunInput summary = run_with(1, {{"/Sounds/Rain/bad.wav", "truncated"}});
  summary.source = "command";
  // Differs on purpose from the 5 counted so far: finishing replaces the running count with the
  // summary's value and does not add to it.
  summary.imported = 9;
  ASSERT_TRUE(finish_import_run(db(), id, summary, IMPORT_RUN_FINISHED));
  EXPECT_EQ(status(id), "finished");
  EXPECT_TRUE(unfinished(kWriterGone).empty());
  EXPECT_EQ(number("SELECT imported FROM import_runs WHERE id = '" + id + "'"), 9);
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_runs WHERE id = '" + id + "' AND finished_at IS NOT NULL"), 1);
  EXPECT_EQ(latest_failures(), (std::vector<ImportRunFailureRecord>{{"/Sounds/Rain/bad.wav", "truncated"}}));
  // A closed run takes no more counts.
  ASSERT_TRUE(note_import_run_batch(db(), id, 5, 5, 0));
  // The late note reports success and yet changes nothing, so a caller cannot tell from its result
  // that the run was closed.
  EXPECT_EQ(number("SELECT imported FROM import_runs WHERE id = '" + id + "'"), 9);

  const std::string stopped = begin({"/Sounds/Wind"});
  ASSERT_TRUE(finish_import_run(db(), stopped, run_with(0, {}), IMPORT_RUN_CANCELED));
  EXPECT_EQ(status(stopped), "canceled");
}

// Whether a run's writer still runs: this process; another process of this boot by its
// id; never a process of another boot, nor one that ended.
TEST_F(DbImportRunProgressTest, AWriterRunsWhileItsProcessOfThisBootRuns) {
  const ImportRunWriter self = this_import_run_writer();
  ASSERT_GT(self.pid, 0);
  const int64_t ended_pid = quillmar::testing::ended_process_id();
  // A second live process is needed to test an id other than our own. It is killed and waited for
  // at the end; should an assertion stop the test earlier, it ends by itself within 60 seconds.
  auto running = process_utils::spawn(process_utils::Command("sleep").arg("60"));
  ASSERT_TRUE(running) << running.error();

  struct Case {
    const char* name;
    ImportRunWriter writer;
    bool alive;
  };
  // The process id and the boot id must both fit. Ids are handed out anew after a restart, so a
  // running process with the same number proves nothing when the boot differs.
  const Case cases[] = {
      {"this process", self, true},
      {"another process of this boot", {running->pid(), self.boot_id}, true},
      {"an ended process", {ended_pid, self.boot_id}, false},
      {"this process's id in another boot", {self.pid, "another-boot"}, false},
      {"a running id in another boot", {running->pid(), "another-boot"}, false},
      {"no process id", {0, self.boot_id}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(import_run_writer_alive(c.writer), c.alive) << c.name;

  // The listing asks the same: a second program's run is not unfinished, a dead one's is.
  const std::string live = begin({"/Live"}, {running->pid(), self.boot_id});
  const std::string dead = begin({"/Dead"}, {ended_pid, self.boot_id});
  const auto open = unfinished();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, dead);
  EXPECT_EQ(open[0].folders, std::vector<std::string>{"/Dead"});
  EXPECT_EQ(status(live), "running");
  ::kill(static_cast<pid_t>(running->pid()), SIGKILL);
  (void)running->wait();
}

TEST_F(DbImportRunProgressTest, ADismissedRunIsNoLongerListedAndAClosedOneStaysAsItIs) {
  const std::string open = begin({"/A"});
  const std::string done = begin({"/B"});
  ASSERT_TRUE(finish_import_run(db(), done, run_with(0, {}), IMPORT_RUN_FINISHED));
  ASSERT_TRUE(dismiss_unfinished_import_run(db(), open));
  // Dismissing a closed run succeeds as well but leaves its status alone; only the open run turns
  // to "interrupted".
  ASSERT_TRUE(dismiss_unfinished_import_run(db(), done));
  EXPECT_EQ(status(open), "interrupted");
  EXPECT_EQ(status(done), "finished");
  EXPECT_TRUE(unfinished(kWriterGone).empty());
}

// A stored folder list that is not a list of texts gives the texts it holds.
TEST_F(DbImportRunProgressTest, AStoredFolderListThatDoesNotParseGivesWhatItCan) {
  const std::string id = begin({"/A"});
  // The first texts are SQL literals with their own quotes, so that NULL can be stored as a real
  // NULL. In the mixed list the number 3 is skipped and the two texts keep their order.
  for (const auto& [stored, folders] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"'not json'", {}}, {"'[\"/A\", 3, \"/B\"]'", {"/A", "/B"}}, {"NULL", {}}}) {
    exec("UPDATE import_runs SET requested_folders = " + stored + " WHERE id = '" + id + "'");
    // The run belongs to this live process, so it is listed only because its writer is declared
    // gone. An unreadable folder list must not drop the run from the listing.
    const auto open = unfinished(kWriterGone);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].folders, folders) << stored;
  }
}

}  // namespace
}  // namespace quillmar::db
