// The folder watcher's change events as the window shows them: their messages on the
// player's message line, and what each kind asks the window to read again.
#include "gui/app/folder_watch_prompt.h"

#include <gtest/gtest.h>

#include <chrono>

#include "gui/i18n/i18n.h"
#include "tests/gui/app/message_lines_support.h"

namespace quillmar::app {
namespace {


const auto kWatchEventAt = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

TEST(FolderWatchMessagesTest, TheWatchersMessagesReachThePlayersLineAndTheNewestWins) {
  QuillmarApp app;
  apply_folder_watch_change(app, backend::FolderWatchChanged{"/Volumes/Field", "offline", 1, 0}, kWatchEventAt);
  ASSERT_TRUE(app.folder_watch.status_text);
  EXPECT_TRUE(testing::drawn_among(testing::draw_message_lines(app).transport_bar, *app.folder_watch.status_text))
      << "the drive going away is said";

  app.status_message = i18n::translate("已清空搜索历史。");
  EXPECT_TRUE(testing::drawn_among(testing::draw_message_lines(app).transport_bar, *app.status_message)) << "a newer message wins";

  apply_folder_watch_change(app, backend::FolderWatchChanged{"/Volumes/Field", "online", 1, 0}, kWatchEventAt);
  EXPECT_TRUE(testing::drawn_among(testing::draw_message_lines(app).transport_bar, *app.folder_watch.status_text))
      << "the drive coming back is newer again";
}

TEST(FolderWatchMessagesTest, ASyncThatCannotStartSaysWhy) {
  QuillmarApp app;
  app.folder_watch.pending_count = 3;
  backend::NoRepaint repaint;
  sync_pending_folder_watch_changes(app, repaint, kWatchEventAt);
  ASSERT_TRUE(app.folder_watch.status_text);
  EXPECT_TRUE(testing::drawn_among(testing::draw_message_lines(app).transport_bar, *app.folder_watch.status_text));
}

// Start-up scanned again after a run that died mid-scan: it is said, and the drives and
// the watched folders are read again as after any rescan.
TEST(FolderWatchMessagesTest, ARecoveryAfterAnInterruptedScanIsSaidAndRereadsWhatARescanChanges) {
  QuillmarApp app;
  apply_folder_watch_change(app, backend::FolderWatchChanged{"", "recovery", 0, 0}, kWatchEventAt);
  EXPECT_EQ(app.folder_watch.status_text, i18n::translate("上次运行在扫描途中中断，已重新扫描监听的文件夹。"));
  EXPECT_TRUE(app.folder_watch.drives_stale);
  EXPECT_TRUE(app.folder_watch.watched_folders_stale);
  EXPECT_TRUE(testing::drawn_among(testing::draw_message_lines(app).transport_bar, *app.folder_watch.status_text));
}

}  // namespace
}  // namespace quillmar::app
