/*
 * Checks database push and pull on two levels. The first test runs run_db_sync with every step
 * faked and tabulates which follow-up work and which finish event each answer leads to. The
 * fixture tests then use a real backend with a temporary sync folder and poll channels for the
 * results of spawned workers. Those workers can start maintenance passes in the database layer, so
 * teardown waits for the workers first and the passes second, before the home is removed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/db/maintenance.h"
#include "core/lifecycle/sync_config.h"
#include "core/runtime/app_runtime.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_database_sync.h"
#include "platform/folder_chooser.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/app_event_log.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::AppEventFields;
using quillmar::testing::event_field;
using quillmar::testing::event_keys;
using quillmar::testing::app_events;
using quillmar::testing::wait_until;
using ::testing::ElementsAre;

// The finish event without its duration, as "key=value" texts.
std::vector<std::string> sync_finish_values(const AppEventFields& fields) {
  // Drops the two fields that differ from run to run, so the rest can be compared as fixed texts.
  // The order of the fields is kept and therefore checked as well.
  std::vector<std::string> out;
  for (const auto& [key, value] : fields) {
    if (key != "duration_ms" && key != "operation_id") out.push_back(key + "=" + value);
  }
  return out;
}

// Reads as one rule: a snapshot is loaded when a pull succeeded without conflict, or when the open
// path changed even though the pull failed. A push never loads one.
TEST(DatabaseSyncDecision, WhatAPushOrPullDoesAfterEachAnswer) {
  struct Case {
    const char* what;
    SyncDirection direction;
    std::optional<std::string> error;  // the sync's answer: an error, else success
    bool conflict;
    // What active_path answers before and after the sync. Two empty values count as unchanged.
    std::optional<std::string> path_before, path_after;
    // What the worker did and reported.
    bool snapshot;
    std::string status;
    bool path_changed;
  };
  const std::optional<std::string> a = "/libs/A.db", b = "/libs/B.db";
  const std::vector<Case> cases = {
      {"push succeeds", SyncDirection::push, std::nullopt, false, a, a, false, "success", false},
      {"push fails", SyncDirection::push, "请先选择同步文件夹。", false, a, a, false, "failed", false},
      {"pull switches", SyncDirection::pull, std::nullopt, false, a, b, true, "success", true},
      {"pull replaces the open library in place", SyncDirection::pull, std::nullopt, false, a, a, true, "success", false},
      {"pull fails in place", SyncDirection::pull, "同步快照缺少主库文件。", false, a, a, false, "failed", false},
      {"pull clashes in place", SyncDirection::pull, std::nullopt, true, a, a, false, "conflict", false},
      {"pull fails after leaving the library", SyncDirection::pull, "failed to reopen database", false, a, b, true, "failed", true},
      {"no library marked before or after", SyncDirection::pull, "x", false, std::nullopt, std::nullopt, false, "failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new home for each case starts a new event log, which is why exactly one start and one
    // finish are expected below.
    quillmar::testing::ScopedHome home;
    int path_reads = 0, refreshes = 0, reloads = 0, maintenance = 0;
    DbSyncSteps steps;
    steps.sync = [&]() -> Result<DbSyncAnswer> {
      // An error hides the conflict flag. A conflict is reported inside a successful answer, not
      // as an error.
      if (c.error) return err(*c.error);
      return DbSyncAnswer{"synced", c.conflict};
    };
    // The first call answers with the path before the sync and each later call with the path after
    // it. run_db_sync therefore has to read the path once before it syncs; a second early read
    // would hide a change.
    steps.active_path = [&] { return path_reads++ == 0 ? c.path_before : c.path_after; };
    steps.refresh_runtime = [&] { ++refreshes; };
    steps.load_snapshot = [&] {
      ++reloads;
      return DatabaseUiSnapshot{};
    };
    steps.start_maintenance = [&] { ++maintenance; };

    // ReplaceExisting::yes is what appears as force=true in the start event.
    const auto start = record_database_sync_start(c.direction, ReplaceExisting::yes);
    const auto outcome = run_db_sync(steps, c.direction, start);
    // The message is passed on word for word, whether it is the sync's error text or its success
    // text.
    EXPECT_EQ(outcome.message, c.error.value_or("synced"));
    EXPECT_EQ(outcome.snapshot.has_value(), c.snapshot);
    EXPECT_EQ(outcome.conflict, c.conflict);
    // A pull refreshes the runtime even when it failed or clashed, and a push does not touch it.
    EXPECT_EQ(refreshes, c.direction == SyncDirection::push ? 0 : 1);
    EXPECT_EQ(reloads, c.snapshot ? 1 : 0);
    // Maintenance goes with the reload. In "pull fails after leaving the library" both run once
    // although the status is "failed", because another library is now open.
    EXPECT_EQ(maintenance, c.snapshot ? 1 : 0);

    const auto starts = app_events("database.sync.start");
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0], (AppEventFields{{"operation_id", std::to_string(start.operation_id)},
                                         {"action", "sync"},
                                         {"direction", c.direction == SyncDirection::push ? "push" : "pull"},
                                         {"force", "true"}}));
    const auto finishes = app_events("database.sync.finish");
    ASSERT_EQ(finishes.size(), 1U);
    // All eight keys are written whatever the outcome, so failed and conflicting syncs have the
    // same shape as successful ones.
    EXPECT_THAT(event_keys(finishes[0]), ElementsAre("operation_id", "action", "direction", "status", "conflict",
                                                  "path_changed", "snapshot_reloaded", "duration_ms"));
    const auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
    EXPECT_EQ(sync_finish_values(finishes[0]),
              (std::vector<std::string>{"action=sync", std::string("direction=") + (c.direction == SyncDirection::push ? "push" : "pull"),
                                        "status=" + c.status, "conflict=" + flag(c.conflict),
                                        "path_changed=" + flag(c.path_changed),
                                        "snapshot_reloaded=" + flag(c.snapshot)}));
  }
}

class DatabaseSyncTest : public testing::BackendTest {
 protected:
  void SetUp() override { build(); }
  void TearDown() override {
    // The chooser is registered for the whole process, so it is cleared here to keep one test's
    // answer from reaching the next.
    platform::register_folder_chooser({});
    // The post-switch threads end on their own; the maintenance passes they start are
    // the database layer's and finish before the home goes.
    EXPECT_TRUE(wait_until([] { return live_worker_count() == kStandingBackendWorkers; })) << live_worker_count();
    // Comes after the wait for the workers, since a worker that is still running could start
    // another pass once this wait has returned.
    EXPECT_TRUE(db::wait_for_background_database_maintenance(std::chrono::minutes(1)));
    testing::BackendTest::TearDown();
  }

  // Runs one sync through the spawned worker and waits for its single answer. Without an answer it
  // returns a placeholder outcome, so the caller's message check fails instead of dereferencing an
  // empty optional.
  DatabaseSyncOutcome sync(SyncDirection direction, std::optional<std::string> target = std::nullopt) {
    auto rx = backend().library().spawn_db_sync_with_target_name(direction, ReplaceExisting::no, std::move(target));
    std::optional<DatabaseSyncOutcome> outcome;
    EXPECT_TRUE(wait_until([&] {
      // An empty channel and a disconnected one are treated alike, so a worker that ends without
      // answering shows up as a timed-out wait.
      auto got = rx.try_recv();
      if (got) outcome = std::move(*got);
      return outcome.has_value();
    }));
    return outcome ? std::move(*outcome) : DatabaseSyncOutcome{"<no answer>", std::nullopt, false};
  }

  fs::path sync_folder() const { return home_.home() / "Sync"; }
};

// The steps build on one another: the first push fails for lack of a folder, the second fills the
// folder, and the pulls read from it. They cannot be reordered or run alone.
TEST_F(DatabaseSyncTest, PushAndPullThroughATemporarySyncFolder) {
  const fs::path library = backend().core().db->current_path();
  const fs::path folder = library.parent_path();
  struct Step {
    const char* what;
    SyncDirection direction;
    // Empty means a pull over the open library. With a name the pull creates a library of that
    // name beside it and switches there.
    std::optional<std::string> target;
    std::string message_part;
    std::string status;
    bool path_changed;
    bool snapshot;
    // The library that must be open after the step. The last pull is refused because Pulled.db
    // exists, so Pulled.db, opened by the step before, stays open.
    fs::path open_after;
    bool choose_folder_after = false;
  };
  const std::vector<Step> steps = {
      {"push before a folder is chosen", SyncDirection::push, std::nullopt, "请先选择同步文件夹。", "failed", false, false, library,
       true},
      {"push", SyncDirection::push, std::nullopt, "库已同步到盘。", "success", false, false, library},
      {"pull over the open library", SyncDirection::pull, std::nullopt, "已从盘拉取库并切换。", "success", false, true, library},
      {"pull as a second library", SyncDirection::pull, "Pulled", "已从盘拉取库并切换。", "success", true, true,
       folder / "Pulled.db"},
      {"pull onto a taken name", SyncDirection::pull, "Pulled", "保留两者使用的数据库名称刚刚被占用", "failed", false, false,
       folder / "Pulled.db"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const auto seen = app_events("database.sync.finish").size();
    const auto outcome = sync(s.direction, s.target);
    EXPECT_THAT(outcome.message, ::testing::HasSubstr(s.message_part));
    EXPECT_FALSE(outcome.conflict);
    EXPECT_EQ(outcome.snapshot.has_value(), s.snapshot);
    if (outcome.snapshot) {
      // The path is compared as well as the flag, so a snapshot taken before the switch would be
      // noticed.
      EXPECT_TRUE(std::ranges::any_of(outcome.snapshot->databases, [&](const auto& d) {
        return d.is_current && fs::path(d.path) == s.open_after;
      }));
    }
    EXPECT_EQ(backend().core().db->current_path(), s.open_after);
    const auto finishes = app_events("database.sync.finish");
    ASSERT_EQ(finishes.size(), seen + 1);
    const auto& finish = finishes.back();
    const auto value = [&](std::string_view key) { return event_field(finish, key); };
    EXPECT_EQ(value("status"), s.status);
    // For "pull over the open library" this is false while snapshot_reloaded is true: the contents
    // were replaced but the path stayed the same.
    EXPECT_EQ(value("path_changed"), s.path_changed ? "true" : "false");
    EXPECT_EQ(value("snapshot_reloaded"), s.snapshot ? "true" : "false");
    if (s.choose_folder_after) {
      // Stored only after the first step, which has to run without a folder.
      ASSERT_TRUE(db::set_sync_folder(*backend().core().db, sync_folder().string()));
    }
  }
  // The pushed copy keeps the library's own file name. `library` was read at the start, so this is
  // the first library and not Pulled.db.
  EXPECT_TRUE(fs::exists(sync_folder() / library.filename()));
}

TEST_F(DatabaseSyncTest, StatusAndFolderChoice) {
  const auto name = backend().core().db->current_path().stem().string();
  // The three fields are the sync folder, the library's name without extension and the time of the
  // last sync. Before any choice only the name is known.
  EXPECT_EQ(backend().library().db_sync_status(), (DbSyncStatus{std::nullopt, name, std::nullopt}));

  auto choose = [&](std::optional<std::string> answer) {
    // The answer is captured by value, so the registered chooser does not depend on this call's
    // parameter, which is gone once choose() returns.
    platform::register_folder_chooser([answer](platform::FolderChooserRequest request) {
      EXPECT_EQ(request.prompt, "选择同步文件夹（请选在存放音频素材的硬盘上）");
      request.answer(answer);
    });
    auto rx = backend().library().spawn_db_choose_folder();
    std::optional<DbSyncStatus> status;
    EXPECT_TRUE(wait_until([&] {
      auto got = rx.try_recv();
      if (got) status = std::move(*got);
      return status.has_value();
    }));
    return status.value_or(DbSyncStatus{"<no answer>", "", std::nullopt});
  };
  // Cancelling is an answer without a folder: it stores nothing, and the status still comes back.
  EXPECT_EQ(choose(std::nullopt), (DbSyncStatus{std::nullopt, name, std::nullopt})) << "cancelled";
  EXPECT_EQ(choose(sync_folder().string()), (DbSyncStatus{sync_folder().string(), name, std::nullopt}));
  // A chooser that fails answers the status as it stands.
  platform::register_folder_chooser({});
  // No chooser is registered now, so the request fails. The folder chosen before must survive
  // that.
  auto rx = backend().library().spawn_db_choose_folder();
  std::optional<DbSyncStatus> after_failure;
  ASSERT_TRUE(wait_until([&] {
    auto got = rx.try_recv();
    if (got) after_failure = std::move(*got);
    return after_failure.has_value();
  }));
  EXPECT_EQ(*after_failure, (DbSyncStatus{sync_folder().string(), name, std::nullopt}));

  // A first push fills in last_synced_at, which was empty in every status above.
  auto pushed = sync(SyncDirection::push);
  const auto status = backend().library().db_sync_status();
  EXPECT_EQ(status.sync_folder, sync_folder().string());
  EXPECT_TRUE(status.last_synced_at.has_value()) << pushed.message;
}

TEST_F(DatabaseSyncTest, PostSwitchWorkRunsToItsEndOnDetachedThreads) {
  ::testing::internal::CaptureStderr();
  backend().library().spawn_post_switch_maintenance();
  backend().library().spawn_post_switch_background_work();
  // The threads are detached and cannot be joined, so the test watches the number of live workers
  // fall back to the standing ones.
  EXPECT_TRUE(wait_until([] { return live_worker_count() == kStandingBackendWorkers; })) << live_worker_count();
  EXPECT_TRUE(db::wait_for_background_database_maintenance(std::chrono::minutes(1)));
  // Taken only after both waits, as the lines looked for are written by those background threads.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("post-switch maintenance failed"), std::string::npos) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(database runtime refresh portable_ms=\d+)"))) << err;
}

TEST(PostSwitchMaintenance, AFailureIsOnlyALine) {
  quillmar::testing::ScopedHome home;
  // An in-memory database has no folder on disk, which makes the maintenance fail at once.
  auto memory = db::AppDb::open_at(":memory:");
  ASSERT_TRUE(memory) << memory.error();
  auto app = app_runtime::AppHandle::builder().manage(*memory).build();
  ::testing::internal::CaptureStderr();
  // Runs on this thread and returns nothing to check, so the line on stderr is the only trace of
  // the failure.
  run_post_switch_maintenance(app);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, ::testing::HasSubstr("[Quillmar][gui] database post-switch maintenance failed: 无法确定数据库目录"));
}

}  // namespace
}  // namespace quillmar::backend
