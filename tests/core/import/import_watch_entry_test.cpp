// The folder watcher's import entry: its answers (completed, busy, failed), the retry
// rule, and the bookkeeping and post-import work it shares with the user's import.
#include "core/import/import_watch_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime/app_runtime.h"
#include "core/db/app_db.h"
#include "core/catalogue/asset_delete.h"
#include "core/folder_watch/watched_folders.h"
#include "core/roots/portable_path_resolver.h"
#include "tests/support/app_event_log.h"
#include "tests/support/import_library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::import_commands {
namespace {

namespace fs = std::filesystem;
using app_runtime::CoreEvent;
using quillmar::testing::app_event_lines;
using quillmar::testing::write_file;
using Paths = std::vector<std::string>;

// The leading space stops a key from matching the end of a longer one, so "failed" does not match
// parse_failed. The closing quote does the same for values: "2" does not match "20".
bool has_field(const std::string& line, const std::string& key, const std::string& value) {
  return line.find(" " + key + "=\"" + value + "\"") != std::string::npos;
}

// Runs the watcher's entry with a reader that decides from the file name alone. The files hold
// just one byte, so nothing here depends on real audio decoding.
class ImportWatchEntryTest : public quillmar::testing::ImportLibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ImportLibraryTest::SetUp());
    // Files named "denied…" fail as a permission problem, "bad…" as unreadable audio.
    hooks_.reader = [reads = reads_](const fs::path& path, std::optional<std::int64_t> size,
                                     std::optional<std::int64_t> modified) -> ImportReadResult {
      // Counted before the name is looked at, so failed reads count as well.
      ++*reads;
      const std::string name = path.filename().string();
      if (name.starts_with("denied")) return ImportFailureDto{path.string(), "failed to open file: Permission denied"};
      if (name.starts_with("bad")) return ImportFailureDto{path.string(), "unsupported or unreadable audio file"};
      return db::ParsedAssetOwned{
          .path = path.string(), .fields = {{"AudioFiletype", "WAV"}}, .file_size = size, .file_mtime = modified};
    };
  }

  // Writes the files below <home>/Pack and gives their paths.
  Paths files(const std::vector<std::string>& names) {
    // The paths come back in the order of the names, which lets tests refer to a file as paths[1].
    Paths out;
    for (const auto& name : names) {
      write_file(base_ / "Pack" / name, "x");
      out.push_back((base_ / "Pack" / name).string());
    }
    return out;
  }

  WatcherImportOutcome run(const Paths& paths, bool progress) {
    return import_audio_paths_from_watcher_with_progress_outcome(app_, paths, progress, hooks_);
  }

  // Empties the queue and keeps only the events of one name; the others are lost. A test that
  // needs two kinds of event must run the import again between calls.
  std::vector<CoreEvent> drain(std::string_view name) {
    std::vector<CoreEvent> events;
    while (auto event = receiver_.try_recv()) {
      if (event->name == name) events.push_back(std::move(*event));
    }
    return events;
  }

  // Shared with the reader, which holds its own copy of the pointer, and atomic so that reads from
  // worker threads are counted correctly.
  std::shared_ptr<std::atomic<int>> reads_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(ImportWatchEntryTest, EmptyRequestCompletesAtOnceWithoutTakingAnOperationId) {
  // Asking for the id uses one up. If the next call gives before + 1, the run in between took
  // none.
  const std::uint64_t before = next_import_operation_id();
  const auto outcome = run({}, true);
  EXPECT_EQ(next_import_operation_id(), before + 1);
  EXPECT_EQ(outcome.status, WatcherImportStatus::Completed);
  EXPECT_TRUE(outcome.unreadable_paths.empty());
  // An empty list means there is nothing to retry. It differs from nullopt, which other tests
  // expect when the run cannot name the files to retry.
  EXPECT_EQ(outcome.retry_paths, Paths{});
  EXPECT_FALSE(receiver_.try_recv().has_value());
}

TEST_F(ImportWatchEntryTest, AnotherImportHoldingTheFlagMakesItBusy) {
  // Stands for another import that is under way. The handle has to stay alive for the whole test,
  // as the last check expects the flag to be held still.
  auto held = control_->try_acquire(77);
  ASSERT_TRUE(held);
  const Paths paths = files({"a.wav", "b.wav"});

  const auto quiet = run(paths, false);
  EXPECT_EQ(quiet.status, WatcherImportStatus::Busy);
  // A busy run never looked at its files, so it has no retry list to offer.
  EXPECT_EQ(quiet.retry_paths, std::nullopt);
  EXPECT_TRUE(drain("quillmar-import-progress").empty());

  const auto loud = run(paths, true);
  EXPECT_EQ(loud.status, WatcherImportStatus::Busy);
  const auto progress = drain("quillmar-import-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload["phase"], "busy");
  EXPECT_EQ(progress[0].payload["requested_paths"], 2);
  // The event carries the id of the run that holds the flag, 77, rather than one for the refused
  // request.
  EXPECT_EQ(progress[0].payload["operation_id"], 77) << "the holder's run";
  EXPECT_EQ(progress[0].payload["source"], "folder-watch");

  const auto busy = app_event_lines("audio_import.busy");
  // Both refused calls are logged; the progress argument decides only whether the interface event
  // is sent.
  ASSERT_EQ(busy.size(), 2u);
  EXPECT_TRUE(has_field(busy[0], "requested_paths", "2"));
  EXPECT_TRUE(has_field(busy[0], "source", "folder-watch"));
  EXPECT_EQ(asset_count(), 0);
  EXPECT_TRUE(control_->is_running()) << "the holder keeps its flag";
}

TEST_F(ImportWatchEntryTest, CompletedRunImportsLocatesAndWatchesTheFiles) {
  const Paths paths = files({"a.wav", "b.wav"});
  const auto outcome = run(paths, false);

  EXPECT_EQ(outcome.status, WatcherImportStatus::Completed);
  EXPECT_TRUE(outcome.unreadable_paths.empty());
  EXPECT_EQ(outcome.retry_paths, Paths{});
  // The flag must be free again when the call returns, or the second run below would be answered
  // with busy.
  EXPECT_FALSE(control_->is_running());
  EXPECT_EQ(asset_count(), 2);
  // The registration after the run made the folder a root and located the new assets.
  EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE parse_status != 'placeholder' AND root_uuid IS NOT NULL "
                   "AND root_uuid != ''"),
            2);
  EXPECT_EQ(db::list_enabled_watched_folders(db()).value(), Paths{(base_ / "Pack").string()});
  EXPECT_EQ(number("SELECT COUNT(*) FROM import_runs WHERE source = 'folder-watch'"), 1);

  EXPECT_TRUE(drain("quillmar-import-progress").empty());
  // drain() consumed everything; run again to look at the change event alone.
  const auto again = run(paths, false);
  EXPECT_EQ(again.status, WatcherImportStatus::Completed);
  // Two runs over two files make four reads.
  EXPECT_EQ(reads_->load(), 4) << "requested files are read again even when unchanged";
  const auto changed = drain("quillmar-assets-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload["source"], "folder-watch");
  // Files that were already catalogued count as imported too, so the second run reports 2 although
  // it adds no row.
  EXPECT_EQ(changed[0].payload["imported"], 2);

  const auto start = app_event_lines("audio_import.start");
  ASSERT_FALSE(start.empty());
  EXPECT_TRUE(has_field(start[0], "progress_enabled", "false"));
}

// One good file, one that may work later and one that never will. The good file is imported all
// the same, the failed count of 2 covers both others, and the two lists tell the watcher which one
// to try again.
TEST_F(ImportWatchEntryTest, FailuresSplitIntoRetryableAndUnreadable) {
  const Paths paths = files({"a.wav", "denied.wav", "bad.wav"});
  const auto outcome = run(paths, true);

  EXPECT_EQ(outcome.status, WatcherImportStatus::Failed);
  EXPECT_EQ(outcome.retry_paths, Paths{paths[1]});
  EXPECT_EQ(outcome.unreadable_paths, Paths{paths[2]});
  EXPECT_EQ(asset_count(), 1);
  EXPECT_FALSE(control_->is_running());
  const auto finish = app_event_lines("audio_import.finish");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_TRUE(has_field(finish[0], "failed", "2"));
  EXPECT_FALSE(drain("quillmar-import-progress").empty()) << "progress was asked for";
}

TEST_F(ImportWatchEntryTest, FilesDeletedByHandAreSkipped) {
  const Paths paths = files({"a.wav", "gone.wav"});
  ASSERT_TRUE(db().with_connection([&](const db::Connection& conn) {
    // The mark is stored in the database while the file stays on disk, so only the skip list can
    // keep it out.
    return db::mark_manual_deleted_path(conn, paths[1], db::ManualDeletedPathKind::File);
  }));
  const auto outcome = run(paths, false);
  EXPECT_EQ(outcome.status, WatcherImportStatus::Completed);
  EXPECT_EQ(asset_count(), 1);
  // One read for two requested files: the marked one is dropped before the reader is called, and
  // it is not counted as a failure.
  EXPECT_EQ(reads_->load(), 1);
}

TEST_F(ImportWatchEntryTest, UnreadableSkipListFailsTheRunAndReleasesTheFlag) {
  // Without this table the skip list cannot be loaded. The run then has to stop, since going on
  // could bring back files the user deleted.
  ASSERT_TRUE(db().with_connection([](const db::Connection& conn) { return conn.exec("DROP TABLE manual_deleted_paths"); }));
  const Paths paths = files({"a.wav"});
  const auto outcome = run(paths, false);
  EXPECT_EQ(outcome.status, WatcherImportStatus::Failed);
  // The run stopped before it read any file, so there is no list of failed paths. This early exit
  // still has to release the flag and log a finish event.
  EXPECT_EQ(outcome.retry_paths, std::nullopt);
  EXPECT_TRUE(outcome.unreadable_paths.empty());
  EXPECT_FALSE(control_->is_running());
  EXPECT_EQ(reads_->load(), 0);
  const auto finish = app_event_lines("audio_import.finish");
  ASSERT_EQ(finish.size(), 1u);
  EXPECT_TRUE(has_field(finish[0], "status", "failed"));
  EXPECT_TRUE(has_field(finish[0], "failed", "1"));
  EXPECT_TRUE(has_field(finish[0], "error_kind", "database"));
}

// ---------------------------------------------------------------------------------------
// The answer for a finished run

TEST(ImportWatchEntryOutcome, RetrySetFollowsTheRunsFailures) {
  const Paths requested = {"/p/a.wav", "/p/b.wav", "/p/c.wav"};
  const ImportFailureDto denied_c{"/p/c.wav", "Permission denied"};
  const ImportFailureDto timeout_a{"/p/a.wav", "timed out"};
  const ImportFailureDto unreadable_b{"/p/b.wav", "unsupported or unreadable audio file"};
  struct Case {
    const char* name;
    std::vector<ImportFailureDto> failures;
    std::uint64_t failed;
    bool retry_required;
    WatcherImportStatus status;
    std::optional<Paths> retry;
    Paths unreadable;
  };
  // In the third case four failures name three files: c.wav occurs twice and is listed once, a.wav
  // is sorted before it, and b.wav goes to the unreadable list. With 2 failed but one failure
  // kept, the other file is unknown, so there is no list. A trailing slash is enough to make a
  // path count as not requested.
  const std::vector<Case> cases = {
      {"clean run", {}, 0, false, WatcherImportStatus::Completed, Paths{}, {}},
      {"cancelled without failures", {}, 0, true, WatcherImportStatus::Failed, Paths{}, {}},
      {"sorted, unique, unreadable left out",
       {denied_c, unreadable_b, timeout_a, denied_c},
       4,
       true,
       WatcherImportStatus::Failed,
       Paths{"/p/a.wav", "/p/c.wav"},
       {"/p/b.wav"}},
      {"failure outside the request",
       {timeout_a, {"<unprocessed files>", "3 discovered files were not processed"}},
       4,
       true,
       WatcherImportStatus::Failed,
       std::nullopt,
       {}},
      {"kept failures fewer than failed", {timeout_a}, 2, true, WatcherImportStatus::Failed, std::nullopt, {}},
      {"same path text only", {{"/p/a.wav/", "timed out"}}, 1, true, WatcherImportStatus::Failed, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportRunOutcome run;
    run.failures = c.failures;
    run.summary.failed = c.failed;
    run.retry_required = c.retry_required;
    const auto outcome = watcher_import_outcome_from_run(requested, run);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.retry_paths, c.retry);
    EXPECT_EQ(outcome.unreadable_paths, c.unreadable);
  }
}

// Failures are retried unless the message says that the content is not usable audio, so an empty
// or unfamiliar message means another try. Surrounding spaces and letter case do not matter, and
// text may follow the known phrase.
TEST(ImportWatchEntryOutcome, RetryRule) {
  struct Case {
    const char* error;
    bool retryable;
  };
  for (const Case& c : std::vector<Case>{
           {"", true},
           {"  failed to open file: Permission denied  ", true},
           {"no supported audio track", true},
           {"  Unsupported Or Unreadable Audio File: x.wav", false},
           {"\xe6\x97\xa0\xe6\xb3\x95\xe8\xaf\xbb\xe5\x8f\x96\xe9\x9f\xb3\xe9\xa2\x91\xe5\x86\x85\xe5\xae\xb9\xef\xbc\x9a"
            "x",
            false},
           {"failed to probe audio format", false},
           {"End of stream", false},
           {"Not a WAV/RIFF file", false},
           {"unrecognized format", false},
           {"Invalid data found when processing input", false},
       }) {
    EXPECT_EQ(is_retryable_watcher_failure(c.error), c.retryable) << c.error;
  }
}

}  // namespace
}  // namespace quillmar::import_commands
