// The library switch as the frame takes its messages (upgrade progress, the session, the
// end, a failure, a worker lost) and the directory counts and pages beside it; and a tab
// of another library switching to it and back on the real backend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/db/app_db.h"
#include "gui/app/frame_steps.h"
#include "gui/app/library_tabs.h"
#include "gui/app/list_pages.h"
#include "gui/app/session_flush.h"
#include "gui/app/tab_database_switch.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/gui/app/message_lines_support.h"

namespace quillmar::app {
namespace {

using backend::DbSwitchMsg;

// Sets up an application in the middle of a switch from "Old" to "New" and plays the worker by
// hand: a test sends messages through tx, and each call of frame() is one poll. No backend runs,
// so what a frame changes comes from the messages and the state set here.
struct SwitchRig {
  QuillmarApp app;
  backend::testing::FakeRepaint repaint;
  // Held for the rig's whole life. While this sender exists the channel stays open, so a frame
  // without messages reads as a worker still busy, not as one that was lost.
  backend::Tx<DbSwitchMsg> tx;

  explicit SwitchRig(std::vector<std::string> tab_ids = {"t0", "t1"}) {
    auto [sender, receiver] = backend::unbounded<DbSwitchMsg>();
    tx = std::move(sender);
    app.jobs.db_switch_rx = std::move(receiver);
    // The current name is already the target's while the switch is pending. A failure therefore
    // has to take the old name from switch_previous_database_name.
    app.library.current_database_name = "New";
    app.library.switch_previous_database_name = "Old";
    app.library.switch_target_database_name = "New";
    app.library.database_change_pending = true;
    // The tabs go only into the saved session, never into app.tabs. A test that later finds "t0"
    // and "t1" in app.tabs knows that the poll restored them.
    session_state::LibrarySessionState saved;
    for (const auto& id : tab_ids) {
      session_state::LibrarySessionTab tab;
      tab.id = id;
      tab.name = "Tab " + id;
      tab.color = "#111111";
      // A selection and a scroll offset that differ from an empty tab's, so a restored view can be
      // told from one that was replaced.
      tab.selected_paths = {"/x.wav"};
      tab.scroll_offset = 99.0f;
      saved.tabs.push_back(tab);
    }
    // front() on an empty vector is undefined, so a rig without tabs gets an empty active id
    // instead.
    saved.active_tab_id = tab_ids.empty() ? "" : tab_ids.front();
    app.switching.switch_saved_session = saved;
  }
  void frame() {
    FrameContext context{repaint, std::chrono::steady_clock::now()};
    poll_database_switch(app, context);
  }
};

TEST(DatabaseSwitchPoll, UpgradeSessionAndEndInOneFrameAreAllTaken) {
  SwitchRig rig;
  // progress_tx stays in scope until the test ends, so the progress channel is still open when the
  // frame runs.
  auto [progress_tx, progress_rx] = backend::unbounded<db::DatabaseUpgradeProgressDto>();
  ASSERT_TRUE(rig.tx.send(backend::DbSwitchUpgradeStarted{db::DatabaseUpgradePlanDto{}, std::move(progress_rx)}));
  ASSERT_TRUE(rig.tx.send(backend::DbSwitchSessionSnapshot{}));
  ASSERT_TRUE(rig.tx.send(backend::DbSwitchUiSnapshot{}));
  // All three messages are queued before this one frame, so the poll has to drain the channel.
  // Taking one message a frame would leave the receiver and the upgrade state in place below.
  rig.frame();
  EXPECT_FALSE(rig.app.jobs.db_switch_rx);
  EXPECT_FALSE(rig.app.switching.db_switch_upgrade);
  EXPECT_FALSE(rig.app.library.database_change_pending);
  // The end of a switch does not run the follow-up work itself but marks it as due; the page poll
  // takes up the maintenance mark later, as the last ListPagePoll test shows.
  EXPECT_TRUE(rig.app.library.post_switch_maintenance_due);
  EXPECT_TRUE(rig.app.library.post_switch_background_work_due);
  quillmar::app::testing::expect_notice_line(rig.app, "✓ 已切换到库「New」");
  EXPECT_EQ(rig.app.switching.switch_saved_session, std::nullopt);
}

TEST(DatabaseSwitchPoll, UpgradeProgressEasesByOnePointAndOnlyTheLastRecordCounts) {
  SwitchRig rig;
  auto [progress_tx, progress_rx] = backend::unbounded<db::DatabaseUpgradeProgressDto>();
  ASSERT_TRUE(rig.tx.send(backend::DbSwitchUpgradeStarted{db::DatabaseUpgradePlanDto{}, std::move(progress_rx)}));
  rig.frame();
  ASSERT_TRUE(rig.app.switching.db_switch_upgrade);
  // No record has been sent yet, so this phase is the one the upgrade state starts with.
  EXPECT_EQ(rig.app.switching.db_switch_upgrade->progress.phase, "preparing");
  // Both records wait in the channel when the next frame runs. The frame drains them and keeps the
  // second, so processed reads 150 and the 10 is never seen, while the displayed percent moves a
  // single point to 1.
  for (std::uint64_t done : {10u, 150u}) {
    db::DatabaseUpgradeProgressDto record;
    record.processed = done;
    ASSERT_TRUE(progress_tx.send(record));
  }
  rig.frame();
  EXPECT_EQ(rig.app.switching.db_switch_upgrade->progress.processed, 150u);
  EXPECT_EQ(rig.app.switching.db_switch_upgrade->displayed_percent, 1);
  db::DatabaseUpgradeProgressDto done;
  done.processed = 150;
  // A finished record ends the easing: the displayed percent goes from 1 to 100 in one frame
  // instead of climbing a point at a time.
  done.finished = true;
  ASSERT_TRUE(progress_tx.send(done));
  rig.frame();
  EXPECT_EQ(rig.app.switching.db_switch_upgrade->displayed_percent, 100);
}

TEST(DatabaseSwitchPoll, AFailedSwitchKeepsTheOldLibraryAndSession) {
  SwitchRig rig;
  ASSERT_TRUE(rig.tx.send(backend::DbSwitchError{"boom"}));
  rig.frame();
  quillmar::app::testing::expect_notice_line(rig.app, "✕ 切换库失败: boom");
  // The name goes back to the one held in switch_previous_database_name, which is then emptied so
  // that it cannot serve a later switch.
  EXPECT_EQ(rig.app.library.current_database_name, "Old");
  EXPECT_EQ(rig.app.library.switch_previous_database_name, "");
  EXPECT_FALSE(rig.app.library.database_change_pending);
  EXPECT_THAT(rig.app.tabs.tab_ids, ::testing::ElementsAre("t0", "t1")) << "the saved session is back";
}

TEST(DatabaseSwitchPoll, ALostWorkerSwitchesBack) {
  SwitchRig rig;
  // Replacing the only sender closes the channel with no end or error message in it. That is how
  // the poll tells a lost worker from a slow one.
  rig.tx = {};
  rig.frame();
  quillmar::app::testing::expect_notice_line(rig.app, "✕ 数据库切换后台任务意外中断，已恢复旧库。");
  EXPECT_EQ(rig.app.library.current_database_name, "Old");
  EXPECT_FALSE(rig.app.jobs.db_switch_rx);
  // With the previous name at hand the poll can say which library is open, so the state is not
  // marked as unknown.
  EXPECT_FALSE(rig.app.switching.current_database_unknown);
}

// Each block needs its own rig, because the end of the switch takes the receiver, the saved
// session and the pending action with it.
TEST(DatabaseSwitchPoll, TabActionsAtTheEnd) {
  {
    SwitchRig rig;
    // The saved session holds only "t0" and "t1", so this tab cannot be found once the switch
    // ends, and the notice says so in place of the usual success line.
    rig.app.switching.pending_tab_database_action = ActivateTabAction{"gone"};
    ASSERT_TRUE(rig.tx.send(backend::DbSwitchUiSnapshot{}));
    rig.frame();
    EXPECT_EQ(rig.app.search_notice, "✕ 动作不存在，请重新选择");
  }
  {
    SwitchRig rig;
    // The saved session names "t0" as active. Ending on index 1 shows that the pending action is
    // applied after the session is restored and wins over it.
    rig.app.switching.pending_tab_database_action = ActivateTabAction{"t1"};
    ASSERT_TRUE(rig.tx.send(backend::DbSwitchUiSnapshot{}));
    rig.frame();
    EXPECT_EQ(rig.app.tabs.active_tab, 1u);
    quillmar::app::testing::expect_notice_line(rig.app, "✓ 已切换到库「New」");
  }
  {
    SwitchRig rig;
    SavedLibraryTab saved;
    saved.name = "Saved";
    saved.color = "#ABCDEF";
    saved.view_state.search = "wind";
    // The second member is the tab that receives the saved one. "t1" keeps its place at index 1
    // but takes the saved title, colour and search; the "/x.wav" selection of its session is gone.
    rig.app.switching.pending_tab_database_action = ApplySavedTabAction{saved, "t1"};
    ASSERT_TRUE(rig.tx.send(backend::DbSwitchUiSnapshot{}));
    rig.frame();
    EXPECT_EQ(rig.app.tabs.active_tab, 1u);
    EXPECT_EQ(rig.app.tabs.tab_titles[1], "Saved");
    EXPECT_EQ(rig.app.tabs.tab_colors[1], "#ABCDEF");
    EXPECT_EQ(rig.app.list.search_text, "wind");
    EXPECT_TRUE(rig.app.list.selected_paths.empty());
    EXPECT_EQ(rig.app.search_notice, "已应用保存的标签。");
  }
}

// Runs one page poll with a repaint target and a time of its own, for tests that look only at the
// state left behind.
void poll_list_pages_for_test(QuillmarApp& app) {
  backend::testing::FakeRepaint repaint;
  FrameContext context{repaint, std::chrono::steady_clock::now()};
  poll_list_pages(app, context);
}

TEST(ListPagePoll, DirectoryCountsOfAnOlderSearchAreDroppedAndAnErrorSaysCountsAreMissing) {
  QuillmarApp app;
  app.list.query_serial = 5;
  {
    auto [tx, rx] = backend::answer_once<backend::SearchDirectoriesMsg>();
    app.jobs.search_directories_rx = std::move(rx);
    // The last member is the serial of the search that asked. 4 is behind the current 5, so the
    // counts are dropped, yet the receiver is still emptied because its one answer has come.
    ASSERT_TRUE(tx.send({std::vector<db::AssetDirectoryDto>{{"/a", 3}}, "rain", {}, 4}));
    poll_list_pages_for_test(app);
    EXPECT_FALSE(app.jobs.search_directories_rx);
    EXPECT_EQ(app.list.search_directory_results, std::nullopt);
  }
  {
    auto [tx, rx] = backend::answer_once<backend::SearchDirectoriesMsg>();
    app.jobs.search_directories_rx = std::move(rx);
    std::vector<std::string> terms = {"a", "b", "c", "d", "e", "f", "g"};
    // Serial 5 is current, so this error is reported. Seven terms go in and the notice lists six,
    // "a" to "f"; the "g" is cut off.
    ASSERT_TRUE(tx.send({std::unexpected(std::string("slow")), "rain", terms, 5}));
    poll_list_pages_for_test(app);
    quillmar::app::testing::expect_notice_line(app, "搜索“rain (a | b | c | d | e | f)”：结果已显示，匹配数量暂不可用");
  }
}

TEST(ListPagePoll, AnErrorPageKeepsTheImportSelectionWhileARefreshPassIsDue) {
  QuillmarApp app;
  app.list.query_serial = 2;
  app.list.page_loading = true;
  // The pass still due is what keeps the import selection: a later page may yet bring the rows it
  // waits for. The session restore has no such hold and is dropped with the error.
  app.library.pending_refresh_passes = 1;
  app.road.pending_import_selection = PendingImportSelection{};
  app.road.pending_session_restore = PendingSessionRestore{};
  auto [tx, rx] = backend::unbounded<backend::LoadPageMsg>();
  app.jobs.page_rx = std::move(rx);
  ASSERT_TRUE(tx.send({std::unexpected(std::string("disk gone")), 2, true}));
  poll_list_pages_for_test(app);
  EXPECT_TRUE(app.road.pending_import_selection);
  EXPECT_FALSE(app.road.pending_session_restore);
  EXPECT_FALSE(app.list.page_loading);
}

TEST(ListPagePoll, AFirstPageWhileASimilarityListIsShownIsDiscarded) {
  QuillmarApp app;
  app.list.query_serial = 2;
  app.list.rows = {db::AssetRowDto{.path = "/similar.wav"}};
  // The scores mark the rows as a similarity list. The page below carries the current serial 2, so
  // the serial check alone would let it replace "/similar.wav".
  app.road.similarity_scores = {{"/similar.wav", 0.9f}};
  app.library.post_switch_maintenance_due = true;
  auto [tx, rx] = backend::unbounded<backend::LoadPageMsg>();
  app.jobs.page_rx = std::move(rx);
  db::AssetQueryResultDto page;
  page.rows = {db::AssetRowDto{.path = "/other.wav"}};
  ASSERT_TRUE(tx.send({page, 2, true}));
  poll_list_pages_for_test(app);
  ASSERT_EQ(app.list.rows.size(), 1u);
  EXPECT_EQ(app.list.rows[0].path, "/similar.wav");
  EXPECT_FALSE(app.library.post_switch_maintenance_due) << "the work due after a switch still starts";
}

class TabLibrarySwitchTest : public testing::LibraryAppTest {};

TEST_F(TabLibrarySwitchTest, ATabOfAnotherLibrarySwitchesToItAndAFailedSwitchGoesBack) {
  auto& a = make_app();
  const std::string home_library = a.library.current_database_name;
  ASSERT_FALSE(home_library.empty());
  // Creates the library without opening it, so the application stays on its home library until a
  // tab asks for the other.
  auto created = a.backend->core().db->create_database("Second");
  ASSERT_TRUE(created) << created.error();
  install_library_session(a, session_state::default_state("全部素材", "#FF7E79"), false);
  ASSERT_TRUE(frames_until_loaded());
  add_library_tab(a);
  // Goes back to the first tab, so that the second is in the background when its library is
  // changed.
  activate_library_tab(a, 0);
  ASSERT_TRUE(frames_until_loaded());
  ASSERT_EQ(a.tabs.active_tab, 0u);
  // Written straight into the view state, which makes this a tab that belongs to another library
  // without any switch having run.
  a.tabs.tab_view_states[1].database_name = "Second";

  activate_library_tab(a, 1);
  // Activation only starts the switch and leaves the tab index alone. The index moves when the end
  // message is taken, so a failed switch has no tab change to undo.
  EXPECT_EQ(a.tabs.active_tab, 0u) << "the tab waits for its library";
  EXPECT_TRUE(a.jobs.db_switch_rx);
  ASSERT_TRUE(frames_until([&] { return !a.jobs.db_switch_rx; }));
  EXPECT_EQ(a.library.current_database_name, "Second");
  EXPECT_EQ(a.tabs.active_tab, 1u);

  // No library of this name was created, so the real backend answers with an error. The library
  // and the tab must both stay where the first switch left them.
  a.tabs.tab_view_states[0].database_name = "Nowhere";
  activate_library_tab(a, 0);
  ASSERT_TRUE(frames_until([&] { return !a.jobs.db_switch_rx; }));
  EXPECT_EQ(a.library.current_database_name, "Second");
  EXPECT_EQ(a.tabs.active_tab, 1u);
  ASSERT_TRUE(a.search_notice);
  EXPECT_THAT(*a.search_notice, ::testing::StartsWith("✕ 切换库失败: "));
  // The list has to finish loading after the failure too, which shows that the restored library is
  // still usable.
  ASSERT_TRUE(frames_until_loaded());
}

}  // namespace
}  // namespace quillmar::app
