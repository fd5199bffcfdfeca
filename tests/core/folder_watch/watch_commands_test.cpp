// The folder-watch commands' answers and messages, and the start-up routes with their
// finish statuses and the recovery event.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/folder_watch/watch_commands.h"
#include "core/folder_watch/watch_startup.h"
#include "platform/volumes.h"
#include "tests/core/folder_watch/watch_fixture.h"
#include "tests/support/app_event_log.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
namespace fw = folder_watch;

class WatchCommandsTest : public WatchFixture {};

// The commands are held as lambdas and run in the loop below. This test never switches watching
// on, so the rescan case meets a watcher that is off.
TEST_F(WatchCommandsTest, RefusalsCarryTheUsersMessages) {
  struct Case {
    std::function<Result<fw::FolderWatchStatus>()> command;
    std::string_view message;
  };
  // A folder that does not exist and a path of blanks share one message. "/" does exist and is
  // refused under its own, so the answer tells a missing folder from one that is too wide.
  const std::vector<Case> cases{
      {[&] { return fw::folder_watch_add(app_, db(), *manager_, (base_ / "nowhere").string()); },
       fw::WATCH_FOLDER_NOT_FOUND},
      {[&] { return fw::folder_watch_add(app_, db(), *manager_, "  "); }, fw::WATCH_FOLDER_NOT_FOUND},
      {[&] { return fw::folder_watch_add(app_, db(), *manager_, "/"); }, fw::WATCH_FOLDER_TOO_BROAD},
      {[&] { return fw::folder_watch_rescan(app_, db(), *manager_, std::nullopt); }, fw::WATCHING_IS_OFF},
  };
  for (const Case& c : cases) {
    auto answer = c.command();
    // Stops the test before `error()` is read from an answer that holds a status.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.message);
  }
}

TEST_F(WatchCommandsTest, CommandsChangeTheWatcherAndAnswerWithItsStatus) {
  const fs::path root = folder("Lib");
  auto on = fw::folder_watch_set_enabled(app_, db(), *manager_, true);
  ASSERT_TRUE(on) << on.error();
  // The path is padded with a space and a line break, yet the stored folder must equal
  // `root.string()` exactly, so the command has to trim its input.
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

  // Watching must be on by now, or the command answers WATCHING_IS_OFF. The rescan's work is
  // polled for rather than expected at once, and only the newest guard counts, whatever the
  // enabling and adding recorded before it.
  auto rescanned = fw::folder_watch_rescan(app_, db(), *manager_, std::vector<std::string>{root.string()});
  ASSERT_TRUE(rescanned) << rescanned.error();
  EXPECT_TRUE(recorded_soon([](Recorded& r) {
    return !r.guards.empty() && r.guards.back() == fw::DeleteGuard::UserConfirmed;
  })) << "a rescan the user asked for may apply held-back deletes";

  auto synced = fw::folder_watch_sync_pending(app_, db(), *manager_);
  ASSERT_TRUE(synced);
  // Read without waiting: the event must be out by the time the command returns, even with nothing
  // pending. The whole object is compared, so an added key fails here too.
  const auto events = changed_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), nlohmann::json({{"path", ""}, {"kind", "synced"}, {"affected", 0}, {"pendingCount", 0}}));

  // The switch itself stays on. With its single folder disabled the watcher has nothing to run
  // for.
  auto disabled = fw::folder_watch_set_path_enabled(app_, db(), *manager_, root.string(), false);
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->running);

  fs::remove_all(root);
  auto cleaned = fw::folder_watch_cleanup_stale(app_, db(), *manager_);
  ASSERT_TRUE(cleaned) << cleaned.error();
  // The folder is now both disabled and gone from disk. The sum lets it count under either
  // heading, but just once.
  EXPECT_EQ(cleaned->missing_count + cleaned->unused_count, 1u);

  // Must succeed whether or not the cleanup has already taken the folder out.
  auto removed = fw::folder_watch_remove(app_, db(), *manager_, root.string());
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->watched_folders.empty());
}

// Each drive away that watched folders depend on, in the status: where it was mounted,
// the library's sounds on it (visible ones), since when it is away (kept across a restart,
// forgotten once it is back), and the folders it concerns. The mount table is injected.
TEST_F(WatchCommandsTest, TheStatusTellsOfEachDriveAway) {
  const fs::path lib = folder("Lib");
  const fs::path drive = folder("Lib/Drive");
  const fs::path usb = folder("mnt/usb");
  const platform::MountEntry root_fs{"/", "ext4", "/dev/sda1"};
  // An optional, so that one injected table can end before the next takes its place.
  std::optional<platform::ScopedVolumeTable> table;
  table.emplace(platform::VolumeTable{{root_fs, {drive, "exfat", "/dev/sdb1"}, {usb, "vfat", "/dev/sdc1"}}, {}});
  // Of these rows two count for the drive (`on-drive-1` and the nested `on-drive-2`) and one for
  // the stick. The deleted row and the placeholder are not visible, and `local.wav` lies outside
  // the drive. `usb2` begins with the same letters as `usb`, so matching by plain text prefix
  // would give the stick two sounds.
  insert_asset_row("local", (lib / "local.wav").string());
  insert_asset_row("on-drive-1", (drive / "a.wav").string());
  insert_asset_row("on-drive-2", (drive / "deeper" / "b.wav").string());
  insert_asset_row("deleted", (drive / "c.wav").string(), {{"deleted_at", "'2026-01-01 00:00:00'"}});
  insert_asset_row("placeholder", (drive / "d.wav").string(), {{"parse_status", "'placeholder'"}});
  insert_asset_row("on-usb", (usb / "e.wav").string());
  insert_asset_row("beside", (base_ / "mnt" / "usb2" / "f.wav").string());
  watch(lib);
  watch(usb);
  enable();
  auto plugged = fw::folder_watch_status_for(db(), *manager_);
  ASSERT_TRUE(plugged) << plugged.error();
  EXPECT_TRUE(plugged->offline_mounts.empty());

  table.reset();
  // Neither drive is listed any more, so their paths in the status must come from what was
  // remembered while they were mounted.
  table.emplace(platform::VolumeTable{{root_fs}, {}});
  auto away = fw::folder_watch_status_for(db(), *manager_);
  ASSERT_TRUE(away) << away.error();
  ASSERT_EQ(away->offline_mounts.size(), 2u);
  EXPECT_EQ(away->offline_mounts[0].path, drive.string());
  EXPECT_EQ(away->offline_mounts[0].sound_count, 2u);
  // Names the watched folder that contains the drive, not the mount point. For the stick below the
  // two are the same.
  EXPECT_EQ(away->offline_mounts[0].watched_folders, std::vector<std::string>{lib.string()});
  EXPECT_EQ(away->offline_mounts[1].path, usb.string());
  EXPECT_EQ(away->offline_mounts[1].sound_count, 1u);
  EXPECT_EQ(away->offline_mounts[1].watched_folders, std::vector<std::string>{usb.string()});
  const auto since = away->offline_mounts[0].offline_since;
  ASSERT_TRUE(since);
  EXPECT_GT(*since, 0);

  // Another run of the program on the same library knows since when.
  FolderWatchManager restarted(fw::FolderWatchEnvironment{clock_, source_->factory(), fw::default_follow_ups()});
  auto later = fw::folder_watch_status_for(db(), restarted);
  ASSERT_TRUE(later) << later.error();
  ASSERT_EQ(later->offline_mounts.size(), 2u);
  // The second manager never saw the drives mounted, so the mounts and the time must both come
  // from the library.
  EXPECT_EQ(later->offline_mounts[0].offline_since, since);

  // Back: nothing away, and the time is forgotten.
  table.reset();
  table.emplace(platform::VolumeTable{{root_fs, {drive, "exfat", "/dev/sdb1"}, {usb, "vfat", "/dev/sdc1"}}, {}});
  auto back = fw::folder_watch_status_for(db(), *manager_);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->offline_mounts.empty());
  // The key stays in `meta` with an empty object as its value; the row is not removed.
  EXPECT_EQ(text("SELECT value FROM meta WHERE key = 'folder_watch_offline_since'"), "{}");
}

class WatchStartupTest : public WatchFixture {};

TEST_F(WatchStartupTest, DisabledBindsTheRuntimeWithoutTouchingTheSentinel) {
  EXPECT_EQ(fw::initialize(app_), "ready_disabled");
  EXPECT_TRUE(manager_->current_identity());
  // Compared with the value `false`, not tested for truth, because a Result's truth only says
  // whether the read worked.
  EXPECT_EQ(db::read_folder_watch_scan_in_progress(db()), false);
}

TEST_F(WatchStartupTest, NormalRouteSetsTheSentinelAndReportsRecoveryOfADeadRun) {
  watch(folder("Lib"));
  // Written straight to the library, so that it is `initialize` that starts the watcher and not
  // the manager's own switch.
  ASSERT_TRUE(db::set_folder_watch_enabled(db(), true));
  EXPECT_EQ(fw::initialize(app_), "ready");
  EXPECT_EQ(db::read_folder_watch_scan_in_progress(db()), true);
  EXPECT_TRUE(manager_->view().watching);
  // The first start found the sentinel clear, so it must not speak of a recovery.
  for (const auto& event : changed_events()) EXPECT_NE(event["kind"], "recovery");

  // The sentinel is still set, as a run that died would leave it.
  EXPECT_EQ(fw::initialize(app_), "ready");
  const auto events = changed_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), nlohmann::json({{"path", ""}, {"kind", "recovery"}, {"affected", 0}, {"pendingCount", 0}}));
  const auto finishes = app_events("folder_watch.initialize.finish");
  ASSERT_FALSE(finishes.empty());
  // Looks the field up by position: `recovery_pending` has to stay the second pair of this event.
  EXPECT_EQ(finishes.back()[1], (std::pair<std::string, std::string>{"recovery_pending", "true"}));
}

TEST_F(WatchStartupTest, ASentinelThatCannotBeReadIsSaidAndTheStartGoesOn) {
  watch(folder("Lib"));
  ASSERT_TRUE(db::set_folder_watch_enabled(db(), true));
  // Dropped after the folder and the switch are stored, so the start still has something to watch.
  // With the column gone the sentinel can be neither read nor set.
  exec("ALTER TABLE folder_watch_config DROP COLUMN scan_in_progress");
  // False here means that the read failed, not that the sentinel is clear.
  EXPECT_FALSE(db::read_folder_watch_scan_in_progress(db()));

  ::testing::internal::CaptureStderr();
  // Kept in a variable and checked after the capture has ended, so that no failed check can leave
  // stderr captured.
  const std::string status = fw::initialize(app_);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, "ready");
  EXPECT_NE(lines.find("[Quillmar][folder-watch] failed to read scan_in_progress sentinel: "), std::string::npos)
      << lines;
  // An unreadable sentinel counts as not set: no word of a dead run here, and `recovery_pending`
  // is "false" below.
  EXPECT_EQ(lines.find("previous launch died mid-scan"), std::string::npos) << lines;
  EXPECT_TRUE(manager_->view().watching);
  const auto finishes = app_events("folder_watch.initialize.finish");
  ASSERT_FALSE(finishes.empty());
  EXPECT_EQ(event_field(finishes.back(), "recovery_pending"), "false");
}

}  // namespace
}  // namespace quillmar::testing
