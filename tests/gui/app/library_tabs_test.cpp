// The library tabs: the 64-tab limit, the pinned default tab, closing positions, closing
// the others and all, reordering, activation (also of a tab of another library), renaming,
// and a tab's selection and scroll brought back when it is shown again.
#include "gui/app/library_tabs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/app/list_reload.h"
#include "gui/app/session_flush.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/app/message_lines_support.h"

namespace quillmar::app {
namespace {

using ::testing::ElementsAre;

// A state without a backend holding tabs of these titles (ids "t0", "t1", …), `active`
// shown.
std::unique_ptr<QuillmarApp> app_with_tabs(const std::vector<std::string>& titles, std::size_t active = 0) {
  auto app = std::make_unique<QuillmarApp>();
  // The tabs go in through install_library_session, so the parallel tab lists are built by the
  // code that runs in the application and not by the test.
  session_state::LibrarySessionState session;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    session_state::LibrarySessionTab tab;
    tab.id = "t" + std::to_string(i);
    tab.name = titles[i];
    tab.color = "#FF7E79";
    // Each tab has a search of its own, so list.search_text tells which tab's view is shown:
    // "search 3" can only come from the fourth.
    tab.view_state.search = "search " + std::to_string(i);
    session.tabs.push_back(std::move(tab));
  }
  session.active_tab_id = "t" + std::to_string(active);
  install_library_session(*app, std::move(session), false);
  // Clears anything the install may have said, so that a test finding no notice knows its own
  // calls were silent.
  app->search_notice.reset();
  return app;
}

std::vector<std::string> titles_of(const QuillmarApp& app) { return app.tabs.tab_titles; }

// A tab is one position across six parallel lists. An operation that changes only some of them
// would mix up the tabs, and active_tab must stay a valid index, which also means at least one tab
// remains.
void expect_lists_agree(const QuillmarApp& app) {
  const std::size_t n = app.tabs.tab_titles.size();
  EXPECT_GE(n, 1u);
  EXPECT_EQ(app.tabs.tab_ids.size(), n);
  EXPECT_EQ(app.tabs.tab_colors.size(), n);
  EXPECT_EQ(app.tabs.tab_view_states.size(), n);
  EXPECT_EQ(app.tabs.tab_runtime_states.size(), n);
  EXPECT_EQ(app.tabs.tab_collapsed_dirs.size(), n);
  EXPECT_LT(app.tabs.active_tab, n);
}

TEST(LibraryTabs, TheSixtyFourthTabOpensAndTheNextIsRefused) {
  auto app = app_with_tabs({"全部素材", "B", "C"});
  add_library_tab(*app);
  // The number in the title comes from the count: three tabs plus the new one. The new tab is
  // shown at once, at index 3.
  EXPECT_EQ(app->tabs.tab_titles.back(), "标签 4");
  EXPECT_EQ(app->tabs.active_tab, 3u);
  EXPECT_EQ(app->search_notice, std::nullopt) << "a successful add says nothing";
  while (app->tabs.tab_titles.size() < 64) add_library_tab(*app);
  const auto before = titles_of(*app);
  add_library_tab(*app);
  EXPECT_EQ(titles_of(*app), before);
  quillmar::app::testing::expect_notice_line(*app, "最多只能打开 64 个标签。");
  expect_lists_agree(*app);
}

TEST(LibraryTabs, ClosingKeepsTheRightTabActive) {
  // The id is checked beside the index because the index alone can mislead: closing a tab left of
  // the active one moves it from 2 to 1 while the same "t2" stays shown. Closing the active middle
  // tab keeps index 1, but "t2" has moved into it. Closing the active last tab falls back to the
  // one before.
  struct Case {
    const char* name;
    std::size_t active;
    std::size_t close;
    std::size_t active_after;
    std::string active_id;
  };
  const Case cases[] = {
      {"the active last of three", 2, 2, 1, "t1"},
      {"left of the active one", 2, 1, 1, "t2"},
      {"right of the active one", 1, 2, 1, "t1"},
      {"the active middle one", 1, 1, 1, "t2"},
  };
  for (const auto& c : cases) {
    auto app = app_with_tabs({"A", "B", "C"}, c.active);
    close_library_tab(*app, c.close);
    EXPECT_EQ(app->tabs.active_tab, c.active_after) << c.name;
    EXPECT_EQ(app->tabs.tab_ids[app->tabs.active_tab], c.active_id) << c.name;
    EXPECT_EQ(app->search_notice, "标签已关闭。") << c.name;
    expect_lists_agree(*app);
  }
}

TEST(LibraryTabs, TheDefaultTabIsPinnedUntilItsTitleChanges) {
  auto app = app_with_tabs({"全部素材", "B"});
  close_library_tab(*app, 0);
  quillmar::app::testing::expect_notice_line(*app, "默认标签不能关闭。");
  // An empty target means the end of the row, so this tries to move the pinned tab away and the
  // next line tries to put another in front of it.
  reorder_library_tab(*app, "t0", std::nullopt);
  reorder_library_tab(*app, "t1", std::string("t0"));
  EXPECT_THAT(app->tabs.tab_ids, ElementsAre("t0", "t1")) << "nothing moves the pinned tab or goes before it";
  // The surrounding spaces are trimmed. With the default title gone the tab is no longer pinned,
  // so the same reorder that was refused above now works.
  rename_library_tab(*app, 0, "  Mine ");
  EXPECT_EQ(app->tabs.tab_titles[0], "Mine");
  reorder_library_tab(*app, "t1", std::string("t0"));
  EXPECT_THAT(app->tabs.tab_ids, ElementsAre("t1", "t0"));
  close_library_tab(*app, 1);
  EXPECT_THAT(app->tabs.tab_ids, ElementsAre("t1"));
  // Unpinned, but the only tab left, so it is refused for a different reason than at the start.
  close_library_tab(*app, 0);
  quillmar::app::testing::expect_notice_line(*app, "至少需要保留一个标签。");
}

TEST(LibraryTabs, ClosingOthersAndAll) {
  auto only_default = app_with_tabs({"全部素材"});
  // With nothing to close, both calls leave the notice empty.
  close_other_library_tabs(*only_default, 0);
  close_all_library_tabs(*only_default);
  EXPECT_EQ(only_default->search_notice, std::nullopt);

  auto four = app_with_tabs({"全部素材", "B", "C", "D"}, 1);
  // Tab 1 is active, yet the others are closed around tab 3. The pinned "t0" survives as well,
  // "t3" becomes the active one at index 1, and its view is loaded into the list.
  close_other_library_tabs(*four, 3);
  EXPECT_THAT(four->tabs.tab_ids, ElementsAre("t0", "t3"));
  EXPECT_EQ(four->tabs.active_tab, 1u);
  EXPECT_EQ(four->list.search_text, "search 3");
  EXPECT_EQ(four->search_notice, "其他标签已关闭。");

  auto with_default = app_with_tabs({"全部素材", "B", "C"}, 2);
  close_all_library_tabs(*with_default);
  EXPECT_THAT(with_default->tabs.tab_ids, ElementsAre("t0"));
  EXPECT_EQ(with_default->search_notice, "已关闭全部标签。");

  auto without_default = app_with_tabs({"A", "B"}, 1);
  // No tab has the default title here, so none can be kept. A new default tab takes their place,
  // with an id that matches neither closed tab and an untouched view state.
  close_all_library_tabs(*without_default);
  ASSERT_EQ(without_default->tabs.tab_titles.size(), 1u);
  EXPECT_EQ(without_default->tabs.tab_titles[0], "全部素材");
  EXPECT_NE(without_default->tabs.tab_ids[0], "t0");
  EXPECT_NE(without_default->tabs.tab_ids[0], "t1");
  EXPECT_EQ(without_default->tabs.tab_view_states[0], LibraryTabViewState{});
  EXPECT_EQ(without_default->search_notice, "已关闭全部标签。");
  expect_lists_agree(*without_default);
}

TEST(LibraryTabs, ReorderingMovesAllListsAndKeepsTheActiveTab) {
  auto app = app_with_tabs({"A", "B", "C", "D"}, 1);
  // The target is the tab to go in front of. With "t1" taken out the row is t0, t2, t3, so it
  // lands at index 2, and active_tab follows it there from 1.
  reorder_library_tab(*app, "t1", std::string("t3"));
  EXPECT_THAT(app->tabs.tab_ids, ElementsAre("t0", "t2", "t1", "t3"));
  EXPECT_THAT(titles_of(*app), ElementsAre("A", "C", "B", "D"));
  EXPECT_EQ(app->tabs.active_tab, 2u);
  reorder_library_tab(*app, "t0", std::nullopt);
  EXPECT_THAT(app->tabs.tab_ids, ElementsAre("t2", "t1", "t3", "t0"));
  const auto before = app->tabs.tab_ids;
  // An unknown id and a tab placed before itself both change nothing and say nothing.
  reorder_library_tab(*app, "nobody", std::nullopt);
  reorder_library_tab(*app, "t3", std::string("t3"));
  EXPECT_EQ(app->tabs.tab_ids, before);
  EXPECT_EQ(app->search_notice, std::nullopt);
}

TEST(LibraryTabs, ActivationShowsTheTabsViewAndKeepsTheOldOnesAsItWas) {
  auto app = app_with_tabs({"A", "B"});
  // This exists only in the live list, not yet in the tab's stored view. Activation has to store
  // it before loading the other tab's view, or the text would be lost.
  app->list.search_text = "typed but not saved";
  activate_library_tab(*app, 1);
  EXPECT_EQ(app->tabs.active_tab, 1u);
  EXPECT_EQ(app->list.search_text, "search 1");
  EXPECT_EQ(app->tabs.tab_view_states[0].search, "typed but not saved") << "the old tab was saved first";
  // An index past the end is ignored.
  activate_library_tab(*app, 5);
  EXPECT_EQ(app->tabs.active_tab, 1u);
}

TEST(LibraryTabs, ATabOfAnotherLibraryWaitsForTheSwitch) {
  auto app = app_with_tabs({"A", "B", "C"});
  app->library.current_database_name = "Here";
  app->tabs.tab_view_states[1].database_name = "Elsewhere";
  app->tabs.tab_view_states[2].database_name = "   ";
  activate_library_tab(*app, 1);
  EXPECT_EQ(app->tabs.active_tab, 0u) << "without a backend the switch does not start";
  EXPECT_FALSE(app->library.database_change_pending);
  // No session may stay set aside for a switch that never began.
  EXPECT_EQ(app->switching.switch_saved_session, std::nullopt);
  activate_library_tab(*app, 2);
  EXPECT_EQ(app->tabs.active_tab, 2u) << "a name of spaces is no library of its own";
}

TEST(LibraryTabs, RenamingToTheFilterOrTheSearch) {
  auto app = app_with_tabs({"A", "B"});
  rename_library_tab_to_filter(*app, 0);
  EXPECT_EQ(app->search_notice, "当前没有可用的筛选条件。");
  // The history filter is recognized by this scope label, which then also becomes the tab's title.
  app->list.scope_label = "播放历史（本会话暂无）";
  EXPECT_TRUE(current_library_tab_state(*app).history_filter_active);
  rename_library_tab_to_filter(*app, 0);
  EXPECT_EQ(app->tabs.tab_titles[0], "播放历史（本会话暂无）");
  EXPECT_EQ(app->search_notice, "标签已重命名为筛选条件。");
  // Tab 1 is not the active one, so its title comes from the search stored in its view state.
  rename_library_tab_to_search(*app, 1);
  EXPECT_EQ(app->tabs.tab_titles[1], "search 1");
  EXPECT_EQ(app->search_notice, "标签已重命名为搜索关键词。");
  // Tab 0 is active, so the live text counts and not its stored "search 0". Text made only of
  // spaces is treated as no search.
  app->list.search_text = "  ";
  rename_library_tab_to_search(*app, 0);
  EXPECT_EQ(app->search_notice, "当前没有已提交的搜索关键词。");
}

class TabSelectionTest : public testing::LibraryAppTest {};

TEST_F(TabSelectionTest, ATabsSelectionAndScrollComeBackWhenItIsShownAgain) {
  auto& a = make_app();
  install_library_session(a, session_state::default_state("全部素材", "#FF7E79"), false);
  // The rows arrive from a worker and are taken in frame by frame, so each load has to finish
  // before the list is read or changed.
  ASSERT_TRUE(frames_until_loaded());
  ASSERT_GE(a.list.rows.size(), 10u);
  const std::string picked = a.list.rows[6].path;
  // The set, the order and the index describe the same selection and are set together, since no
  // click does it here.
  a.list.selected_paths = {picked};
  a.list.selection_order = {picked};
  a.list.selected_index = 6;
  a.list.scroll_offset = 120.0f;
  add_library_tab(a);
  ASSERT_TRUE(frames_until_loaded());
  // The new tab starts without the first tab's selection.
  EXPECT_TRUE(a.list.selected_paths.empty());
  // The second tab gets other rows than the first, so going back has to load the first tab's list
  // again and find the picked row in it.
  a.list.search_text = "rain";
  (void)reload_list_with_initial_limit_and_row_preservation(a, 100, true);
  ASSERT_TRUE(frames_until_loaded());
  activate_library_tab(a, 0);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(a.list.search_text, "");
  EXPECT_THAT(a.list.selected_paths, ::testing::UnorderedElementsAre(picked));
  ASSERT_TRUE(a.list.selected_index);
  // Looked up through the index, so the check holds wherever the row now stands in the reloaded
  // list.
  EXPECT_EQ(a.list.rows[*a.list.selected_index].path, picked);
  EXPECT_EQ(a.list.scroll_offset, 120.0f);
  // The way back shows that leaving the second tab stored its search too.
  activate_library_tab(a, 1);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(a.list.search_text, "rain");
}

}  // namespace
}  // namespace quillmar::app
