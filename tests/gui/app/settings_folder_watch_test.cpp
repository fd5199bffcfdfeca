// Folder watching and the artwork scan from the settings window over the real backend: the
// one rule that applies the watcher's answers (pending counts, the prompt, a running sync,
// errors), jobs that end without an answer, the clean-up line, actions refused while another
// runs, the pending removal; the artwork extraction's finished lines, the flag written at
// once, the list refreshed and the recount; the reload that asks first.
#include "gui/app/settings_folder_watch.h"

#include <gtest/gtest.h>

#include "core/annotations/ui_tree_state.h"
#include "gui/app/confirmations.h"
#include "gui/app/folder_watch_prompt.h"
#include "gui/app/settings_artwork_scan.h"
#include "gui/app/settings_window.h"
#include "gui/backend/channel.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/event_app_support.h"

namespace quillmar::app {
namespace {

namespace sw = settings_window;
using Kind = sw::FolderWatchCommandKind;
using Status = folder_watch::FolderWatchStatus;

Status status_with_pending(std::uint64_t pending) {
  Status s;
  s.enabled = true;
  s.running = true;
  s.pending_count = pending;
  return s;
}

class SettingsFolderWatchTest : public testing::EventAppTest {
 protected:
  void SetUp() override {
    EventAppTest::SetUp();
    language_ = i18n::current_language();
    i18n::set_language("en");
  }
  void TearDown() override {
    i18n::set_language(language_);
    EventAppTest::TearDown();
  }
  void command(Kind kind, std::string path = {}, bool on = false) {
    FrameContext ctx = context();
    run_folder_watch_command(*app_, ctx, sw::FolderWatchCommand{kind, std::move(path), on});
  }
  void poll() { poll_folder_watch_action(*app_, *frame_repaint_); }
  bool wait_for_action() {
    return quillmar::testing::wait_until([&] {
      poll();
      return !folder_watch_action_busy(*app_);
    });
  }
  SettingsFolderWatchArea& area() { return app_->settings_folder_watch; }
  FolderWatchArea& fw() { return app_->folder_watch; }
  std::string language_;
};

TEST_F(SettingsFolderWatchTest, AppliedResultsMoveThePendingCountsAndThePrompt) {
  // 0 pending closes an open prompt.
  fw().pending_count = 4;
  fw().sync_prompt = 4;
  apply_folder_watch_result(*app_, status_with_pending(0), "");
  EXPECT_FALSE(fw().sync_prompt);
  EXPECT_EQ(fw().acknowledged_pending_count, 0U);
  // More than was answered opens it.
  fw().acknowledged_pending_count = 2;
  apply_folder_watch_result(*app_, status_with_pending(5), "");
  EXPECT_EQ(fw().sync_prompt, std::optional<std::uint64_t>(5));
  EXPECT_EQ(fw().pending_count, 5U);
  EXPECT_EQ(settings_view(*app_).folder_watch_pending_count, 5U) << "the database page's badge";
  // Fewer than was answered only lowers the answered count.
  fw().sync_prompt.reset();
  fw().acknowledged_pending_count = 5;
  apply_folder_watch_result(*app_, status_with_pending(3), "监听目录状态已更新");
  EXPECT_FALSE(fw().sync_prompt);
  EXPECT_EQ(fw().acknowledged_pending_count, 3U);
  EXPECT_EQ(area().message, std::optional<std::string>("监听目录状态已更新"));
  ASSERT_TRUE(area().status);
  EXPECT_EQ(area().status->pending_count, 3U);
  // A running sync keeps the counters to its own events; the status is still taken.
  fw().syncing = true;
  apply_folder_watch_result(*app_, status_with_pending(9), "");
  EXPECT_EQ(fw().pending_count, 3U);
  EXPECT_EQ(area().status->pending_count, 9U);
  // An error ends the sync state and raises the prompt for what is pending.
  fw().sync_started_at = now();
  apply_folder_watch_result(*app_, std::unexpected(std::string("请先开启文件夹监听")), "");
  EXPECT_FALSE(fw().syncing);
  EXPECT_FALSE(fw().sync_started_at);
  EXPECT_EQ(fw().acknowledged_pending_count, 0U);
  EXPECT_EQ(fw().sync_prompt, std::optional<std::uint64_t>(3));
  EXPECT_EQ(area().message, std::optional<std::string>("Folder watching failed: Turn folder watching on first"));
  // A refusal the core filled with a count reads whole too.
  apply_folder_watch_result(*app_, std::unexpected(std::string("候选删除超过 500 条,已拒绝执行。请检查监听根是否仍可达。")), "");
  EXPECT_EQ(area().message, std::optional<std::string>("Folder watching failed: More than 500 sounds would be removed, so "
                                                       "nothing was removed. Check that the watched root can still be "
                                                       "reached."));
}

TEST_F(SettingsFolderWatchTest, JobsThatEndWithoutAnAnswerAreSaidAndTheCleanUpLine) {
  {
    auto [tx, rx] = backend::answer_once<Result<Status>>();
    area().action = FolderWatchAction{"x", std::move(rx)};
  }
  fw().syncing = true;
  poll();
  EXPECT_FALSE(area().action);
  EXPECT_FALSE(fw().syncing) << "no spinner left behind";
  EXPECT_EQ(area().message, std::optional<std::string>("The folder watching job ended unexpectedly."));

  area().message.reset();
  {
    auto [tx, rx] = backend::answer_once<Result<folder_watch::FolderWatchCleanupResult>>();
    area().cleanup_job = std::move(rx);
  }
  poll();
  EXPECT_FALSE(area().cleanup_job);
  EXPECT_EQ(area().message, std::optional<std::string>("The folder watching job ended unexpectedly."));

  // A clean-up answer replaces the list and says what went; the prompt is left alone.
  fw().pending_count = 7;
  auto [tx, rx] = backend::answer_once<Result<folder_watch::FolderWatchCleanupResult>>();
  area().cleanup_job = std::move(rx);
  poll();
  EXPECT_TRUE(area().cleanup_job) << "nothing yet";
  folder_watch::FolderWatchCleanupResult result{status_with_pending(0), 2, 1};
  result.status.watched_folders.push_back({"/kept", true, "ok", {}, {}, {}});
  backend::deliver(tx, Result<folder_watch::FolderWatchCleanupResult>(result));
  poll();
  EXPECT_FALSE(area().cleanup_job);
  EXPECT_EQ(area().message, std::optional<std::string>("Removed 2 missing folders and 1 unused folder"));
  ASSERT_TRUE(area().status);
  EXPECT_EQ(area().status->watched_folders.size(), 1U);
  EXPECT_EQ(fw().pending_count, 7U);
}

TEST_F(SettingsFolderWatchTest, TheSwitchRunsOnTheBackendAndABusyActionRefusesAnother) {
  command(Kind::SetWatching, {}, true);
  ASSERT_TRUE(area().action);
  // While it runs, nothing replaces it: rescans, folder switches, removals, the clean-up.
  command(Kind::Rescan);
  command(Kind::SetFolderEnabled, "/a", false);
  command(Kind::ConfirmRemove, "/a");
  command(Kind::Cleanup);
  command(Kind::AskRemove, "/a");
  EXPECT_EQ(area().action->success_text, "Folder watching is on");
  EXPECT_FALSE(area().cleanup_job);
  EXPECT_FALSE(area().pending_removal);
  ASSERT_TRUE(wait_for_action());
  ASSERT_TRUE(area().status);
  EXPECT_TRUE(area().status->enabled);
  EXPECT_EQ(area().message, std::optional<std::string>("Folder watching is on"));
  EXPECT_TRUE(folder_watch_page_data(*app_, now()).switch_on);

  // A rescan of everything: its running line, then the watcher's answer.
  command(Kind::Rescan);
  EXPECT_EQ(area().message, std::optional<std::string>("Rescanning watched folders…"));
  ASSERT_TRUE(wait_for_action());
  EXPECT_EQ(area().message, std::optional<std::string>("Watched folders rescanned"));

  command(Kind::SetWatching, {}, false);
  ASSERT_TRUE(wait_for_action());
  EXPECT_FALSE(area().status->enabled);
  EXPECT_EQ(area().message, std::optional<std::string>("Folder watching is off"));
}

TEST_F(SettingsFolderWatchTest, ARemovalWaitsForOneFolderAndClosingTheDialogForgetsIt) {
  command(Kind::OpenDialog);
  EXPECT_TRUE(area().dialog_open);
  ASSERT_TRUE(area().status) << "the dialog opens with the status read";
  command(Kind::AskRemove, "/A");
  command(Kind::AskRemove, "/B");
  EXPECT_EQ(area().pending_removal, std::optional<std::string>("/B"));
  EXPECT_EQ(folder_watch_page_data(*app_, now()).pending_removal, std::optional<std::string>("/B"));
  command(Kind::CancelRemove);
  EXPECT_FALSE(area().pending_removal);
  command(Kind::AskRemove, "/B");
  command(Kind::CloseDialog);
  EXPECT_FALSE(area().dialog_open);
  EXPECT_FALSE(area().pending_removal);
  // Removing a folder the library does not watch answers with the watcher's refusal or a
  // status; either way the action ends and says so.
  command(Kind::ConfirmRemove, "/B");
  ASSERT_TRUE(wait_for_action());
  EXPECT_TRUE(area().message);
}

TEST_F(SettingsFolderWatchTest, TheAddQuestionFailsWithoutADialogAndLeavesEverythingElse) {
  command(Kind::AddFolder);
  ASSERT_TRUE(area().add_question);
  EXPECT_TRUE(folder_watch_action_busy(*app_));
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    poll();
    return !area().add_question;
  }));
  EXPECT_FALSE(area().action);
  ASSERT_TRUE(area().message);
  // The platform's refusal, said in the window's language.
  EXPECT_TRUE(area().message->starts_with("Could not open the folder chooser: ")) << *area().message;
}

// ---- the artwork scan ----

class SettingsArtworkScanTest : public SettingsFolderWatchTest {
 protected:
  void poll_art() { poll_artwork_actions(*app_, *frame_repaint_); }
  backend::Tx<Result<std::uint64_t>> fake_extraction() {
    auto [tx, rx] = backend::answer_once<Result<std::uint64_t>>();
    app_->artwork_scan.extract_job = std::move(rx);
    return tx;
  }
  backend::Tx<Result<std::uint64_t>> fake_count() {
    auto [tx, rx] = backend::answer_once<Result<std::uint64_t>>();
    app_->artwork_scan.count_job = std::move(rx);
    return tx;
  }
  SettingsArtworkScanArea& art() { return app_->artwork_scan; }
};

TEST_F(SettingsArtworkScanTest, FortyLoadedThenTwelveRemainingRefreshesAndRemembersAtOnce) {
  app_->list.page_loading = true;  // a refresh then waits as pending
  auto tx = fake_extraction();
  backend::deliver(tx, Result<std::uint64_t>(40));
  poll_art();
  EXPECT_FALSE(art().extract_job);
  EXPECT_EQ(app_->inspector.artwork_missing_scan, (ArtworkMissingScan{true, 40}));
  EXPECT_EQ(art().message, std::optional<std::string>("Loaded 40 covers"));
  EXPECT_TRUE(app_->list.refresh_pending) << "40 > 0 reloads the list";
  EXPECT_EQ(app_->ui_state.dirty_ui_keys.count("artwork-missing-scan"), 0U) << "written at once";
  const auto stored = db::get_ui_tree_state(*app_->backend->core().db, "artwork-missing-scan");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, R"({"exhausted":true,"last_stored":40})");
  ASSERT_TRUE(art().count_job) << "a recount follows";
  auto count = fake_count();
  backend::deliver(count, Result<std::uint64_t>(12));
  poll_art();
  EXPECT_EQ(art().missing_count, std::optional<std::uint64_t>(12));
  EXPECT_EQ(art().message,
            std::optional<std::string>("Loaded 40 covers. The other 12 files have no artwork to extract; no need to load "
                                       "again."));
  const sw::ArtworkScanPageData page = artwork_scan_page_data(*app_);
  EXPECT_TRUE(page.scan_done);
  EXPECT_FALSE(page.counting);
}

TEST_F(SettingsArtworkScanTest, FailuresLostJobsAndTheReloadThatAsksFirst) {
  auto tx = fake_extraction();
  backend::deliver(tx, Result<std::uint64_t>(std::unexpected(std::string("磁盘已满"))));
  poll_art();
  EXPECT_EQ(art().message, std::optional<std::string>("Loading artwork failed: 磁盘已满"));
  EXPECT_FALSE(app_->inspector.artwork_missing_scan.exhausted);
  { auto lost = fake_extraction(); }
  poll_art();
  EXPECT_FALSE(art().extract_job);
  EXPECT_EQ(art().message, std::optional<std::string>("Loading artwork failed: The artwork job ended unexpectedly."));
  // A count error keeps the last count.
  art().missing_count = 8;
  auto count = fake_count();
  backend::deliver(count, Result<std::uint64_t>(std::unexpected(std::string("x"))));
  poll_art();
  EXPECT_EQ(art().missing_count, std::optional<std::uint64_t>(8));

  FrameContext ctx = context();
  run_artwork_command(*app_, ctx, sw::ArtworkCommand{sw::ArtworkCommandKind::ReloadAll});
  EXPECT_FALSE(art().extract_job) << "asks first";
  ASSERT_TRUE(app_->modals.confirmation);
  EXPECT_EQ(app_->modals.confirmation->title, "Reload artwork");
  EXPECT_FALSE(app_->modals.confirmation->destructive);
  confirm_pending_action(*app_);
  ASSERT_TRUE(art().extract_job);
  EXPECT_EQ(art().message, std::optional<std::string>("Reloading artwork…"));
  // The real extraction of the empty library answers 0: the nothing-found line.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    poll_art();
    return !art().extract_job;
  }));
  EXPECT_EQ(art().message->rfind("Scan finished: no artwork to extract was found.", 0), 0U) << *art().message;
  EXPECT_EQ(app_->search_notice, art().message) << "said on the notice line too, far from the settings page";
  EXPECT_TRUE(artwork_scan_page_data(*app_).scan_done);
}

// A drive away, as the status tells it, reaches the rows the page and the dialog draw (its
// folders marked, the time in local time) and the player's line; a sync's line goes first.
// The watcher's "offline" and "online" changes read the status again at once.
TEST_F(SettingsFolderWatchTest, ADriveAwayReachesThePageAndThePlayersLine) {
  Status s = status_with_pending(0);
  s.watched_folders = {{"/sounds/Lib", true, "active", std::nullopt, std::nullopt, std::nullopt},
                       {"/sounds/Other", true, "active", std::nullopt, std::nullopt, std::nullopt}};
  s.offline_mounts = {{"/sounds/Lib/Drive", 12, 1766077500, {"/sounds/Lib"}}};
  const sw::FolderWatchStatusRow row = folder_watch_status_row(s);
  ASSERT_EQ(row.offline_drives.size(), 1u);
  EXPECT_EQ(row.offline_drives[0],
            (FolderWatchOfflineDrive{"/sounds/Lib/Drive", 12, sw::local_minute_text(1766077500), {"/sounds/Lib"}}));
  EXPECT_EQ(row.offline_drives[0].since.size(), std::string("2025-12-18 17:05").size());
  EXPECT_TRUE(row.folders[0].drive_offline);
  EXPECT_FALSE(row.folders[1].drive_offline);
  EXPECT_EQ(sw::folder_state_word(row.folders[0]), "磁盘离线");

  apply_folder_watch_result(*app_, s, "");
  EXPECT_EQ(fw().offline_drives, row.offline_drives);
  EXPECT_EQ(folder_watch_transport_status(*app_, now()),
            FolderWatchTransportStatus(FolderWatchDrivesOffline{"/sounds/Lib/Drive", 1, 12}));
  fw().syncing = true;
  EXPECT_TRUE(std::holds_alternative<FolderWatchSyncing>(folder_watch_transport_status(*app_, now())));
  fw().syncing = false;

  // The watcher says a drive came back: the status is read again (this home has none away).
  emit(std::string(app_runtime::EVENT_FOLDER_WATCH_CHANGED),
       nlohmann::json{{"path", "/sounds/Lib/Drive"}, {"kind", "online"}, {"affected", 1}, {"pendingCount", 0}});
  frame();
  EXPECT_FALSE(fw().drives_stale);
  EXPECT_TRUE(fw().offline_drives.empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(folder_watch_transport_status(*app_, now())));
  EXPECT_EQ(fw().status_text, "Drive “/sounds/Lib/Drive” is back; catching up on what changed while it was away");
}

}  // namespace
}  // namespace quillmar::app
