// The folder-watch commands' answers and messages, and the start-up routes with their
// finish statuses and the recovery event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/folder_watch/watch_commands.h"
#include "core/folder_watch/watch_startup.h"
#include "tests/core/folder_watch/watch_fixture.h"
#include "tests/support/app_event_log.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
namespace fw = folder_watch;

class WatchCommandsTest : public WatchFixture {};

TEST_F(WatchCommandsTest, RefusalsCarryTheUsersMessages) {
  struct Case {
    std::function<Result<fw::FolderWatchStatus>()> command;
    std::string_view message;
  };
  const std::vector<Case> cases{
      {[&] { return fw::folder_watch_add(app_, db(), *manager_, (base_ / "nowhere").string()); },
       fw::WATCH_FOLDER_NOT_FOUND},
      {[&] { return fw::folder_watch_add(app_, db(), *manager_, "  "); }, fw::WATCH_FOLDER_NOT_FOUND},
      {[&] { return fw::folder_watch_add(app_, db(), *manager_, "/"); }, fw::WATCH_FOLDER_TOO_BROAD},
      {[&] { return fw::folder_watch_rescan(app_, db(), *manager_, std::nullopt); }, fw::WATCHING_IS_OFF},
  };
  for (const Case& c : cases) {
    auto answer = c.command();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
  }
}

TEST_F(WatchCommandsTest, CommandsChangeTheWatcherAndAnswerWithItsStatus) {
  const fs::path root = folder("Lib");
  auto on = fw::folder_watch_set_enabled(app_, db(), *manager_, true);
  ASSERT_TRUE(on) << on.error();
  auto added = fw::folder_watch_add(app_, db(), *manager_, " " + root.string() + "\n");
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(added->enabled);
  ASSERT_EQ(added->watched_folders.size(), 1u);
  EXPECT_EQ(added->watched_folders[0].path, root.string());
  EXPECT_TRUE(added->running);

  auto paused = fw::folder_watch_pause(app_, db(), *manager_);
  ASSERT_TRUE(paused);
  EXPECT_TRUE(paused->paused);
  EXPECT_FALSE(paused->running);
  auto resumed = fw::folder_watch_resume(app_, db(), *manager_);
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(resumed->running);

  auto rescanned = fw::folder_watch_rescan(app_, db(), *manager_, std::vector<std::string>{root.string()});
  ASSERT_TRUE(rescanned) << rescanned.error();
  EXPECT_TRUE(recorded_soon([](Recorded& r) {
    return !r.guards.empty() && r.guards.back() == fw::DeleteGuard::UserConfirmed;
  })) << "a rescan the user asked for may apply held-back deletes";

  auto synced = fw::folder_watch_sync_pending(app_, db(), *manager_);
  ASSERT_TRUE(synced);
  const auto events = changed_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), nlohmann::json({{"path", ""}, {"kind", "synced"}, {"affected", 0}, {"pendingCount", 0}}));

  auto disabled = fw::folder_watch_set_path_enabled(app_, db(), *manager_, root.string(), false);
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->running);

  fs::remove_all(root);
  auto cleaned = fw::folder_watch_cleanup_stale(app_, db(), *manager_);
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->missing_count + cleaned->unused_count, 1u);

  auto removed = fw::folder_watch_remove(app_, db(), *manager_, root.string());
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->watched_folders.empty());
}

class WatchStartupTest : public WatchFixture {};

TEST_F(WatchStartupTest, DisabledBindsTheRuntimeWithoutTouchingTheSentinel) {
  EXPECT_EQ(fw::initialize(app_), "ready_disabled");
  EXPECT_TRUE(manager_->current_identity());
  EXPECT_EQ(db::read_folder_watch_scan_in_progress(db()), false);
}

TEST_F(WatchStartupTest, NormalRouteSetsTheSentinelAndReportsRecoveryOfADeadRun) {
  watch(folder("Lib"));
  ASSERT_TRUE(db::set_folder_watch_enabled(db(), true));
  EXPECT_EQ(fw::initialize(app_), "ready");
  EXPECT_EQ(db::read_folder_watch_scan_in_progress(db()), true);
  EXPECT_TRUE(manager_->view().watching);
  for (const auto& event : changed_events()) EXPECT_NE(event["kind"], "recovery");

  // The sentinel is still set, as a run that died would leave it.
  EXPECT_EQ(fw::initialize(app_), "ready");
  const auto events = changed_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), nlohmann::json({{"path", ""}, {"kind", "recovery"}, {"affected", 0}, {"pendingCount", 0}}));
  const auto finishes = app_events("folder_watch.initialize.finish");
  ASSERT_FALSE(finishes.empty());
  EXPECT_EQ(finishes.back()[1], (std::pair<std::string, std::string>{"recovery_pending", "true"}));
}

TEST_F(WatchStartupTest, ASentinelThatCannotBeReadIsSaidAndTheStartGoesOn) {
  watch(folder("Lib"));
  ASSERT_TRUE(db::set_folder_watch_enabled(db(), true));
  exec("ALTER TABLE folder_watch_config DROP COLUMN scan_in_progress");
  EXPECT_FALSE(db::read_folder_watch_scan_in_progress(db()));

  ::testing::internal::CaptureStderr();
  const std::string status = fw::initialize(app_);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, "ready");
  EXPECT_NE(lines.find("[Quillmar][folder-watch] failed to read scan_in_progress sentinel: "), std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("previous launch died mid-scan"), std::string::npos) << lines;
  EXPECT_TRUE(manager_->view().watching);
  const auto finishes = app_events("folder_watch.initialize.finish");
  ASSERT_FALSE(finishes.empty());
  EXPECT_EQ(event_field(finishes.back(), "recovery_pending"), "false");
}

}  // namespace
}  // namespace quillmar::testing
